#include "app/Startup.h"

#include "app/SingleInstance.h"
#include "toolbox/AutoUpdating/AutoUpdater.h"
#include "toolbox/vpk/StartupUpdater.h"

#include <QCoreApplication>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <memory>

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

std::optional<int> runStartupUpdate(vpk::StartupUpdater &updater, SingleInstance &instance)
{
    // The updated program starts as this one did; later starts bring its
    // window forward themselves.
    updater.setRestartArguments(QCoreApplication::arguments());
    if (!updater.checkAndUpdate())
        return std::nullopt;
    const int code = QCoreApplication::exec();
    if (code == 0) {
        // The helper runs, and waits for this start to end: from now on
        // later starts, also the ones that waited meanwhile, wait for the
        // updated program for as long as the helper lives, and bring its
        // window forward once it runs. Not before: until the helper runs,
        // the update may still fail.
        instance.handOver();
        instance.helperStarted(updater.helperProcessId());
    } else if (updater.unreportedFailure().isEmpty()) {
        // A box told the user why the update failed, and ends the start as
        // they chose (Cancel, or the OK to an update that could not be
        // handed over); later starts that waited meanwhile end with it
        // rather than start the same again.
        instance.declineWaitingStarts();
    }
    return code;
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

namespace {

// Loader.Ready in QML.
constexpr int loaderReady = 1;

struct PageWatch {
    std::function<void()> work;
    // Set on the thread that renders, read there and on the main thread.
    std::atomic_bool armed = false;
    bool done = false;
    QMetaObject::Connection sync;
    QMetaObject::Connection swap;
    QMetaObject::Connection hidden;
    QMetaObject::Connection quitting;
};

// Main thread only.
void runOnce(const std::shared_ptr<PageWatch> &watch)
{
    if (watch->done)
        return;
    watch->done = true;
    QObject::disconnect(watch->sync);
    QObject::disconnect(watch->swap);
    QObject::disconnect(watch->hidden);
    QObject::disconnect(watch->quitting);
    std::function<void()> work = std::move(watch->work);
    work();
}

} // namespace

void afterPageShown(QQmlApplicationEngine *engine, std::function<void()> work)
{
    auto watch = std::make_shared<PageWatch>();
    watch->work = std::move(work);
    QCoreApplication *app = QCoreApplication::instance();
    const auto now = [watch] { runOnce(watch); };

    QQuickWindow *window = nullptr;
    for (QObject *root : engine->rootObjects()) {
        if ((window = qobject_cast<QQuickWindow *>(root)))
            break;
    }
    // Without a window the program is ending (main treats it as fatal).
    if (!window)
        return;
    // Nor does the work start once the program is on its way out.
    watch->quitting = QObject::connect(app, &QCoreApplication::aboutToQuit, app, [watch] {
        watch->done = true;
        QObject::disconnect(watch->sync);
        QObject::disconnect(watch->swap);
        QObject::disconnect(watch->hidden);
    });
    QObject *page = window->findChild<QObject *>(QStringLiteral("pageLoader"));
    if (!page || !window->isVisible()) {
        QTimer::singleShot(0, app, now);
        return;
    }
    // The frame synchronised with a ready page is the next one swapped; both
    // signals come from the thread that renders while the main thread waits
    // for the synchronisation, so the page's status can be read there.
    watch->sync = QObject::connect(
        window, &QQuickWindow::beforeSynchronizing, window,
        [watch, page = QPointer<QObject>(page)] {
            watch->armed = page && page->property("status").toInt() == loaderReady;
        },
        Qt::DirectConnection);
    watch->swap = QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [watch, app, now] {
            if (watch->armed.exchange(false))
                QMetaObject::invokeMethod(app, now, Qt::QueuedConnection);
        },
        Qt::DirectConnection);
    watch->hidden = QObject::connect(window, &QWindow::visibleChanged, app, [now](bool visible) {
        if (!visible)
            now();
    });
    QTimer::singleShot(10s, app, now);
}
