#pragma once

#include <QDateTime>
#include <QMutex>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <thread>

namespace tvtest {

// Where the main thread was while it kept its heartbeat waiting. A thread
// of its own watches the beats; while one is overdue by more than the
// threshold, it has the main thread note its own stack (a signal whose
// handler runs on that thread) every few milliseconds. Of the longest stall
// that counted (the harness's own pauses do not) it keeps when it began, how
// long it was and the stacks noted, which `longest()` names by function (of
// the program's own code, as far as the program exports its symbols): a
// figure for the longest stall then says what held the thread, not only how
// long.
//
// One at a time in a process: the signal's handler writes to one place.
class StallWatch
{
public:
    struct Stall {
        QDateTime began;
        std::chrono::milliseconds length{0};
        int samples = 0;
        // The innermost frame of the program's own code in each stack noted,
        // by how many stacks it was the innermost of ("12 × function"), then
        // the whole stack noted in the middle of the stall, innermost first.
        QStringList where;
    };

    explicit StallWatch(std::chrono::milliseconds threshold = std::chrono::milliseconds(30));
    ~StallWatch();
    StallWatch(const StallWatch &) = delete;
    StallWatch &operator=(const StallWatch &) = delete;

    // From the main thread, which it watches from then on.
    void start();
    void stop();
    // The main thread was free; `counted`: the wait before this beat was the
    // agent's, not the harness's.
    void beat(bool counted);
    // The longest stall that counted, its frames named.
    Stall longest() const;

private:
    struct Sampled {
        qint64 beganMs = 0; // since the epoch
        qint64 lengthMs = 0;
        QList<QList<quintptr>> stacks;
    };

    void watch();
    QList<quintptr> sample();

    const qint64 m_thresholdNs;
    std::thread m_thread;
    std::atomic_bool m_running{false};
    // The last beat, in steady nanoseconds, and whether the wait before it
    // counted; written together under the lock.
    mutable QMutex m_lock;
    qint64 m_lastBeatNs = 0;
    qint64 m_lastBeatWallMs = 0;
    bool m_lastCounted = true;
    Sampled m_longest;
    unsigned long m_mainThread = 0;
};

} // namespace tvtest
