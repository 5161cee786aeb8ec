/*
 * Runs each check or launch as a CheckForUpdatesTask on a thread of its own, so the calling thread
 * stays free. runTask sets the task up, starts the thread and suspends until it ends; meanwhile
 * the task's finished signal brings the result back to this object, where onTaskFinished reports
 * it. m_busy allows one run at a time. The rest builds the command line for a restart and creates
 * the updater from the stored settings.
 */
#include "toolbox/vpk/ApplicationUpdater.h"

#include "backend/settings/SettingsStore.h"
#include "toolbox/vpk/CheckForUpdatesTask.h"
#include "toolbox/vpk/StartupUpdater.h"

#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroThread>
#include <QThread>

using namespace Qt::StringLiterals;

namespace vpk {

ApplicationUpdater::ApplicationUpdater(const QString &feedLocation, RestartArguments restartArguments,
                                       QObject *parent)
    : ::ApplicationUpdater(parent)
    , m_feedLocation(feedLocation)
    , m_restartArguments(std::move(restartArguments))
{
    // The detail crosses from the worker thread in a queued signal, which copies its arguments by
    // meta-type.
    qRegisterMetaType<SoftwareUpdateDetail>("SoftwareUpdateDetail");
}

ApplicationUpdater::~ApplicationUpdater() = default;

QCoro::Task<void> ApplicationUpdater::check(bool downloadIfFound)
{
    co_await runTask(Mode::Check, downloadIfFound, {});
}

QCoro::Task<void> ApplicationUpdater::launch(LaunchOptions options)
{
    co_await runTask(Mode::Launch, false, options);
}

QCoro::Task<void> ApplicationUpdater::runTask(Mode mode, bool downloadIfFound, LaunchOptions options)
{
    // A call during a run starts no task of its own, whatever its mode; it waits for the next
    // busyChanged and returns.
    if (m_busy) {
        co_await qCoro(this, &ApplicationUpdater::busyChanged);
        co_return;
    }
    m_busy = true;
    Q_EMIT busyChanged(true);

    auto *thread = new QThread();
    // Built without a parent, as moveToThread refuses an object that has one. All options are set
    // before the thread starts, so they need no locking.
    auto *task = new CheckForUpdatesTask(m_feedLocation);
    task->setProgram(m_program);
    if (mode == Mode::Launch) {
        task->setOption(CheckForUpdatesTask::Download, options.downloadBeforeLaunch);
        task->setOption(CheckForUpdatesTask::Restart, true);
        // Worked out here, on the calling thread and for this launch's options, so the task
        // receives a finished list.
        task->setRestartArguments(m_restartArguments(options));
        task->setRestartHandover(this, m_handOver, m_started, m_reclaim);
    } else {
        task->setOption(CheckForUpdatesTask::Download, downloadIfFound);
    }
    task->moveToThread(thread);
    connect(thread, &QThread::started, task, &CheckForUpdatesTask::run);
    // With this object as context, the handler runs on this object's thread and not on the worker.
    // The task must therefore outlive the run.
    connect(task, &CheckForUpdatesTask::finished, this,
            [this, task](const QString &error, const SoftwareUpdateDetail &updateDetail) {
                // The task has ended its work: what it kept back is read once it said so.
                Q_EMIT noticeChanged(task->keptBack());
                onTaskFinished(error, updateDetail);
            });
    // Only raises a flag on the thread; the work ends early just where it looks at that flag.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, thread, &QThread::requestInterruption);
    // finished is emitted as run's last act, so the thread ends right after.
    connect(task, &CheckForUpdatesTask::finished, thread, &QThread::quit, Qt::DirectConnection);
    thread->start(QThread::InheritPriority);

    co_await qCoro(thread).waitForFinished();

    task->deleteLater();
    thread->deleteLater();
}

void ApplicationUpdater::onTaskFinished(const QString &error, const SoftwareUpdateDetail &updateDetail)
{
    // A run without an error but with an unnamed detail means that no update was found.
    const bool found = error.isEmpty() && !updateDetail.name.isEmpty();
    reportOperationEnd(found ? QList<SoftwareUpdateDetail>{updateDetail} : QList<SoftwareUpdateDetail>{}, found,
                       m_hasUpdate, m_busy);
}

// Adds flags only where they are missing, so they do not pile up over repeated restarts. With
// startMinimized false, "--minimized x" becomes "x --update"; with it true, an empty list becomes
// "--update --minimized".
QStringList restartArguments(const LaunchOptions &options, QStringList arguments)
{
    const QString update = u"--update"_s;
    const QString minimized = u"--minimized"_s;
    if (!arguments.contains(update))
        arguments.append(update);
    if (options.startMinimized) {
        if (!arguments.contains(minimized))
            arguments.append(minimized);
    } else {
        arguments.removeAll(minimized);
    }
    return arguments;
}

QStringList restartArguments(const LaunchOptions &options)
{
    // The program path is what gets started, not one of its arguments.
    return restartArguments(options, QCoreApplication::arguments().mid(1));
}

} // namespace vpk

// The result has no parent, so the caller must take ownership, as AutoUpdater's constructor does.
// The feed is read once, here; a later change of the setting does not reach this object.
vpk::ApplicationUpdater *createApplicationUpdater()
{
    const auto settings = tv::settings::open();
    const QString feed = settings->value(QLatin1StringView(vpk::feedLocationKey),
                                         QString::fromLatin1(vpk::defaultFeedLocation)).toString();
    return new vpk::ApplicationUpdater(feed, [](const LaunchOptions &options) { return vpk::restartArguments(options); });
}
