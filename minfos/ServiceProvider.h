#pragma once

#include "minfos/ProductStorage.h"
#include "minfos/SupplierStorage.h"

#include <KDSoapClient/KDSoapMessage.h>

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>

class QSettings;

namespace Legacy { class LegacyDataAccessService; class TNS__LegacyFindRecordsResponse; }
namespace Customer { class CustomerService; }
namespace Pharmacist { class PharmacistService; }
namespace Prescriber { class PrescriberService; }
namespace Script { class ScriptService; }
namespace Product { class ProductService; }

namespace Minfos {

// The Minfos integration's way to the Minfos server: it makes the service
// clients from the base URL and keeps the product and supplier caches, with
// the bulk operations that fill the product cache (a prebuild from the whole
// product table, and the batch fetches the runners start before they map a
// poll's lines).
//
// Each factory gives a new client without a parent that the caller owns:
// its end point is the base URL, "/" and the service's path; it speaks SOAP
// 1.1 with the account and the call time-out read from the settings at that
// moment.
//
// A bulk operation runs one request after another, each reply starting the
// next; it ends with the signals below, or, when a request fails, with
// soapError and nothing after it. Main thread, like every SOAP call here;
// only the caches' look-ups may come from other threads.
class ServiceProvider : public QObject
{
    Q_OBJECT
public:
    // The current local time; the products' expiry is reckoned with it.
    using Clock = std::function<QDateTime()>;

    // The settings object stays the caller's and must outlive the provider.
    // The products' record lifetime is read from it here, once.
    explicit ServiceProvider(QSettings *settings, QObject *parent = nullptr);
    ~ServiceProvider() override;

    void setBaseUrl(const QString &baseUrl);
    QString baseUrl() const;
    // An empty clock restores the real one.
    void setClock(Clock clock);

    std::unique_ptr<Legacy::LegacyDataAccessService> createLegacyDataAccessService() const;
    std::unique_ptr<Customer::CustomerService> createCustomerService() const;
    std::unique_ptr<Pharmacist::PharmacistService> createPharmacistService() const;
    std::unique_ptr<Prescriber::PrescriberService> createPrescriberService() const;
    std::unique_ptr<Script::ScriptService> createScriptService() const;
    std::unique_ptr<Product::ProductService> createProductService() const;

    ProductStorage *productStorage() { return &m_productStorage; }
    SupplierStorage *supplierStorage() { return &m_supplierStorage; }

    // Whether a prebuild is under way; the integration stays inactive
    // meanwhile.
    bool isBuilding() const { return m_building; }

    // Empties the product cache (suppliers stay) and, with `prebuild`, fills
    // it again from the whole product table: productCacheDoneOK tells false
    // at once and true when the cache is full. Without, it tells true before
    // returning. Ignored while a prebuild runs.
    void buildProductCache(bool prebuild);
    void clearCache();

    // Fetch these products, 500 per request, into the cache; an empty list
    // completes before the call returns. Either way the end clears the
    // prebuild flag, whoever started the chain.
    void createProdNoToProductHash(const QList<int> &productNumbers);
    void createProdNoToProductHashFromMnpn(const QList<int> &mnpns);

    // One page of a prebuild's walk through the product table, from this
    // product number on; the walk goes on by itself and ends with the
    // fetch of every product it found.
    void createProductNumberToMnpnHash(int firstProductNumber);
    // Logs the pharmacies the Minfos server knows; diagnostic only.
    void debugPharmacyCodes();

Q_SIGNALS:
    // A request of a bulk operation failed; `method` names the operation
    // and the service method. A failed prebuild also reports
    // productCacheDoneOK(false).
    void soapError(const QString &method, const KDSoapMessage &fault);
    void productCacheDoneOK(bool ok);
    void productDoneOK();
    void productFromMnpnDoneOK();

private:
    friend class ProductStorage;
    friend class SupplierStorage;

    QDateTime now() const;
    int recordLifetime() const { return m_recordLifetime; }
    QSettings *settings() const { return m_settings; }

    template<typename Lookup>
    void fetchProductBatches(QList<int> numbers, bool prebuild);
    void onProductPage(int first, const Legacy::TNS__LegacyFindRecordsResponse &response);
    void endWalk();
    // Reports a failed request of a bulk operation; the client goes.
    void relayFailure(QObject *client, const QString &prefix, const QString &method, const KDSoapMessage &fault,
                      bool prebuild);
    // A client of a bulk operation: deleted by its handlers once it has
    // answered, or with the provider if it never does.
    template<typename Client>
    Client *adopt(std::unique_ptr<Client> client);

    QSettings *m_settings;
    QString m_baseUrl;
    ProductStorage m_productStorage{this};
    SupplierStorage m_supplierStorage{this};
    QSet<int> m_productNumbers; // found by a prebuild's walk so far
    bool m_building = false;
    int m_recordLifetime; // seconds
    Clock m_clock;
};

} // namespace Minfos
