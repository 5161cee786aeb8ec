/*
 * Plays a partner integration from answers and hooks the test sets. A poll records its window,
 * picks its answer, waits at a shared gate while polls are held, and only then makes the result.
 * Extraction hooks all go through runHook, which logs the call under a mutex, may wait on a
 * semaphore, and then writes the listed buffer files. Since a test may delete the integration in
 * the middle of a connection test or a held poll, those paths check that it is still there before
 * touching members.
 */
#include "tests/support/ScriptedIntegration.h"

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFile>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QStandardPaths>

namespace tvtest {

ScriptedIntegration::ScriptedIntegration(QString identifier, QObject *parent)
    : IntegrationApi(parent)
    , m_identifier(std::move(identifier))
{
}

ScriptedIntegration::~ScriptedIntegration()
{
    // Queued, so the gate opens from the event loop once this object is gone: a held poll then
    // finds its QPointer null and ends. Held polls share ownership of the gate; with none, it goes
    // with the members and the queued call is dropped.
    QMetaObject::invokeMethod(m_gate.get(), &Gate::open, Qt::QueuedConnection);
}

bool ScriptedIntegration::testConnection()
{
    ++connectionTests;
    // Read before the hook runs, so a hook that changes `reachable` affects the next test, not
    // this one.
    const bool answer = reachable;
    // A copy: the hook may delete this integration, and its members with it.
    if (const std::function<void()> hook = whileTesting)
        hook();
    return answer;
}

bool ScriptedIntegration::tryActivate()
{
    // The hook inside testConnection() may delete this object, after which not even setActive()
    // may be called.
    const QPointer<ScriptedIntegration> self(this);
    const bool answered = testConnection();
    if (!self)
        return false;
    setActive(answered);
    return isActive();
}

void ScriptedIntegration::loadSettings()
{
    if (loadOrder)
        loadOrder->append(m_identifier);
    // Runs before onWhenLoaded is read, so the hook can still decide whether the switches go on.
    if (whileLoading)
        whileLoading();
    if (onWhenLoaded)
        switchOn();
}

void ScriptedIntegration::switchOn(bool active, bool prescriptions, bool invoices)
{
    setEnabled(true);
    setActive(active);
    setPrescriptionsEnabled(prescriptions);
    setInvoicesEnabled(invoices);
}

void ScriptedIntegration::release()
{
    // Cleared before the gate opens, so that a poll started by a resumed one is not held in turn.
    holdPolls = false;
    m_gate->open();
}

// The window is recorded and the answer taken from the queue before any wait, so held polls keep
// the answers in the order they were asked. The answer function itself runs only after the hold,
// and sees the test's state at that moment.
QCoro::Task<IntegrationApi::ScriptsResult> ScriptedIntegration::getScripts(tip::GetScriptsArguments arguments)
{
    const Window window{arguments.from, arguments.to, arguments.part};
    scriptWindows.append(window);
    ScriptsAnswer answer = scriptAnswers.isEmpty() ? ScriptsAnswer() : scriptAnswers.dequeue();
    // A queued answer goes first. The lambda copies scriptsFor and the window, so replacing
    // scriptsFor during a hold does not change this poll.
    if (!answer && scriptsFor)
        answer = [answerFor = scriptsFor, window] { return answerFor(window); };
    if (holdPolls) {
        const QPointer<ScriptedIntegration> self(this);
        // This copy keeps the gate alive across the await if the integration is deleted meanwhile.
        const std::shared_ptr<Gate> gate = m_gate;
        ++m_held;
        // How the wait ended is not looked at: a poll whose holdLimit runs out answers just as a
        // released one.
        co_await qCoro(gate.get(), &Gate::opened, holdLimit);
        // m_held is a member and gone too, so it is left alone. A default result holds the first
        // alternative, the one ScriptsPoll::failed() looks for.
        if (!self)
            co_return ScriptsResult{};
        --m_held;
    }
    co_return answer ? answer() : ScriptsResult{tip::ScriptsCompleteResult{}};
}

// Works as getScripts does, with its own queue and windows. Both kinds share holdPolls, the gate
// and m_held, so one release() frees them all and heldPolls() counts them together.
QCoro::Task<IntegrationApi::InvoicesResult> ScriptedIntegration::getInvoices(tip::GetInvoicesArguments arguments)
{
    const Window window{arguments.from, arguments.to, arguments.part};
    invoiceWindows.append(window);
    InvoicesAnswer answer = invoiceAnswers.isEmpty() ? InvoicesAnswer() : invoiceAnswers.dequeue();
    if (!answer && invoicesFor)
        answer = [answerFor = invoicesFor, window] { return answerFor(window); };
    if (holdPolls) {
        const QPointer<ScriptedIntegration> self(this);
        const std::shared_ptr<Gate> gate = m_gate;
        ++m_held;
        co_await qCoro(gate.get(), &Gate::opened, holdLimit);
        if (!self)
            co_return InvoicesResult{};
        --m_held;
    }
    co_return answer ? answer() : InvoicesResult{tip::InvoicesCompleteResult{}};
}

QString ScriptedIntegration::jsonPath(const QString &kind) const
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + u'/' + m_identifier
           + QStringLiteral("_initialBuffer") + kind + QStringLiteral(".json");
}

