#pragma once

#include "partners/dbframe/SqlServerPartnerApi.h"

#include <QFile>
#include <QString>

// The RxOne dispensing system: scripts, supplier invoices and bulk
// extractions, read from its two SQL Server databases, the dispensary
// [PPROSQL] and the drug reference [OZRxOneDrug], over one login.
//
// Settings, switches, the connection test and the bus answer run on the main
// thread; each setter writes its key in the group "Integration" when the
// value changes. A poll runs its database work on Qt's global thread pool
// with a copy of the connection settings taken when it starts, holding the
// partner mutex while it uses the connection "RXONE DRIVER"; so do the
// extractions, which the handler runs on a pool thread. The connection test
// uses a connection of its own, so it never disturbs a running worker.
class RxOneApi : public dbframe::SqlServerPartnerApi
{
    Q_OBJECT
    Q_PROPERTY(bool prescriptionsEnabled READ isPrescriptionsEnabled WRITE setPrescriptionsEnabled NOTIFY
                   prescriptionsEnabledChanged)
    Q_PROPERTY(bool invoicesEnabled READ isInvoicesEnabled WRITE setInvoicesEnabled NOTIFY invoicesEnabledChanged)

public:
    explicit RxOneApi(QObject *parent = nullptr);

    // Reads the connection settings and the switches, writing back what it
    // read; an enabled integration then tests its partner at once, on the
    // calling thread.
    void loadSettings() override;
    // The scripts modified in the window, one record each.
    QCoro::Task<ScriptsResult> getScripts(tip::GetScriptsArguments arguments) override;
    // One record per invoice delivered in the window, in ascending text
    // order of RxOne's invoice ids, its lines in the rows' order.
    QCoro::Task<InvoicesResult> getInvoices(tip::GetInvoicesArguments arguments) override;
    // Counts the TPP reference data; the outcome is in error(), empty when it
    // passed. Bounded by 2-second connection and login time-outs.
    bool testConnection() override;
    void setPrescriptionsEnabled(bool enabled) override;
    void setInvoicesEnabled(bool enabled) override;
    QString identifier() const override;
    // Every row of RxOne's Person table into "rxone_initialBufferPatient.json",
    // whatever the window; the window's end, isInitialUpload and the token
    // travel with the completion signal. Runs on the calling (pool) thread
    // and reports through the buffer-file signals: writeToFileComplete once
    // the file is finished, writeToFileFailed when it ends early.
    void extractPatientData(QDateTime from, QDateTime to, bool isInitialUpload,
                            QNetworkAccessManager *networkAccessManager, QString token) override;
    // The same for the scripts modified in the window, both ends included,
    // into "rxone_initialBufferScript.json".
    void extractScriptData(QDateTime from, QDateTime to, bool isInitialUpload,
                           QNetworkAccessManager *networkAccessManager, QString token) override;

    // RxOne's state ids as the state codes the records carry: 1 to 8 are
    // VIC, NSW, QLD, WA, SA, TAS, NT and ACT; any other id (0 for a NULL)
    // has none.
    static QString stateFromId(int id);

    static QString connectionName() { return QStringLiteral("RXONE DRIVER"); }
    static QString testConnectionName() { return QStringLiteral("RXONE DRIVER (test)"); }

private:
    // The analytics buffer files: named now, opened by an extraction.
    QFile m_scriptBuffer;
    QFile m_patientBuffer;
    QFile m_scriptBufferZip;
    QFile m_patientBufferZip;
};
