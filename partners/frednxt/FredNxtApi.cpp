/*
 * Fetches patients and scripts through the Fred client into JSON buffer files, and keeps the
 * integration's switches and access key in the settings. Extractions run on a thread other than
 * this object's own: request() queues the client call to the object's thread and sleeps on a
 * Handover until a handler has answered, the time is up or stopExtractions() wakes it. The success
 * handler writes the records into the buffer file. A file goes on to finaliseBufferFile() only
 * when its requests all succeeded; otherwise abandonFile() reports it.
 */
#include "partners/frednxt/FredNxtApi.h"

#include "backend/settings/SettingsStore.h"
#include "backend/settings/StringCipher.h"
#include "frednxt/client/ApiPatients.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>
#include <QWaitCondition>

#include <memory>

using FredDispensePlus::ApiPatients;
using FredDispensePlus::ApiScripts;

namespace {

QString bufferFileName(const QString &suffix)
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/frednxt") + suffix;
}

} // namespace

// One request between the waiting extraction thread and the handler on the
// main thread. The handler writes and reports under the lock; the
// extraction gives up under the same lock, so a late handler sees that and
// writes nothing into a file that has moved on.
struct FredNxtApi::Handover {
    // Guards the three flags below, and the buffer file while a handler writes to it.
    QMutex mutex;
    QWaitCondition answered;
    bool done = false;
    bool succeeded = false;
    // Set by the waiting side alone, when it gives up; the handlers only read it.
    bool abandoned = false;

    // The caller must hold the mutex, so that the waiter cannot miss the change between looking at
    // done and going to sleep.
    void finish(bool success)
    {
        done = true;
        succeeded = success;
        answered.wakeAll();
    }
};

FredNxtApi::FredNxtApi(QObject *parent)
    : IntegrationApi(parent)
    , m_scriptBufferFile(bufferFileName(QStringLiteral("_initialBufferScript.json")))
    , m_patientBufferFile(bufferFileName(QStringLiteral("_initialBufferPatient.json")))
    , m_scriptGzipFile(bufferFileName(QStringLiteral("_initialBufferScript.gzip")))
    , m_patientGzipFile(bufferFileName(QStringLiteral("_initialBufferPatient.gzip")))
    , m_settings(tv::settings::open(this).release())
{
}

// The integration is off until it has been enabled, while prescriptions and invoices are on by
// default. A key still in plain text is enciphered before the manager is initialised.
void FredNxtApi::loadSettings()
{
    setEnabled(m_settings->value(enabledKey, false).toBool());
    setPrescriptionsEnabled(m_settings->value(prescriptionsKey, true).toBool());
    setInvoicesEnabled(m_settings->value(invoicesKey, true).toBool());
    migrateAccessKey();
    m_integrationManager.initialise();
}

// Sends no request; the answer is the current active state.
bool FredNxtApi::testConnection()
{
    return isActive();
}

bool FredNxtApi::tryActivate()
{
    setEnabled(true);
    return isActive();
}

// The state is compared before the base class changes it, so only real transitions are logged.
void FredNxtApi::setActive(bool active)
{
    if (active && !isActive())
        qInfo().noquote() << QStringLiteral("FRED NXT integration activated");
    else if (!active && isActive())
        qInfo().noquote() << QStringLiteral("FRED NXT integration deactivated");
    IntegrationApi::setActive(active);
}

// Enabling also activates, and disabling deactivates. The setting is written even when unchanged,
// so the first loadSettings() stores the default.
void FredNxtApi::setEnabled(bool enabled)
{
    m_settings->setValue(enabledKey, enabled);
    IntegrationApi::setEnabled(enabled);
    setActive(enabled);
}

void FredNxtApi::setPrescriptionsEnabled(bool enabled)
{
    if (enabled == isPrescriptionsEnabled())
        return;
    m_settings->setValue(prescriptionsKey, enabled);
    IntegrationApi::setPrescriptionsEnabled(enabled);
}

