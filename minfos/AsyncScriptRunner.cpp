/*
 * Carries one poll through a chain of SOAP replies and coroutines, each step starting the next.
 * The window search yields script codes, which the second getScripts overload cuts into batches; a
 * batch then gathers its scripts, customers, prescribers and pharmacists, builds its records and
 * fills in their products. A shared Batch object travels down that chain and owns the growing
 * record list, which passes from batch to batch until no codes are left. Success and failure alike
 * emit _getScriptsComplete, which a queued connection turns into the public signal.
 */
#include "minfos/AsyncScriptRunner.h"

#include "minfos/MinfosLog.h"
#include "integration/records/IntegrationItem.h"
#include "minfos/ServiceProvider.h"
#include "minfos/soap/Customer.h"
#include "minfos/soap/Pharmacist.h"
#include "minfos/soap/Prescriber.h"
#include "minfos/soap/Script.h"

#include <KDSoapClient/KDSoapMessage.h>

#include <QCoro/QCoroFuture>
#include <QDebug>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <optional>
#include <utility>

namespace Minfos {

namespace {

constexpr int defaultBatchSize = 300;
const QString scriptRunnerName = QStringLiteral("Minfos::AsyncScriptRunner::getScripts");
// Marks a match name that holds a product code instead of an mnpn. toItem writes it and
// lookUpProducts strips it again, so both have to use the same text.
const QString productCodePrefix = QStringLiteral("ProductCode_");
const QString invalidTpp = QStringLiteral("INVALID TPP");
constexpr int pharmacistRole = 2;

// A Minfos full name: the first piece before a blank, and the rest as it
// was; repeated blanks stay in the rest.
std::pair<QString, QString> splitName(const QString &fullName)
{
    // split() gives at least one piece even for an empty name, so takeFirst() has something to
    // take. "Ann  Lee" with two blanks gives "Ann" and " Lee"; a single word gives an empty second
    // part.
    QStringList pieces = fullName.split(u' ');
    const QString first = pieces.takeFirst();
    return {first, pieces.join(u' ')};
}

// The source id of a script's record.
QString scriptSourceId(int code)
{
    // Delivered records and entries of m_missing both get their id here, so a script is named the
    // same way in either place: code 42 gives "MinfosID-42".
    return QStringLiteral("MinfosID-") + QString::number(code);
}

// Written without a zone and read back, so Minfos gets the window's
// wall-clock times as the pharmacy sees them.
KDDateTime wallClock(const QDateTime &value)
{
    // The format also drops the milliseconds, so 09:30:15.800 is sent as 09:30:15.
    return KDDateTime::fromDateString(value.toString(QStringLiteral("yyyy-MM-ddThh:mm:ss")));
}

// Makes a record the caller has to own. The constructor's arguments go by position, so the empty
// strings and the null date hold the places of values this code does not supply; leaving one out
// would shift everything after it. A person the services did not return arrives here as a
// default-constructed object.
IntegrationItem *toItem(const Script::Script &script, const Customer::Customer &customer,
                        const Prescriber::Prescriber &prescriber, const Pharmacist::Pharmacist &pharmacist)
{
    // Split by position further down: "12345678901" gives "1234567890" as the first ten characters
    // and "1" as the last. An empty number gives two empty strings.
    const QString medicare = customer.medicareCardNumber();
    const auto [doctorFirstName, doctorLastName] = splitName(prescriber.fullName());
    const auto [pharmacistFirstName, pharmacistLastName] = splitName(pharmacist.fullName());
    // An mnpn of 0 counts as none, and the product code takes its place. Mnpn 1234 gives "1234";
    // mnpn 0 with product code 57 gives "ProductCode_57".
    const QString matchName = script.mnpn() != 0 ? QString::number(script.mnpn())
                                                 : productCodePrefix + QString::number(script.productCode());
    auto *item = new IntegrationItem(scriptSourceId(script.code()),
                                     customer.firstName(),
                                     customer.lastName(),
                                     customer.dateOfBirth().date(),
                                     customer.sex().stringValue(),
                                     customer.address().street(),
                                     customer.address().town(),
                                     customer.address().postCode(),
                                     customer.address().state(),
                                     customer.email(),
                                     customer.homePhone(),
                                     customer.mobilePhone(),
                                     medicare.left(10),
                                     medicare.right(1),
                                     doctorFirstName,
                                     doctorLastName,
                                     QString(),
                                     prescriber.prescriberNumber(),
                                     QString(),
                                     QString(),
                                     prescriber.address().line1() + u' ' + prescriber.address().line2(),
                                     prescriber.address().town(),
                                     QString(),
                                     prescriber.address().postCode(),
                                     prescriber.workPhone(),
                                     prescriber.email(),
                                     pharmacistFirstName,
                                     pharmacistLastName,
                                     pharmacist.registrationNumber(),
                                     QString(),
                                     QDate(),
                                     QString(),
                                     QString(),
                                     QString(),
                                     QString(),
                                     pharmacistRole,
                                     script.dispensedDate().toLocalTime(),
                                     matchName,
                                     QString(),
                                     double(script.dispensedQuantity()),
                                     script.scriptNumber());
    item->setIsOwing(script.isOwing());
    item->setIsDeferred(script.isDeferred());
    item->setIsDeleted(script.isDeleted());
    // The name comes from the script itself, while the TPP and the S8 flag wait for
    // fillInProducts, which needs the cached product.
    item->setProductName(script.description());
    item->setPbsCode(script.pbsCode());
    return item;
}

// What the product cache gave for one record's match name.
struct ProductLookup {
    // Empty with fetchFailed false means the product is unknown, which the run tolerates; empty
    // with fetchFailed true means the question got no answer, which ends the run.
    std::optional<ProductRecord> product;
    bool fetchFailed = false;
};

// The cache's answers for these match names, in their order, on the
// caches' thread: a product missing from the cache is fetched there
// synchronously. The walk stops after the first failed fetch, which fails
// the poll, or when the provider is going.
QList<ProductLookup> lookUpProducts(ServiceProvider &provider, const QStringList &matchNames)
{
    ProductStorage *products = provider.productStorage();
    QList<ProductLookup> found;
    found.reserve(matchNames.size());
    for (const QString &matchName : matchNames) {
        // Checked before every name because each look-up may wait for a synchronous fetch. Leaving
        // here makes the result shorter than matchNames, and fillInProducts takes the gap for a
        // failure.
        if (provider.isStopping())
            break;
        ProductLookup lookup;
        if (matchName.startsWith(productCodePrefix)) {
            // The rest after the prefix is the product number: "ProductCode_57" gives 57.
            const int prodNo = matchName.sliced(productCodePrefix.size()).toInt();
            // A false answer alone does not say whether the product is unknown or could not be
            // fetched; the flag passed along tells the two apart.
            if (products->contains(prodNo, &lookup.fetchFailed))
                lookup.product = products->product(prodNo);
        } else {
            const int mnpn = matchName.toInt();
            if (products->containsMnpn(mnpn, &lookup.fetchFailed))
                lookup.product = products->productFromMnpn(mnpn);
        }
        // Appended before the failure check, so the failed entry stands at the index of its match
        // name and the caller can report which one it was.
        found << lookup;
        if (lookup.fetchFailed)
            break;
    }
    return found;
}

} // namespace

// What one batch gathers on its way from GetScripts to its records. It
// holds the run's record list until it hands it on; a batch that goes
// without handing it on (a failure, or the runner destroyed half-way)
// deletes the records with it.
struct AsyncScriptRunner::Batch {
    QString prefix;
    int callId = 0;
    // The codes this batch sent to GetScripts, kept to find out which of them the reply leaves
    // out.
    QList<int> asked;
    // The codes left for later batches, untouched until this batch is done.
    QList<int> rest;
    // Owned while not null. Whoever hands the list on must set this to null in the same step, or
    // the destructor would delete records that now belong to someone else.
    QList<IntegrationItem *> *records = nullptr;
    QList<Script::Script> scripts;
    // Sets, so a customer, prescriber or pharmacist named by several scripts of the batch is asked
    // for once.
    QSet<int> customerCodes;
    QSet<int> prescriberCodes;
    QSet<int> pharmacistCodes;
    // Filed by code, the key a script refers to them by. A code the service did not answer has no
    // entry, and value() then gives an empty object instead of failing.
    QMap<int, Customer::Customer> customers;
    QMap<int, Prescriber::Prescriber> prescribers;
    QMap<int, Pharmacist::Pharmacist> pharmacists;

