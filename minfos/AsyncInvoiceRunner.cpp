/*
 * Turns a window of Minfos purchase orders into invoices, in steps that each start when the one
 * before has answered. The window overload of getInvoices asks PORDER for the orders; readOrders
 * keeps those that count and notes their invoice number, supplier code and date in maps the later
 * steps read. The list overload then takes one batch off the sorted order numbers and asks PORDERD
 * for its lines, readLines has the missing products fetched, and buildInvoices makes the invoices
 * and calls the list overload with the rest. An empty rest ends the run with all invoices; a
 * failure at any step ends it with none.
 */
#include "minfos/AsyncInvoiceRunner.h"

#include "minfos/MinfosLog.h"
#include "integration/records/IntegrationInvoiceItem.h"
#include "minfos/LegacyRecords.h"
#include "minfos/PurchaseOrderLine.h"
#include "minfos/ServiceProvider.h"
#include "minfos/soap/LegacyDataAccess.h"

#include <KDSoapClient/KDSoapMessage.h>

#include <QCoro/QCoroFuture>
#include <QDebug>
#include <QMap>
#include <QPointer>
#include <QSet>

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

namespace Minfos {

namespace {

const QString invoiceRunnerName = QStringLiteral("Minfos::AsyncInvoiceRunner::getInvoices");
// One or two digits for the day, two for the month: "5/03/2024" parses, while a text in another
// form gives an invalid QDateTime on the invoice.
const QString orderDateFormat = QStringLiteral("d/MM/yyyy");
constexpr int linesPerOrder = 1000;
// Both asked of PORDER as the limit and used to judge the reply, so the two cannot drift apart.
constexpr int maximumOrders = 1000;

QString field(const Legacy::Q1__Record &record, const char *name)
{
    return findField(record, QLatin1StringView(name)).value();
}

IntegrationInvoiceLine toInvoiceLine(const PurchaseOrderLine &line, const ProductRecord &product)
{
    // The prefix keeps the two kinds of number apart: with mnpn 0 and prodNo 4711 the name is
    // "ProductCode_4711", which cannot be confused with a product whose mnpn is 4711.
    const QString matchName = product.mnpn >= 1 ? QString::number(product.mnpn)
                                                : QStringLiteral("ProductCode_") + QString::number(product.prodNo);
    // An amount of "2" with 30 to the package gives 60. A text that is no number counts as 0, and
    // the line is kept with quantity 0. The product is reckoned in float and widened afterwards,
    // so it has float's precision of about seven digits.
    const float quantity = line.amount.toFloat() * float(product.quantityPerPackage);
    return IntegrationInvoiceLine{.productTPP = product.tpp,
                                  .incomingProductName = product.name,
                                  .matchName = matchName,
                                  .quantity = double(quantity),
                                  .s8 = product.drugSchedule == 8};
}

// What the caches gave for one order: its lines, and its supplier unless
// Minfos does not know it.
struct OrderLookup {
    QString orderNo;
    QList<IntegrationInvoiceLine> lines{};
    std::optional<SupplierRecord> supplier{};
};

// The caches' answers for a batch's orders, in the batch's order, on the
// caches' thread: a product or supplier missing from its cache is fetched
// there synchronously. A failed fetch ends the walk and names what could
// not be fetched; the poll then fails.
struct OrderLookups {
    QList<OrderLookup> orders;
    // Empty when the walk reached its end. Otherwise orders holds just the part done before the
    // failure and must not be used.
    QString failed;
};

OrderLookups lookUpOrders(ServiceProvider &provider, const QMap<QString, QList<PurchaseOrderLine>> &lines,
                          const QHash<QString, QString> &supplierCodes)
{
    ProductStorage *products = provider.productStorage();
    SupplierStorage *suppliers = provider.supplierStorage();
    OrderLookups found;
    for (auto order = lines.cbegin(); order != lines.cend(); ++order) {
        // Looked at once per order, so a shutdown need not wait for the whole batch. It is
        // reported as a failure, since the orders not yet reached would otherwise be missing from
        // a run that claims to be complete.
        if (provider.isStopping()) {
            found.failed = QStringLiteral("order %1").arg(order.key());
            return found;
        }
        OrderLookup lookup{.orderNo = order.key()};
        for (const PurchaseOrderLine &line : order.value()) {
            const int prodNo = line.prodNo.toInt();
            // contains has three outcomes: known, not known to Minfos, and could not be asked. The
            // flag separates the last two, which both come without a product but must end
            // differently.
            bool fetchFailed = false;
            const bool known = products->contains(prodNo, &fetchFailed);
            if (fetchFailed) {
                found.failed = QStringLiteral("product %1").arg(prodNo);
                return found;
            }
            // A product Minfos does not know costs the order this line only; the order itself goes
            // on, if need be with no lines at all.
            if (known)
                lookup.lines << toInvoiceLine(line, products->product(prodNo));
        }
        const QString supplierCode = supplierCodes.value(order.key());
        bool fetchFailed = false;
        const bool known = suppliers->contains(supplierCode, &fetchFailed);
        if (fetchFailed) {
            found.failed = QStringLiteral("supplier %1").arg(supplierCode);
            return found;
        }
        if (known)
            lookup.supplier = suppliers->supplier(supplierCode);
        // Added even without a supplier; buildInvoices decides what becomes of such an order.
        found.orders << lookup;
    }
    return found;
}

} // namespace

// What one batch of orders gathers on its way from PORDERD to its invoices.
// It holds the run's invoice list until it hands it on; a batch that goes
// without handing it on (a failure, or the runner destroyed half-way)
// deletes the invoices with it.
struct AsyncInvoiceRunner::Batch {
    QString prefix;
    // Serves the log prefixes only, to tell one run's messages from another's.
    int callId = 0;
    // Ascending, as the first and last entry are used as the ends of the PORDERD range.
    QList<int> orders;
    QList<int> rest;
    int maximumLines = 0; // asked of PORDERD; a reply this long may be cut short
    // Owned while not null, the list and the invoices in it, those of earlier batches included.
    // Whoever takes the list on has to leave null here, or the destructor deletes invoices already
    // in use elsewhere.
    QList<IntegrationInvoiceItem *> *invoices = nullptr;
    // By the order number as PORDERD gives it; built in that text's order.
    QMap<QString, QList<PurchaseOrderLine>> lines;

