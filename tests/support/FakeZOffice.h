#pragma once

#include "tests/support/FakeHttpServer.h"

#include <QDate>
#include <QHash>
#include <QJsonArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

namespace tvtest {

// The Z Office server of the Z Software dispensing system on 127.0.0.1,
// behaving like the real one: a login whose password fits the account's
// access key, the partner constant and the server's UTC day hands out a new
// token ("ztoken-1", "ztoken-2", ...) and a wrong one gets 401; the six poll
// queries answer only "Bearer " and the current token (401 otherwise), the
// script and order-stock queries with everything set, the queries by id with
// the set elements whose "id" was asked for; the API description needs no
// token. The queries by id asked without any id (as the bulk extraction asks
// for orders and patients) answer the whole set, and so do the nursing-home,
// receipt and claim queries; every array a query answered is recorded.
// Queued replies (enqueue) still come first, so a test scripts a 500,
// a body that is no JSON or a login without token for one request, and every
// request is recorded. ZApi's urlString must hold address().
class FakeZOffice : public FakeHttpServer
{
    Q_OBJECT
public:
    static inline const QString loginPath = QStringLiteral("/Api/Login/user");
    static inline const QString apiDescriptionPath = QStringLiteral("/swagger/v1/swagger.json");
    static inline const QString scriptsPath = QStringLiteral("/Api/Script/Query");
    static inline const QString dispenseInfoPath = QStringLiteral("/Api/Client/DispenseInfo");
    static inline const QString stockPath = QStringLiteral("/Api/Stock/Query");
    static inline const QString orderStocksPath = QStringLiteral("/Api/Order/Stocks");
    static inline const QString ordersPath = QStringLiteral("/Api/Order/Query");
    static inline const QString ethicalsPath = QStringLiteral("/Api/Stock/Ethical");
    static inline const QString nursingHomesPath = QStringLiteral("/Api/NursingHome/Query");
    static inline const QString receiptItemsPath = QStringLiteral("/Api/Receipt/ReceiptItems");
    static inline const QString receiptsPath = QStringLiteral("/Api/Receipt/Query");
    static inline const QString claimScriptsPath = QStringLiteral("/Api/Claim/GetScripts");

    explicit FakeZOffice(QObject *parent = nullptr);

    // "http://127.0.0.1:<port>".
    QString address() const;

    // The pharmacy's access key and the partner constant that passwords must
    // end with.
    void setAccount(const QString &accessKey, const QString &partnerKey);
    // The UTC day whose password the server takes; today's unless set.
    void setDay(const QDate &day) { m_day = day; }
    // The token handed out last; empty before the first login.
    QString currentToken() const { return m_token; }
    // The current token stops working, as at the end of its day.
    void expireToken() { m_token.clear(); }
    // The text of "description" in the API description's "info".
    void setApiDescription(const QString &description) { m_description = description; }

    void setScripts(const QJsonArray &scripts) { m_scripts = scripts; }
    void setClients(const QJsonArray &clients) { m_clients = clients; }
    void setStock(const QJsonArray &stock) { m_stock = stock; }
    void setOrderStocks(const QJsonArray &lines) { m_orderStocks = lines; }
    // Order stocks are answered for the query's window only, by each line's
    // "receivedDate": from "FromReceivedLastModified" or "FromLastModified"
    // on, or from "ReceivedDateFrom" to "ReceivedDateTo" (date-times without
    // zone, local). Off, the whole set is answered, whatever the window.
    void setOrderStocksByWindow(bool byWindow) { m_orderStocksByWindow = byWindow; }
    // The next order query by id that asks for at least one order leaves the
    // last of them out of its answer, as a server that drops an order would;
    // orderLeftOut names it. False takes back a request not yet met.
    void leaveOutNextOrder(bool leaveOut = true) { m_leaveOutOrder = leaveOut; }
    void setOrders(const QJsonArray &orders) { m_orders = orders; }
    void setEthicals(const QJsonArray &ethicals) { m_ethicals = ethicals; }
    void setNursingHomes(const QJsonArray &homes) { m_nursingHomes = homes; }
    void setReceiptItems(const QJsonArray &items) { m_receiptItems = items; }
    void setReceipts(const QJsonArray &receipts) { m_receipts = receipts; }
    void setClaimScripts(const QJsonArray &scripts) { m_claimScripts = scripts; }

    // The elements of every array the handlers answered to path, in order
    // (queued replies not included).
    QJsonArray served(const QString &path) const { return m_served.value(path); }
    void clearServed() { m_served.clear(); }

    // A recorded answer of the server (tests/data/z/<name>.json) as an
    // array; empty when there is none.
    static QJsonArray fixture(const QString &name);

    // The recorded requests to one path, in order.
    QList<Request> requestsTo(const QString &path) const;

    // The query items of each request to path, decoded, repeated ones
    // included, in order.
    QList<QList<std::pair<QString, QString>>> queriesTo(const QString &path) const;
    // The values of one key in each request to path.
    QList<QStringList> valuesTo(const QString &path, const QString &key) const;

Q_SIGNALS:
    // On the server's thread, when an order query left this order out.
    void orderLeftOut(const QString &orderId);

private:
    Reply login(const Request &request);
    std::optional<Reply> refusal(const Request &request) const;
    Handler answerAll(const QJsonArray *elements);
    Handler answerById(const QJsonArray *elements, const QString &key);
    Reply answerOrderStocks(const Request &request);
    Reply answer(const QString &path, const QJsonArray &elements);

    QString m_accessKey;
    QString m_partnerKey;
    QDate m_day;
    QString m_token;
    int m_issued = 0;
    QString m_description;
    QJsonArray m_scripts;
    QJsonArray m_clients;
    QJsonArray m_stock;
    QJsonArray m_orderStocks;
    QJsonArray m_orders;
    QJsonArray m_ethicals;
    QJsonArray m_nursingHomes;
    QJsonArray m_receiptItems;
    QJsonArray m_receipts;
    QJsonArray m_claimScripts;
    QHash<QString, QJsonArray> m_served;
    bool m_orderStocksByWindow = false;
    bool m_leaveOutOrder = false;
};

} // namespace tvtest
