#pragma once

#include "backend/odbc/MSODBCClient.h"
#include "integration/contract/IntegrationApi.h"
#include "integration/contract/tip/SqlDatabaseConfig.h"
#include "network/Listener.h"
#include "network/Sender.h"

#include <QFile>
#include <QMutex>
#include <QString>

#include <memory>

class QSettings;

// The POS Works dispensing system: scripts, supplier invoices and bulk
// extractions, read from the database "Integrations" on the SQL Server
// instance "POSWORKS" of a host in the pharmacy. The user names only the
// host; the polls and the connection test log in as "Tolvane", the
// extractions as "Brantic".
//
// Settings, switches, the connection test and the bus answer run on the main
// thread; each setter writes its key in the group "Integration" when the
// value changes. The two login passwords are settings the program only
// reads, once, at construction, and never logs. Every user of the partner
// database - the connection test on the main thread, the polls and the
// extractions on pool threads - holds the partner mutex (waiting at most
// 1000 ms) while it uses the one connection "POS WORKS DRIVER".
class PosWorksApi : public IntegrationApi, public network::Listener, public network::Sender, public MSODBCClient
{
    Q_OBJECT
    Q_PROPERTY(QString serverName READ serverName WRITE setServerName NOTIFY serverNameChanged)
    // The settings dialog may set the flag directly.
    Q_PROPERTY(bool active READ isActive WRITE setActive NOTIFY activeChanged)
    Q_PROPERTY(bool prescriptionsEnabled READ isPrescriptionsEnabled WRITE setPrescriptionsEnabled NOTIFY
                   prescriptionsEnabledChanged)
    Q_PROPERTY(bool invoicesEnabled READ isInvoicesEnabled WRITE setInvoicesEnabled NOTIFY invoicesEnabledChanged)
    Q_PROPERTY(QString connectionError READ connectionError NOTIFY connectionErrorChanged)

public:
    // Which of the two SQL logins a connection uses.
    enum class Login {
        Poll,      // "Tolvane": the polls and the connection test
        Analytics, // "Brantic": the extractions
    };

    explicit PosWorksApi(QObject *parent = nullptr);

    // Reads the server name and the switches; an enabled integration then
    // tests its partner at once, on the calling thread.
    void loadSettings() override;
    // Scripts dispensed in the window, in ascending script id order.
    QCoro::Task<ScriptsResult> getScripts(tip::GetScriptsArguments arguments) override;
    // One record per invoice received in the window and not cancelled, in
    // ascending text order of the partner's invoice ids, its lines in the
    // rows' order.
    QCoro::Task<InvoicesResult> getInvoices(tip::GetInvoicesArguments arguments) override;
    // Runs the ten-script sample with the poll login; passes when it runs,
    // whether or not there are scripts. Besides its result and the log it
    // sets connectionError(). Blocks for at most 1000 ms for the partner
    // mutex, then for at most the 2-second connection and login time-outs.
    bool testConnection() override;
    bool tryActivate() override;
    // Logs a change; signals on every call.
    void setActive(bool active) override;
    // Switching off deactivates.
    void setEnabled(bool enabled) override;
    void setPrescriptionsEnabled(bool enabled) override;
    void setInvoicesEnabled(bool enabled) override;
    QString identifier() const override;
    // Every patient, and the scripts dispensed in the window, copied row by
    // row into the buffer files through the analytics login. Run on a pool
    // thread; each finished file is announced with writeToFileComplete, an
    // extraction that ends early with writeToFileFailed. One that finds the
    // partner busy for 1000 ms leaves its file alone.
    void extractPatientData(QDateTime from, QDateTime to, bool isInitialUpload,
                            QNetworkAccessManager *networkAccessManager, QString token) override;
    void extractScriptData(QDateTime from, QDateTime to, bool isInitialUpload,
                           QNetworkAccessManager *networkAccessManager, QString token) override;

    QString serverName() const { return m_serverName; }
    void setServerName(const QString &serverName);
    // Why the last connection test failed, as the settings dialog shows it:
    // the failure's text with the driver's reason; empty after a test that
    // passed, and before the first.
    QString connectionError() const { return m_connectionError; }

    // The settings dialog's "Apply": stores the host and, when the
    // integration is enabled, tests the partner and sets the active flag
    // from the outcome.
    Q_INVOKABLE void connectDb(QString serverName);

    // Answers PosWorksIsEnabled with PosWorksEnabled and the active flag.
    void receive(network::DataType type, QString message) override;

    // Held by whoever uses the partner connection; the others give up after
    // 1000 ms.
    QMutex &partnerMutex() { return *m_partnerMutex; }

    static QString connectionName() { return QStringLiteral("POS WORKS DRIVER"); }

    // The connection of one login to the host's POS Works instance, built
    // from the current host; any thread.
    tip::SqlDatabaseConfig connectionConfig(Login login) const;

Q_SIGNALS:
    void serverNameChanged();
    void connectionErrorChanged();

private:
    // Signals only a change.
    void setConnectionError(const QString &error);
    void extract(const QString &callText, const QString &statement, const QString &fileType, QFile *jsonFile,
                 QFile *gzipFile, const QDateTime &to, bool isInitialUpload, const QString &token);

    QSettings *m_settings;
    // The extractions read the host on their pool thread while the main
    // thread may set it.
    mutable QMutex m_serverNameMutex;
    QString m_serverName;
    // Read once from the settings; the database side fixes both.
    QString m_pollPassword;
    QString m_analyticsPassword;
    QString m_connectionError;
    // Shared with the workers, which may outlive the integration.
    std::shared_ptr<QMutex> m_partnerMutex = std::make_shared<QMutex>();
    // The analytics buffer files: named now, opened by an extraction.
    QFile m_scriptBuffer;
    QFile m_patientBuffer;
    QFile m_scriptBufferZip;
    QFile m_patientBufferZip;
};
