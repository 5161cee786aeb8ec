#pragma once

#include "integration/contract/IntegrationApi.h"
#include "network/Listener.h"
#include "network/Sender.h"

class QSettings;

// Supplier invoices from the Fred cloud's orders. Its invoices switch
// follows the enabled switch; scripts are never polled. Main thread only.
class FredNxtOfficeApi : public IntegrationApi, public network::Listener, public network::Sender
{
    Q_OBJECT
public:
    explicit FredNxtOfficeApi(QObject *parent = nullptr);

    // Reads the switches and makes the integration active exactly when it is
    // enabled.
    void loadSettings() override;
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

private:
    QSettings *m_settings;
};
