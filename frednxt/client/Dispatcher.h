#pragma once

#include <QMutex>
#include <QObject>

#include <deque>
#include <functional>

namespace FredDispensePlus {

// The Fred NXT client's queue: runs one job at a time, in the order the jobs
// were enqueued. A job sends one request and returns; it calls
// requestCompleted once that request has been answered, has failed or has
// timed out, and only then does the next job start.
//
// Every job runs in the Dispatcher's own thread. The process-wide instance
// has a thread of its own that always runs an event loop, so a job that has
// to wait is always started, and the objects a job creates always get their
// events, whichever thread enqueued the job and whether or not that thread
// still runs a loop. enqueue and requestCompleted may be called from any
// thread; a job enqueued from the Dispatcher's own thread while it is idle
// starts before enqueue returns, one enqueued from another thread on the
// Dispatcher thread's next turn. A waiting job always starts on a later turn
// of that thread's event loop, never inside requestCompleted.
class Dispatcher : public QObject
{
    Q_OBJECT
public:
    // The process-wide queue, made on first use with its own thread.
    static Dispatcher *instance();

    // A queue whose jobs run in the thread that makes it.
    explicit Dispatcher(QObject *parent = nullptr);

    void enqueue(const std::function<void()> &job);
    void requestCompleted();

    bool isProcessing() const;
    std::size_t waitingJobs() const;

Q_SIGNALS:
    void _requestCompleted();

private Q_SLOTS:
    void _process();

private:
    mutable QMutex m_mutex;
    std::deque<std::function<void()>> m_queue;
    bool _processing = false;
};

} // namespace FredDispensePlus
