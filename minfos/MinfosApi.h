#pragma once

#include "integration/contract/IntegrationApi.h"
#include "network/Listener.h"
#include "network/Sender.h"

class QSettings;

// The Minfos dispensing system, reached through its SOAP services: scripts
// and supplier invoices. It is active after Minfos answered a probe. Main
// thread only.
class MinfosApi : public IntegrationApi, public network::Listener, public network::Sender
{
    Q_OBJECT
    Q_PROPERTY(bool prescriptionsEnabled READ isPrescriptionsEnabled WRITE setPrescriptionsEnabled NOTIFY
                   prescriptionsEnabledChanged)
    Q_PROPERTY(bool invoicesEnabled READ isInvoicesEnabled WRITE setInvoicesEnabled NOTIFY invoicesEnabledChanged)

public:
    explicit MinfosApi(QObject *parent = nullptr);

    // Reads the switches; an enabled integration then probes Minfos on the
    // calling thread.
    void loadSettings() override;
    bool testConnection() override;
    bool tryActivate() override;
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

private:
    QSettings *m_settings;
};
