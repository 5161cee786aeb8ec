#pragma once

#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <memory>

namespace odbc {

// How far one piece of database work on a worker thread has got, shared by
// that thread and the caller that waits for the work.
//
// The driver's statement time-out is not enough to end a wait: a driver
// may leave it to the server, and a server that has stopped answering
// (hung, or stopped with SIGSTOP) never acts on it. So the caller gives up
// on its own once the worker has sat in one driver call for too long. It
// may do so only while the worker is inside the driver (or has not started):
// there the worker touches nothing of the caller's, whose data are then
// free to go. Back from the driver, or taking the work up, the worker finds
// it abandoned and ends without reading anything of the caller's.
class DriverWatch
{
public:
    using Clock = std::chrono::steady_clock;

    // What the work sharing one worker thread has in common: how much of
    // it was given up inside the driver and still sits there. While some
    // does, the thread is held, and work queued behind it can be given up
    // at once instead of waiting.
    struct Held {
        std::atomic<int> count{0};
    };

    explicit DriverWatch(std::shared_ptr<Held> held = std::make_shared<Held>())
        : m_held(std::move(held))
    {
        m_since.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    }

    // On the worker thread. False once the caller has given up; the worker
    // then stops at once.
    bool begin() { return move(Step::Queued, Step::Working); }
    bool enterDriver()
    {
        m_since.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        return move(Step::Working, Step::InDriver);
    }
    bool leaveDriver()
    {
        if (move(Step::InDriver, Step::Working))
            return true;
        // Given up while inside the driver: the thread is free again.
        if (m_step.load() == Step::Abandoned && !m_released.exchange(true))
            --m_held->count;
        return false;
    }

    // On the caller's thread: gives up when the worker cannot be touching
    // the caller's data. False when the worker is working outside the
    // driver or has finished; the caller then waits on.
    bool abandon()
    {
        Step expected = Step::Queued;
        if (m_step.compare_exchange_strong(expected, Step::Abandoned))
            return true;
        expected = Step::InDriver;
        if (m_step.compare_exchange_strong(expected, Step::Abandoned)) {
            ++m_held->count;
            return true;
        }
        return false;
    }

    bool isAbandoned() const { return m_step.load() == Step::Abandoned; }
    bool isQueued() const { return m_step.load() == Step::Queued; }
    // Inside the driver for longer than `limit`, in one call.
    bool inDriverLongerThan(std::chrono::milliseconds limit) const
    {
        return m_step.load() == Step::InDriver && sinceStamp() > limit;
    }
    // Not taken up by a worker for longer than `limit` since it was made.
    bool queuedLongerThan(std::chrono::milliseconds limit) const
    {
        return m_step.load() == Step::Queued && sinceStamp() > limit;
    }
    bool workerHeld() const { return m_held->count.load() > 0; }

private:
    enum class Step { Queued, Working, InDriver, Abandoned };

    Clock::duration sinceStamp() const
    {
        return Clock::now() - Clock::time_point(Clock::duration(m_since.load(std::memory_order_relaxed)));
    }

    bool move(Step from, Step to)
    {
        Step expected = from;
        return m_step.compare_exchange_strong(expected, to);
    }

    std::atomic<Step> m_step{Step::Queued};
    std::atomic<Clock::rep> m_since{0};
    std::atomic<bool> m_released{false};
    std::shared_ptr<Held> m_held;
};

} // namespace odbc
