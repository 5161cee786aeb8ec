#pragma once

#include <QObject>

#include <cstddef>
#include <deque>
#include <functional>

namespace restruntime {

// A queue of request jobs of one REST client, run strictly one at a time on
// the main thread. A job starts one request and returns at once; when that
// request has finished, whether it succeeded or not, its completion handler
// calls requestCompleted exactly once, and only then does the next job
// start - from the event loop, never inside the handler. A job that never
// reports stops its queue for good.
//
// Each client has its own dispatcher, a subclass that writes its own debug
// lines and decides whether front-queueing is offered.
class SerialDispatcher : public QObject
{
    Q_OBJECT
public:
    using Job = std::function<void()>;

    // Appends the job and runs the head job if none is in flight.
    void enqueue(Job job);
    // The request of the job in flight has finished.
    void requestCompleted();

    // No job in flight and none waiting.
    bool isIdle() const { return !_processing && _queue.empty(); }
    std::size_t queueSize() const { return _queue.size(); }

Q_SIGNALS:
    void _requestCompleted();

public Q_SLOTS:
    void _process();

protected:
    explicit SerialDispatcher(QObject *parent = nullptr);

    // Puts the job at the head of the queue (the newest front job runs first).
    void enqueueFront(Job job);

    // The queue length is the one before the head job is taken off.
    virtual void logProcess(bool processing, std::size_t size) const = 0;
    // The number of jobs still waiting.
    virtual void logRequestCompleted(std::size_t size) const = 0;

private:
    std::deque<Job> _queue;
    bool _processing = false;
};

} // namespace restruntime
