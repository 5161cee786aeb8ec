#pragma once

#include "frednxt/client/IntegrationManager.h"
#include "integration/contract/IntegrationApi.h"
#include "network/Listener.h"
#include "network/Sender.h"

class QSettings;

// The pharmacy's Fred Dispense Plus data in the Fred cloud, reached through
// the Fred NXT client. It serves bulk extractions; its timed polls find
// nothing. Being active follows the enabled switch alone: no request tests
// the partner. Main thread only.
class FredNxtApi : public IntegrationApi, public network::Listener, public network::Sender
{
    Q_OBJECT
public:
    explicit FredNxtApi(QObject *parent = nullptr);

    // Reads the switches and sets up the Fred client's configuration.
    void loadSettings() override;
    // The active flag: nothing is sent to the partner.
    bool testConnection() override;
    // Switches the integration on (and so active).
    bool tryActivate() override;
    void setActive(bool active) override;
    // Writes its key and signals on every call, then makes the integration
    // active exactly when enabled.
    void setEnabled(bool enabled) override;
    // These two write and signal only when the value changes.
    void setPrescriptionsEnabled(bool enabled) override;
    void setInvoicesEnabled(bool enabled) override;
    QString identifier() const override;

    // Answers FredNxtIsEnabled with FredNxtEnabled and the active flag.
    void receive(network::DataType type, QString message) override;

private:
    FredDispensePlus::IntegrationManager m_integrationManager;
    QSettings *m_settings;
};
