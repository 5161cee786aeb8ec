/*
 * Hands out SOAP clients and settings to the threads that ask, and fills the product cache. A
 * prebuild reads the product table page by page, gathers the product numbers in m_productNumbers,
 * then fetches those products in batches, caching each batch on the caches' thread before asking
 * for the next. createProdNoToProductHash and its MNPN twin enter the same chain without the walk.
 * A chain ends with an empty list of numbers or with a failure, and signals tell of both.
 * m_building refuses a second build while one is marked as running and decides what
 * productCacheDoneOK reports.
 */
#include "minfos/ServiceProvider.h"

#include "minfos/MinfosLog.h"
#include "minfos/LegacyRecords.h"
#include "minfos/ProductQueries.h"
#include "minfos/soap/LegacyDataAccess.h"
#include "minfos/soap/Script.h"
#include "minfos/soap/SoapConnection.h"
#include "minfos/soap/wsdl_CustomerService.h"
#include "minfos/soap/wsdl_PharmacistService.h"
#include "minfos/soap/wsdl_PrescriberService.h"
#include "minfos/soap/wsdl_ProductService.h"

#include <QCoro/QCoroFuture>
#include <QDebug>
#include <QMutexLocker>
#include <QPointer>
#include <QSettings>
#include <QThread>

#include <limits>
#include <type_traits>

