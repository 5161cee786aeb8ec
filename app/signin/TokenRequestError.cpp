#include "app/signin/TokenRequestError.h"

#include "network/exchange/BoundedReply.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>

TokenRequestError TokenRequestError::fromReply(QNetworkReply *reply)
{
    // A reply past its deadline or its cap is not read.
    if (const QString breach = exchange::BoundedReply::breachTextOf(reply); !breach.isEmpty())
        return {Transport, breach};
    const QByteArray body = reply->isReadable() ? reply->readAll() : QByteArray();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return fromBody(body, status, reply->errorString());
}

TokenRequestError TokenRequestError::fromBody(QByteArray body, int httpStatus, const QString &errorString)
{
    // Some gateways send the error object as a JSON string. Only the outer
    // quotes go; what is escaped inside stays escaped and reads as an
    // unrecognised response.
    if (body.size() > 1 && body.startsWith('"') && body.endsWith('"'))
        body = body.mid(1, body.size() - 2);

    if (body.isEmpty())
        return {Transport, QStringLiteral("%1 %2").arg(httpStatus).arg(errorString)};

    if (body.startsWith('{')) {
        const QJsonObject error = QJsonDocument::fromJson(body).object().value(QLatin1StringView("error")).toObject();
        const int code = error.value(QLatin1StringView("code")).toInt();
        QString message = error.value(QLatin1StringView("message")).toString();
        if (message.isEmpty())
            message = QStringLiteral("Unknown error code \"%1\"").arg(code);
        if (code >= 400 && code <= 499)
            return {Client, message};
        if (code >= 500 && code <= 599)
            return {Server, message};
    }
    return {Server, QStringLiteral("Unknown error response \"%1\"").arg(QString::fromUtf8(body))};
}
