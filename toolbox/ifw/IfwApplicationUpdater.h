#pragma once

#include "toolbox/AutoUpdating/ApplicationUpdater.h"

#include <QProcess>

// The update backend over an installer's maintenance tool, "updater.exe" or
// "Tolvane Updater.exe" in the folder above the working directory. A check
// runs the tool with "--checkupdates" and finds an update when it ends
// normally having printed something without "Warning" or "Error"; its task
// completes once the tool has started (or was not found), the result comes
// through the signals when the tool ends. A launch starts the tool detached
// with "--updater" and leaves busy alone. One check at a time: another one
// while the tool runs is refused. Everything runs on the main thread; the
// program itself updates through the Velopack backend and never builds
// this one.
class IfwApplicationUpdater : public ApplicationUpdater
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit IfwApplicationUpdater(QObject *parent = nullptr);
    // A check still running ends with its tool killed and reports nothing.
    ~IfwApplicationUpdater() override;

    QCoro::Task<void> check(bool downloadIfFound) override;
    QCoro::Task<void> launch(LaunchOptions options) override;

private Q_SLOTS:
    void processStarted();
    void processFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void processError(QProcess::ProcessError error);

private:
    enum class Mode { Check, Launch };
    void locateAndRun(Mode mode);

    bool m_hasUpdate = false;
    QProcess m_process;
    bool m_busy = false;
};
