/*
 * Checks for updates by running an external maintenance tool and judging what it prints. Both
 * check and launch go through locateAndRun, which finds the tool and then either starts it
 * detached or runs it in m_process. For a check, the process signals drive the rest: started
 * raises busy, while finished or an error reports the end through the base class.
 */
#include "toolbox/ifw/IfwApplicationUpdater.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

using namespace Qt::StringLiterals;

namespace {

Q_LOGGING_CATEGORY(lcAutoUpdater, "tv.autoupdater")

// In the order they are looked for.
constexpr QLatin1StringView toolFileNames[] = {"updater.exe"_L1, "Tolvane Updater.exe"_L1};
constexpr auto checkArgument = "--checkupdates"_L1;
constexpr auto launchArgument = "--updater"_L1;

} // namespace

IfwApplicationUpdater::IfwApplicationUpdater(QObject *parent)
    : ApplicationUpdater(parent)
{
    connect(&m_process, &QProcess::started, this, &IfwApplicationUpdater::processStarted);
    connect(&m_process, &QProcess::finished, this, &IfwApplicationUpdater::processFinished);
    // A tool that cannot be started emits no finished signal, so this is the only word of that
    // failure.
    connect(&m_process, &QProcess::errorOccurred, this, &IfwApplicationUpdater::processError);
}

IfwApplicationUpdater::~IfwApplicationUpdater()
{
    if (m_process.state() != QProcess::NotRunning) {
        // Killing the tool makes it report; an updater on its way out
        // reports nothing.
        m_process.disconnect(this);
        m_process.close();
    }
}

QCoro::Task<void> IfwApplicationUpdater::check(bool)
{
    // Only starts the process. The task is complete on return, and the result follows through the
    // signals.
    locateAndRun(Mode::Check);
    co_return;
}

QCoro::Task<void> IfwApplicationUpdater::launch(LaunchOptions)
{
    locateAndRun(Mode::Launch);
    co_return;
}

void IfwApplicationUpdater::locateAndRun(Mode mode)
{
    // The search begins at the working directory, not at the executable's own folder, so changing
    // the working directory changes which tool is found.
    QDir folder = QDir::current();
    if (!folder.cdUp()) {
        qCWarning(lcAutoUpdater) << "Cannot find maintenance tool, application is in root directory";
        return;
    }
    QString tool;
    for (const QLatin1StringView name : toolFileNames) {
        // The first name that exists wins; the absolute path keeps the start independent of later
        // directory changes.
        if (const QFileInfo candidate(folder.filePath(name)); candidate.exists()) {
            tool = candidate.absoluteFilePath();
            break;
        }
    }
    if (tool.isEmpty()) {
        qCWarning(lcAutoUpdater) << "Cannot find maintenance tool, no executable found in parent directory";
        return;
    }
    qCInfo(lcAutoUpdater) << "Using maintenance tool path:" << tool;

    if (mode == Mode::Launch) {
        // The tool takes over from here; whether it started is its business.
        QProcess::startDetached(tool, {launchArgument});
        return;
    }
    // Guards checks only. A launch has returned above and may go ahead while a check runs.
    if (m_process.state() != QProcess::NotRunning) {
        qCWarning(lcAutoUpdater) << "Failed to check for updates as maintenance tool is currently running";
        return;
    }
    m_process.start(tool, {checkArgument}, QIODevice::ReadWrite);
}

void IfwApplicationUpdater::processStarted()
{
    // Busy rises here and not in check, so a tool that never starts never shows as busy.
    if (!m_busy) {
        m_busy = true;
        Q_EMIT busyChanged(true);
    }
    qCInfo(lcAutoUpdater) << "Maintenance tool process started";
}

void IfwApplicationUpdater::processFinished(int, QProcess::ExitStatus exitStatus)
{
    qCInfo(lcAutoUpdater) << "Maintenance tool process finished";
    // The tool's exit code says nothing reliable; what it printed does.
    const QString output = QString::fromLocal8Bit(m_process.readAllStandardOutput());
    // Silence means no update. For example, "Error: no network" after a normal exit counts as not
    // found, and so does any output of a crashed tool. The words are matched with their case.
    const bool found = exitStatus == QProcess::NormalExit && !output.isEmpty() && !output.contains("Warning"_L1)
                       && !output.contains("Error"_L1);
    if (found)
        qCInfo(lcAutoUpdater) << "Update found" << output;

    // The list of details stays empty even when an update is found, since the output is not parsed
    // into names or versions.
    reportOperationEnd({}, found, m_hasUpdate, m_busy);
}

void IfwApplicationUpdater::processError(QProcess::ProcessError error)
{
    reportOperationEnd({}, false, m_hasUpdate, m_busy);
    qCWarning(lcAutoUpdater) << "Error occurred for maintenance tool process" << error;
}
