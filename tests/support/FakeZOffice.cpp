/*
 * Answers a JSON API on top of the fake HTTP server. login() checks the credentials and issues a
 * token, and the data routes pass through refusal() before they return elements from the member
 * arrays. answer() builds those data replies and adds the elements to m_served under the request
 * path. The handlers refer to the arrays by pointer, so a change to an array shows in the next
 * reply. The last three methods read the recorded requests back for checking.
 */
#include "tests/support/FakeZOffice.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

namespace tvtest {

FakeZOffice::FakeZOffice(QObject *parent)
    : FakeHttpServer(parent)
{
    setHandler("POST", loginPath, [this](const Request &request) { return login(request); });
    // Answers without a token, unlike the data routes, and reads m_description anew for each
    // request.
    setHandler("GET", apiDescriptionPath, [this](const Request &) {
        const QJsonObject description{
            {QStringLiteral("openapi"), QStringLiteral("3.0.1")},
            {QStringLiteral("info"),
             QJsonObject{{QStringLiteral("title"), QStringLiteral("Z Office API")},
                         {QStringLiteral("description"), m_description}}}};
        return Reply{200, QJsonDocument(description).toJson(QJsonDocument::Compact)};
    });
    setHandler("GET", scriptsPath, answerAll(&m_scripts));
    setHandler("GET", orderStocksPath, [this](const Request &request) { return answerOrderStocks(request); });
    setHandler("GET", dispenseInfoPath, answerById(&m_clients, QStringLiteral("ClientIDs")));
    setHandler("GET", stockPath, answerById(&m_stock, QStringLiteral("StockID")));
    setHandler("GET", ordersPath, answerById(&m_orders, QStringLiteral("OrderIds")));
    setHandler("GET", ethicalsPath, answerById(&m_ethicals, QStringLiteral("StockID")));
    setHandler("GET", nursingHomesPath, answerAll(&m_nursingHomes));
    setHandler("GET", receiptItemsPath, answerAll(&m_receiptItems));
    setHandler("GET", receiptsPath, answerAll(&m_receipts));
    setHandler("GET", claimScriptsPath, answerAll(&m_claimScripts));
}

QString FakeZOffice::address() const
{
    return baseUrl().toString();
}

void FakeZOffice::setAccount(const QString &accessKey, const QString &partnerKey)
{
    m_accessKey = accessKey;
    m_partnerKey = partnerKey;
}

FakeHttpServer::Reply FakeZOffice::login(const Request &request)
{
    // A valid m_day pins the date the password is made from; otherwise it is today in UTC, so a
    // client using its local date can differ around midnight.
    const QDate day = m_day.isValid() ? m_day : QDateTime::currentDateTimeUtc().date();
    const QByteArray hash = QCryptographicHash::hash(
        (day.toString(QStringLiteral("ddMMyyyy")) + m_accessKey).toUtf8(), QCryptographicHash::Sha256);
    // The password is the SHA-256 of date and access key as 64 upper-case hex digits, followed by
    // the partner key in plain form. The date has leading zeros: day 7 of month 3 gives 0703 and
    // then the year.
    const QString expected = QString::fromLatin1(hash.toHex().toUpper()) + m_partnerKey;
    // An empty access key means no account is set, and every login is refused. The credentials are
    // taken from the query, not the body.
    const bool known = !m_accessKey.isEmpty()
                       && request.query.queryItemValue(QStringLiteral("Username"), QUrl::FullyDecoded)
                              == QLatin1String("Tolvane")
                       && request.query.queryItemValue(QStringLiteral("Password"), QUrl::FullyDecoded) == expected;
    if (!known)
        return Reply{401, R"({"message":"Invalid username or password"})"};
    // One token is valid at a time: a second login issues ztoken-2, and ztoken-1 is refused from
    // then on. A failed login leaves the current token in force.
    m_token = QStringLiteral("ztoken-%1").arg(++m_issued);
    return Reply{200, QJsonDocument(QJsonObject{{QStringLiteral("token"), m_token}}).toJson(QJsonDocument::Compact)};
}

std::optional<FakeHttpServer::Reply> FakeZOffice::refusal(const Request &request) const
{
    // Before the first login m_token is empty; without the first test a bare "Bearer " header
    // would match it. No value returned means the request may go on.
    if (!m_token.isEmpty() && request.header("Authorization") == "Bearer " + m_token.toUtf8())
        return std::nullopt;
    return Reply{401, R"({"message":"Unauthorized"})"};
}

FakeHttpServer::Handler FakeZOffice::answerAll(const QJsonArray *elements)
{
    return [this, elements](const Request &request) {
        if (auto refused = refusal(request))
            return *refused;
        return answer(request.path, *elements);
    };
}

FakeHttpServer::Handler FakeZOffice::answerById(const QJsonArray *elements, const QString &key)
{
    return [this, elements, key](const Request &request) {
        if (auto refused = refusal(request))
            return *refused;
        // Without the key the whole array is returned; with it, just the elements asked for.
        if (!request.query.hasQueryItem(key))
            return answer(request.path, *elements);
        QStringList asked = request.query.allQueryItemValues(key, QUrl::FullyDecoded);
        // Works once per setting and just for orders: asked for 7, 8 and 9, it serves 7 and 8 and
        // reports 9. The flag is cleared before the signal, so a listener can set it again.
        if (elements == &m_orders && m_leaveOutOrder && !asked.isEmpty()) {
            m_leaveOutOrder = false;
            Q_EMIT orderLeftOut(asked.takeLast());
        }
        // An id asked for twice still yields its element once.
        const QSet<QString> ids(asked.cbegin(), asked.cend());
        QJsonArray found;
        // The reply follows the order of the array, not of the query, and unknown ids are simply
        // absent. Going through a string lets the id match whether the JSON holds 12 or "12".
        for (const QJsonValue &element : *elements)
            if (ids.contains(element.toObject().value(QStringLiteral("id")).toVariant().toString()))
                found.append(element);
        return answer(request.path, found);
    };
}

FakeHttpServer::Reply FakeZOffice::answerOrderStocks(const Request &request)
{
    if (auto refused = refusal(request))
        return *refused;
    if (!m_orderStocksByWindow)
        return answer(request.path, m_orderStocks);
    // A missing parameter, or one without milliseconds, gives an invalid time, which leaves that
    // bound open.
    const auto when = [&](const char *key) {
        return QDateTime::fromString(request.query.queryItemValue(QLatin1String(key), QUrl::FullyDecoded),
                                     QStringLiteral("yyyy-MM-ddThh:mm:ss.zzz"));
    };
    // The first readable parameter of the three sets the lower bound; the others are then ignored.
    QDateTime from = when("FromReceivedLastModified");
    if (!from.isValid())
        from = when("FromLastModified");
    if (!from.isValid())
        from = when("ReceivedDateFrom");
    const QDateTime to = when("ReceivedDateTo");
    QJsonArray lines;
    for (const QJsonValue &line : std::as_const(m_orderStocks)) {
        const QDateTime received =
            QDateTime::fromString(line.toObject().value(QStringLiteral("receivedDate")).toString(), Qt::ISODateWithMs);
        // Both bounds are inclusive: for 10:00 to 11:00, lines received at exactly 10:00 and 11:00
        // stay. The comparison uses receivedDate even when the lower bound came from a
        // last-modified parameter.
        if ((from.isValid() && received < from) || (to.isValid() && received > to))
            continue;
        lines.append(line);
    }
    return answer(request.path, lines);
}

FakeHttpServer::Reply FakeZOffice::answer(const QString &path, const QJsonArray &elements)
{
    // Adds to what earlier replies on this path returned, so an element served twice is listed
    // twice.
    QJsonArray &served = m_served[path];
    for (const QJsonValue &element : elements)
        served.append(element);
    return Reply{200, QJsonDocument(elements).toJson(QJsonDocument::Compact)};
}

QJsonArray FakeZOffice::fixture(const QString &name)
{
    QFile file(QStringLiteral(":/tvtest/z/%1.json").arg(name));
    // An unknown name gives an empty array, as does content that is not a JSON array, so a
    // misspelt name looks like a fixture without elements.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).array();
}

QList<FakeHttpServer::Request> FakeZOffice::requestsTo(const QString &path) const
{
    QList<Request> found;
    // The path must match exactly; the order is that of requests().
    for (const Request &request : requests())
        if (request.path == path)
            found.append(request);
    return found;
}

QList<QList<std::pair<QString, QString>>> FakeZOffice::queriesTo(const QString &path) const
{
    QList<QList<std::pair<QString, QString>>> queries;
    for (const Request &request : requestsTo(path))
        queries.append(request.query.queryItems(QUrl::FullyDecoded));
    return queries;
}

QList<QStringList> FakeZOffice::valuesTo(const QString &path, const QString &key) const
{
    // A request without the key adds an empty list, so entry i belongs to entry i of requestsTo().
    // A request for 4 and 5 followed by one without ids gives [4, 5] and [].
    QList<QStringList> values;
    for (const Request &request : requestsTo(path))
        values.append(request.query.allQueryItemValues(key, QUrl::FullyDecoded));
    return values;
}

} // namespace tvtest
