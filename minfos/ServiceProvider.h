#pragma once

#include "minfos/ProductStorage.h"
#include "minfos/SupplierStorage.h"
#include "minfos/soap/SoapConnection.h"

#include <KDSoapClient/KDSoapMessage.h>

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QFuture>
#include <QFutureWatcher>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPromise>
#include <QSet>
#include <QSettings>
#include <QString>
#include <QThread>
#include <QThreadPool>
#include <QVariant>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <variant>

namespace Legacy { class LegacyDataAccessService; class TNS__LegacyFindRecordsResponse; }
namespace Customer { class CustomerService; }
namespace Pharmacist { class PharmacistService; }
namespace Prescriber { class PrescriberService; }
namespace Script { class ScriptService; }
namespace Product { class ProductService; class Q1__Product; }

namespace Minfos {

// A call that failed: the service method as the client names it, and the
// fault (one KDSoap made up for a transport or HTTP failure included).
struct SoapFault {
    QString method;
    KDSoapMessage message;
};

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
// soapError and nothing after it.
//
// Threads: the provider and the runners live on the main thread, which
// only starts calls and goes on with their answers. The asynchronous calls
// themselves run on the services' own thread (call): a client made there
// sends the request and reads and decodes the reply, a few thousand
// elements for a batch of scripts or products, and the decoded answer comes
// back to the main thread. Whatever fills or reads the caches for a poll
// runs on the caches' own thread (onCacheThread): a look-up that misses
// waits there for the Minfos server in a synchronous call, holding the
// storage's lock meanwhile, and the main thread, which keeps away from the
// caches while a poll runs, is never held up by it. The factories may be
// called from any thread.
class ServiceProvider : public QObject
{
    Q_OBJECT
public:
    // The current local time; the products' expiry is reckoned with it.
    using Clock = std::function<QDateTime()>;

    // The settings object stays the caller's and must outlive the provider.
    // The products' record lifetime is read from it here, once.
    explicit ServiceProvider(QSettings *settings, QObject *parent = nullptr);
    // Waits for the work on the caches' thread, which stops at its next
    // look-up: at most one synchronous call, bounded by the call time-out.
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

    // A setting as the calling thread may read it: through the caller's
    // settings object on the provider's own thread, elsewhere through a
    // settings object of that thread's own on the same store, which sees
    // every change the other one made.
    QVariant setting(const QString &key, const QVariant &fallback) const;
    // The settings a poll reads (each key with its fallback), in order, read
    // on a thread of the provider's own that runs nothing else: a read waits
    // for the settings file while the settings writer forces a mark to disk,
    // which must not hold the main thread, and on Qt's global pool it would
    // wait behind whatever holds that (an analytics extraction, its
    // compression) as well.
    QFuture<QVariantList> settings(QList<std::pair<QString, QVariant>> keys);

    ProductStorage *productStorage() { return &m_productStorage; }
    SupplierStorage *supplierStorage() { return &m_supplierStorage; }

    // Runs the work on the caches' thread, after whatever was handed to it
    // before; the caller awaits the future. Work that walks many look-ups
    // checks isStopping between them.
    template<typename Work>
    QFuture<std::invoke_result_t<Work &>> onCacheThread(Work work)
    {
        return QtConcurrent::run(&m_cacheThread, std::move(work));
    }
    // True once the provider is going.
    bool isStopping() const { return m_stopping.load(); }

    // Which of these product numbers, or MNPNs, the product cache holds no
    // fresh product for (an expired one is dropped on the way), found on
    // the caches' thread without asking Minfos.
    QFuture<QSet<int>> missingProducts(QList<int> productNumbers);
    QFuture<QSet<int>> missingProductsByMnpn(QList<int> mnpns);

