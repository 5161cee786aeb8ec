#pragma once

#include "integration/contract/IntegrationApi.h"
#include "network/Listener.h"
#include "network/Sender.h"

class QSettings;

// The Fred Dispense dispensing system: scripts and bulk extractions, read
// from its FoxPro tables. The Fred Office and PosWorks Standalone
// integrations are handed this object for its drug tables. The switches live
// in the settings group "Integration". Main thread only.
class FredApi : public IntegrationApi, public network::Listener, public network::Sender
{
    Q_OBJECT
public:
    explicit FredApi(QObject *parent = nullptr);

    // Reads the switches; an enabled integration then tries to activate,
    // testing its partner on the calling thread.
    void loadSettings() override;
    bool testConnection() override;
    bool tryActivate() override;
    void setActive(bool active) override;
    // Writes its key and signals on every call, also for an unchanged value;
    // switching off deactivates.
    void setEnabled(bool enabled) override;
    // These two write and signal only when the value changes.
    void setPrescriptionsEnabled(bool enabled) override;
    void setInvoicesEnabled(bool enabled) override;
    QString identifier() const override;

    // Answers FredIsEnabled with FredEnabled and the active flag.
    void receive(network::DataType type, QString message) override;

private:
    QSettings *m_settings;
};
