#pragma once

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QNetworkReply>
#include <QString>
#include <QStringList>
#include <QUrlQuery>

#include <expected>

class QNetworkAccessManager;
class QNetworkRequestFactory;

namespace zapi {

// Why a query of the Z Office API gave no array: the reply's network error
// (UnknownContentError for an answer that is not a JSON array or one past
// the size cap of the manager's replies, TimeoutError for one past its
// deadline) and a text saying the same.
struct QueryFailure {
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString text;
};

// GETs path with query through the poll's factory and manager and reads the
// answer as a JSON array. With a trace label, the reply is traced under it.
// The reply is released before the result is returned.
QCoro::Task<std::expected<QJsonArray, QueryFailure>> queryArray(QNetworkRequestFactory *factory,
                                                                QNetworkAccessManager *manager, QString path,
                                                                QUrlQuery query, QString traceLabel = {});

// The query of several ids: key repeated once for each id.
QUrlQuery repeatedQuery(const QString &key, const QStringList &ids);

// The ids in pieces of at most size, so that no request grows unbounded.
QList<QStringList> chunked(const QStringList &ids, qsizetype size);

// How the Z Office API takes a date-time without zone.
QString queryDateTime(const QDateTime &dateTime);

} // namespace zapi
