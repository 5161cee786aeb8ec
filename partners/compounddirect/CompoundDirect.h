#pragma once

#include "integration/contract/IntegrationApi.h"
#include "network/Listener.h"
#include "network/Sender.h"
#include "network/exchange/ReplyLimits.h"

#include <QJsonObject>
#include <QList>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <chrono>

class IntegrationItem;
class QNetworkAccessManager;
class QNetworkReply;
class QSettings;

// The Compound Direct web service: scripts only, downloaded page by page
// from the pharmacy's tenant, https://<domain>.<partner host>/api/2020-07/...
// Invoices are never polled and nothing is extracted in bulk. Main thread
// only.
//
// The API key and secret travel together as the Authorization value
// "Bearer key|secret". That value is stored enciphered and never logged; the
// tenant's domain must be one DNS label, so that the value can only ever go
// to a host under the partner's own.
class CompoundDirect : public IntegrationApi, public network::Listener, public network::Sender
{
    Q_OBJECT
    Q_PROPERTY(bool active READ isActive NOTIFY activeChanged)
    Q_PROPERTY(bool enabled READ isEnabled WRITE setEnabled NOTIFY enabledChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)

public:
    // The partner's host; each pharmacy's tenant is a sub-domain of it.
    static constexpr char apiHost[] = "compounddirect.com.au";
    static constexpr char scriptPath[] = "/api/2020-07/tolvane/script";
    // Continuation tokens followed per poll (one request more than this);
    // a window that still has pages after them fails its poll.
    static constexpr int maxContinuations = 1000;

    // How requests travel. The defaults are the production ones; tests send
    // the same requests to a loopback fake by replacing scheme, host and port,
    // trust the fake's certificate authority and shorten the time-outs and
    // the cap.
    struct Transport {
        QUrl origin; // scheme, host and port to use instead of the tenant's; empty: the tenant's
        std::chrono::milliseconds transferTimeout{QNetworkRequest::DefaultTransferTimeoutConstant};
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // Each request's whole exchange, however steadily its page trickles
        // in, and the most one page may hold.
        std::chrono::milliseconds deadline{exchange::defaultDeadline};
        qint64 maxPageBytes = exchange::pageCap;
        // Continuation tokens followed per poll before it gives up.
        int maxContinuations = CompoundDirect::maxContinuations;
    };

    explicit CompoundDirect(QObject *parent = nullptr);
    ~CompoundDirect() override;

    void setTransport(Transport transport);

    // Reads the three texts (writing each back, so the keys exist after the
    // first start, and enciphering a bearer value still stored plain), then
    // the switches; an enabled integration then tries to activate, testing
    // its partner in a local event loop. The test is bounded by the transfer
    // time-out, so a tenant that never answers delays start-up but cannot
    // stop it.
    void loadSettings() override;
    // Downloads every page of the window, following "nextToken". A failed
    // request (its deadline or the page cap passed included) deletes what
    // earlier pages brought and asks to be deactivated, and so does a body
    // that is not a page (not a JSON object with a "scripts" array):
    // returning the earlier pages as complete would move the poll mark past
    // the pages never read.
    // A window with more pages than the cap asks to be read in parts, for the
    // same reason, without deactivating: the tenant did answer. A part's end
    // is always sent, also when it is today.
    QCoro::Task<ScriptsResult> getScripts(tip::GetScriptsArguments arguments) override;
    // One request for scripts since now; true when the tenant answers with an
    // object holding "scripts". Blocks the caller, not the event loop, for at
    // most the request's deadline.
    bool testConnection() override;
    bool tryActivate() override;
    // Logs each change; signals on every call.
    void setActive(bool active) override;
    // Writes "Integration/CompoundDirectEnabled" when the value changes;
    // switching off deactivates. The prescriptions switch is never stored.
    void setEnabled(bool enabled) override;
    QString identifier() const override;

    QString error() const { return m_error; }

    // From the settings dialog. A domain that is not one DNS label (letters,
    // digits and inner hyphens, at most 63) is refused: nothing is stored,
    // error() says why and the integration is not tested. Otherwise the three
    // values are stored, error() is cleared and, when enabled, the partner is
    // tested at once.
    Q_INVOKABLE void start(const QString &apiKey, const QString &apiSecret, const QString &domainName);
    // The stored value split at its first "|": a secret may hold "|" itself.
    Q_INVOKABLE QString getApiKey() const;
    Q_INVOKABLE QString getApiSecret() const;
    Q_INVOKABLE QString getDomainName() const { return m_domainName; }

    QString apiUrlString() const { return m_apiUrlString; }

    static bool isValidDomainName(const QString &domainName);
    // One script of a page as a new parentless record.
    static IntegrationItem *toIntegrationItem(const QJsonObject &script);

    // Answers CompoundDirectIsEnabled with CompoundDirectEnabled and the
    // active flag.
    void receive(network::DataType type, QString message) override;

Q_SIGNALS:
    void errorChanged();

protected:
    // The records of one page, in array order; a missing or non-array
    // "scripts" gives none.
    virtual QList<IntegrationItem *> readScripts(const QJsonObject &page);

private:
    void setBearerToken(const QString &bearerToken);
    void setApiUrlString(const QString &apiUrlString);
    void setDomainName(const QString &domainName);
    void setError(const QString &error);
    // A GET of the script endpoint with the query, owned by the caller; none
    // when the stored domain is not one the key may be sent to.
    QNetworkReply *sendGet(const QUrlQuery &query);

    QSettings *m_settings;
    QNetworkAccessManager *m_network;
    QString m_error;
    QString m_apiUrlString;
    QString m_domainName;
    QString m_bearerToken;
    Transport m_transport;
};
