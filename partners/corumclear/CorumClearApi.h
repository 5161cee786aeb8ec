#pragma once

#include "backend/odbc/MSODBCClient.h"
#include "integration/contract/IntegrationApi.h"
#include "network/Listener.h"
#include "network/Sender.h"

class QSettings;

// The Corum Clear dispensing system: scripts only, read from its SQL Server
// database (the connection details come from Corum's ClearConnect program).
// It has no poll switches of its own: scripts are always wanted once it is
// enabled, invoices never. Main thread only.
class CorumClearApi : public IntegrationApi, public network::Listener, public network::Sender, public MSODBCClient
{
    Q_OBJECT
public:
    explicit CorumClearApi(QObject *parent = nullptr);

    // Reads the enabled switch; an enabled integration tests its partner at
    // once, on the calling thread.
    void loadSettings() override;
    bool testConnection() override;
    bool tryActivate() override;
    void setActive(bool active) override;
    // Writes "Integration/CorumClearEnabled" when the value changes; switching
    // off deactivates.
    void setEnabled(bool enabled) override;
    QString identifier() const override;

    // Answers CorumClearIsEnabled with CorumClearEnabled and the active flag.
    void receive(network::DataType type, QString message) override;

private:
    QSettings *m_settings;
};
