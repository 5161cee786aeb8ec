#pragma once

#include "integration/contract/IntegrationApi.h"
#include "partners/z/Order.h"
#include "partners/z/StockEthical.h"
#include "partners/z/StockInOrder.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVersionNumber>

#include <expected>
#include <utility>

class IntegrationInvoiceItem;
class QNetworkAccessManager;
class QNetworkRequestFactory;

// The invoice poll of the Z Software integration: the order lines received in
// a window, then the orders and the ethical stock records they name, joined
// into one invoice per order. Every request goes through the poll's own
// factory and manager. Main thread.
namespace zapi {

// From this server build on, the order lines of a window ending today are
// asked for by the time they were received rather than last changed.
inline const QVersionNumber receivedLastModifiedSince{1, 0, 194};

// std::monostate for a window without a valid start; DeactivateResult when a
// query fails or answers anything but a JSON array; otherwise the invoices,
// which belong to the caller, and the invoices of the orders the lines name
// and the order query left out (logged by order id) as missing. No invoice is
// made unless every query succeeded.
QCoro::Task<IntegrationApi::InvoicesResult> getInvoicesJob(QDateTime from, QDateTime to, QVersionNumber apiVersion,
                                                           QNetworkRequestFactory *factory,
                                                           QNetworkAccessManager *manager);

// The received order lines of the window, grouped by order number in answer order.
QCoro::Task<std::expected<QMap<int, QList<StockInOrder>>, QString>>
fetchOrderStocks(QDateTime from, QDateTime to, QVersionNumber apiVersion, QNetworkRequestFactory *factory,
                 QNetworkAccessManager *manager);
// The orders of the ids, in answer order, asked for idsPerRequest ids a
// request.
QCoro::Task<std::expected<QList<Order>, QString>> fetchOrders(QSet<QString> orderIds, QNetworkRequestFactory *factory,
                                                              QNetworkAccessManager *manager);
// The non-empty ids asked for that no order of the answer carries, sorted.
QStringList missingOrders(const QSet<QString> &orderIds, const QList<Order> &orders);
// The invoices those orders would have made, by the order numbers the lines
// give them ("z-" and the number), or by the order's id ("z-order:" and the
// id) where the lines give none.
tip::MissingItems missingInvoices(const QStringList &orderIds, const QMap<int, QList<StockInOrder>> &lines);
// The ethical stock records of the stock ids, by "id", asked for
// idsPerRequest ids a request.
QCoro::Task<std::expected<QMap<QString, StockEthical>, QString>>
fetchStockEthicals(QSet<QString> stockIds, QNetworkRequestFactory *factory, QNetworkAccessManager *manager);

// First every line's stock id, second every line's order id.
std::pair<QSet<QString>, QSet<QString>> collectOrderKeys(const QMap<int, QList<StockInOrder>> &lines);

// One new invoice per order, in order, with the lines of its order number.
// An order without a number takes only the lines of its own id and goes
// under "z-order:" and its id, which the log says; one without an id either
// is left out.
QList<IntegrationInvoiceItem *> makeInvoiceItems(const QList<Order> &orders,
                                                 const QMap<int, QList<StockInOrder>> &lines,
                                                 const QMap<QString, StockEthical> &ethicals);

} // namespace zapi
