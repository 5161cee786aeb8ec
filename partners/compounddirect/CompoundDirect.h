#pragma once

#include "integration/contract/IntegrationApi.h"
#include "network/Listener.h"
#include "network/Sender.h"

class QSettings;

// The Compound Direct web service: scripts only, downloaded page by page
// from the pharmacy's tenant. Invoices are never polled. Main thread only.
class CompoundDirect : public IntegrationApi, public network::Listener, public network::Sender
{
    Q_OBJECT
public:
    explicit CompoundDirect(QObject *parent = nullptr);

    // Reads the switches; an enabled integration then tries to activate,
    // testing its partner on the calling thread.
    void loadSettings() override;
    bool testConnection() override;
    bool tryActivate() override;
    void setActive(bool active) override;
    // Writes "Integration/CompoundDirectEnabled" when the value changes;
    // switching off deactivates. The prescriptions switch is not stored.
    void setEnabled(bool enabled) override;
    QString identifier() const override;

    // Answers CompoundDirectIsEnabled with CompoundDirectEnabled and the
    // active flag.
    void receive(network::DataType type, QString message) override;

private:
    QSettings *m_settings;
};