    Batch() = default;
    // A copy would hold the same list pointer, and both destructors would delete the records.
    Batch(const Batch &) = delete;
    Batch &operator=(const Batch &) = delete;
    ~Batch() { discardRecords(); }

    // Leaves the pointer null, so it can run twice: failBatch calls it at once, and the destructor
    // that follows later finds nothing to delete.
    void discardRecords()
    {
        if (!records)
            return;
        qDeleteAll(*records);
        delete std::exchange(records, nullptr);
    }
};

AsyncScriptRunner::AsyncScriptRunner(ServiceProvider *provider, int batchSize)
    : m_provider(provider)
    // A batch of 0 codes would never shorten the list: the run would ask for
    // empty batches for ever.
    , m_batchSize(batchSize < 1 ? defaultBatchSize : batchSize)
{
    log(QString(), QStringLiteral("Minfos::AsyncScriptRunner::AsyncScriptRunner(batchSize: %1)").arg(m_batchSize));
}

AsyncScriptRunner::~AsyncScriptRunner() = default;

void AsyncScriptRunner::getScripts(const QDateTime &from, const QDateTime &to, int callId)
{
    m_entryPrefix = QStringLiteral("%1(%2, %3, callId %4)    ")
                        .arg(scriptRunnerName, from.toString(), to.toString(), QString::number(callId));
    log(m_entryPrefix, QStringLiteral("START"));
    // Connected before the first emit below, or an invalid date would end the run unheard. Each
    // call adds another relay, so a second run on the same runner would deliver its result twice.
    connect(
        this, &AsyncScriptRunner::_getScriptsComplete, this,
        [this, prefix = m_entryPrefix](const QList<IntegrationItem *> &prescriptions, bool ok) {
            log(prefix, QStringLiteral("COMPLETE"));
            Q_EMIT getScriptsComplete(prescriptions, ok);
        },
        Qt::QueuedConnection);

    if (!from.isValid()) {
        log(m_entryPrefix, QStringLiteral("FAILED: Invalid fromDate"));
        Q_EMIT _getScriptsComplete({}, true);
        return;
    }

    Script::SearchForScriptsByDispenseDateRequest request;
    request.setFromDateTime(wallClock(from));
    request.setToDateTime(wallClock(to));
    request.setRestrictToAvailableRepeats(false);
    request.setRestrictToScriptsOwing(false);
    Script::TNS__SearchForScriptsByDispenseDate parameters;
    parameters.setRequest(request);
    m_provider->call(
        this, &ServiceProvider::createScriptService, &Script::ScriptService::asyncSearchForScriptsByDispenseDate,
        &Script::ScriptService::searchForScriptsByDispenseDateDone, parameters,
        [this, callId](const Script::TNS__SearchForScriptsByDispenseDateResponse &response) {
            const QList<Script::ScriptIdentifier> identifiers =
                response.searchForScriptsByDispenseDateResult().scriptIdentifier();
            log(m_entryPrefix, QStringLiteral("Found total script codes: %1").arg(identifiers.size()));
            if (identifiers.isEmpty()) {
                log(m_entryPrefix, QStringLiteral("No scripts found"));
                Q_EMIT _getScriptsComplete({}, true);
                return;
            }
            // A code the search lists twice would otherwise be fetched and recorded twice. The set
            // has no defined order, so batches do not follow the order of the search.
            QSet<int> codes;
            for (const Script::ScriptIdentifier &identifier : identifiers)
                codes.insert(identifier.code());
            getScripts(codes.values(), new QList<IntegrationItem *>, callId);
        },
        [this](const QString &method, const KDSoapMessage &fault) {
            // No batch or record list exists at this point, so this failure has nothing to discard
            // and emits directly instead of going through failBatch.
            log(m_entryPrefix, method + QStringLiteral(" Failed: ") + fault.faultAsString());
            Q_EMIT _getScriptsComplete({}, false);
        });
}

void AsyncScriptRunner::getScripts(QList<int> scriptCodes, QList<IntegrationItem *> *integrationItemList, int callId)
{
    // The batch takes the list before anything else happens, so from here on each exit either
    // hands the list on or deletes it with its records.
    auto batch = std::make_shared<Batch>();
    batch->records = integrationItemList;
    batch->callId = callId;
    batch->prefix = QStringLiteral("%1(scriptCodes size %2, integrationItemList size %3, callId %4)    ")
                        .arg(scriptRunnerName, QString::number(scriptCodes.size()),
                             QString::number(integrationItemList->size()), QString::number(callId));
    log(batch->prefix, QStringLiteral("START"));

    if (scriptCodes.isEmpty()) {
        // The pointers are copied out and only the list object is deleted. With the batch's
        // pointer null, its destructor leaves the records alone, which now go to the receiver of
        // the signal.
        const QList<IntegrationItem *> records = *batch->records;
        delete std::exchange(batch->records, nullptr);
        log(batch->prefix, QStringLiteral("COMPLETE"));
        Q_EMIT _getScriptsComplete(records, true);
        return;
    }

    // The minimum keeps first() and sliced() within the list. With 700 codes and a batch size of
    // 300, the batches take 300, 300 and 100, and a fourth call with no codes finishes the run.
    const qsizetype count = std::min<qsizetype>(m_batchSize, scriptCodes.size());
    Script::ArrayOfint codes;
    batch->asked = scriptCodes.first(count);
    codes.setInt(batch->asked);
    batch->rest = scriptCodes.sliced(count);

    Script::GetScriptsRequest request;
    request.setScriptCodes(codes);
    Script::TNS__GetScripts parameters;
    parameters.setRequest(request);
    // The two callbacks hold the batch while the call is out; nothing else does once this method
    // returns.
    m_provider->call(
        this, &ServiceProvider::createScriptService, &Script::ScriptService::asyncGetScripts,
        &Script::ScriptService::getScriptsDone, parameters,
        [this, batch](const Script::TNS__GetScriptsResponse &response) {
            batch->scripts = response.getScriptsResult().script();
            log(batch->prefix, QStringLiteral("Found #scripts: %1").arg(batch->scripts.size()));
            // A code asked for and not answered is a script of the window
            // that would never reach the register were the poll to pass as
            // whole: the run names it, and the poll waits for it as long as
            // it may still come.
            QSet<int> answered;
            for (const Script::Script &script : std::as_const(batch->scripts))
                answered.insert(script.code());
            QStringList missing;
            for (int code : std::as_const(batch->asked)) {
                if (!answered.contains(code)) {
                    missing << QString::number(code);
                    // Collected over all batches of the run, unlike the local list, which serves
                    // this batch's log line.
                    m_missing.append({scriptSourceId(code), QStringLiteral("never returned by GetScripts")});
                }
            }
            if (!missing.isEmpty())
                log(batch->prefix, QStringLiteral("GetScripts answered %1 of %2 script codes; not returned: %3")
                                       .arg(batch->asked.size() - missing.size())
                                       .arg(batch->asked.size())
                                       .arg(missing.join(QStringLiteral(", "))));
            // Without scripts there are no people or products to look up, so the run goes straight
            // to the next batch. It still comes to an end, because rest is shorter than this
            // batch's list by at least one code.
            if (batch->scripts.isEmpty()) {
                log(batch->prefix, QStringLiteral("COMPLETE"));
                getScripts(batch->rest, std::exchange(batch->records, nullptr), batch->callId);
                return;
            }
            for (const Script::Script &script : std::as_const(batch->scripts)) {
                batch->customerCodes.insert(script.customerCode());
                batch->prescriberCodes.insert(script.prescriberCode());
                batch->pharmacistCodes.insert(script.pharmacistCode());
            }
            requestCustomers(batch);
        },
        onFailure(batch));
}

// The people are fetched one service after another, each call starting only when the one before
// has answered. With one call out at a time, a batch cannot fail twice and end the run twice.
void AsyncScriptRunner::requestCustomers(const BatchPtr &batch)
{
    Customer::ArrayOfint codes;
    codes.setInt(batch->customerCodes.values());
    Customer::GetCustomersRequest request;
    request.setCustomerCodes(codes);
    Customer::TNS__GetCustomers parameters;
    parameters.setRequest(request);
    m_provider->call(
        this, &ServiceProvider::createCustomerService, &Customer::CustomerService::asyncGetCustomers,
        &Customer::CustomerService::getCustomersDone, parameters,
        [this, batch](const Customer::TNS__GetCustomersResponse &response) {
            const QList<Customer::Customer> customers = response.getCustomersResult().customer();
            log(batch->prefix, QStringLiteral("Found #patients: %1").arg(customers.size()));
            // A customer absent from the reply does not stop the batch; that script's record is
            // built with empty patient details.
            for (const Customer::Customer &customer : customers)
                batch->customers.insert(customer.code(), customer);
            requestPrescribers(batch);
        },
        onFailure(batch));
}

// Runs after the customers are filed and passes on to the pharmacists; a prescriber who is not
// returned leaves the doctor's fields empty.
void AsyncScriptRunner::requestPrescribers(const BatchPtr &batch)
{
    Prescriber::ArrayOfint codes;
    codes.setInt(batch->prescriberCodes.values());
    Prescriber::GetPrescribersRequest request;
    request.setPrescriberCodes(codes);
    Prescriber::TNS__GetPrescribers parameters;
    parameters.setRequest(request);
    m_provider->call(
        this, &ServiceProvider::createPrescriberService, &Prescriber::PrescriberService::asyncGetPrescribers,
        &Prescriber::PrescriberService::getPrescribersDone, parameters,
        [this, batch](const Prescriber::TNS__GetPrescribersResponse &response) {
            const QList<Prescriber::Prescriber> prescribers = response.getPrescribersResult().prescriber();
            log(batch->prefix, QStringLiteral("Found #doctors: %1").arg(prescribers.size()));
            for (const Prescriber::Prescriber &prescriber : prescribers)
                batch->prescribers.insert(prescriber.code(), prescriber);
            requestPharmacists(batch);
        },
        onFailure(batch));
}

// The last of the batch's SOAP calls to the people services. Its reply completes what toItem
// needs, so the records can be built from here.
void AsyncScriptRunner::requestPharmacists(const BatchPtr &batch)
{
    Pharmacist::ArrayOfint codes;
    codes.setInt(batch->pharmacistCodes.values());
    Pharmacist::GetPharmacistsRequest request;
    request.setPharmacistCodes(codes);
    Pharmacist::TNS__GetPharmacists parameters;
    parameters.setRequest(request);
    m_provider->call(
        this, &ServiceProvider::createPharmacistService, &Pharmacist::PharmacistService::asyncGetPharmacists,
        &Pharmacist::PharmacistService::getPharmacistsDone, parameters,
        [this, batch](const Pharmacist::TNS__GetPharmacistsResponse &response) {
            const QList<Pharmacist::Pharmacist> pharmacists = response.getPharmacistsResult().pharmacist();
            log(batch->prefix, QStringLiteral("Found #pharmacists: %1").arg(pharmacists.size()));
            for (const Pharmacist::Pharmacist &pharmacist : pharmacists)
                batch->pharmacists.insert(pharmacist.code(), pharmacist);
            // The returned task is dropped on purpose: a QCoro coroutine starts when called and
            // goes on after its task object is gone.
            buildRecords(batch);
        },
        onFailure(batch));
}

// Takes the batch by value, since a coroutine keeps its own copy of such a parameter; a reference
// could dangle once the caller returns during the co_await.
QCoro::Task<> AsyncScriptRunner::buildRecords(BatchPtr batch)
{
    QList<int> mnpns;
    mnpns.reserve(batch->scripts.size());
    for (const Script::Script &script : std::as_const(batch->scripts)) {
        mnpns << script.mnpn();
        batch->records->append(toItem(script, batch->customers.value(script.customerCode()),
                                      batch->prescribers.value(script.prescriberCode()),
                                      batch->pharmacists.value(script.pharmacistCode())));
    }
    // Asked on the caches' thread: here the storage's lock may be held by
    // another poll's fetch.
    const QPointer<AsyncScriptRunner> self(this);
    const QSet<int> missing = co_await m_provider->missingProductsByMnpn(mnpns);
    // The runner may be destroyed during the wait. Its members, m_provider among them, must not be
    // touched before this check.
    if (!self)
        co_return;

    // Deleting the context ends both connections at the first answer: a
    // later signal of the shared provider is not this batch's.
    auto *context = new QObject(this);
    // Both connections are made before the fetch is started below, so an answer that comes during
    // that call is not missed.
    connect(m_provider, &ServiceProvider::soapError, context,
            [this, context, batch](const QString &method, const KDSoapMessage &fault) {
                // Copied first because the lambda's own capture belongs to the connection that
                // deleting the context ends; the local copy keeps the batch alive through
                // failBatch. The success handler below follows the same order.
                const BatchPtr failed = batch;
                delete context;
                failBatch(failed, method + QStringLiteral(" Failed: ") + fault.faultAsString());
            });
    connect(m_provider, &ServiceProvider::productFromMnpnDoneOK, context, [this, context, batch] {
        const BatchPtr done = batch;
        delete context;
        fillInProducts(done);
    });
    log(batch->prefix, QStringLiteral("Calling sp.createProdNoToProductHashFromMnpn with #mnpns %1").arg(missing.size()));
    m_provider->createProdNoToProductHashFromMnpn(missing.values());
}

// Works in three steps: it copies the match names here, has them looked up on the caches' thread,
// and writes the answers into the records back here. The records themselves never cross to the
// other thread.
QCoro::Task<> AsyncScriptRunner::fillInProducts(BatchPtr batch)
{
    log(batch->prefix, QStringLiteral("sp.createProdNoToProductHashFromMnpn() completed successfully"));
    QStringList matchNames;
    matchNames.reserve(batch->records->size());
    // Covers the whole list, records of earlier batches included, so one index means the same
    // record in matchNames, found and records.
    for (const IntegrationItem *item : std::as_const(*batch->records))
        matchNames << item->matchName();
    // Copied into a local so that the work on the caches' thread captures no pointer to the
    // runner, which may be gone by then.
    ServiceProvider *provider = m_provider;
    const QPointer<AsyncScriptRunner> self(this);
    const QList<ProductLookup> found =
        co_await m_provider->onCacheThread([provider, matchNames] { return lookUpProducts(*provider, matchNames); });
    if (!self)
        co_return;

    // With five names and a fetch that failed on the third, found has three entries and i = 2
    // meets the failed one. Had the provider been stopping before the third, found would have two
    // entries and i = 2 would be past its end. Both end the run.
    for (qsizetype i = 0; i < matchNames.size(); ++i) {
        // Only a product Minfos does not know is an invalid TPP; one it
        // could not be asked for would be delivered with a wrong TPP.
        if (i >= found.size() || found[i].fetchFailed) {
            failBatch(batch,
                      QStringLiteral("FAILED: the product of match name %1 could not be fetched").arg(matchNames[i]));
            co_return;
        }
        IntegrationItem *item = batch->records->at(i);
        if (const auto &product = found[i].product) {
            item->setDrugTPP(product->tpp);
            // Set only for a product that was found; an unknown one keeps the flag the record was
            // made with.
            item->setIsS8(product->drugSchedule == 8);
        } else {
            item->setDrugTPP(invalidTpp);
        }
    }
    log(batch->prefix, QStringLiteral("COMPLETE"));
    // The next call appends to the same list or, when rest is empty, delivers it. The exchange and
    // the copy of rest let this batch go without taking the records along.
    getScripts(batch->rest, std::exchange(batch->records, nullptr), batch->callId);
}

// Nothing starts another batch after this, so the codes in rest are not asked for. The records are
// deleted before the signal goes out, which carries an empty list.
void AsyncScriptRunner::failBatch(const BatchPtr &batch, const QString &reason)
{
    log(batch->prefix, reason);
    batch->discardRecords();
    log(batch->prefix, QStringLiteral("COMPLETE"));
    Q_EMIT _getScriptsComplete({}, false);
}

// Serves all four SOAP calls of a batch. The returned function holds the batch, so its log prefix
// and records are still there when a fault arrives; faults during the product fetch come through
// soapError instead.
std::function<void(const QString &, const KDSoapMessage &)> AsyncScriptRunner::onFailure(const BatchPtr &batch)
{
    return [this, batch](const QString &method, const KDSoapMessage &fault) {
        failBatch(batch, method + QStringLiteral(" Failed: ") + fault.faultAsString());
    };
}

} // namespace Minfos