void FredNxtApi::setInvoicesEnabled(bool enabled)
{
    if (enabled == isInvoicesEnabled())
        return;
    m_settings->setValue(invoicesKey, enabled);
    IntegrationApi::setInvoicesEnabled(enabled);
}

QString FredNxtApi::identifier() const
{
    return QStringLiteral("frednxt");
}

// Enciphers a key stored in plain text, once. The flag is what prevents a second run from
// enciphering the enciphered text again.
void FredNxtApi::migrateAccessKey() const
{
    if (m_settings->value(accessKeyEncipheredKey, false).toBool() || !m_settings->contains(accessKeyKey))
        return;
    m_settings->setValue(accessKeyKey, encryptString(m_settings->value(accessKeyKey).toString()));
    m_settings->setValue(accessKeyEncipheredKey, true);
}

QString FredNxtApi::fredNxtBranticAccessKey() const
{
    // Has to come before the read, since decryptString() below expects an enciphered value.
    migrateAccessKey();
    if (!m_settings->contains(accessKeyKey))
        return QString();
    return decryptString(m_settings->value(accessKeyKey).toString());
}

void FredNxtApi::setFredNxtApiBranticAccessKey(const QString &fredNxtBranticAccessKey)
{
    m_settings->setValue(accessKeyKey, encryptString(fredNxtBranticAccessKey));
    // Without the flag the next read would take this value for plain text and encipher it a second
    // time.
    m_settings->setValue(accessKeyEncipheredKey, true);
    Q_EMIT fredNxtBranticAccessKeyChanged();
}

void FredNxtApi::receive(network::DataType type, QString)
{
    if (type == network::DataType::FredNxtIsEnabled)
        send(network::DataType::FredNxtEnabled, isActive());
}

// Blocks the calling thread until the client has answered; true only when the success handler has
// written its records to the file. The job type, its two signals and the call itself are
// parameters, so patients and scripts share one way of waiting.
template<typename Job, typename Model>
bool FredNxtApi::request(const QString &label, const QDateTime &from, const QDateTime &to, QFile *file,
                         void (Job::*succeeded)(QList<Model>),
                         void (Job::*failed)(FredDispensePlus::FredDispensePlusHttpRequestWorker *,
                                             QNetworkReply::NetworkError, QString),
                         std::function<void(Job *, const QString &accessKey)> call)
{
    if (QThread::currentThread() == thread()) {
        // Nothing would ever answer: the handlers run on this very thread.
        qWarning().noquote() << label + QStringLiteral("    FAILED: called on the integration's own thread");
        return false;
    }
    // Stopped: the wait it was stopped in has said so.
    if (m_stopped.load())
        return false;
    // Shared, because after a timeout the queued call and the handlers can outlive this function
    // and still need the mutex and the flags.
    auto handover = std::make_shared<Handover>();
    {
        const QMutexLocker lock(&m_waitsMutex);
        m_waits.append(handover);
    }
    // Takes the entry off the list on every way out from here on.
    const auto unlist = qScopeGuard([this, handover] {
        const QMutexLocker lock(&m_waitsMutex);
        m_waits.removeOne(handover);
    });
    // The values are captured by copy, as the lambda may run after this function has returned.
    const bool queued = QMetaObject::invokeMethod(
        this,
        [this, handover, label, from, to, file, succeeded, failed, call] {
            // The extraction no longer waits for it.
            if (m_stopped.load()) {
                const QMutexLocker lock(&handover->mutex);
                handover->finish(false);
                return;
            }
            const std::shared_ptr<FredDispensePlus::General> general = m_integrationManager.general;
            if (!general) {
                qWarning().noquote() << label + QStringLiteral("    FAILED: the Fred client is not set up");
                const QMutexLocker lock(&handover->mutex);
                handover->finish(false);
                return;
            }
            auto *job = new Job(general);
            // With this object as context the handler runs on its thread. The job is still
            // emitting at that point, hence deleteLater() and not delete.
            connect(job, succeeded, this, [this, handover, job, file](const QList<Model> &records) {
                {
                    // Held through the whole write: the waiter needs the same lock to give up, so
                    // it cannot abandon the file halfway through the records. An empty list is a
                    // success too.
                    const QMutexLocker lock(&handover->mutex);
                    if (!handover->abandoned) {
                        for (const Model &record : records)
                            appendObjectToBufferFile(record.asJsonObject(), file);
                        handover->finish(true);
                    }
                }
                job->deleteLater();
            });
            connect(job, failed, this, [handover, job, label, from, to] {
                qInfo().noquote() << label << " Error getting scripts from: " << from << " Todate: " << to;
                {
                    const QMutexLocker lock(&handover->mutex);
                    if (!handover->abandoned)
                        handover->finish(false);
                }
                job->deleteLater();
            });
            // Called after both connections are made, so no answer can come too early to be heard.
            call(job, fredNxtBranticAccessKey());
        },
        Qt::QueuedConnection);
    if (!queued)
        return false;

    // Declared after the list guard on purpose: it is released first, so this thread never holds
    // the handover's mutex while taking m_waitsMutex. stopExtractions() takes the two in the
    // opposite order, and overlapping them here could deadlock. The answer may already be in by
    // now, which is why the loop looks at done before it waits.
    QMutexLocker lock(&handover->mutex);
    // A fixed point in time, so waking early does not lengthen the wait.
    const QDeadlineTimer deadline(m_requestWait);
    // The flag is set before stopExtractions takes this lock to wake the
    // wait, so a stop is never missed between the look and the wait.
    while (!handover->done && !m_stopped.load() && handover->answered.wait(&handover->mutex, deadline)) {
    }
    // Decided by the flag and not by the result of the wait: an answer that arrives just as the
    // time runs out still counts.
    if (!handover->done) {
        handover->abandoned = true;
        qWarning().noquote() << label
                                    + (m_stopped.load() ? QStringLiteral("    FAILED: the program is ending")
                                                        : QStringLiteral("    TIME OUT"));
        return false;
    }
    return handover->succeeded;
}

