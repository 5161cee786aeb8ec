#pragma once

#include "integration/contract/IntegrationApi.h"
#include "network/Listener.h"
#include "network/Sender.h"
#include "partners/z/Timing.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QMutex>
#include <QNetworkReply>
#include <QString>
#include <QTimer>
#include <QUrlQuery>
#include <QVersionNumber>

#include <functional>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequestFactory;
class QSettings;

// The Z Software dispensing system, reached through the REST API of its Z
// Office server: scripts, supplier invoices and bulk extractions.
//
// Every request carries the bearer token of a login whose password is made
// from the UTC date, so a token serves one UTC day. The integration logs in
// when it starts enabled, when the settings dialog applies new values, before
// a poll finds it inactive, and once a day just after 00:00 UTC. It is active
// while its last login succeeded; a failed poll request deactivates it until
// the next login.
//
// Everything runs on the main thread, except the bulk extraction, which the
// integration handler runs on a pool thread: it calls sendGetRequest and
// urlString from there, writes the buffer files there, and hands a
// deactivation to the main thread.
//
// The bulk extraction copies the partner's JSON arrays byte for byte into
// the buffer files, without parsing them: each answer is only checked to be
// framed by "[" and "]". Each request is waited for in a local event loop on
// the calling thread, bounded by the request's transfer time-out.
class ZApi : public IntegrationApi, public network::Listener, public network::Sender
{
    Q_OBJECT
    Q_PROPERTY(bool prescriptionsEnabled READ isPrescriptionsEnabled WRITE setPrescriptionsEnabled NOTIFY
                   prescriptionsEnabledChanged)
    Q_PROPERTY(bool invoicesEnabled READ isInvoicesEnabled WRITE setInvoicesEnabled NOTIFY invoicesEnabledChanged)
    Q_PROPERTY(QString accessKey READ accessKey WRITE setAccessKey NOTIFY accessKeyChanged)
    Q_PROPERTY(QString urlString READ urlString WRITE setUrlString NOTIFY urlStringChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)

public:
    static inline const QString activatedLine = QStringLiteral("Z Software integration activated");
    static inline const QString deactivatedLine = QStringLiteral("Z Software integration deactivated");

    explicit ZApi(QObject *parent = nullptr);
    ~ZApi() override;

    // Reads the settings; when enabled, arms the daily login and logs in.
    void loadSettings() override;
    QCoro::Task<ScriptsResult> getScripts(tip::GetScriptsArguments arguments) override;
    QCoro::Task<InvoicesResult> getInvoices(tip::GetInvoicesArguments arguments) override;
    // True while the token in hand is of the current UTC day.
    bool testConnection() override;
    // Starts a login and, without waiting for it, judges by the token already
    // in hand; the login sets the integration active itself when it succeeds.
    bool tryActivate() override;
    void setActive(bool active) override;
    // Writes its key and signals on every call; switching off deactivates and
    // stops the daily login.
    void setEnabled(bool enabled) override;
    // These two write and signal only when the value changes.
    void setPrescriptionsEnabled(bool enabled) override;
    void setInvoicesEnabled(bool enabled) override;
    QString identifier() const override;

    // Answers ZIsEnabled with ZEnabled and the active flag.
    void receive(network::DataType type, QString message) override;

    QString accessKey() const { return m_accessKey; }
    // Base address of the Z Office API, "http://<host>:8800". Any thread.
    QString urlString() const;
    // Outcome of the last login: empty after success, else why it failed.
    QString error() const { return m_error; }
    // Each setter saves its value at once, also when it is unchanged.
    void setAccessKey(const QString &accessKey);
    void setUrlString(const QString &urlString);

    // What the settings dialog's Apply does: takes both values as they are
    // and, when enabled, logs in.
    Q_INVOKABLE void start(const QString &accessKey, const QString &urlString);

    // One login; the outcome lands in error, the token and the active flag.
    // Callers start it and let it run: it ends on its own.
    QCoro::Task<> getAuthenticationToken();
    // Arms the daily login for just after the next 00:00 UTC.
    void startRefreshTokenTimer();
    // Reads the server's build from its API description into apiVersion.
    QCoro::Task<> checkApiVersion();

    // An authorised GET of url with query, sent through manager, or through
    // this object's own one when manager is null. The caller owns the reply.
    // Any thread, with a manager of that thread.
    QNetworkReply *sendGetRequest(QString url, QUrlQuery query, QNetworkAccessManager *manager = nullptr);

    // Bulk extraction for the analytics upload; each writes its buffer file
    // and hands it on with finaliseBufferFile. A failed request deactivates
    // the integration and leaves that file unfinished.
    void extractPatientData(QDateTime from, QDateTime to, bool isInitialUpload,
                            QNetworkAccessManager *networkAccessManager, QString token) override;
    void extractScriptData(QDateTime from, QDateTime to, bool isInitialUpload,
                           QNetworkAccessManager *networkAccessManager, QString token) override;
    // The six Z Office data sets, one after another; one that fails does not
    // stop the next.
    void extractPosData(QDateTime from, QDateTime to, bool isInitialUpload,
                        QNetworkAccessManager *networkAccessManager, QString token) override;

