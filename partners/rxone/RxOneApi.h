#pragma once

#include "backend/odbc/MSODBCClient.h"
#include "integration/contract/IntegrationApi.h"
#include "integration/contract/tip/SqlDatabaseConfig.h"
#include "network/Listener.h"
#include "network/Sender.h"
#include "partners/dbframe/PartnerLogin.h"

#include <QFile>
#include <QMutex>
#include <QString>

#include <memory>

class QSettings;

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
class RxOneApi : public IntegrationApi, public network::Listener, public network::Sender, public MSODBCClient
{
    Q_OBJECT
    Q_PROPERTY(bool prescriptionsEnabled READ isPrescriptionsEnabled WRITE setPrescriptionsEnabled NOTIFY
                   prescriptionsEnabledChanged)
    Q_PROPERTY(bool invoicesEnabled READ isInvoicesEnabled WRITE setInvoicesEnabled NOTIFY invoicesEnabledChanged)
    Q_PROPERTY(QString serverName READ serverName WRITE setServerName NOTIFY serverNameChanged)
    Q_PROPERTY(QString databaseName READ databaseName WRITE setDatabaseName NOTIFY databaseNameChanged)
    Q_PROPERTY(QString username READ username WRITE setUsername NOTIFY usernameChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)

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
    bool tryActivate() override;
    // Logs a change; signals on every call.
    void setActive(bool active) override;
    // Switching off deactivates.
    void setEnabled(bool enabled) override;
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

    QString serverName() const { return m_login.serverName; }
    QString databaseName() const { return m_login.databaseName; }
    QString username() const { return m_login.username; }
    QString password() const { return m_login.password; }
    QString error() const { return m_error; }
    void setServerName(const QString &serverName);
    void setDatabaseName(const QString &databaseName);
    void setUsername(const QString &username);
    // Stored enciphered.
    void setPassword(const QString &password);

    // The settings dialog's "connect": stores the four settings and, when
    // the integration is enabled, tests the partner and activates on success.
    Q_INVOKABLE void start(QString serverName, QString databaseName, QString username, QString password);

    // Answers RxOneIsEnabled with RxOneEnabled and the active flag.
    void receive(network::DataType type, QString message) override;

    // RxOne's state ids as the state codes the records carry: 1 to 8 are
    // VIC, NSW, QLD, WA, SA, TAS, NT and ACT; any other id (0 for a NULL)
    // has none.
    static QString stateFromId(int id);

    // Held by a worker for as long as it uses the partner connection; a
    // second worker gives up after 1000 ms.
    QMutex &partnerMutex() { return *m_partnerMutex; }

    static QString connectionName() { return QStringLiteral("RXONE DRIVER"); }
    static QString testConnectionName() { return QStringLiteral("RXONE DRIVER (test)"); }

Q_SIGNALS:
    void serverNameChanged();
    void databaseNameChanged();
    void usernameChanged();
    void passwordChanged();
    void errorChanged();

private:
    // A consistent copy of the settings, from any thread.
    tip::SqlDatabaseConfig connectionConfig(const QString &name) const;
    // The setters' step for the four login settings, under the login's lock.
    bool storeLogin(const QString &key, QString &member, const QString &value, const QString &stored);

    QSettings *m_settings;
    // The setters change the login on the main thread while an extraction
    // may be copying it on a pool thread.
    mutable QMutex m_loginMutex;
    dbframe::PartnerLogin m_login;
    QString m_error;
    // Shared with the workers, which may outlive the integration.
    std::shared_ptr<QMutex> m_partnerMutex = std::make_shared<QMutex>();
    // The analytics buffer files: named now, opened by an extraction.
    QFile m_scriptBuffer;
    QFile m_patientBuffer;
    QFile m_scriptBufferZip;
    QFile m_patientBufferZip;
};
