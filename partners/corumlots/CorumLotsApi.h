#pragma once

#include "backend/odbc/MSODBCClient.h"
#include "integration/contract/IntegrationApi.h"
#include "network/Listener.h"
#include "network/Sender.h"

class QSettings;

// The Corum LOTS dispensing system: scripts, supplier invoices and bulk
// extractions, read from its SQL Server database. The three switches live
// in the settings group "Integration"; each setter writes its key when the
// value changes. Main thread only.
class CorumLotsApi : public IntegrationApi, public network::Listener, public network::Sender, public MSODBCClient
{
    Q_OBJECT
    Q_PROPERTY(bool prescriptionsEnabled READ isPrescriptionsEnabled WRITE setPrescriptionsEnabled NOTIFY
                   prescriptionsEnabledChanged)
    Q_PROPERTY(bool invoicesEnabled READ isInvoicesEnabled WRITE setInvoicesEnabled NOTIFY invoicesEnabledChanged)

public:
    explicit CorumLotsApi(QObject *parent = nullptr);

    // Reads the switches; an enabled integration tests its partner at once,
    // on the calling thread.
    void loadSettings() override;
    bool testConnection() override;
    bool tryActivate() override;
    void setActive(bool active) override;
    // Switching off deactivates.
    void setEnabled(bool enabled) override;
    void setPrescriptionsEnabled(bool enabled) override;
    void setInvoicesEnabled(bool enabled) override;
    QString identifier() const override;

    // Answers CorumLotsIsEnabled with CorumLotsEnabled and the active flag.
    void receive(network::DataType type, QString message) override;

private:
    QSettings *m_settings;
};