    // These never suspend: each has finished when it returns.
    QCoro::Task<> extractOrdersDataCo(QDateTime from, QDateTime to, bool isInitialUpload,
                                      QNetworkAccessManager *networkAccessManager, QString token);
    QCoro::Task<> extractOrderStocksDataCo(QDateTime from, QDateTime to, bool isInitialUpload,
                                           QNetworkAccessManager *networkAccessManager, QString token);
    QCoro::Task<> extractNursingHomeDataCo(bool isInitialUpload, QNetworkAccessManager *networkAccessManager,
                                           QString token);
    QCoro::Task<> extractReceiptItemsDataCo(QDateTime from, QDateTime to, bool isInitialUpload,
                                            QNetworkAccessManager *networkAccessManager, QString token);
    QCoro::Task<> extractReceiptsDataCo(QDateTime from, QDateTime to, bool isInitialUpload,
                                        QNetworkAccessManager *networkAccessManager, QString token);
    QCoro::Task<> extractClaimScriptsDataCo(QDateTime from, QDateTime to, bool isInitialUpload,
                                            QNetworkAccessManager *networkAccessManager, QString token);

    // The Z Office queries of one window (dates only); the caller owns the reply.
    QNetworkReply *queryOrders(QDate from, QDate to, QNetworkAccessManager *networkAccessManager);
    QNetworkReply *queryOrderStocks(QDate from, QDate to, QNetworkAccessManager *networkAccessManager);
    QNetworkReply *queryNursingHomes(QNetworkAccessManager *networkAccessManager);
    QNetworkReply *queryReceiptItems(QDate from, QDate to, QNetworkAccessManager *networkAccessManager);
    QNetworkReply *queryReceipts(QDate from, QDate to, QNetworkAccessManager *networkAccessManager);
    QNetworkReply *queryClaimScripts(QDate from, QDate to, QNetworkAccessManager *networkAccessManager);

    // The server's build; empty until a version check found one.
    QVersionNumber apiVersion() const { return m_apiVersion; }
    // The UTC day of the last successful login; invalid after a failed one.
    QDate tokenDate() const { return m_tokenDate; }
    const QTimer *refreshTimer() const { return &m_refreshTimer; }

    // The clock that dates the password and places the daily login; an
    // empty function restores the real clock.
    void setClock(std::function<QDateTime()> clock);
    void setTiming(const zapi::Timing &timing) { m_timing = timing; }

Q_SIGNALS:
    void accessKeyChanged();
    void urlStringChanged();
    void errorChanged();

private:
    // How one paged Z Office data set is asked for and logged.
    struct PagedDataSet;
    // A reply waited for in a local event loop, read and released.
    struct Answer {
        int status = 0;
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
        QByteArray body;
        QString breach; // the limit the reply passed; empty when none

        // What the error lines name: the limit passed, else the error's name.
        QString errorText() const;
    };
    // What one page of a paged extraction did to the buffer file.
    enum class PageOutcome { Appended, NotAnArray };

    void extractPages(const PagedDataSet &set, QFile *jsonFile, QFile *gzipFile, const QDateTime &from,
                      const QDateTime &to, bool isInitialUpload, QNetworkAccessManager *networkAccessManager,
                      const QString &token);
    PageOutcome appendPage(const QString &label, QByteArrayView body, const QDateTime &cursor,
                           const QDateTime &windowEnd, QFile *jsonFile);
    // Writes a whole answer of a single-request extraction after the "["
    // of the reset; false when the answer is no JSON array.
    bool writeWholeAnswer(QByteArrayView body, QFile *jsonFile);
    QNetworkReply *queryWindow(const QString &path, const QString &fromKey, const QString &toKey, QDate from,
                               QDate to, QNetworkAccessManager *manager);
    static Answer waitForAnswer(QNetworkReply *reply);
    // After a failed extraction request, from any thread: the switch and its
    // signal belong to the main thread.
    void deactivateAfterFailedRequest();
    QDateTime now() const;
    void setError(const QString &error);
    void setToken(const QString &token);
    // Rewrites values that earlier versions stored in the clear.
    void encipherLegacyValues();
    // What every request of one poll shares: the base address and headers as
    // they are when the poll starts, and a manager of its own.
    QNetworkRequestFactory pollRequestFactory() const;
    std::unique_ptr<QNetworkAccessManager> pollNetworkAccessManager() const;

    QString m_accessKey;
    QString m_urlString;
    // The whole Authorization value, "Bearer " and the token.
    QString m_token;
    QVersionNumber m_apiVersion;
    QDate m_tokenDate;
    QString m_error;
    QSettings *m_settings;
    QNetworkAccessManager *m_network;
    QTimer m_refreshTimer;
    bool m_refreshConnected = false;
    std::function<QDateTime()> m_clock;
    zapi::Timing m_timing;
    // The analytics buffer files and their compressed twins.
    QFile m_scriptFile;
    QFile m_scriptGzipFile;
    QFile m_patientFile;
    QFile m_patientGzipFile;
    QFile m_ordersFile;
    QFile m_ordersGzipFile;
    QFile m_orderStocksFile;
    QFile m_orderStocksGzipFile;
    QFile m_receiptsFile;
    QFile m_receiptsGzipFile;
    QFile m_receiptItemsFile;
    QFile m_receiptItemsGzipFile;
    QFile m_nursingHomeFile;
    QFile m_nursingHomeGzipFile;
    QFile m_claimScriptsFile;
    QFile m_claimScriptsGzipFile;
    // Guards m_urlString and m_token against readers on other threads; the
    // main thread, their only writer, reads them without it.
    mutable QMutex m_sharedMutex;
};