QString ScriptedIntegration::gzipPath(const QString &kind) const
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + u'/' + m_identifier
           + QStringLiteral("_initialBuffer") + kind + QStringLiteral(".gzip");
}

void ScriptedIntegration::releaseHook()
{
    // Each call adds one permit, which lets one hook through; given before a hook waits, it is
    // kept for the next.
    m_hookGate.release();
}

QList<ScriptedIntegration::HookCall> ScriptedIntegration::hookCalls() const
{
    const QMutexLocker lock(&m_mutex);
    return m_hookCalls;
}

void ScriptedIntegration::runHook(const QString &hook, const QDateTime &from, const QDateTime &to,
                                  bool isInitialUpload, QNetworkAccessManager *manager, const QString &token)
{
    {
        // The lock covers only the append, so the test can read hookCalls() while the hook is held
        // below.
        const QMutexLocker lock(&m_mutex);
        m_hookCalls.append({hook, QThread::currentThread(), manager ? manager->thread() : nullptr, from, to,
                            isInitialUpload, token});
    }
    // After 20000 ms without a permit the hook goes on and writes its files all the same.
    if (holdHooks)
        m_hookGate.tryAcquire(1, 20000);
    QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    for (const BufferFile &file : std::as_const(bufferFiles)) {
        if (file.hook != hook)
            continue;
        if (file.unwritable)
            QDir().mkpath(jsonPath(file.kind));
        QFile json(jsonPath(file.kind));
        QFile gzip(gzipPath(file.kind));
        // Reset, append, finalise, in this order; an entry without records still goes through the
        // first and last step.
        resetBufferFile(&json);
        for (const QJsonObject &record : file.records)
            appendObjectToBufferFile(record, &json);
        finaliseBufferFile(file.fileType, to, isInitialUpload, &json, &gzip, token);
    }
}

void ScriptedIntegration::extractPatientData(QDateTime from, QDateTime to, bool isInitialUpload,
                                             QNetworkAccessManager *networkAccessManager, QString token)
{
    runHook(QStringLiteral("patient"), from, to, isInitialUpload, networkAccessManager, token);
}

void ScriptedIntegration::extractScriptData(QDateTime from, QDateTime to, bool isInitialUpload,
                                            QNetworkAccessManager *networkAccessManager, QString token)
{
    runHook(QStringLiteral("script"), from, to, isInitialUpload, networkAccessManager, token);
}

void ScriptedIntegration::extractPosData(QDateTime from, QDateTime to, bool isInitialUpload,
                                         QNetworkAccessManager *networkAccessManager, QString token)
{
    runHook(QStringLiteral("pos"), from, to, isInitialUpload, networkAccessManager, token);
}

} // namespace tvtest