namespace Minfos {

namespace {

const QString recordLifetimeKey = QStringLiteral("Integration/MinfosProductRecordTTL");
constexpr int defaultRecordLifetime = 86400; // one day

const QString buildPrefix = QStringLiteral("Minfos::ServiceProvider::buildProductCache    ");
const QString clearPrefix = QStringLiteral("Minfos::ServiceProvider::clearCache    ");
const QString pharmaciesPrefix = QStringLiteral("Minfos::ServiceProvider::debugPharmacyCodes    ");
const QString walkPrefix = QStringLiteral("Minfos::ServiceProvider::createProductNumberToMnpnHash    ");
const QString byCodePrefix = QStringLiteral("Minfos::ServiceProvider::createProdNoToProductHash()    ");
const QString byMnpnPrefix = QStringLiteral("Minfos::ServiceProvider::createProdNoToProductHashFromMnpn()    ");

// The product table's walk asks for pages of this many records, from the
// next product number up to the highest one Minfos gives out.
constexpr int walkPageSize = 5000;
// Kept as text because the key fields of a legacy request carry their values as text.
const QString lastProductNumber = QStringLiteral("10000000");
constexpr int productBatchSize = 500;

} // namespace

// The file, format, scope and names of the settings are copied here so that settingsOfThisThread
// can open the same store from another thread without touching this object. The settings must not
// be null and have to outlive the provider, which keeps the bare pointer.
ServiceProvider::ServiceProvider(QSettings *settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_settingsFile(settings->fileName())
    , m_settingsFormat(settings->format())
    , m_settingsScope(settings->scope())
    , m_settingsOrganisation(settings->organizationName())
    , m_settingsApplication(settings->applicationName())
    , m_recordLifetime(settings->value(recordLifetimeKey, defaultRecordLifetime).toInt())
    , m_soapHome(new QObject)
{
    // One thread per pool makes its jobs run one after another. With separate pools, a cache job
    // waiting for the server does not hold up a settings read.
    m_cacheThread.setMaxThreadCount(1);
    m_cacheThread.setObjectName(QStringLiteral("Minfos caches"));
    m_settingsThread.setMaxThreadCount(1);
    m_settingsThread.setObjectName(QStringLiteral("Minfos settings"));
    m_soapThread.setObjectName(QStringLiteral("Minfos services"));
    // Works only because m_soapHome was created without a parent; Qt refuses to move an object
    // that has one.
    m_soapHome->moveToThread(&m_soapThread);
    // The clients of calls still under way go with their parent, on their
    // own thread, as it ends.
    connect(&m_soapThread, &QThread::finished, m_soapHome, &QObject::deleteLater);
    m_soapThread.start();
}

// The services' thread is stopped first, and its finished signal deletes m_soapHome there. Then
// both pools are drained, because their jobs capture this and read its members, which must not go
// before the last job has ended.
ServiceProvider::~ServiceProvider()
{
    m_stopping = true;
    m_soapThread.quit();
    m_soapThread.wait();
    m_cacheThread.waitForDone();
    m_settingsThread.waitForDone();
}

// connection() reads the address for each client it builds, possibly on another thread, hence the
// mutex. A new address reaches the clients created after this call.
void ServiceProvider::setBaseUrl(const QString &baseUrl)
{
    const QMutexLocker lock(&m_baseUrlMutex);
    m_baseUrl = baseUrl;
}

QString ServiceProvider::baseUrl() const
{
    const QMutexLocker lock(&m_baseUrlMutex);
    return m_baseUrl;
}

// now() reads the clock without a lock, also on the caches' thread, so it has to be set before
// such work starts.
void ServiceProvider::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

QDateTime ServiceProvider::now() const
{
    return m_clock ? m_clock() : QDateTime::currentDateTime();
}

std::unique_ptr<QSettings> ServiceProvider::settingsOfThisThread() const
{
    // Settings opened by file name have no organisation and are found again by their path; the
    // others are found by scope, organisation and application.
    if (m_settingsOrganisation.isEmpty())
        return std::make_unique<QSettings>(m_settingsFile, m_settingsFormat);
    return std::make_unique<QSettings>(m_settingsFormat, m_settingsScope, m_settingsOrganisation,
                                       m_settingsApplication);
}

QVariant ServiceProvider::setting(const QString &key, const QVariant &fallback) const
{
    // A settings object must not be used by two threads at once.
    if (QThread::currentThread() == thread())
        return m_settings->value(key, fallback);
    return settingsOfThisThread()->value(key, fallback);
}

// The values come back in the order of the keys, so a caller reads them by position. Each read
// runs on the settings thread, where setting() opens an object of its own instead of using
// m_settings.
QFuture<QVariantList> ServiceProvider::settings(QList<std::pair<QString, QVariant>> keys)
{
    return QtConcurrent::run(&m_settingsThread, [this, keys = std::move(keys)] {
        QVariantList values;
        for (const auto &[key, fallback] : keys)
            values << setting(key, fallback);
        return values;
    });
}

// Callable from other threads as well: away from the provider's thread the connection is built
// from a settings object opened for this call. The factories below go through here each time, so
// none of them reuses an earlier connection.
SoapConnection ServiceProvider::connection() const
{
    if (QThread::currentThread() == thread())
        return SoapConnection::fromSettings(*m_settings, baseUrl());
    return SoapConnection::fromSettings(*settingsOfThisThread(), baseUrl());
}

std::unique_ptr<Legacy::LegacyDataAccessService> ServiceProvider::createLegacyDataAccessService() const
{
    return connection().create<Legacy::LegacyDataAccessService>(u"LegacyDataAccess/LegacyDataAccessService");
}

std::unique_ptr<Customer::CustomerService> ServiceProvider::createCustomerService() const
{
    return connection().create<Customer::CustomerService>(u"Customer/CustomerService");
}

std::unique_ptr<Pharmacist::PharmacistService> ServiceProvider::createPharmacistService() const
{
    return connection().create<Pharmacist::PharmacistService>(u"Pharmacist/PharmacistService");
}

std::unique_ptr<Prescriber::PrescriberService> ServiceProvider::createPrescriberService() const
{
    return connection().create<Prescriber::PrescriberService>(u"Prescriber/PrescriberService");
}

std::unique_ptr<Script::ScriptService> ServiceProvider::createScriptService() const
{
    return connection().create<Script::ScriptService>(u"Script/ScriptService");
}

std::unique_ptr<Product::ProductService> ServiceProvider::createProductService() const
{
    return connection().create<Product::ProductService>(u"Product/ProductService");
}

QFuture<QSet<int>> ServiceProvider::missingProducts(QList<int> productNumbers)
{
    return notFresh(std::move(productNumbers), &ProductStorage::_containsFresh);
}

QFuture<QSet<int>> ServiceProvider::missingProductsByMnpn(QList<int> mnpns)
{
    return notFresh(std::move(mnpns), &ProductStorage::_containsFreshMnpn);
}

// Runs on the caches' thread, because the check may wait for the storage's lock during a
// synchronous fetch. It fetches nothing itself but drops the expired products it meets. Duplicate
// keys collapse in the set, and an empty list gives an empty set.
QFuture<QSet<int>> ServiceProvider::notFresh(QList<int> keys, bool (ProductStorage::*fresh)(int))
{
    return onCacheThread([this, keys = std::move(keys), fresh] {
        QSet<int> missing;
        for (const int key : keys)
            if (!(m_productStorage.*fresh)(key))
                missing.insert(key);
        return missing;
    });
}

void ServiceProvider::buildProductCache(bool prebuild)
{
    // A second build would empty m_productNumbers while the first walk is still filling it.
    if (m_building) {
        log(buildPrefix, QStringLiteral("is already running"));
        return;
    }
    // Set before the signal, whose argument is its inverse. Without a prebuild the signal says
    // true at once; with one it says false, and MinfosApi stays inactive until the batch chain
    // reports its end.
    m_building = prebuild;
    clearCache();
    Q_EMIT productCacheDoneOK(!m_building);
    if (prebuild) {
        debugPharmacyCodes();
        createProductNumberToMnpnHash(1);
    }
}

void ServiceProvider::clearCache()
{
    log(clearPrefix, QStringLiteral("START"));
    m_productNumbers.clear();
    m_productStorage.clear();
}

void ServiceProvider::createProdNoToProductHash(const QList<int> &productNumbers)
{
    fetchProductBatches<ProductsByCode>(productNumbers, false);
}

void ServiceProvider::createProdNoToProductHashFromMnpn(const QList<int> &mnpns)
{
    fetchProductBatches<ProductsByMnpn>(mnpns, false);
}

template<typename Lookup>
void ServiceProvider::fetchProductBatches(QList<int> numbers, bool prebuild)
{
    constexpr bool byMnpn = std::is_same_v<Lookup, ProductsByMnpn>;
    // The callbacks below capture this reference; it stays valid because both prefixes live as
    // long as the program.
    const QString &prefix = byMnpn ? byMnpnPrefix : byCodePrefix;
    log(prefix, QStringLiteral("START"));
    // The end of each chain that did not fail, also reached at once when the caller has no numbers
    // to ask for. The flag is cleared before the signal, which therefore says true; the second
    // signal tells which kind of look-up ended.
    if (numbers.isEmpty()) {
        m_building = false;
        log(prefix, QStringLiteral("mnpnToProductHash.size(): %1").arg(m_productStorage.size()));
        log(prefix, QStringLiteral("COMPLETE"));
        Q_EMIT productCacheDoneOK(!m_building);
        if constexpr (byMnpn)
            Q_EMIT productFromMnpnDoneOK();
        else
            Q_EMIT productDoneOK();
        return;
    }
    // For example, 1200 numbers go out as 500, 500 and 200, and a last call with an empty list
    // closes the chain.
    const QList<int> batch = numbers.first(std::min<qsizetype>(numbers.size(), productBatchSize));
    QList<int> rest = numbers.sliced(batch.size());
    call(
        this, &ServiceProvider::createProductService, Lookup::asyncCall, Lookup::done, Lookup::parameters(batch),
        [this, &prefix, prebuild, rest = std::move(rest)](const typename Lookup::Response &response) {
            QList<Product::Product> products = Lookup::products(response);
            log(prefix, QStringLiteral("Found #products: %1").arg(products.size()));
            cacheBatch<Lookup>(std::move(products), rest, prebuild);
        },
        [this, &prefix, prebuild](const QString &method, const KDSoapMessage &fault) {
            relayFailure(prefix, method, fault, prebuild);
        });
}

// The lists are taken by value because the coroutine outlives the callback that starts it.
template<typename Lookup>
QCoro::Task<> ServiceProvider::cacheBatch(QList<Product::Product> products, QList<int> rest, bool prebuild)
{
    const QString &prefix = std::is_same_v<Lookup, ProductsByMnpn> ? byMnpnPrefix : byCodePrefix;
    const QPointer<ServiceProvider> self(this);
    // Taking the storage's lock here could wait for another poll's
    // synchronous fetch on the caches' thread.
    co_await onCacheThread([this, products = std::move(products)] { m_productStorage.insertFetched(products); });
    // The provider may have been deleted during the wait; from here on its members are needed
    // again.
    if (!self)
        co_return;
    log(prefix, QStringLiteral("COMPLETE"));
    fetchProductBatches<Lookup>(std::move(rest), prebuild);
}

void ServiceProvider::createProductNumberToMnpnHash(int firstProductNumber)
{
    log(walkPrefix, QStringLiteral("Building product number to mnpn hash from prod_no: %1").arg(firstProductNumber));
    call(
        this, &ServiceProvider::createLegacyDataAccessService, &Legacy::LegacyDataAccessService::asyncLegacyFindRecords,
        &Legacy::LegacyDataAccessService::legacyFindRecordsDone,
        findRecordsRequest(QStringLiteral("PRODUCT7"), 1, {{QStringLiteral("prod_no"), QString::number(firstProductNumber)}},
                           {{QStringLiteral("prod_no"), lastProductNumber}}, walkPageSize),
        [this, firstProductNumber](const Legacy::TNS__LegacyFindRecordsResponse &response) {
            onProductPage(firstProductNumber, response);
        },
        [this](const QString &method, const KDSoapMessage &fault) { relayFailure(walkPrefix, method, fault, true); });
}

void ServiceProvider::onProductPage(int first, const Legacy::TNS__LegacyFindRecordsResponse &response)
{
    const auto records = response.legacyFindRecordsResult().records().record();
    log(walkPrefix, QStringLiteral("PRODUCT7 : Requested %1 <= prod_no <= %2. Found %3 records")
                        .arg(first)
                        .arg(lastProductNumber)
                        .arg(records.size()));
    if (records.isEmpty()) {
        endWalk();
        return;
    }
    for (const auto &record : records) {
        if (!record || !record->hasValueForFields())
            continue;
        const QString value = findField(*record, QStringLiteral("prod_no")).value();
        if (!value.isEmpty())
            m_productNumbers.insert(value.toInt());
    }
    // The next page starts after the last record's product number. One that
    // would not start higher than this page did (a last record without a
    // product number, or out of order) would walk the same pages for ever.
    const auto &last = records.last();
    // A missing record or a value that is no number gives 0, so next becomes 1. As first is at
    // least 1, the check below then ends the walk.
    const int lastNumber = last ? findField(*last, QStringLiteral("prod_no")).value().toInt() : 0;
    // Added in 64 bits: 2147483647 gives 2147483648, which the check below catches, where an int
    // would overflow. In the usual case a last number of 7421 makes the next page start at 7422.
    const qint64 next = qint64(lastNumber) + 1;
    if (next <= first || next > std::numeric_limits<int>::max()) {
        log(walkPrefix,
            QStringLiteral("PRODUCT7 : the last record gives no product number above %1; the walk ends here").arg(first));
        endWalk();
        return;
    }
    createProductNumberToMnpnHash(int(next));
}

void ServiceProvider::endWalk()
{
    log(walkPrefix, QStringLiteral("productNumbers.size(): %1").arg(m_productNumbers.size()));
    log(walkPrefix, QStringLiteral("COMPLETE"));
    // The set has removed duplicates and gives the numbers in no particular order. Passing true
    // makes a failing batch end the prebuild; with no numbers gathered the chain reports its end
    // straight away.
    fetchProductBatches<ProductsByCode>(m_productNumbers.values(), true);
}

// Only writes what it finds to the log. It is started just before the walk, which does not wait
// for its answer.
void ServiceProvider::debugPharmacyCodes()
{
    call(
        this, &ServiceProvider::createLegacyDataAccessService, &Legacy::LegacyDataAccessService::asyncLegacyFindRecords,
        &Legacy::LegacyDataAccessService::legacyFindRecordsDone,
        findRecordsRequest(QStringLiteral("BUSINESS"), 1, {{QStringLiteral("phcode"), QStringLiteral("001")}},
                           {{QStringLiteral("phcode"), QStringLiteral("999")}}, 1000),
        [](const Legacy::TNS__LegacyFindRecordsResponse &response) {
            const auto records = response.legacyFindRecordsResult().records().record();
            log(pharmaciesPrefix, QStringLiteral("Found business table, size: %1").arg(records.size()));
            for (const auto &record : records) {
                if (!record || !record->hasValueForFields())
                    continue;
                log(pharmaciesPrefix, QStringList{findField(*record, QStringLiteral("name")).value(),
                                                  findField(*record, QStringLiteral("state")).value(),
                                                  findField(*record, QStringLiteral("phcode")).value(),
                                                  findField(*record, QStringLiteral("phgroup")).value()}
                                          .join(u' '));
            }
        },
        // Diagnostic only: the prebuild it belongs to goes on.
        [this](const QString &method, const KDSoapMessage &fault) {
            relayFailure(pharmaciesPrefix, method, fault, false);
        });
}

void ServiceProvider::relayFailure(const QString &prefix, const QString &method, const KDSoapMessage &fault,
                                   bool prebuild)
{
    log(prefix, method + QStringLiteral(" Failed: ") + fault.faultAsString());
    // MinfosApi goes inactive on this signal, whichever request failed, the pharmacy listing
    // included.
    Q_EMIT soapError(prefix + method, fault);
    // A prebuild that stops half-way is over: left marked as running, it
    // would keep the integration inactive and refuse every later prebuild
    // until the program restarts.
    if (prebuild) {
        m_building = false;
        Q_EMIT productCacheDoneOK(false);
    }
}

} // namespace Minfos
