#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

class IntegrationInvoiceItem;

namespace Legacy { class TNS__LegacyFindRecordsResponse; }

namespace Minfos {

class ServiceProvider;

// Turns the Minfos purchase orders of one poll window into supplier
// invoices: it reads the window's orders from the legacy table "PORDER",
// then, batch by batch in ascending order number, their lines from
// "PORDERD", has the product cache fetch the products it lacks, and builds
// one invoice per order from the cached products and the order's supplier.
//
// Every way out of a run ends in exactly one getInvoicesComplete, always
// from the event loop after getInvoices has returned. A run delivers all
// invoices or none: a failed SOAP call, a failure the provider reports while
// products are fetched, or a synchronous product or supplier fetch that
// failed ends it with an empty list and false. So does a reply that holds
// as many records as it was allowed to (readCapped() then says so): the
// window may hold more, and taking what came as all of it would move the
// poll's mark past the rest. A product Minfos does not know drops its line;
// a supplier it does not know drops the invoice.
//
// Made and driven on the main thread; one runner serves one run. Its SOAP
// calls run on the provider's services' thread, which reads and decodes the
// replies, and its look-ups in the product and supplier caches on the
// caches' thread, where a product or supplier missing from its cache is
// fetched synchronously; their answers come back to the main thread, which
// alone makes the invoices. While a batch awaits its product fetch, any
// productDoneOK or soapError of the shared provider counts as its answer.
// Answers to a runner that is gone are dropped, and the fetch's context is
// its child, so a runner destroyed half-way leaves no handler behind that
// could call into it.
class AsyncInvoiceRunner : public QObject
{
    Q_OBJECT
public:
    // A batch size below 1 means 1.
    AsyncInvoiceRunner(ServiceProvider *provider, QString pharmacyCode, int batchSize);
    ~AsyncInvoiceRunner() override;

    // Starts a run; returns at once. A window that ends today starts three
    // days earlier than asked; an invalid start is a successful poll that
    // found nothing.
    void getInvoices(QDateTime from, const QDateTime &to, int callId);
    // One batch of the run over the order numbers still to do, ascending; no
    // numbers left finishes the run with the list's invoices. Called by the
    // run itself; the list is handed over.
    void getInvoices(QList<int> orderNos, QList<IntegrationInvoiceItem *> *integrationInvoiceItemList, int callId);

    // True once the run failed because a reply reached the count it asked
    // for; Minfos answered, so this is no reason to take it for unreachable.
    bool readCapped() const { return m_capped; }
    // True when that reply was the window's orders: a shorter window holds
    // fewer, so the window can be read in parts. (An order's lines are
    // asked for by order number, which no shorter window narrows.)
    bool windowOverCap() const { return m_windowOverCap; }

Q_SIGNALS:
    // The run's result; false only when the run failed. The receiver owns
    // the invoices.
    void getInvoicesComplete(QList<IntegrationInvoiceItem *> invoices, bool ok);
    // Emitted by every way out of the run and relayed, queued, as
    // getInvoicesComplete.
    void _getInvoicesComplete(QList<IntegrationInvoiceItem *> invoices, bool ok);

private:
    struct Batch;
    using BatchPtr = std::shared_ptr<Batch>;

    void readOrders(const QString &prefix, const Legacy::TNS__LegacyFindRecordsResponse &response, int callId);
    QCoro::Task<> readLines(BatchPtr batch, Legacy::TNS__LegacyFindRecordsResponse response);
    QCoro::Task<> buildInvoices(BatchPtr batch);
    // Ends the run as a failure; the invoices built so far go with the batch.
    void fail(const QString &prefix, const QString &reason);

    ServiceProvider *m_provider;
    QString m_pharmacyCode;
    QString m_orderType;
    int m_batchSize;
    // By the order number as PORDER gives it.
    QHash<QString, QString> m_invoiceNumberByOrder;
    QHash<QString, QString> m_supplierCodeByOrder;
    QHash<QString, QString> m_orderDateByOrder;
    bool m_capped = false;
    bool m_windowOverCap = false;
};

} // namespace Minfos