// Wakes the requests now waiting, which then return false; later ones give up before queuing
// anything.
void FredNxtApi::stopExtractions()
{
    m_stopped.store(true);
    const QMutexLocker lock(&m_waitsMutex);
    for (const std::shared_ptr<Handover> &handover : std::as_const(m_waits)) {
        const QMutexLocker wake(&handover->mutex);
        handover->answered.wakeAll();
    }
}

// Closed before the signal, so that a receiver does not find the file still open here.
void FredNxtApi::abandonFile(QFile *file, const QString &fileType)
{
    if (file->isOpen())
        file->close();
    Q_EMIT writeToFileFailed(file->fileName(), fileType, identifier());
}

void FredNxtApi::extractPatientData(QDateTime from, QDateTime to, bool isInitialUpload, QNetworkAccessManager *,
                                    QString token)
{
    const QString fileType = QStringLiteral("patient");
    resetBufferFile(&m_patientBufferFile);
    // An initial upload passes an invalid QDateTime in place of a starting point. The end of the
    // window is not part of the patient call; it only reaches the log and finaliseBufferFile().
    const QDateTime modifiedSince = isInitialUpload ? QDateTime() : from;
    const bool received = request<ApiPatients>(
        patientsLabel, from, to, &m_patientBufferFile, &ApiPatients::getPatientsForBranticSignalOK,
        &ApiPatients::getPatientsForBranticSignalE, [modifiedSince](ApiPatients *job, const QString &accessKey) {
            job->getPatientsForBrantic(accessKey, modifiedSince, 0);
        });
    if (!received) {
        abandonFile(&m_patientBufferFile, fileType);
        return;
    }
    finaliseBufferFile(fileType, to, isInitialUpload, &m_patientBufferFile, &m_patientGzipFile, token);
}

