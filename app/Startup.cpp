#include "app/Startup.h"

#include "toolbox/AutoUpdating/AutoUpdater.h"
#include "toolbox/vpk/StartupUpdater.h"

#include <QTimer>

#include <chrono>

using namespace std::chrono_literals;

int startupUpdateFlags(bool minimized, bool update)
{
    using Flag = vpk::StartupUpdater::Flag;
    constexpr int silent = Flag::NoProgressDialog | Flag::NoPrompt | Flag::NoCheckErrorDialog
        | Flag::NoDownloadErrorDialog | Flag::NoApplyErrorDialog | Flag::SilentApply;
    if (minimized)
        return silent;
    if (update)
        return silent & ~Flag::NoProgressDialog;
    return Flag::NoPrompt;
}

QTimer *startAutoUpdateTimer(AutoUpdater *updater)
{
    auto *timer = new QTimer(updater);
    QObject::connect(timer, &QTimer::timeout, updater, [updater] {
        if (updater->procState() == AutoUpdater::Running)
            return;
        CheckOptions options;
        options.downloadIfFound = true;
        // Nothing waits for the look; the updater reports through its state.
        static_cast<void>(updater->checkUpdate(options));
    });
    timer->start(10min);
    return timer;
}
