/*
 * Measures how long the main thread is kept from its event loop, in two ways that run side by
 * side. Heartbeat sums the lateness of a repeating timer, while TimedApplication times event
 * deliveries by wall clock and by CPU. start() clears both, and stop() copies the application's
 * figures into the heartbeat.
 */
#include "bench/Heartbeat.h"

#include <QThread>

#include <algorithm>

#include <time.h>

namespace tvbench {

namespace {

constexpr qint64 intervalMs = 10;

double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

TimedApplication *timedApplication()
{
    return dynamic_cast<TimedApplication *>(QCoreApplication::instance());
}

} // namespace

bool TimedApplication::notify(QObject *receiver, QEvent *event)
{
    // Only the main thread's outermost deliveries: an event handled inside
    // another one's handling is part of it.
    if (m_depth > 0 || QThread::currentThread() != thread()) {
        ++m_depth;
        const bool handled = QCoreApplication::notify(receiver, event);
        --m_depth;
        return handled;
    }
    QElapsedTimer clock;
    clock.start();
    const double cpuAtStart = threadCpuMs();
    ++m_depth;
    const bool handled = QCoreApplication::notify(receiver, event);
    --m_depth;
    // The two maxima are kept independently and may stem from different events.
    m_longestMs = std::max(m_longestMs, double(clock.nsecsElapsed()) / 1e6);
    m_longestCpuMs = std::max(m_longestCpuMs, threadCpuMs() - cpuAtStart);
    return handled;
}

void TimedApplication::resetLongest()
{
    m_longestMs = 0;
    m_longestCpuMs = 0;
}

Heartbeat::Heartbeat()
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(intervalMs);
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
        beat();
        ++m_beats;
    });
}

void Heartbeat::start()
{
    m_worst = 0;
    m_total = 0;
    m_beats = 0;
    m_last = 0;
    // When start() is called from an event handler, that event still counts in full, as its time
    // is noted once it returns.
    if (TimedApplication *app = timedApplication())
        app->resetLongest();
    m_clock.start();
    m_timer.start();
}

void Heartbeat::stop()
{
    m_timer.stop();
    beat();
    if (const TimedApplication *app = timedApplication()) {
        m_longestEvent = app->longestMs();
        m_longestEventCpu = app->longestCpuMs();
    }
}

void Heartbeat::beat()
{
    const qint64 now = m_clock.elapsed();
    // Measured from the previous tick, so one delay is not counted again: ticks at 10, 34 and 41
    // ms are 0, 14 and 0 late.
    const qint64 late = std::max<qint64>(0, now - m_last - intervalMs);
    m_worst = std::max(m_worst, late);
    m_total += late;
    m_last = now;
}

} // namespace tvbench
