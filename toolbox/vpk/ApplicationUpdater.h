#pragma once

#include "toolbox/AutoUpdating/ApplicationUpdater.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace vpk {

// The update backend over a release feed of the update client library. Each
// check or launch runs one CheckForUpdatesTask on a thread of its own; one
// operation at a time: a call made while one runs ends with it and does
// nothing of its own.
class ApplicationUpdater : public ::ApplicationUpdater
{
    Q_OBJECT
public:
    using RestartArguments = std::function<QStringList(const LaunchOptions &)>;

    ApplicationUpdater(const QString &feedLocation, RestartArguments restartArguments, QObject *parent = nullptr);
    ~ApplicationUpdater() override;

    QCoro::Task<void> check(bool downloadIfFound) override;
    QCoro::Task<void> launch(LaunchOptions options) override;

    QString feedLocation() const { return m_feedLocation; }
    // The program a launch starts; this program unless set.
    void setProgram(const QString &program) { m_program = program; }
    // What a launch lets go of, on this object's thread, right before it
    // starts the program again (the single-instance lock, which the new
    // process must find free), and takes back should the start fail.
    void setRestartHandover(std::function<void()> release, std::function<void()> reclaim)
    {
        m_release = std::move(release);
        m_reclaim = std::move(reclaim);
    }

private:
    enum class Mode { Check, Launch };
    QCoro::Task<void> runTask(Mode mode, bool downloadIfFound, LaunchOptions options);
    void onTaskFinished(const QString &error, const SoftwareUpdateDetail &updateDetail);

    QString m_feedLocation;
    RestartArguments m_restartArguments;
    bool m_hasUpdate = false;
    bool m_busy = false;
    QString m_program;
    std::function<void()> m_release;
    std::function<void()> m_reclaim;
};

// What a launch restarts the program with: its own arguments (without the
// program path), "--update" once, and "--minimized" once when the program
// is to start minimised, else none.
QStringList restartArguments(const LaunchOptions &options);
QStringList restartArguments(const LaunchOptions &options, QStringList arguments);

} // namespace vpk

// The backend the program updates itself with, over the feed of the setting
// "Velopack_TI_Source"; the caller owns it.
vpk::ApplicationUpdater *createApplicationUpdater();
