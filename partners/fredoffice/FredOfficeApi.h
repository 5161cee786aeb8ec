#pragma once

#include "backend/odbc/MSODBCClient.h"
#include "integration/contract/IntegrationApi.h"
#include "network/Listener.h"
#include "network/Sender.h"
#include "partners/fred/FredApi.h"

#include <QPointer>

class QSettings;

// The Fred Office point-of-sale system: supplier invoices, read from its SQL
// Server database, with the drug codes translated through the Fred Dispense
// integration it is given. The three switches live in the settings group
// "Integration"; each setter writes its key when the value changes. Main
// thread only.
class FredOfficeApi : public IntegrationApi, public network::Listener, public network::Sender, public MSODBCClient
{
    Q_OBJECT
public:
    explicit FredOfficeApi(FredApi *fredApi, QObject *parent = nullptr);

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

    // Answers FredOfficeIsEnabled with FredOfficeEnabled and the active flag.
    void receive(network::DataType type, QString message) override;

    FredApi *fredApi() const { return m_fredApi; }

private:
    QPointer<FredApi> m_fredApi;
    QSettings *m_settings;
};
