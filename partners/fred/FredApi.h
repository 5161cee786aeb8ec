#pragma once

#include "integration/contract/IntegrationApi.h"
#include "integration/contract/tip/SqlDatabaseConfig.h"
#include "network/Listener.h"
#include "network/Sender.h"
#include "partners/fred/FredEnvironment.h"

#include <QFile>
#include <QString>
#include <QStringView>

class QSettings;

// The Fred Dispense dispensing system, whose data are Visual FoxPro tables
// in the folder "DBFS" of the Fred folder `path`. It only ever reads them.
//
// Settings, switches, the connection test (which only looks for the script
// table's file) and the bus answer run on the main thread. A script poll
// reads on Qt's global thread pool through a connection of its own, named
// uniquely per poll, with a copy of the folder taken when it starts; it
// takes no lock, since no other user shares its connection. The Fred Office
// and PosWorks Standalone integrations are handed this object.
class FredApi : public IntegrationApi, public network::Listener, public network::Sender
{
    Q_OBJECT
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY pathChanged)
    Q_PROPERTY(bool pathValid READ pathValid NOTIFY pathValidChanged)

public:
    explicit FredApi(QObject *parent = nullptr);
    FredApi(FredEnvironment environment, QObject *parent);

    // Finds the Fred folder on a first start (see detectFredPath), then
    // reads the folder and the switches; an enabled integration then tests
    // its folder at once.
    void loadSettings() override;
    QCoro::Task<ScriptsResult> getScripts(tip::GetScriptsArguments arguments) override;
    // Logs what it finds of the script table and passes when it exists.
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

    QString path() const { return m_path; }
    // A folder-dialog URL becomes its local path; anything else is stored
    // as typed. Writes and signals on every call.
    void setPath(const QString &path);
    // Whether the folder holds DBFS\SCRIPT.DBF, looked up on every read.
    bool pathValid() const;

    // The Fred folder a terminal's local configuration names, or the local
    // Fred folder itself on a machine that is no terminal; empty when the
    // local tables cannot be read.
    QString detectFredPath();

    // Whether the 32-bit FoxPro ODBC driver is installed; always false off
    // Windows, where nothing is started. Blocks up to 5 s on Windows.
    Q_INVOKABLE bool foxProDriverInstalled();
    // The dialog's "apply": tests the folder when enabled.
    Q_INVOKABLE void start();

    // Answers FredIsEnabled with FredEnabled and the active flag.
    void receive(network::DataType type, QString message) override;

    // The script poll's pool work: opens the config's connection, reads the
    // scripts of the window's days and removes the connection again. Uses
    // nothing but its arguments.
    static ScriptsResult fetchScripts(const tip::SqlDatabaseConfig &config, const tip::GetScriptsArguments &arguments,
                                      QStringView prefix);
    // The script statement for a window of whole days.
    static QString scriptsStatement(const QDate &from, const QDate &to);

    static QString defaultPath() { return QStringLiteral("C:\\FredHealth\\Fred"); }

Q_SIGNALS:
    void pathChanged();
    void pathValidChanged();

private:
    FredEnvironment m_environment;
    QString m_path;
    QSettings *m_settings;
    // The analytics buffer files: named now, opened by an extraction.
    QFile m_scriptBuffer;
    QFile m_patientBuffer;
    QFile m_scriptBufferZip;
    QFile m_patientBufferZip;
};