    Batch() = default;
    // A copy would hold the same list and delete it a second time; the callbacks share one batch
    // through BatchPtr instead.
    Batch(const Batch &) = delete;
    Batch &operator=(const Batch &) = delete;
    ~Batch() { discardInvoices(); }

    void discardInvoices()
    {
        // Failure paths call this and the destructor calls it again, so a second call has to find
        // null and do nothing.
        if (!invoices)
            return;
        qDeleteAll(*invoices);
        delete std::exchange(invoices, nullptr);
    }
};

AsyncInvoiceRunner::AsyncInvoiceRunner(ServiceProvider *provider, QString pharmacyCode, int batchSize)
    : m_provider(provider)
    , m_pharmacyCode(std::move(pharmacyCode))
    , m_orderType(QStringLiteral("O"))
    // A batch needs an order to take its lowest and highest number from.
    , m_batchSize(std::max(batchSize, 1))
{
    log(QString(), QStringLiteral("Minfos::AsyncInvoiceRunner::AsyncInvoiceRunner(pharmacyCode: %1, batchSize: %2)")
                       .arg(m_pharmacyCode, QString::number(m_batchSize)));
}

AsyncInvoiceRunner::~AsyncInvoiceRunner() = default;

// Serves one window per runner: each call adds another connection below, so after a second call
// every result would be delivered twice.
void AsyncInvoiceRunner::getInvoices(QDateTime from, const QDateTime &to, int callId)
{
    // Built before the start is moved, so the log names the window as it was asked for.
    const QString prefix =
        QStringLiteral("%1(%2, %3, callId %4)    ").arg(invoiceRunnerName, from.toString(), to.toString(), QString::number(callId));
    log(prefix, QStringLiteral("START"));
    // A window that ends today reaches three days further back: from 9 June to today, 10 June,
    // asks from 6 June. Orders of those days are therefore read again by later polls. An invalid
    // start stays invalid through addDays and is caught below.
    if (QDate::currentDate() == to.date())
        from = from.addDays(-3);
    // Queued, so the result leaves from the event loop once the emitting method has returned. A
    // receiver is thus not called in the middle of getInvoices or fail, even when the run ends
    // before any request is sent.
    connect(
        this, &AsyncInvoiceRunner::_getInvoicesComplete, this,
        [this, prefix](const QList<IntegrationInvoiceItem *> &invoices, bool ok) {
            log(prefix, QStringLiteral("COMPLETE"));
            Q_EMIT getInvoicesComplete(invoices, ok);
        },
        Qt::QueuedConnection);

    if (!from.isValid()) {
        log(prefix, QStringLiteral("FAILED: Invalid fromDate"));
        Q_EMIT _getInvoicesComplete({}, true);
        return;
    }

    // PORDER is keyed by ISO dates, although its "tdate" values read d/MM/yyyy.
    const auto key = [this](const QDateTime &date) {
        // Both ends of the range share pharmacy and type and differ in the date alone. The time of
        // day is dropped, so from and to work as whole days.
        return KeyFields{{QStringLiteral("phcode"), m_pharmacyCode},
                         {QStringLiteral("type"), m_orderType},
                         {QStringLiteral("tdate"), date.toString(QStringLiteral("yyyy-MM-dd"))}};
    };
    m_provider->call(
        this, &ServiceProvider::createLegacyDataAccessService, &Legacy::LegacyDataAccessService::asyncLegacyFindRecords,
        &Legacy::LegacyDataAccessService::legacyFindRecordsDone,
        findRecordsRequest(QStringLiteral("PORDER"), 3, key(from), key(to), maximumOrders),
        [this, prefix, callId](const Legacy::TNS__LegacyFindRecordsResponse &response) {
            readOrders(prefix, response, callId);
        },
        [this, prefix](const QString &method, const KDSoapMessage &fault) {
            fail(prefix, method + QStringLiteral(" Failed: ") + fault.faultAsString());
        });
}

void AsyncInvoiceRunner::readOrders(const QString &prefix, const Legacy::TNS__LegacyFindRecordsResponse &response,
                                    int callId)
{
    const auto records = response.legacyFindRecordsResult().records().record();
    log(prefix, QStringLiteral("Found porder table, size: %1").arg(records.size()));
    // A reply of exactly the maximum cannot be told from one cut short: 999 orders go on, 1000
    // fail. The flags are set ahead of fail so that they stand when the result arrives;
    // m_windowOverCap marks this cap alone, while too many order lines set just m_capped.
    if (records.size() >= maximumOrders) {
        m_capped = true;
        m_windowOverCap = true;
        fail(prefix, QStringLiteral("FAILED: Request maximum of %1 orders reached, the window may hold more")
                         .arg(maximumOrders));
        return;
    }
    // A window without orders is a good answer, not a failure, hence ok with an empty list.
    if (records.isEmpty()) {
        log(prefix, QStringLiteral("No orders found"));
        Q_EMIT _getInvoicesComplete({}, true);
        return;
    }
    QSet<int> orderNos;
    for (const auto &record : records) {
        if (!record || !record->hasValueForFields())
            continue;
        const QString orderNo = field(*record, "order_no");
        const QString status = field(*record, "status");
        if (orderNo.isEmpty() || (status != u"P" && status != u"Q"))
            continue;
        // Kept as a number for sorting and for the PORDERD range, while the maps below are keyed
        // by the text. Later lookups use the text PORDERD gives, so both tables have to write an
        // order number alike.
        orderNos.insert(orderNo.toInt());
        // The invoice number is the last ten characters of the name: "INV 0001234567" gives
        // "0001234567", and a shorter name is taken whole. If an order number comes twice, the
        // later record's values replace the earlier ones.
        m_invoiceNumberByOrder.insert(orderNo, field(*record, "name").right(10));
        m_supplierCodeByOrder.insert(orderNo, field(*record, "supcode"));
        m_orderDateByOrder.insert(orderNo, field(*record, "tdate"));
    }
    if (orderNos.isEmpty()) {
        log(prefix, QStringLiteral("No P or Q orders found"));
        Q_EMIT _getInvoicesComplete({}, true);
        return;
    }
    log(prefix, QStringLiteral("P or Q orders from porder table, size: %1").arg(orderNos.size()));
    QList<int> ascending = orderNos.values();
    // A QSet has no order of its own, and the batches take their first and last entry as lowest
    // and highest. Sorting as int puts 9 before 10, and keeps neighbouring numbers together so
    // that a batch's range stays narrow.
    std::sort(ascending.begin(), ascending.end());
    getInvoices(ascending, new QList<IntegrationInvoiceItem *>, callId);
}

// Takes over the list and expects orderNos ascending. Called once to start and again after each
// batch with what is left.
void AsyncInvoiceRunner::getInvoices(QList<int> orderNos, QList<IntegrationInvoiceItem *> *integrationInvoiceItemList,
                                     int callId)
{
    // Shared by the callbacks of the request; when the last holder goes without having passed the
    // invoices on, the batch's destructor deletes them.
    auto batch = std::make_shared<Batch>();
    batch->invoices = integrationInvoiceItemList;
    batch->callId = callId;
    batch->prefix = QStringLiteral("%1(orderNos size %2, integrationInvoiceItemList size %3, callId %4)    ")
                        .arg(invoiceRunnerName, QString::number(orderNos.size()),
                             QString::number(integrationInvoiceItemList->size()), QString::number(callId));
    log(batch->prefix, QStringLiteral("START"));

    if (orderNos.isEmpty()) {
        // The pointers are copied out first, then just the list is deleted. With null left in the
        // batch its destructor spares the invoices, which from here on belong to the receiver.
        const QList<IntegrationInvoiceItem *> invoices = *batch->invoices;
        delete std::exchange(batch->invoices, nullptr);
        log(batch->prefix, QStringLiteral("COMPLETE"));
        Q_EMIT _getInvoicesComplete(invoices, true);
        return;
    }

    // With a batch size of 50, 120 orders go as 50, 50 and 20.
    const qsizetype count = std::min<qsizetype>(m_batchSize, orderNos.size());
    batch->orders = orderNos.first(count);
    batch->rest = orderNos.sliced(count);
    const int lowest = batch->orders.first();
    const int highest = batch->orders.last();
    log(batch->prefix, QStringLiteral("minOrderNo: %1, maxOrderNo: %2").arg(lowest).arg(highest));

    // Sparse order numbers make a wide range: reckoned in int, the count
    // would overflow.
    const qint64 maximumCount = (qint64(highest) - qint64(lowest) + 1) * linesPerOrder;
    const auto key = [this](int orderNo) {
        return KeyFields{{QStringLiteral("phcode"), m_pharmacyCode},
                         {QStringLiteral("type"), m_orderType},
                         {QStringLiteral("order_no"), QString::number(orderNo)}};
    };
    // Orders 100 to 104 allow 5 * 1000 = 5000 lines. Orders 1 and 3000000 in one batch would give
    // 3000000000, more than an int holds, so the request is held at 2147483647.
    batch->maximumLines = int(std::min<qint64>(maximumCount, std::numeric_limits<int>::max()));
    const auto request =
        findRecordsRequest(QStringLiteral("PORDERD"), 1, key(lowest), key(highest), batch->maximumLines);
    log(batch->prefix,
        QStringLiteral("Filled in arguments for legacyDataAccessService_PORDERD->asyncLegacyFindRecords(arg);"));

    log(batch->prefix, QStringLiteral("Calling legacyDataAccessService_PORDERD->asyncLegacyFindRecords(arg);"));
    m_provider->call(
        this, &ServiceProvider::createLegacyDataAccessService, &Legacy::LegacyDataAccessService::asyncLegacyFindRecords,
        &Legacy::LegacyDataAccessService::legacyFindRecordsDone, request,
        [this, batch](const Legacy::TNS__LegacyFindRecordsResponse &response) { readLines(batch, response); },
        [this, batch](const QString &method, const KDSoapMessage &fault) {
            batch->discardInvoices();
            fail(batch->prefix, method + QStringLiteral(" Failed: ") + fault.faultAsString());
        });
}

// Both parameters are by value: they live in the coroutine's frame and outlast the callback that
// started it, where a reference would dangle after the first co_await.
QCoro::Task<> AsyncInvoiceRunner::readLines(BatchPtr batch, Legacy::TNS__LegacyFindRecordsResponse response)
{
    const auto records = response.legacyFindRecordsResult().records().record();
    log(batch->prefix, QStringLiteral("Found porderd table, size: %1").arg(records.size()));
    // A cut reply could leave an order short of lines without any sign of it, so the whole run
    // fails, and the invoices of earlier batches go with it.
    if (records.size() >= batch->maximumLines) {
        m_capped = true;
        batch->discardInvoices();
        fail(batch->prefix, QStringLiteral("FAILED: Request maximum of %1 order lines reached, the orders may hold more")
                                .arg(batch->maximumLines));
        co_return;
    }
    QList<int> prodNos;
    for (const auto &record : records) {
        if (!record || !record->hasValueForFields())
            continue;
        const QString orderNo = field(*record, "order_no");
        // The range between two orders of a batch holds other orders' lines.
        if (!batch->orders.contains(orderNo.toInt()))
            continue;
        const PurchaseOrderLine line{.orderNo = orderNo,
                                     .prodNo = field(*record, "prod_no"),
                                     .amount = field(*record, "amount2"),
                                     .invoiceNumber = m_invoiceNumberByOrder.value(orderNo)};
        // A key comes into being with its first line, so each list in the map holds at least one.
        // An order without lines has no key and gets no invoice.
        batch->lines[orderNo].append(line);
        prodNos << line.prodNo.toInt();
    }
    // Asked on the caches' thread: here the storage's lock may be held by
    // another poll's fetch.
    const QPointer<AsyncInvoiceRunner> self(this);
    const QSet<int> missing = co_await m_provider->missingProducts(prodNos);
    // The runner may be destroyed while this waits. No member may be touched before this check;
    // the batch belongs to the coroutine and is still there to delete its invoices.
    if (!self)
        co_return;

    // Deleting the context ends both connections at the first answer: a
    // later signal of the shared provider is not this batch's.
    auto *context = new QObject(this);
    connect(m_provider, &ServiceProvider::soapError, context,
            [this, context, batch](const QString &method, const KDSoapMessage &fault) {
                // Deleting the context drops the connection that owns this lambda's captures, so a
                // local copy holds the batch from here on.
                const BatchPtr failed = batch;
                delete context;
                failed->discardInvoices();
                fail(failed->prefix, method + QStringLiteral(" Failed: ") + fault.faultAsString());
            });
    connect(m_provider, &ServiceProvider::productDoneOK, context, [this, context, batch] {
        const BatchPtr done = batch;
        delete context;
        // The returned task is dropped: a QCoro coroutine starts at once and runs on without it.
        buildInvoices(done);
    });
    log(batch->prefix, QStringLiteral("Calling sp.createProdNoToProductHash with #prodnos %1").arg(missing.size()));
    // Both connections stand before this call, so an answer given during it is heard. It is made
    // even when nothing is missing, because productDoneOK is what starts buildInvoices.
    m_provider->createProdNoToProductHash(missing.values());
}

QCoro::Task<> AsyncInvoiceRunner::buildInvoices(BatchPtr batch)
{
    log(batch->prefix, QStringLiteral("sp.createProdNoToProductHash() completed successfully"));
    // The lambda runs on another thread and may outlast the runner, so it gets the provider and
    // copies of the maps rather than this. The copies are cheap, as Qt containers share their data
    // until one is changed.
    ServiceProvider *provider = m_provider;
    const QPointer<AsyncInvoiceRunner> self(this);
    const OrderLookups found = co_await m_provider->onCacheThread(
        [provider, lines = batch->lines, supplierCodes = m_supplierCodeByOrder] {
            return lookUpOrders(*provider, lines, supplierCodes);
        });
    if (!self)
        co_return;
    // A fetch that failed is not a product or supplier Minfos lacks: going
    // on would deliver invoices short of lines, or none, for good.
    if (!found.failed.isEmpty()) {
        batch->discardInvoices();
        fail(batch->prefix, QStringLiteral("FAILED: %1 could not be fetched").arg(found.failed));
        co_return;
    }
    for (const OrderLookup &order : found.orders) {
        // Without a supplier there is no invoice for this order; the run goes on and can still end
        // with ok.
        if (!order.supplier)
            continue;
        const SupplierRecord &supplier = *order.supplier;
        // first() needs a line, which readLines guarantees for each key. Trimming removes the
        // joining space when one half of the street is empty. The last argument, such as
        // "minfos-4711", rests on the order number alone, so an order read again by an overlapping
        // window carries the same id.
        batch->invoices->append(new IntegrationInvoiceItem(
            supplier.name, supplier.phone, QString(), supplier.name2, QString(), supplier.state, supplier.suburb,
            supplier.postcode, (supplier.street + u' ' + supplier.street2).trimmed(), QString(), 0, QString(),
            batch->lines.value(order.orderNo).first().invoiceNumber,
            QDateTime::fromString(m_orderDateByOrder.value(order.orderNo), orderDateFormat), order.lines,
            QStringLiteral("minfos-") + order.orderNo));
    }
    // The list moves on to the next batch, leaving null behind for this one's destructor. The next
    // PORDERD request starts only now, so a run has one batch under way at a time.
    getInvoices(batch->rest, std::exchange(batch->invoices, nullptr), batch->callId);
}

// Reports the end of the run but neither stops the caller nor frees anything: a caller with a
// batch discards its invoices first, and must return without starting another step, or the run
// would report twice.
void AsyncInvoiceRunner::fail(const QString &prefix, const QString &reason)
{
    log(prefix, reason);
    Q_EMIT _getInvoicesComplete({}, false);
}

} // namespace Minfos
