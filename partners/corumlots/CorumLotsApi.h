#pragma once

#include "partners/dbframe/SqlServerPartnerApi.h"

#include <QFile>
#include <QString>

// The Corum LOTS dispensing system: scripts, supplier invoices and bulk
// extractions, read from its SQL Server database (schema [Tolvane]).
//
// Settings, switches, the connection test and the bus answer run on the main
// thread; each setter writes its key in the group "Integration" when the
// value changes. A poll runs its database work on Qt's global thread pool
// with a copy of the connection settings taken when it starts, holding the
// partner mutex while it uses the connection "CORUM LOTS DRIVER". The
// connection test uses a connection of its own, so it never disturbs a
// running poll.
class CorumLotsApi : public dbframe::SqlServerPartnerApi
{
    Q_OBJECT
    Q_PROPERTY(bool prescriptionsEnabled READ isPrescriptionsEnabled WRITE setPrescriptionsEnabled NOTIFY
                   prescriptionsEnabledChanged)
    Q_PROPERTY(bool invoicesEnabled READ isInvoicesEnabled WRITE setInvoicesEnabled NOTIFY invoicesEnabledChanged)

public:
    explicit CorumLotsApi(QObject *parent = nullptr);

    // Reads the connection settings and the switches, writing back what it
    // read; an enabled integration then tests its partner at once, on the
    // calling thread.
    void loadSettings() override;
    QCoro::Task<ScriptsResult> getScripts(tip::GetScriptsArguments arguments) override;
    // Counts the drug data; the outcome is in error(), empty when it passed.
    // Bounded by 2-second connection and login time-outs.
    bool testConnection() override;
    void setPrescriptionsEnabled(bool enabled) override;
    void setInvoicesEnabled(bool enabled) override;
    QString identifier() const override;

    static QString connectionName() { return QStringLiteral("CORUM LOTS DRIVER"); }
    static QString testConnectionName() { return QStringLiteral("CORUM LOTS DRIVER (test)"); }

private:
    // The analytics buffer files: named now, opened by an extraction.
    QFile m_scriptBuffer;
    QFile m_patientBuffer;
    QFile m_scriptBufferZip;
    QFile m_patientBufferZip;
};
