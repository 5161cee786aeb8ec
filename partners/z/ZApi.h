#pragma once

#include "integration/contract/IntegrationApi.h"
#include "network/Listener.h"
#include "network/Sender.h"

class QSettings;

// The Z Software dispensing system, reached through the REST API of its Z
// Office server: scripts, supplier invoices and bulk extractions. It is
// active while it holds a login token of the current UTC day. Main thread
// only.
class ZApi : public IntegrationApi, public network::Listener, public network::Sender
{
    Q_OBJECT
    Q_PROPERTY(bool prescriptionsEnabled READ isPrescriptionsEnabled WRITE setPrescriptionsEnabled NOTIFY
                   prescriptionsEnabledChanged)
    Q_PROPERTY(bool invoicesEnabled READ isInvoicesEnabled WRITE setInvoicesEnabled NOTIFY invoicesEnabledChanged)

public:
    explicit ZApi(QObject *parent = nullptr);

    // Reads the switches.
    void loadSettings() override;
    // True while the token in hand is of the current UTC day.
    bool testConnection() override;
    bool tryActivate() override;
    void setActive(bool active) override;
    // Writes its key and signals on every call; switching off deactivates.
    void setEnabled(bool enabled) override;
    // These two write and signal only when the value changes.
    void setPrescriptionsEnabled(bool enabled) override;
    void setInvoicesEnabled(bool enabled) override;
    QString identifier() const override;

    // Answers ZIsEnabled with ZEnabled and the active flag.
    void receive(network::DataType type, QString message) override;

private:
    QSettings *m_settings;
    // The UTC day of the last successful login; none yet.
    QDate m_tokenDate;
};
