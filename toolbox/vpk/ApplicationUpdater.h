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
    // What a launch hands over to the program it starts, on this object's
    // thread and waited for: right before it starts it (the single instance,
    // which that program takes once this one has ended), with its process
    // once it runs, and what takes the hand-over back should the start fail.
    void setRestartHandover(std::function<void()> handOver, std::function<void(qint64)> started,
                            std::function<void()> reclaim)
    {
        m_handOver = std::move(handOver);
        m_started = std::move(started);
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
    std::function<void()> m_handOver;
    std::function<void(qint64)> m_started;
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
