#pragma once

#include "integration/contract/IntegrationApi.h"
#include "network/Listener.h"
#include "network/Sender.h"

#include <QString>

#include <atomic>
#include <memory>

class QSettings;

namespace Minfos { class ServiceProvider; }

// The Minfos dispensing system, reached through its SOAP services: scripts
// and supplier invoices. It owns the service provider (the client factories
// and the product and supplier caches) and runs one script or invoice
// runner per poll. Main thread only.
//
// It is active after Minfos answered a probe (GetScripts for the script code
// 0). The probe is a synchronous SOAP call: it blocks the calling thread, at
// start-up the main thread, for at most the Minfos call time-out. Any failed
// request the provider reports deactivates it; the provider's product cache
// finishing activates it again, but only while it is enabled.
//
// A poll keeps the provider and the settings alive until its runner has
// ended: an adapter deleted while a poll waits leaves no runner calling into
// a provider that is gone. Such a poll discards what its runner delivers.
class MinfosApi : public IntegrationApi, public network::Listener, public network::Sender
{
    Q_OBJECT
    Q_PROPERTY(bool active READ isActive NOTIFY activeChanged)
    Q_PROPERTY(bool enabled READ isEnabled WRITE setEnabled NOTIFY enabledChanged)
    Q_PROPERTY(bool prescriptionsEnabled READ isPrescriptionsEnabled WRITE setPrescriptionsEnabled NOTIFY
                   prescriptionsEnabledChanged)
    Q_PROPERTY(bool invoicesEnabled READ isInvoicesEnabled WRITE setInvoicesEnabled NOTIFY invoicesEnabledChanged)
    Q_PROPERTY(QString urlString READ urlString WRITE setUrlString NOTIFY urlStringChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)

public:
    explicit MinfosApi(QObject *parent = nullptr);
    ~MinfosApi() override;

    // Reads the switches (writing each back) and starts with the stored
    // address: an enabled integration probes Minfos on the calling thread.
    void loadSettings() override;
    // Each poll runs a runner of its own; the window goes to it unchanged
    // for scripts. An invoice window ending today starts three days earlier,
    // and an invalid start fails the invoice poll without asking Minfos. A
    // runner that failed makes the poll ask to be deactivated.
    QCoro::Task<ScriptsResult> getScripts(tip::GetScriptsArguments arguments) override;
    QCoro::Task<InvoicesResult> getInvoices(tip::GetInvoicesArguments arguments) override;
    bool testConnection() override;
    // Probes, also while the product cache is being built, and is active only
    // when the probe succeeded and no build runs.
    bool tryActivate() override;
    // Logs each change; signals on every call.
    void setActive(bool active) override;
    // Writes its key and signals on every call; switching off deactivates,
    // switching on does not probe.
    void setEnabled(bool enabled) override;
    // These two write and signal only when the value changes.
    void setPrescriptionsEnabled(bool enabled) override;
    void setInvoicesEnabled(bool enabled) override;
    QString identifier() const override;

    // Answers MinfosIsEnabled with MinfosEnabled and the active flag.
    void receive(network::DataType type, QString message) override;

    QString urlString() const { return m_urlString; }
    // Stores the address and hands it to the provider; no probe.
    void setUrlString(const QString &urlString);
    // For the settings dialog: why the last probe failed (where Minfos was
    // asked and the SOAP client's reason); empty after one Minfos answered.
    QString error() const { return m_error; }

    // From the settings dialog and at start-up: while disabled nothing
    // happens. Otherwise the address is stored and, unless the product
    // cache is being built, Minfos is probed; once active the product cache
    // is emptied and, with "Integration/MinfosPrebuildCache", built again
    // from the whole product table, the integration staying inactive until
    // it is full.
    Q_INVOKABLE void start(const QString &urlString);

    // The synchronous probe; true when Minfos answered with its result. It
    // sets error() to its outcome.
    bool doTestConnection();

    Minfos::ServiceProvider *provider() const { return m_provider.get(); }

Q_SIGNALS:
    void urlStringChanged();
    void errorChanged();

private:
    void onProductCacheDone(bool ok);
    // Signals only a change.
    void setError(const QString &error);

    // Shared with the polls that run (see above); the provider reads its
    // settings through this store. The provider goes first.
    std::shared_ptr<QSettings> m_settings;
    QString m_urlString;
    QString m_error;
    std::shared_ptr<Minfos::ServiceProvider> m_provider;
    std::atomic_int m_scriptCalls{0};
    std::atomic_int m_invoiceCalls{0};
};
