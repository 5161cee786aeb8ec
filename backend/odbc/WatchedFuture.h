#pragma once

#include "backend/odbc/DriverWatch.h"

#include <QFuture>
#include <QFutureWatcher>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>

namespace odbc {

// Why a caller stopped waiting for database work; None when it finished.
enum class GaveUp {
    None,
    NoAnswer,   // one driver call took longer than the limit
    WorkerHeld, // queued behind work given up inside the driver
    NotStarted, // queued for longer than the limit
    Cancelled,  // the caller's own wish
};

// Awaits the future of database work on a worker thread: suspends until the
// work has finished and resumes from the caller's event loop, also when the
// work is already done (the worker may post values to the caller's thread
// before it finishes, and resuming only through the event queue lets them
// land before the caller goes on).
//
// Meanwhile it looks at the work's DriverWatch every tick and gives up when
// one driver call has taken longer than `limit`, when the work is still
// queued behind work given up that way, when it has not been taken up
// within `queuedLimit` (zero: however long), or when `cancelled` says so
// (asked on the caller's thread). Giving up happens only where the watch
// lets it, so the worker never touches the caller's data afterwards.
// co_await gives the reason; the future is then no longer watched.
template<typename T>
struct WatchedFuture {
    QFuture<T> future;
    std::shared_ptr<DriverWatch> watch;
    std::chrono::milliseconds limit;
    std::chrono::milliseconds queuedLimit{0};
    std::function<bool()> cancelled{};
    std::unique_ptr<QFutureWatcher<T>> watcher{};
    std::unique_ptr<QTimer> ticker{};
    GaveUp gaveUp = GaveUp::None;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        watcher = std::make_unique<QFutureWatcher<T>>();
        ticker = std::make_unique<QTimer>();
        QObject::connect(watcher.get(), &QFutureWatcherBase::finished, watcher.get(), [this, handle] {
            ticker->stop();
            handle.resume();
        });
        QObject::connect(ticker.get(), &QTimer::timeout, ticker.get(), [this, handle] {
            const GaveUp reason = reasonToGiveUp();
            if (reason == GaveUp::None || !watch->abandon())
                return;
            gaveUp = reason;
            ticker->stop();
            watcher->disconnect();
            handle.resume(); // last: the caller may end this awaiter
        });
        // Often enough to end within a tenth of the limit past it.
        ticker->start(std::clamp(limit / 10, std::chrono::milliseconds(20), std::chrono::milliseconds(1000)));
        watcher->setFuture(future);
    }
    // The watcher may still be emitting when the caller resumes; let the
    // event loop delete it.
    GaveUp await_resume()
    {
        watcher.release()->deleteLater();
        ticker.release()->deleteLater();
        return gaveUp;
    }

    GaveUp reasonToGiveUp() const
    {
        if (cancelled && cancelled())
            return GaveUp::Cancelled;
        if (watch->inDriverLongerThan(limit))
            return GaveUp::NoAnswer;
        if (watch->isQueued() && watch->workerHeld())
            return GaveUp::WorkerHeld;
        if (queuedLimit.count() > 0 && watch->queuedLongerThan(queuedLimit))
            return GaveUp::NotStarted;
        return GaveUp::None;
    }
};

// How long a caller lets one driver call run before it gives up: the
// statement time-out, which the driver should keep itself, and as long again
// as a grace, at most five seconds.
inline std::chrono::milliseconds callerLimit(std::chrono::seconds queryTimeout)
{
    return queryTimeout + std::min<std::chrono::milliseconds>(queryTimeout, std::chrono::seconds(5));
}

} // namespace odbc
