#include "cloud/pyxora/RequestLog.h"

#include <QDebug>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

#include <algorithm>

namespace PyxoraCloud {

void logRequestError(const char *tag, const PYXC_HttpRequestWorker *worker, QNetworkReply::NetworkError error_type,
                     const QString &error_str)
{
    qDebug() << tag << "-> Error" << "ErrorType:" << error_type << "ErrorText:" << error_str
             << "HttpResponseCode:" << worker->getHttpResponseCode()
             << "ResponseHeaders:" << loggableHeaders(worker->getResponseHeaders());
}

QMap<QString, QString> loggableHeaders(QMap<QString, QString> headers)
{
    static const QStringList secret{QStringLiteral("authorization"), QStringLiteral("proxy-authorization"),
                                    QStringLiteral("cookie"), QStringLiteral("set-cookie"),
                                    QStringLiteral("www-authenticate"), QStringLiteral("proxy-authenticate")};
    for (auto it = headers.begin(); it != headers.end(); ++it)
        if (secret.contains(it.key().toLower()))
            *it = QStringLiteral("***");
    return headers;
}

QString withoutSecret(QString text, const QString &secret)
{
    const QString mask = QStringLiteral("***");
    const QString parameter = QStringLiteral("token=");
    if (!secret.isEmpty()) {
        // Every form the secret takes in a text: as it is, percent-encoded
        // as the request carries it, and as Qt prints a URL holding it.
        const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(secret));
        QUrl printed;
        printed.setQuery(QStringLiteral("t=") + encoded, QUrl::StrictMode);
        QStringList forms{secret, encoded, printed.query(QUrl::PrettyDecoded).mid(2)};
        std::sort(forms.begin(), forms.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
        for (const QString &form : std::as_const(forms))
            text.replace(parameter + form, parameter + mask);
        // Elsewhere (a reply that echoes it) only a secret long enough not to
        // be mistaken for ordinary words.
        if (secret.size() >= minimumMaskedLength)
            for (const QString &form : std::as_const(forms))
                text.replace(form, mask);
    }
    // Whatever else a "token=" parameter in the text holds.
    static const QRegularExpression tokenParameter(QStringLiteral("([?&]token=)(?!\\*\\*\\*)[^&\\s]*"));
    text.replace(tokenParameter, QStringLiteral("\\1") + mask);
    return text;
}

} // namespace PyxoraCloud
