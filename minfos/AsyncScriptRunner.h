#pragma once

#include "integration/contract/tip/MissingItem.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class IntegrationItem;
class KDSoapMessage;

namespace Minfos {

class ServiceProvider;

// Turns one poll window into script records: it searches the Script service
// for the scripts dispensed in the window, then, batch by batch, fetches the
// scripts and the customers, prescribers and pharmacists they name, builds a
// record per script, has the product cache fetch the products the records
// lack, and fills in every record's TPP from the cache.
//
// Every way out of a run ends in exactly one getScriptsComplete, always from
// the event loop after getScripts has returned, so a caller may connect to it
// after the call. A run delivers all records or none: a failed SOAP call, a
// failure the provider reports while the batch's products are fetched, or a
// synchronous product fetch that failed, discards what earlier batches
// built. A code the search listed that GetScripts does not answer (a voided
// or unreadable script) is no failure of the run: it is logged by code and
// named in missing(), and the run goes on with the scripts that came.
// A product that is simply unknown gives the TPP "INVALID TPP" instead.
//
// Made and driven on the main thread; one runner serves one
// getScripts(from, to, callId) call. Its SOAP calls run on the provider's
// services' thread, which reads and decodes the replies, and its look-ups in
// the product cache on the caches' thread, where a product missing from the
// cache is fetched synchronously; their answers come back to the main
// thread, which alone makes and fills in the records. The provider's product
// signals are shared: while this runner awaits its product fetch, any
// productFromMnpnDoneOK or soapError of the provider counts as its answer.
// Answers to a runner that is gone are dropped, and the product fetch's
// context is its child, so a runner destroyed half-way leaves no handler
// behind that could call into it.
class AsyncScriptRunner : public QObject
{
    Q_OBJECT
public:
    // A batch size below 1 means the default of 300.
    AsyncScriptRunner(ServiceProvider *provider, int batchSize);
    ~AsyncScriptRunner() override;

    // Starts a run for the window; returns at once. An invalid `from` is a
    // successful poll that found nothing.
    void getScripts(const QDateTime &from, const QDateTime &to, int callId);
    // One batch of the run: the first batchSize codes are fetched, the rest
    // go to the next batch; no codes left finishes the run with the list's
    // records. Called by the run itself; the list is handed over.
    void getScripts(QList<int> scriptCodes, QList<IntegrationItem *> *integrationItemList, int callId);

    // The scripts the search listed and GetScripts did not answer, so far.
    const tip::MissingItems &missing() const { return m_missing; }

Q_SIGNALS:
    // The run's result; true on success, also when nothing was found. The
    // receiver owns the records.
    void getScriptsComplete(QList<IntegrationItem *> prescriptions, bool ok);
    // Emitted by every way out of the run and relayed, queued, as
    // getScriptsComplete.
    void _getScriptsComplete(QList<IntegrationItem *> prescriptions, bool ok);

private:
    struct Batch;
    using BatchPtr = std::shared_ptr<Batch>;

    void requestCustomers(const BatchPtr &batch);
    void requestPrescribers(const BatchPtr &batch);
    void requestPharmacists(const BatchPtr &batch);
    QCoro::Task<> buildRecords(BatchPtr batch);
    QCoro::Task<> fillInProducts(BatchPtr batch);
    // Ends the run as a failure: the records gathered so far go.
    void failBatch(const BatchPtr &batch, const QString &reason);
    // What a failed call of the batch does.
    std::function<void(const QString &, const KDSoapMessage &)> onFailure(const BatchPtr &batch);

    ServiceProvider *m_provider;
    int m_batchSize;
    QString m_entryPrefix;
    tip::MissingItems m_missing;
};

} // namespace Minfos
