#include "partners/z/getInvoicesJob.h"

#include "integration/records/IntegrationInvoiceItem.h"
#include "partners/z/getScriptsJob.h"
#include "partners/z/queryArray.h"

#include <QDebug>
#include <QJsonObject>
#include <QNetworkRequestFactory>
#include <QStringList>

namespace zapi {

namespace {

const QString orderStocksPath = QStringLiteral("/Api/Order/Stocks");
const QString ordersPath = QStringLiteral("/Api/Order/Query");
const QString ethicalsPath = QStringLiteral("/Api/Stock/Ethical");

void invoiceLog(const QString &line)
{
    qInfo().noquote() << line;
}

// The source id of an order's invoice: "z-" and its number. The register
// keeps one record per source id, so orders without a number (0, as a reply
// that leaves it out reads) are named by their own id instead; they would
// all be "z-0" otherwise.
QString invoiceSourceId(int orderNo, const QString &orderId)
{
    return orderNo != 0 ? QStringLiteral("z-%1").arg(orderNo) : QStringLiteral("z-order:") + orderId;
}

QStringList listOf(const QSet<QString> &ids)
{
    return QStringList(ids.cbegin(), ids.cend());
}

} // namespace

QCoro::Task<IntegrationApi::InvoicesResult> getInvoicesJob(QDateTime from, QDateTime to, QVersionNumber apiVersion,
                                                           QNetworkRequestFactory *factory,
                                                           QNetworkAccessManager *manager)
{
    const QString label = QStringLiteral("zapi::getInvoicesJob(%1, %2)").arg(from.toString(), to.toString());
    invoiceLog(label + QStringLiteral("    START"));
    if (!from.isValid()) {
        invoiceLog(label + QStringLiteral("    FAILED: Invalid fromDate"));
        co_return std::monostate{};
    }

    const auto lines = co_await fetchOrderStocks(from, to, apiVersion, factory, manager);
    if (!lines) {
        qWarning() << "Stock In Orders Error:" << lines.error();
        co_return tip::DeactivateResult{};
    }
    const auto [stockIds, orderIds] = collectOrderKeys(*lines);
    invoiceLog(label + QStringLiteral("    Found %1 orders(s)").arg(orderIds.size()));
    if (orderIds.isEmpty()) {
        invoiceLog(label + QStringLiteral("    COMPLETE"));
        co_return tip::InvoicesCompleteResult{};
    }

    const auto orders = co_await fetchOrders(orderIds, factory, manager);
    if (!orders) {
        qWarning() << "Orders Error:" << orders.error();
        co_return tip::DeactivateResult{};
    }
    // An order the lines name and the server did not return (one being
    // written, or archived) would drop its invoice in silence: it is named
    // to the poll, which waits for it as long as it may still come.
    tip::MissingItems missing;
    if (const QStringList ids = missingOrders(orderIds, *orders); !ids.isEmpty()) {
        invoiceLog(label + QStringLiteral("    %1 of %2 orders asked for were not returned: %3")
                               .arg(ids.size())
                               .arg(orderIds.size())
                               .arg(ids.join(QStringLiteral(", "))));
        missing = missingInvoices(ids, *lines);
    }
    if (orders->isEmpty()) {
        invoiceLog(label + QStringLiteral("    COMPLETE"));
        co_return tip::InvoicesCompleteResult{{}, std::move(missing)};
    }

    const auto ethicals = co_await fetchStockEthicals(stockIds, factory, manager);
    if (!ethicals) {
        qWarning() << "Stock Ethicals Error:" << ethicals.error();
        co_return tip::DeactivateResult{};
    }

    QList<IntegrationInvoiceItem *> invoices = makeInvoiceItems(*orders, *lines, *ethicals);
    invoiceLog(label + QStringLiteral("    COMPLETE"));
    co_return tip::InvoicesCompleteResult{std::move(invoices), std::move(missing)};
}

QCoro::Task<std::expected<QMap<int, QList<StockInOrder>>, QString>>
fetchOrderStocks(QDateTime from, QDateTime to, QVersionNumber apiVersion, QNetworkRequestFactory *factory,
                 QNetworkAccessManager *manager)
{
    QUrlQuery query;
    // The timed poll's window ends now: it asks for what changed since the
    // window's start. An older window asks by receiving date.
    if (to.date() == QDate::currentDate()) {
        // Older servers know only the time of the last change, which an
        // empty version (the check never succeeded) is taken to be.
        query.addQueryItem(apiVersion < receivedLastModifiedSince ? QStringLiteral("FromLastModified")
                                                                  : QStringLiteral("FromReceivedLastModified"),
                           queryDateTime(from));
        query.addQueryItem(QStringLiteral("Received"), QStringLiteral("true"));
    } else {
        query.addQueryItem(QStringLiteral("ReceivedDateFrom"), queryDateTime(from));
        query.addQueryItem(QStringLiteral("ReceivedDateTo"), queryDateTime(to));
    }
    const auto answer = co_await queryArray(factory, manager, orderStocksPath, query);
    if (!answer)
        co_return std::unexpected(answer.error().text);
    QMap<int, QList<StockInOrder>> lines;
    for (const QJsonValue &element : *answer) {
        StockInOrder line = StockInOrder::fromJson(element.toObject());
        lines[line.orderNo].append(std::move(line));
    }
    co_return lines;
}

QCoro::Task<std::expected<QList<Order>, QString>> fetchOrders(QSet<QString> orderIds, QNetworkRequestFactory *factory,
                                                              QNetworkAccessManager *manager)
{
    QList<Order> orders;
    for (const QStringList &chunk : chunked(listOf(orderIds), idsPerRequest)) {
        const auto answer =
            co_await queryArray(factory, manager, ordersPath, repeatedQuery(QStringLiteral("OrderIds"), chunk));
        if (!answer)
            co_return std::unexpected(answer.error().text);
        orders.reserve(orders.size() + answer->size());
        for (const QJsonValue &element : *answer)
            orders.append(Order::fromJson(element.toObject()));
    }
    co_return orders;
}

QStringList missingOrders(const QSet<QString> &orderIds, const QList<Order> &orders)
{
    QSet<QString> returned;
    for (const Order &order : orders)
        returned.insert(order.id);
    QStringList missing;
    for (const QString &id : orderIds) {
        // A line without an order id names no order the server could return.
        if (!id.isEmpty() && !returned.contains(id))
            missing << id;
    }
    missing.sort();
    return missing;
}

tip::MissingItems missingInvoices(const QStringList &orderIds, const QMap<int, QList<StockInOrder>> &lines)
{
    QHash<QString, int> orderNumbers;
    for (const QList<StockInOrder> &orderLines : lines)
        for (const StockInOrder &line : orderLines)
            orderNumbers.insert(line.orderId, line.orderNo);
    tip::MissingItems missing;
    for (const QString &id : orderIds)
        missing.append({invoiceSourceId(orderNumbers.value(id), id), QStringLiteral("order never returned")});
    return missing;
}

QCoro::Task<std::expected<QMap<QString, StockEthical>, QString>>
fetchStockEthicals(QSet<QString> stockIds, QNetworkRequestFactory *factory, QNetworkAccessManager *manager)
{
    QMap<QString, StockEthical> ethicals;
    for (const QStringList &chunk : chunked(listOf(stockIds), idsPerRequest)) {
        const auto answer =
            co_await queryArray(factory, manager, ethicalsPath, repeatedQuery(QStringLiteral("StockID"), chunk));
        if (!answer)
            co_return std::unexpected(answer.error().text);
        for (const QJsonValue &element : *answer) {
            const QJsonObject object = element.toObject();
            ethicals.insert(object.value(QStringLiteral("id")).toVariant().toString(), StockEthical::fromJson(object));
        }
    }
    co_return ethicals;
}

std::pair<QSet<QString>, QSet<QString>> collectOrderKeys(const QMap<int, QList<StockInOrder>> &lines)
{
    std::pair<QSet<QString>, QSet<QString>> keys;
    for (const QList<StockInOrder> &orderLines : lines) {
        for (const StockInOrder &line : orderLines) {
            keys.first.insert(line.id);
            keys.second.insert(line.orderId);
        }
    }
    return keys;
}

QList<IntegrationInvoiceItem *> makeInvoiceItems(const QList<Order> &orders,
                                                 const QMap<int, QList<StockInOrder>> &lines,
                                                 const QMap<QString, StockEthical> &ethicals)
{
    QList<IntegrationInvoiceItem *> invoices;
    invoices.reserve(orders.size());
    for (const Order &order : orders) {
        if (order.orderNo == 0) {
            // Without a number the order's lines are told apart by its id;
            // without either it is nobody's record.
            if (order.id.isEmpty()) {
                invoiceLog(QStringLiteral("zapi::makeInvoiceItems    An order without a number or an id is left out: %1")
                               .arg(order.supplierName));
                continue;
            }
            invoiceLog(QStringLiteral("zapi::makeInvoiceItems    Order %1 has no order number; its invoice goes under the "
                                      "source id %2")
                           .arg(order.id, invoiceSourceId(order.orderNo, order.id)));
        }
        QList<IntegrationInvoiceLine> invoiceLines;
        // In the order the lines name them, so that the same order always
        // gives the same notes.
        QStringList invoiceNumbers;
        for (const StockInOrder &line : lines.value(order.orderNo)) {
            if (order.orderNo == 0 && line.orderId != order.id)
                continue;
            const StockEthical ethical = ethicals.value(line.id);
            // The ethical record counts units per received pack; without one
            // (or with none counted) a received pack is one unit.
            const double perPack = ethical.quantity >= 1 ? ethical.quantity : 1;
            invoiceLines.append(IntegrationInvoiceLine{ethical.tppId, line.name, line.name, line.receivedQty * perPack,
                                                       line.scheduleCode == QLatin1String("S8")});
            if (!line.invoiceNo.isEmpty() && !invoiceNumbers.contains(line.invoiceNo))
                invoiceNumbers.append(line.invoiceNo);
        }
        const QString notes = invoiceNumbers.isEmpty()
                                  ? QString()
                                  : QStringLiteral("Invoice #: %1").arg(invoiceNumbers.join(QStringLiteral(", ")));
        invoices.append(new IntegrationInvoiceItem(
            order.supplierName, QString(), QString(), QString(), QString(), QString(), QString(), QString(), QString(),
            QString(), 0, notes, QString::number(order.orderNo), order.receivedDate, invoiceLines,
            invoiceSourceId(order.orderNo, order.id)));
    }
    return invoices;
}

} // namespace zapi
