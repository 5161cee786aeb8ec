#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

namespace tvtest {

// Stands in for a partner integration where a document binds to it: every
// property and invokable the settings dialogs use, under the integrations'
// own names and signatures, on one object. Every write through a property
// and every call is recorded ("enabled=true", "start[\"a\",\"b\"]"); put()
// changes a value as the integration itself would, signalled but not
// recorded. Change signals fire only when a value changes.
class FakePartnerApi : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool active READ active NOTIFY activeChanged)
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)
    Q_PROPERTY(bool prescriptionsEnabled READ prescriptionsEnabled WRITE setPrescriptionsEnabled NOTIFY
                   prescriptionsEnabledChanged)
    Q_PROPERTY(bool invoicesEnabled READ invoicesEnabled WRITE setInvoicesEnabled NOTIFY invoicesEnabledChanged)
    Q_PROPERTY(QString serverName READ serverName WRITE setServerName NOTIFY serverNameChanged)
    Q_PROPERTY(QString databaseName READ databaseName WRITE setDatabaseName NOTIFY databaseNameChanged)
    Q_PROPERTY(QString username READ username WRITE setUsername NOTIFY usernameChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    // POS Works names its test's failure so.
    Q_PROPERTY(QString connectionError READ connectionError NOTIFY connectionErrorChanged)
    // The records the polls wait for or gave up, as the handler tells them.
    Q_PROPERTY(QString missingRecords READ missingRecords NOTIFY missingRecordsChanged)
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY pathChanged)
    Q_PROPERTY(bool pathValid READ pathValid NOTIFY pathValidChanged)
    Q_PROPERTY(QString fredNxtBranticAccessKey READ fredNxtBranticAccessKey NOTIFY fredNxtBranticAccessKeyChanged)
    Q_PROPERTY(QString apiKey READ apiKey WRITE setApiKey NOTIFY apiKeyChanged)
    Q_PROPERTY(QString accessKey READ accessKey WRITE setAccessKey NOTIFY accessKeyChanged)
    Q_PROPERTY(QString urlString READ urlString WRITE setUrlString NOTIFY urlStringChanged)
    Q_PROPERTY(QString directoryPath READ directoryPath WRITE setDirectoryPathProperty NOTIFY directoryPathChanged)
    // What the test reads back.
    Q_PROPERTY(QStringList writes READ writes NOTIFY recorded)
    Q_PROPERTY(QStringList calls READ calls NOTIFY recorded)
    Q_PROPERTY(int probes READ probes NOTIFY recorded)

public:
    explicit FakePartnerApi(QObject *parent = nullptr);

    bool active() const { return value("active").toBool(); }
    bool enabled() const { return value("enabled").toBool(); }
    bool prescriptionsEnabled() const { return value("prescriptionsEnabled").toBool(); }
    bool invoicesEnabled() const { return value("invoicesEnabled").toBool(); }
    QString serverName() const { return value("serverName").toString(); }
    QString databaseName() const { return value("databaseName").toString(); }
    QString username() const { return value("username").toString(); }
    QString password() const { return value("password").toString(); }
    QString error() const { return value("error").toString(); }
    QString connectionError() const { return value("connectionError").toString(); }
    QString missingRecords() const { return value("missingRecords").toString(); }
    QString path() const { return value("path").toString(); }
    bool pathValid() const { return value("pathValid").toBool(); }
    QString fredNxtBranticAccessKey() const { return value("fredNxtBranticAccessKey").toString(); }
    QString apiKey() const { return value("apiKey").toString(); }
    QString accessKey() const { return value("accessKey").toString(); }
    QString urlString() const { return value("urlString").toString(); }
    QString directoryPath() const { return value("directoryPath").toString(); }

    void setEnabled(bool v) { write("enabled", v); }
    void setPrescriptionsEnabled(bool v) { write("prescriptionsEnabled", v); }
    void setInvoicesEnabled(bool v) { write("invoicesEnabled", v); }
    void setServerName(const QString &v) { write("serverName", v); }
    void setDatabaseName(const QString &v) { write("databaseName", v); }
    void setUsername(const QString &v) { write("username", v); }
    void setPassword(const QString &v) { write("password", v); }
    void setPath(const QString &v) { write("path", v); }
    void setApiKey(const QString &v) { write("apiKey", v); }
    void setAccessKey(const QString &v) { write("accessKey", v); }
    void setUrlString(const QString &v) { write("urlString", v); }
    void setDirectoryPathProperty(const QString &v) { write("directoryPath", v); }

    // The database partners (four texts), Fred Dispense (none), Fred NXT
    // Office and Minfos (one), Z Software (two), Compound Direct (three).
    Q_INVOKABLE void start() { call("start", {}); }
    Q_INVOKABLE void start(const QString &a) { call("start", {a}); }
    Q_INVOKABLE void start(const QString &a, const QString &b) { call("start", {a, b}); }
    Q_INVOKABLE void start(const QString &a, const QString &b, const QString &c) { call("start", {a, b, c}); }
    Q_INVOKABLE void start(QString serverName, QString databaseName, QString username, QString password)
    {
        call("start", {serverName, databaseName, username, password});
    }
    Q_INVOKABLE void connectDb(QString serverName) { call("connectDb", {serverName}); }
    Q_INVOKABLE void setFredNxtApiBranticAccessKey(const QString &key) { call("setFredNxtApiBranticAccessKey", {key}); }
    Q_INVOKABLE void setDirectoryPath(const QString &value) { call("setDirectoryPath", {value}); }
    // Compound Direct's getters read the values put under these names.
    Q_INVOKABLE QString getApiKey() const { return value("apiKey").toString(); }
    Q_INVOKABLE QString getApiSecret() const { return value("apiSecret").toString(); }
    Q_INVOKABLE QString getDomainName() const { return value("domainName").toString(); }
    // Answers what was put under "driverInstalled"; counted in probes.
    Q_INVOKABLE bool foxProDriverInstalled();

    // Sets a value and emits its change signal when it changed; unrecorded.
    Q_INVOKABLE void put(const QString &name, const QVariant &value);
    // Forgets what was recorded.
    Q_INVOKABLE void forget();

    QStringList writes() const { return m_writes; }
    QStringList calls() const { return m_calls; }
    int probes() const { return m_probes; }

Q_SIGNALS:
    void activeChanged();
    void enabledChanged();
    void prescriptionsEnabledChanged();
    void invoicesEnabledChanged();
    void serverNameChanged();
    void databaseNameChanged();
    void usernameChanged();
    void passwordChanged();
    void errorChanged();
    void connectionErrorChanged();
    void missingRecordsChanged();
    void pathChanged();
    void pathValidChanged();
    void fredNxtBranticAccessKeyChanged();
    void apiKeyChanged();
    void accessKeyChanged();
    void urlStringChanged();
    void directoryPathChanged();
    void recorded();

private:
    QVariant value(const char *name) const { return m_values.value(QLatin1String(name)); }
    void write(const char *name, const QVariant &value);
    void call(const char *name, const QStringList &arguments);

    QVariantMap m_values;
    QStringList m_writes;
    QStringList m_calls;
    int m_probes = 0;
};

} // namespace tvtest