    // Makes an asynchronous call on the services' thread with a client made
    // there by `factory`, and hands the decoded answer to `onDone`, or the
    // method and fault to `onFault`, on the thread of `receiver`, which is
    // the calling thread. Nothing is handed over once the receiver is gone;
    // the call itself runs to its end (or to the provider's), and its
    // client then goes.
    template<typename Client, typename Parameters, typename Response, typename OnDone, typename OnFault>
    void call(QObject *receiver, std::unique_ptr<Client> (ServiceProvider::*factory)() const,
              void (Client::*asyncCall)(const Parameters &), void (Client::*done)(const Response &),
              Parameters parameters, OnDone onDone, OnFault onFault)
    {
        using Answer = std::variant<Response, SoapFault>;
        auto promise = std::make_shared<QPromise<Answer>>();
        promise->start();
        auto *watcher = new QFutureWatcher<Answer>(receiver);
        QObject::connect(watcher, &QFutureWatcherBase::finished, receiver,
                         [watcher, onDone = std::move(onDone), onFault = std::move(onFault)] {
                             watcher->deleteLater();
                             // Without an answer the services' thread went
                             // first, and with it the provider.
                             if (watcher->future().resultCount() == 0)
                                 return;
                             const Answer answer = watcher->result();
                             if (const auto *fault = std::get_if<SoapFault>(&answer))
                                 onFault(fault->method, fault->message);
                             else
                                 onDone(std::get<0>(answer));
                         });
        watcher->setFuture(promise->future());
        QMetaObject::invokeMethod(m_soapHome, [this, promise, factory, asyncCall, done,
                                               parameters = std::move(parameters)] {
            // Made here, so that everything KDSoap builds for the client
            // (its network access, the reply it reads) belongs to this
            // thread.
            Client *client = (this->*factory)().release();
            client->setParent(m_soapHome);
            const auto answer = [client, promise](Answer value) {
                promise->addResult(std::move(value));
                promise->finish();
                client->deleteLater();
            };
            QObject::connect(client, &Client::soapError, client,
                             [answer](const QString &method, const KDSoapMessage &fault) {
                                 answer(Answer{std::in_place_index<1>, SoapFault{method, fault}});
                             });
            QObject::connect(client, done, client, [answer](const Response &response) {
                answer(Answer{std::in_place_index<0>, response});
            });
            (client->*asyncCall)(parameters);
        });
    }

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
    std::unique_ptr<QSettings> settingsOfThisThread() const;
    SoapConnection connection() const;

    QFuture<QSet<int>> notFresh(QList<int> keys, bool (ProductStorage::*fresh)(int));
    template<typename Lookup>
    void fetchProductBatches(QList<int> numbers, bool prebuild);
    // Caches a batch's products on the caches' thread, then asks for the
    // next batch.
    template<typename Lookup>
    QCoro::Task<> cacheBatch(QList<Product::Q1__Product> products, QList<int> rest, bool prebuild);
    void onProductPage(int first, const Legacy::TNS__LegacyFindRecordsResponse &response);
    void endWalk();
    // Reports a failed request of a bulk operation.
    void relayFailure(const QString &prefix, const QString &method, const KDSoapMessage &fault, bool prebuild);

    QSettings *m_settings;
    // How to open the same store on another thread.
    QString m_settingsFile;
    QSettings::Format m_settingsFormat;
    QSettings::Scope m_settingsScope;
    QString m_settingsOrganisation;
    QString m_settingsApplication;
    mutable QMutex m_baseUrlMutex; // the caches' thread makes clients too
    QString m_baseUrl;
    ProductStorage m_productStorage{this};
    SupplierStorage m_supplierStorage{this};
    QSet<int> m_productNumbers; // found by a prebuild's walk so far
    bool m_building = false;
    int m_recordLifetime; // seconds
    Clock m_clock;
    std::atomic_bool m_stopping{false};
    // One thread, so that the caches' work runs in the order it was handed
    // over and two polls' look-ups never fetch at the same time. Destroyed
    // before the storages, after waiting for its work.
    QThreadPool m_cacheThread;
    // One thread for the polls' settings reads alone; destroyed, after
    // waiting for them, before what they read through.
    QThreadPool m_settingsThread;
    // The asynchronous calls' thread and the parent of their clients there;
    // it runs nothing that waits.
    QThread m_soapThread;
    QObject *m_soapHome;
};

} // namespace Minfos
