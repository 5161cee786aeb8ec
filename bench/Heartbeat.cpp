#include "bench/Heartbeat.h"

#include <algorithm>

namespace tvbench {

namespace {
constexpr qint64 intervalMs = 10;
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
    m_clock.start();
    m_timer.start();
}

void Heartbeat::stop()
{
    m_timer.stop();
    beat();
}

void Heartbeat::beat()
{
    const qint64 now = m_clock.elapsed();
    const qint64 late = std::max<qint64>(0, now - m_last - intervalMs);
    m_worst = std::max(m_worst, late);
    m_total += late;
    m_last = now;
}

} // namespace tvbench
