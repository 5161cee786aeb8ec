/*
 * Runs a GET as a coroutine that ends in a JSON array or a QueryFailure, and shapes what such
 * requests carry. The checks run in a fixed order: reply destroyed, limit breached, network error,
 * bad JSON, not an array; the first to fail decides the result. The other functions are plain
 * helpers that hold no state.
 */
#include "partners/z/queryArray.h"

#include "network/exchange/BoundedReply.h"
#include "partners/z/replyFinished.h"
#include "partners/z/traceReply.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkRequestFactory>
#include <QPointer>

namespace zapi {

QCoro::Task<std::expected<QJsonArray, QueryFailure>> queryArray(QNetworkRequestFactory *factory,
                                                                QNetworkAccessManager *manager, QString path,
                                                                QUrlQuery query, QString traceLabel)
{
    // The strings and the query are taken by value because path is still read after the
    // suspension. The factory and manager are used only here, before it, as they may be gone on
    // resumption.
    QNetworkReply *reply = manager->get(factory->createRequest(path, query));
    if (!traceLabel.isEmpty())
        traceReply(reply, traceLabel);
    // Becomes null if the reply is destroyed during the wait; the raw pointer would then dangle.
    const QPointer<QNetworkReply> guard(reply);
    co_await replyFinished(reply);
    if (!guard)
        co_return std::unexpected(QueryFailure{QNetworkReply::OperationCanceledError,
                                               QStringLiteral("The request was dropped unanswered")});
    // A reply past the limits of the poll's manager is not read, also when
    // it came whole.
    if (const auto breach = exchange::BoundedReply::breachOf(reply)) {
        const QString text = exchange::BoundedReply::breachTextOf(reply);
        qWarning().noquote() << path + QLatin1Char(':') << text;
        reply->deleteLater();
        co_return std::unexpected(QueryFailure{*breach == exchange::BoundedReply::Breach::Deadline
                                                   ? QNetworkReply::TimeoutError
                                                   : QNetworkReply::UnknownContentError,
                                               text});
    }
    const QNetworkReply::NetworkError error = reply->error();
    const QString errorText = reply->errorString();
    // Qt reports HTTP statuses from 400 up as errors, so the body of such an answer is not read.
    const QByteArray body = error == QNetworkReply::NoError ? reply->readAll() : QByteArray();
    reply->deleteLater();
    if (error != QNetworkReply::NoError)
        co_return std::unexpected(QueryFailure{error, errorText});

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        co_return std::unexpected(QueryFailure{QNetworkReply::UnknownContentError, parseError.errorString()});
    // Anything but an array would read as an empty answer and let a broken
    // reply pass for "nothing new".
    if (!document.isArray())
        co_return std::unexpected(
            QueryFailure{QNetworkReply::UnknownContentError, QStringLiteral("The answer is not a JSON array")});
    co_return document.array();
}

QUrlQuery repeatedQuery(const QString &key, const QStringList &ids)
{
    // Key "id" with 7 and 9 gives id=7&id=9; no ids give an empty query.
    QUrlQuery query;
    for (const QString &id : ids)
        query.addQueryItem(key, id);
    return query;
}

QList<QStringList> chunked(const QStringList &ids, qsizetype size)
{
    QList<QStringList> chunks;
    // size must be positive, or start would never advance. Five ids with size 2 start at 0, 2 and
    // 4 and give pieces of 2, 2 and 1, as mid() stops at the end.
    for (qsizetype start = 0; start < ids.size(); start += size)
        chunks.append(ids.mid(start, size));
    return chunks;
}

QString queryDateTime(const QDateTime &dateTime)
{
    // Written in the date-time's own zone without conversion; 50 ms past 07:08:09 ends in
    // T07:08:09.050.
    return dateTime.toString(QStringLiteral("yyyy-MM-ddThh:mm:ss.zzz"));
}

} // namespace zapi
