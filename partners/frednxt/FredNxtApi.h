#pragma once

#include "frednxt/client/ApiScripts.h"
#include "frednxt/client/IntegrationManager.h"
#include "integration/contract/IntegrationApi.h"
#include "network/Listener.h"
#include "network/Sender.h"

#include <QDateTime>
#include <QFile>
#include <QList>
#include <QMutex>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <utility>

class QSettings;

// The pharmacy's Fred Dispense Plus data in the Fred cloud, reached through
// the Fred NXT client. It serves bulk extractions of patients and scripts
// into its two buffer files; its timed polls find nothing. Being active
// follows the enabled switch alone: no request tests the partner.
//
// Settings, switches and the bus answer run on the main thread. The
// extraction hooks run on a pool thread and never touch a client job: each
// request is made on the main thread, whose handler writes the records into
// the buffer file and only then releases the waiting extraction, so a
// request's records are in the file before the next request starts. The
// extraction waits for each request at most requestWait; a request still
// unanswered then counts as failed, and its late answer writes nothing.
// The hooks must therefore not be called on the main thread. Once
// extractions are stopped (the handler going, which holds the main thread
// meanwhile), the request waited for fails at once, and no later one is
// made.
class FredNxtApi : public IntegrationApi, public network::Listener, public network::Sender
{
    Q_OBJECT
    Q_PROPERTY(bool active READ isActive NOTIFY activeChanged)
    Q_PROPERTY(bool enabled READ isEnabled WRITE setEnabled NOTIFY enabledChanged)
    Q_PROPERTY(QString fredNxtBranticAccessKey READ fredNxtBranticAccessKey NOTIFY fredNxtBranticAccessKeyChanged)

public:
    static inline const QString accessKeyKey = QStringLiteral("Integration/fredNxtApiBranticAccessKey");
    // Set once the access key is stored enciphered; earlier versions stored
    // it in the clear.
    static inline const QString accessKeyEncipheredKey = QStringLiteral("Integration/fredNxtApiBranticAccessKeyEnciphered");
    static inline const QString enabledKey = QStringLiteral("Integration/fredNxtApiEnabled");
    static inline const QString prescriptionsKey = QStringLiteral("Integration/fredNxtApiPrescriptionsEnabled");
    static inline const QString invoicesKey = QStringLiteral("Integration/fredNxtApiInvoicesEnabled");

    // The labels of the failed requests' log lines.
    static inline const QString patientsLabel = QStringLiteral("FredNxtApi::extractPatientData::<lambda_2>::operator ()");
    static inline const QString historyLabel = QStringLiteral("FredNxtApi::getScriptsHistory::<lambda_2>::operator ()");
    static inline const QString modifiedLabel = QStringLiteral("FredNxtApi::getModifiedScripts::<lambda_2>::operator ()");

    // The client gives up on a request after 300 s and sends it at most
    // three times; a minute more covers its queue.
    static constexpr std::chrono::milliseconds defaultRequestWait{3 * 300000 + 60000};

    explicit FredNxtApi(QObject *parent = nullptr);

    // Reads the switches and sets up the Fred client's configuration.
    void loadSettings() override;
    // The active flag: nothing is sent to the partner.
    bool testConnection() override;
    // Switches the integration on (and so active).
    bool tryActivate() override;
    void setActive(bool active) override;
    // Writes its key and signals on every call, then makes the integration
    // active exactly when enabled.
    void setEnabled(bool enabled) override;
    // These two write and signal only when the value changes.
    void setPrescriptionsEnabled(bool enabled) override;
    void setInvoicesEnabled(bool enabled) override;
    QString identifier() const override;

    // All patients for an initial upload, else those modified since `from`,
    // into the patient file, which is finished only when the request
    // succeeded.
    void extractPatientData(QDateTime from, QDateTime to, bool isInitialUpload,
                            QNetworkAccessManager *networkAccessManager, QString token) override;
    // One script extraction at a time: the history by dispensed date for an
    // initial upload, else the scripts modified within the window.
    void extractScriptData(QDateTime from, QDateTime to, bool isInitialUpload,
                           QNetworkAccessManager *networkAccessManager, QString token) override;
    // The window in monthly parts, each one request. The file is finished
    // only when every part succeeded.
    void getScriptsHistory(QDateTime from, QDateTime to, bool isInitialUpload, QString token);
    void getModifiedScripts(QDateTime from, QDateTime to, bool isInitialUpload, QString token);
    // Wakes the request an extraction waits for; it and every later one fail.
    void stopExtractions() override;

    // The parts of a window: from the cursor to the earlier of one calendar
    // month later and `to`, the cursor moving on by calendar months from its
    // own previous value, for as long as it is not later than `to`. Nothing
    // for a window whose start is later than its end, or that is not valid.
    static QList<std::pair<QDateTime, QDateTime>> monthlyParts(const QDateTime &from, const QDateTime &to);

    // The stored access key, deciphered; "" when there is none. A key still
    // stored in the clear is rewritten enciphered.
    QString fredNxtBranticAccessKey() const;
    // Stores the key enciphered and signals, also when it is unchanged.
    Q_INVOKABLE void setFredNxtApiBranticAccessKey(const QString &fredNxtBranticAccessKey);

    // Answers FredNxtIsEnabled with FredNxtEnabled and the active flag.
    void receive(network::DataType type, QString message) override;

    // How long an extraction waits for one request's answer.
    void setRequestWait(std::chrono::milliseconds wait) { m_requestWait = wait; }

Q_SIGNALS:
    void fredNxtBranticAccessKeyChanged();

private:
    struct Handover;

    using ScriptCall = void (FredDispensePlus::ApiScripts::*)(const QString &, const QString &, const QString &,
                                                             const QString &, int);
    using ScriptSignal =
        void (FredDispensePlus::ApiScripts::*)(QList<FredDispensePlus::FredDispensePlusTPI_Integration_Api_V1_2_Models_Script>);
    using ScriptFailure = void (FredDispensePlus::ApiScripts::*)(FredDispensePlus::FredDispensePlusHttpRequestWorker *,
                                                                QNetworkReply::NetworkError, QString);

    void downloadScripts(const QString &label, QDateTime from, QDateTime to, bool isInitialUpload,
                         const QString &token, ScriptCall call, ScriptSignal succeeded, ScriptFailure failed);
    // One request, made on the main thread; true once its records are in
    // the file.
    template<typename Job, typename Model>
    bool request(const QString &label, const QDateTime &from, const QDateTime &to, QFile *file,
                 void (Job::*succeeded)(QList<Model>),
                 void (Job::*failed)(FredDispensePlus::FredDispensePlusHttpRequestWorker *,
                                     QNetworkReply::NetworkError, QString),
                 std::function<void(Job *, const QString &accessKey)> call);
    // Leaves the file unfinished and reports it as such.
    void abandonFile(QFile *file, const QString &fileType);
    void migrateAccessKey() const;

    FredDispensePlus::IntegrationManager m_integrationManager;
    QFile m_scriptBufferFile;
    QFile m_patientBufferFile;
    QFile m_scriptGzipFile;
    QFile m_patientGzipFile;
    QSettings *m_settings;
    QMutex m_scriptMutex;
    std::chrono::milliseconds m_requestWait = defaultRequestWait;
    // The requests extractions wait for, which stopExtractions wakes.
    QMutex m_waitsMutex;
    QList<std::shared_ptr<Handover>> m_waits;
    std::atomic_bool m_stopped{false};
};
