#pragma once

#include "integration/contract/IntegrationApi.h"
#include "integration/contract/tip/SqlDatabaseConfig.h"
#include "network/Listener.h"
#include "network/Sender.h"
#include "partners/fred/FredDrugTables.h"
#include "partners/fred/FredEnvironment.h"

#include <QFile>
#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringView>

#include <memory>

class QSettings;

// The Fred Dispense dispensing system, whose data are Visual FoxPro tables
// in the folder "DBFS" of the Fred folder `path`. It only ever reads them.
//
// Settings, switches, the connection test (which only looks for the script
// table's file) and the bus answer run on the main thread. A script poll
// reads on the partners' poll threads through a connection of its own, named
// uniquely per poll, with a copy of the folder taken when it starts; it
// takes no lock, since no other user shares its connection. Tables that
// stop answering (a share gone still) end it failed once the partners'
// statement time-out and its grace have passed. The Fred Office
// and PosWorks Standalone integrations are handed this object.
//
// The drug code tables (FredDrugTables) and the two analytics extractions
// read through the integration's own connection "FRED DRIVER", and only
// while they hold partnerMutex. Qt binds a connection to the thread that
// made it, and those users run on the main thread and on pool threads
// alike: so each use makes the connection on its own thread with the folder
// `path` names at that moment, and removes it again before it lets go of
// the mutex. The tables and the folder are shared with whoever looks drugs
// up off the main thread (drugTables), who may outlive this object.
class FredApi : public IntegrationApi, public network::Listener, public network::Sender
{
    Q_OBJECT
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY pathChanged)
    Q_PROPERTY(bool pathValid READ pathValid NOTIFY pathValidChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)

public:
    explicit FredApi(QObject *parent = nullptr);
    FredApi(FredEnvironment environment, QObject *parent);

    // Finds the Fred folder on a first start (see detectFredPath), then
    // reads the folder and the switches; an enabled integration then tests
    // its folder at once.
    void loadSettings() override;
    QCoro::Task<ScriptsResult> getScripts(tip::GetScriptsArguments arguments) override;
    // Logs what it finds of the script table and passes when it exists;
    // error() then says which file was missing.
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

    QString path() const;
    // A folder-dialog URL becomes its local path; anything else is stored
    // as typed. Writes and signals on every call.
    void setPath(const QString &path);
    // Whether the folder holds DBFS\SCRIPT.DBF, looked up on every read.
    bool pathValid() const;
    // Why the last test failed, for the settings dialog; empty after one
    // that passed, and before the first.
    QString error() const { return m_error; }

    // The Fred folder a terminal's local configuration names, or the local
    // Fred folder itself on a machine that is no terminal; empty when the
    // local tables cannot be read.
    QString detectFredPath();

    // Whether the 32-bit FoxPro ODBC driver is installed; always false off
    // Windows, where nothing is started. Blocks up to 5 s on Windows.
    Q_INVOKABLE bool foxProDriverInstalled();
    // The dialog's "apply": tests the folder when enabled.
    Q_INVOKABLE void start();

    // Drug code lookups, from any thread (see FredDrugTables).
    QString fredDrugCodeForBarcode(const QString &barcode);
    QString tppForFredDrugCode(const QString &fredDrugCode);
    QString drugScheduleForFredDrugCode(const QString &fredDrugCode);
    int packSizeForFredDrugCode(const QString &fredDrugCode);
    // The tables those look-ups answer from, for work that may outlive
    // this object (a poll on the partners' poll threads).
    std::shared_ptr<FredDrugTables> drugTables() const { return m_drugTables; }

    // Analytics extractions, on a pool thread, under partnerMutex: the
    // patients (all of them for an initial upload, else those with a script
    // audited in the window) and the scripts audited in the window, each
    // into its buffer file. Every early end is logged and reported through
    // writeToFileFailed; the file of a run that found the mutex busy is left
    // as it was.
    void extractPatientData(QDateTime from, QDateTime to, bool isInitialUpload,
                            QNetworkAccessManager *networkAccessManager, QString token) override;
    void extractScriptData(QDateTime from, QDateTime to, bool isInitialUpload,
                           QNetworkAccessManager *networkAccessManager, QString token) override;
    static QString patientStatement(const QDateTime &from, const QDateTime &to, bool isInitialUpload);
    static QString auditedScriptsStatement(const QDateTime &from, const QDateTime &to);

    // Answers FredIsEnabled with FredEnabled and the active flag.
    void receive(network::DataType type, QString message) override;

    // The script poll's pool work: opens the config's connection, reads the
    // scripts of the window's days and removes the connection again. Uses
    // nothing but its arguments. Each step that reads the tables is a call
    // the awaiting poll may give up on (dbframe::PollWorker::inDriver), as
    // on a share that stopped answering; given up, it drops what it read.
    static ScriptsResult fetchScripts(const tip::SqlDatabaseConfig &config, const tip::GetScriptsArguments &arguments,
                                      QStringView prefix);
    // The script statement for a window of whole days.
    static QString scriptsStatement(const QDate &from, const QDate &to);

    static QString defaultPath() { return QStringLiteral("C:\\FredHealth\\Fred"); }

Q_SIGNALS:
    void pathChanged();
    void pathValidChanged();
    void errorChanged();

private:
    struct Extraction;

    // Signals only a change.
    void setError(const QString &error);

    bool extract(const Extraction &extraction);

    FredEnvironment m_environment;
    // Held by the table builds and the extractions for their whole use of
    // Fred's tables.
    std::shared_ptr<QMutex> m_partnerMutex = std::make_shared<QMutex>();
    // The folder and the drug code tables.
    std::shared_ptr<FredDrugTables> m_drugTables = std::make_shared<FredDrugTables>(m_partnerMutex);
    QSettings *m_settings;
    // The connection test's outcome; main thread only, as the test is.
    QString m_error;
    // The analytics buffer files: named now, opened by an extraction.
    QFile m_scriptBuffer;
    QFile m_patientBuffer;
    QFile m_scriptBufferZip;
    QFile m_patientBufferZip;
};