void FredNxtApi::extractScriptData(QDateTime from, QDateTime to, bool isInitialUpload, QNetworkAccessManager *,
                                   QString token)
{
    // Held for the whole download: a second script extraction waits here and does not reset the
    // buffer file that the first is still filling.
    const QMutexLocker lock(&m_scriptMutex);
    if (isInitialUpload)
        getScriptsHistory(from, to, true, token);
    else
        getModifiedScripts(from, to, false, token);
}

void FredNxtApi::getScriptsHistory(QDateTime from, QDateTime to, bool isInitialUpload, QString token)
{
    // The call and its two signals must belong together; with the signals of another call,
    // request() would wait until its deadline.
    downloadScripts(historyLabel, from, to, isInitialUpload, token,
                    &ApiScripts::getScriptsByDispensedDateMedicationManagementApi,
                    &ApiScripts::getScriptsByDispensedDateMedicationManagementApiSignalOK,
                    &ApiScripts::getScriptsByDispensedDateMedicationManagementApiSignalE);
}

void FredNxtApi::getModifiedScripts(QDateTime from, QDateTime to, bool isInitialUpload, QString token)
{
    downloadScripts(modifiedLabel, from, to, isInitialUpload, token,
                    &ApiScripts::getScriptsByModifiedDateMedicationManagement,
                    &ApiScripts::getScriptsByModifiedDateMedicationManagementSignalOK,
                    &ApiScripts::getScriptsByModifiedDateMedicationManagementSignalE);
}

void FredNxtApi::downloadScripts(const QString &label, QDateTime from, QDateTime to, bool isInitialUpload,
                                 const QString &token, ScriptCall call, ScriptSignal succeeded, ScriptFailure failed)
{
    const QString fileType = QStringLiteral("script");
    resetBufferFile(&m_scriptBufferFile);
    if (!from.isValid() || !to.isValid()) {
        qWarning().noquote() << label + QStringLiteral("    FAILED: the window is not valid");
        abandonFile(&m_scriptBufferFile, fileType);
        return;
    }
    // Every month is asked for even after a failure, but a file with a month
    // missing is not handed on as if it were whole.
    bool complete = true;
    for (const auto &[partFrom, partTo] : monthlyParts(from, to)) {
        const QString fromDate = partFrom.toString(Qt::ISODate);
        const QString toDate = partTo.toString(Qt::ISODate);
        // The request stands on the left of && so that it runs even when an earlier month has
        // failed; the other way round the remaining months would be skipped. Each month's records
        // are appended to the same file.
        complete = request<ApiScripts>(label, from, to, &m_scriptBufferFile, succeeded, failed,
                                       [call, fromDate, toDate](ApiScripts *job, const QString &accessKey) {
                                           (job->*call)(fromDate, toDate, accessKey, QStringLiteral("None"), 0);
                                       })
                   && complete;
    }
    if (!complete) {
        abandonFile(&m_scriptBufferFile, fileType);
        return;
    }
    finaliseBufferFile(fileType, to, isInitialUpload, &m_scriptBufferFile, &m_scriptGzipFile, token);
}

// From 15 January to 20 March gives three parts: to 15 February, to 15 March and to 20 March.
// Neighbours share their boundary, so there is no gap, and an end that falls exactly on a step
// adds a last part of no length. Equal ends give one part; a start after the end gives none.
QList<std::pair<QDateTime, QDateTime>> FredNxtApi::monthlyParts(const QDateTime &from, const QDateTime &to)
{
    QList<std::pair<QDateTime, QDateTime>> parts;
    if (!from.isValid() || !to.isValid())
        return parts;
    // addMonths() shortens to the month's last day, so 31 January steps to 29 February in a leap
    // year and then to 29 March. The end of each part is computed the same way and so matches the
    // next start.
    for (QDateTime cursor = from; cursor <= to; cursor = cursor.addMonths(1)) {
        const QDateTime monthLater = cursor.addMonths(1);
        parts.append({cursor, monthLater < to ? monthLater : to});
    }
    return parts;
}
