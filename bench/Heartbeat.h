#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

namespace tvbench {

// The application object of a benchmark that wants to know how long the main
// thread's longest event took to handle, from the moment it is delivered to
// the moment its handlers return (blocking calls and the handling of events
// they deliver included), and how much CPU the thread used for it.
class TimedApplication : public QCoreApplication
{
public:
    using QCoreApplication::QCoreApplication;

    bool notify(QObject *receiver, QEvent *event) override;
    void resetLongest();
    double longestMs() const { return m_longestMs; }
    double longestCpuMs() const { return m_longestCpuMs; }

private:
    int m_depth = 0;
    double m_longestMs = 0;
    double m_longestCpuMs = 0;
};

// A 10 ms timer on the main thread that notes how late each tick came: what
// the agent's own work on that thread would make a user wait. On a busy
// machine the lateness also holds the time the thread, its work done, waited
// for a processor; the longest event the thread handled meanwhile (with a
// TimedApplication) tells the two apart.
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
    // Milliseconds: the main thread's longest event while the heartbeat ran,
    // and the CPU time it took; -1 without a TimedApplication.
    double longestEvent() const { return m_longestEvent; }
    double longestEventCpu() const { return m_longestEventCpu; }

private:
    void beat();

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_worst = 0;
    qint64 m_total = 0;
    int m_beats = 0;
    double m_longestEvent = -1;
    double m_longestEventCpu = -1;
};

} // namespace tvbench
