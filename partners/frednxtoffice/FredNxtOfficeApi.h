#pragma once

#include "integration/contract/IntegrationApi.h"
#include "network/Listener.h"
#include "network/Sender.h"
#include "network/exchange/ReplyLimits.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <chrono>
#include <expected>
#include <functional>

class QNetworkAccessManager;
class QNetworkReply;
class QSettings;
class QUrl;

// Supplier invoices from the Fred cloud's orders. An invoice poll asks for the
// orders of the window, groups their lines by invoice and order code, looks up
// each line's drug by barcode and the group's supplier by code, and makes one
// invoice record per group that has both. Drug and supplier answers are kept
// for a day, per barcode and per code, so repeated polls over the same orders
// cost little more than the orders request.
//
// Its invoices switch follows the enabled switch; scripts are never polled.
// Main thread only: the polls are coroutines that resume there, and the
// caches take no lock.
class FredNxtOfficeApi : public IntegrationApi, public network::Listener, public network::Sender
{
    Q_OBJECT
    Q_PROPERTY(bool active READ isActive NOTIFY activeChanged)
    Q_PROPERTY(bool enabled READ isEnabled WRITE setEnabled NOTIFY enabledChanged)
    Q_PROPERTY(QString apiKey READ apiKey WRITE setApiKey NOTIFY apiKeyChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)

public:
    using Clock = std::function<QDateTime()>;

    static inline const QString apiKeyKey = QStringLiteral("Integration/FredNxtOfficeApiKey");
    // True once the key above is stored enciphered; a key stored by an earlier
    // version is in the clear and is enciphered the next time it is read.
    static inline const QString apiKeyEncipheredKey = QStringLiteral("Integration/FredNxtOfficeApiKeyEnciphered");
    static inline const QString enabledKey = QStringLiteral("Integration/FredNxtOfficeEnabled");
    static inline const QString invoicesKey = QStringLiteral("Integration/FredNxtOfficeInvoicesEnabled");

    static inline const QString ordersPath = QStringLiteral("/tpi/v1.2/Orders");
    static inline const QString drugsPath = QStringLiteral("/tpi/v1.2/Drugs/Barcode/");
    static inline const QString vendorsPath = QStringLiteral("/tpi/v1.2/Vendors/code/");

    explicit FredNxtOfficeApi(QObject *parent = nullptr);
    ~FredNxtOfficeApi() override;

    // Takes the key the user entered; the integration becomes active when it
    // is enabled and the key is not empty. Nothing is sent.
    Q_INVOKABLE void start(const QString &apiKey);

    QString apiKey() const { return m_apiKey; }
    // Stores the key enciphered and signals, also when it did not change.
    void setApiKey(const QString &apiKey);
    // Never set here; the settings dialog shows it.
    QString error() const { return m_error; }

    // Reads the key and the switches and makes the integration active exactly
    // when it is enabled, with or without a key.
    void loadSettings() override;
    QCoro::Task<InvoicesResult> getInvoices(tip::GetInvoicesArguments arguments) override;
    // Enabled and a key: nothing is sent to the partner.
    bool testConnection() override;
    bool tryActivate() override;
    void setActive(bool active) override;
    // Writes the enabled key and the invoices key with the same value, and
    // signals both, on every call; switching off deactivates, switching on
    // does not activate.
    void setEnabled(bool enabled) override;
    QString identifier() const override;

    // Answers FredNxtOfficeIsEnabled with FredNxtOfficeEnabled and the active
    // flag.
    void receive(network::DataType type, QString message) override;

    // Where the Fred cloud is (a port of -1: the scheme's own), what time it
    // is, how long look-up answers are kept, how long a request may go
    // without progress and take in all, and how large the orders of a
    // window and one look-up's answer may be. Tests point these at fakes.
    void setEndpoint(const QString &scheme, const QString &host, int port = -1);
    void setClock(Clock clock);
    void setCacheLifetimes(std::chrono::milliseconds drugs, std::chrono::milliseconds vendors);
    void setTransferTimeout(std::chrono::milliseconds timeout);
    void setReplyLimits(std::chrono::milliseconds deadline, qint64 maxOrdersBytes, qint64 maxLookupBytes);

Q_SIGNALS:
    void apiKeyChanged();
    void errorChanged();

private:
    struct CacheEntry {
        QJsonObject object;
        QDateTime fetched;
    };
    using Drugs = QHash<QString, QJsonObject>;

    // A GET with the partner's headers, held to the deadline and to the
    // cap. The caller owns the reply.
    QNetworkReply *sendGet(const QUrl &url, qint64 maxBytes);
    QNetworkReply *requestOrders(QDate fromDate, QDate toDate);
    QUrl url(const QString &path) const;
    // The drug of every barcode (an empty object: none), from the cache or
    // the cloud, all requests under way before the first answer is read. The
    // error names what failed; nothing of a failed look-up is cached.
    QCoro::Task<std::expected<Drugs, QString>> lookupDrugs(QList<QString> barcodes);
    // The supplier of a code (an empty object: none), likewise.
    QCoro::Task<std::expected<QJsonObject, QString>> lookupVendor(QString code);
    bool isFresh(const CacheEntry &entry, std::chrono::milliseconds lifetime) const;

    QString m_apiKey;
    QString m_error;
    QHash<QString, CacheEntry> m_drugCache;
    QHash<QString, CacheEntry> m_vendorCache;
    QSettings *m_settings;
    QNetworkAccessManager *m_network;
    QString m_scheme = QStringLiteral("https");
    QString m_host;
    int m_port = -1;
    std::chrono::milliseconds m_drugCacheTtl{86400000};
    std::chrono::milliseconds m_vendorCacheTtl{86400000};
    std::chrono::milliseconds m_transferTimeout{30000};
    std::chrono::milliseconds m_deadline{exchange::defaultDeadline};
    qint64 m_maxOrdersBytes = exchange::registerReplyCap;
    qint64 m_maxLookupBytes = exchange::pageCap;
    Clock m_clock;
};
