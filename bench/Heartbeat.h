#pragma once

#include <QElapsedTimer>
#include <QTimer>

namespace tvbench {

// A 10 ms timer on the main thread that notes how late each tick came: what
// the agent's own work on that thread would make a user wait.
class Heartbeat
{
public:
    Heartbeat();
    void start();
    // The stretch after the last tick counts as well.
    void stop();
    // Milliseconds: the latest tick, and all lateness summed.
    qint64 worst() const { return m_worst; }
    qint64 total() const { return m_total; }
    int beats() const { return m_beats; }

private:
    void beat();

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_worst = 0;
    qint64 m_total = 0;
    int m_beats = 0;
};

} // namespace tvbench
