#pragma once

#include "backend/odbc/MSODBCClient.h"
#include "integration/contract/IntegrationApi.h"
#include "integration/contract/tip/SqlDatabaseConfig.h"
#include "network/DataType.h"
#include "network/Listener.h"
#include "network/Sender.h"
#include "partners/dbframe/PartnerLogin.h"

#include <QMutex>
#include <QString>

#include <memory>

class QFile;
class QSettings;

namespace dbframe {

// What tells one partner integration over SQL Server from another: its
// activation lines, its question and answer on the message bus, and its
// keys in the settings group "Integration".
struct SqlServerPartnerIdentity {
    QString activatedLine;
    QString deactivatedLine;
    network::DataType question;
    network::DataType answer;
    QString serverNameKey;
    QString databaseNameKey;
    QString usernameKey;
    QString passwordKey; // stored enciphered
    QString enabledKey;
};

// What the partner integrations over a SQL Server database share: the four
// connection settings as properties, each written to its key when it
// changes; the outcome of the last connection test; the enabled switch;
// activation and its log lines; the settings dialog's start(); the answer on
// the message bus; and the partner mutex its workers hold while they use
// the partner connection. Main thread only, but for connectionConfig: a
// worker is handed a copy of the connection settings when its poll starts,
// and an extraction, which the handler runs on a pool thread, takes its copy
// there.
class SqlServerPartnerApi : public IntegrationApi,
                            public network::Listener,
                            public network::Sender,
                            public MSODBCClient
{
    Q_OBJECT
    Q_PROPERTY(QString serverName READ serverName WRITE setServerName NOTIFY serverNameChanged)
    Q_PROPERTY(QString databaseName READ databaseName WRITE setDatabaseName NOTIFY databaseNameChanged)
    Q_PROPERTY(QString username READ username WRITE setUsername NOTIFY usernameChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)

public:
    bool tryActivate() override;
    // Logs a change; signals on every call.
    void setActive(bool active) override;
    // Writes its key when the value changes; switching off deactivates.
    void setEnabled(bool enabled) override;

    QString serverName() const { return m_login.serverName; }
    QString databaseName() const { return m_login.databaseName; }
    QString username() const { return m_login.username; }
    QString password() const { return m_login.password; }
    // The outcome of the last connection test, empty when it passed.
    QString error() const { return m_error; }
    void setServerName(const QString &serverName);
    void setDatabaseName(const QString &databaseName);
    void setUsername(const QString &username);
    // Stored enciphered.
    void setPassword(const QString &password);

    // The settings dialog's "connect": stores the four settings and, when
    // the integration is enabled, tests the partner and activates on success.
    Q_INVOKABLE void start(QString serverName, QString databaseName, QString username, QString password);

    // Answers the integration's question with its answer and the active flag.
    void receive(network::DataType type, QString message) override;

    // Held by a worker for as long as it uses the partner connection; a
    // second worker gives up after 1000 ms.
    QMutex &partnerMutex() { return *m_partnerMutex; }

Q_SIGNALS:
    void serverNameChanged();
    void databaseNameChanged();
    void usernameChanged();
    void passwordChanged();
    void errorChanged();

protected:
    SqlServerPartnerApi(SqlServerPartnerIdentity identity, QObject *parent);

    // Sets the four connection settings and the enabled switch from their
    // keys through the setters, so that what was read is written back.
    void loadConnectionSettings();
    // Everything a connection under the name needs, with the settings as
    // they are now; a consistent copy from any thread.
    tip::SqlDatabaseConfig connectionConfig(const QString &connectionName) const;
    // Keeps a connection test's outcome and signals it, changed or not.
    void setError(const QString &error);

    QSettings &settings() const { return *m_settings; }
    // Shared with the workers, which may outlive the integration.
    const std::shared_ptr<QMutex> &sharedPartnerMutex() const { return m_partnerMutex; }
    // One extraction of `fileType` ("patient", "script") into the buffer
    // files over the connection under `connectionName`, on the calling
    // (pool) thread: `callText` heads its lines, which carry `operation`'s
    // texts; the statement is sent as it is. With `resetUnderLock` the file
    // is reset only once the partner is held (see ExtractionJob).
    void extractInto(const QString &connectionName, const QString &operation, const QString &callText,
                     const QString &statement, const QString &fileType, QFile *jsonFile, QFile *gzipFile,
                     const QDateTime &to, bool isInitialUpload, const QString &token, bool resetUnderLock = false);

private:
    // The setters' step for the four login settings, under the login's lock.
    bool storeLogin(const QString &key, QString &member, const QString &value, const QString &stored);

    const SqlServerPartnerIdentity m_identity;
    QSettings *m_settings;
    // The setters change the login on the main thread while an extraction
    // may be copying it on a pool thread; both hold this lock. The getters
    // read it unlocked, since they run on the main thread, as the setters do.
    mutable QMutex m_loginMutex;
    PartnerLogin m_login;
    QString m_error;
    std::shared_ptr<QMutex> m_partnerMutex = std::make_shared<QMutex>();
};

} // namespace dbframe
