#include "minfos/ServiceProvider.h"

#include "minfos/LegacyRecords.h"
#include "minfos/ProductQueries.h"
#include "minfos/soap/LegacyDataAccess.h"
#include "minfos/soap/Script.h"
#include "minfos/soap/SoapConnection.h"
#include "minfos/soap/wsdl_CustomerService.h"
#include "minfos/soap/wsdl_PharmacistService.h"
#include "minfos/soap/wsdl_PrescriberService.h"
#include "minfos/soap/wsdl_ProductService.h"

#include <QDebug>
#include <QSettings>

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
const QString lastProductNumber = QStringLiteral("10000000");
constexpr int productBatchSize = 500;

void log(const QString &prefix, const QString &text)
{
    qInfo().noquote() << prefix + text;
}

} // namespace

ServiceProvider::ServiceProvider(QSettings *settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_recordLifetime(settings->value(recordLifetimeKey, defaultRecordLifetime).toInt())
{
}

ServiceProvider::~ServiceProvider() = default;

void ServiceProvider::setBaseUrl(const QString &baseUrl)
{
    m_baseUrl = baseUrl;
}

QString ServiceProvider::baseUrl() const
{
    return m_baseUrl;
}

void ServiceProvider::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

QDateTime ServiceProvider::now() const
{
    return m_clock ? m_clock() : QDateTime::currentDateTime();
}

std::unique_ptr<Legacy::LegacyDataAccessService> ServiceProvider::createLegacyDataAccessService() const
{
    return SoapConnection::fromSettings(*m_settings, m_baseUrl)
        .create<Legacy::LegacyDataAccessService>(u"LegacyDataAccess/LegacyDataAccessService");
}

std::unique_ptr<Customer::CustomerService> ServiceProvider::createCustomerService() const
{
    return SoapConnection::fromSettings(*m_settings, m_baseUrl).create<Customer::CustomerService>(u"Customer/CustomerService");
}

std::unique_ptr<Pharmacist::PharmacistService> ServiceProvider::createPharmacistService() const
{
    return SoapConnection::fromSettings(*m_settings, m_baseUrl)
        .create<Pharmacist::PharmacistService>(u"Pharmacist/PharmacistService");
}

std::unique_ptr<Prescriber::PrescriberService> ServiceProvider::createPrescriberService() const
{
    return SoapConnection::fromSettings(*m_settings, m_baseUrl)
        .create<Prescriber::PrescriberService>(u"Prescriber/PrescriberService");
}

std::unique_ptr<Script::ScriptService> ServiceProvider::createScriptService() const
{
    return SoapConnection::fromSettings(*m_settings, m_baseUrl).create<Script::ScriptService>(u"Script/ScriptService");
}

std::unique_ptr<Product::ProductService> ServiceProvider::createProductService() const
{
    return SoapConnection::fromSettings(*m_settings, m_baseUrl).create<Product::ProductService>(u"Product/ProductService");
}

void ServiceProvider::buildProductCache(bool prebuild)
{
    if (m_building) {
        log(buildPrefix, QStringLiteral("is already running"));
        return;
    }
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
    const QString &prefix = byMnpn ? byMnpnPrefix : byCodePrefix;
    log(prefix, QStringLiteral("START"));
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
    const QList<int> batch = numbers.first(std::min<qsizetype>(numbers.size(), productBatchSize));
    QList<int> rest = numbers.sliced(batch.size());
    auto *client = adopt(createProductService());
    connect(client, &Product::ProductService::soapError, this,
            [this, client, &prefix, prebuild](const QString &method, const KDSoapMessage &fault) {
                relayFailure(client, prefix, method, fault, prebuild);
            });
    connect(client, Lookup::done, this,
            [this, client, &prefix, prebuild, rest = std::move(rest)](const typename Lookup::Response &response) {
                const QList<Product::Product> products = Lookup::products(response);
                log(prefix, QStringLiteral("Found #products: %1").arg(products.size()));
                client->deleteLater();
                m_productStorage.insertFetched(products);
                log(prefix, QStringLiteral("COMPLETE"));
                fetchProductBatches<Lookup>(rest, prebuild);
            });
    (client->*Lookup::asyncCall)(Lookup::parameters(batch));
}

void ServiceProvider::createProductNumberToMnpnHash(int firstProductNumber)
{
    log(walkPrefix, QStringLiteral("Building product number to mnpn hash from prod_no: %1").arg(firstProductNumber));
    auto *client = adopt(createLegacyDataAccessService());
    connect(client, &Legacy::LegacyDataAccessService::soapError, this,
            [this, client](const QString &method, const KDSoapMessage &fault) {
                relayFailure(client, walkPrefix, method, fault, true);
            });
    connect(client, &Legacy::LegacyDataAccessService::legacyFindRecordsDone, this,
            [this, client, firstProductNumber](const Legacy::TNS__LegacyFindRecordsResponse &response) {
                client->deleteLater();
                onProductPage(firstProductNumber, response);
            });
    client->asyncLegacyFindRecords(findRecordsRequest(QStringLiteral("PRODUCT7"), 1,
                                                      {{QStringLiteral("prod_no"), QString::number(firstProductNumber)}},
                                                      {{QStringLiteral("prod_no"), lastProductNumber}}, walkPageSize));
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
    const int lastNumber = last ? findField(*last, QStringLiteral("prod_no")).value().toInt() : 0;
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
    fetchProductBatches<ProductsByCode>(m_productNumbers.values(), true);
}

void ServiceProvider::debugPharmacyCodes()
{
    auto *client = adopt(createLegacyDataAccessService());
    connect(client, &Legacy::LegacyDataAccessService::soapError, this,
            [this, client](const QString &method, const KDSoapMessage &fault) {
                // Diagnostic only: the prebuild it belongs to goes on.
                relayFailure(client, pharmaciesPrefix, method, fault, false);
            });
    connect(client, &Legacy::LegacyDataAccessService::legacyFindRecordsDone, this,
            [client](const Legacy::TNS__LegacyFindRecordsResponse &response) {
                const auto records = response.legacyFindRecordsResult().records().record();
                log(pharmaciesPrefix, QStringLiteral("Found business table, size: %1").arg(records.size()));
                client->deleteLater();
                for (const auto &record : records) {
                    if (!record || !record->hasValueForFields())
                        continue;
                    log(pharmaciesPrefix, QStringList{findField(*record, QStringLiteral("name")).value(),
                                                      findField(*record, QStringLiteral("state")).value(),
                                                      findField(*record, QStringLiteral("phcode")).value(),
                                                      findField(*record, QStringLiteral("phgroup")).value()}
                                              .join(u' '));
                }
            });
    client->asyncLegacyFindRecords(findRecordsRequest(QStringLiteral("BUSINESS"), 1,
                                                      {{QStringLiteral("phcode"), QStringLiteral("001")}},
                                                      {{QStringLiteral("phcode"), QStringLiteral("999")}}, 1000));
}

void ServiceProvider::relayFailure(QObject *client, const QString &prefix, const QString &method,
                                   const KDSoapMessage &fault, bool prebuild)
{
    log(prefix, method + QStringLiteral(" Failed: ") + fault.faultAsString());
    Q_EMIT soapError(prefix + method, fault);
    client->deleteLater();
    // A prebuild that stops half-way is over: left marked as running, it
    // would keep the integration inactive and refuse every later prebuild
    // until the program restarts.
    if (prebuild) {
        m_building = false;
        Q_EMIT productCacheDoneOK(false);
    }
}

template<typename Client>
Client *ServiceProvider::adopt(std::unique_ptr<Client> client)
{
    client->setParent(this);
    return client.release();
}

} // namespace Minfos
