#pragma once

#include "integration/contract/IntegrationApi.h"
#include "network/Listener.h"
#include "network/Sender.h"
#include "partners/fred/FredApi.h"

#include <QPointer>

class QSettings;

// Supplier invoices of a PosWorks installation, read from its folder of XML
// purchase invoices; the drug codes come from the Fred Dispense integration
// it is given. Invoices only. Main thread only.
class PosWorksStandalone : public IntegrationApi, public network::Listener, public network::Sender
{
    Q_OBJECT
    Q_PROPERTY(bool invoicesEnabled READ isInvoicesEnabled WRITE setInvoicesEnabled NOTIFY invoicesEnabledChanged)

public:
    explicit PosWorksStandalone(FredApi *fredApi = nullptr, QObject *parent = nullptr);

    // Reads the switches, then decides once whether the integration is
    // active.
    void loadSettings() override;
    bool testConnection() override;
    bool tryActivate() override;
    void setActive(bool active) override;
    // Writes its key when the value changes; the integration is then active
    // exactly when enabled, without a test.
    void setEnabled(bool enabled) override;
    // Writes its key when the value changes.
    void setInvoicesEnabled(bool enabled) override;
    QString identifier() const override;

    // Answers PosWorksStandaloneIsEnabled with PosWorksStandaloneEnabled and
    // the active flag.
    void receive(network::DataType type, QString message) override;

    FredApi *fredApi() const { return m_fredApi; }

private:
    QPointer<FredApi> m_fredApi;
    QSettings *m_settings;
};
