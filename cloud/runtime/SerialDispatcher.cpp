/*
 * Runs queued jobs one after another. Enqueuing tries to start the head job at once, while
 * requestCompleted clears the in-flight flag and emits a signal that brings _process back through
 * the event loop.
 */
#include "cloud/runtime/SerialDispatcher.h"

namespace restruntime {

SerialDispatcher::SerialDispatcher(QObject *parent)
    : QObject(parent)
{
    // Queued: the next job starts after the completion handler has returned.
    connect(this, &SerialDispatcher::_requestCompleted, this, &SerialDispatcher::_process, Qt::QueuedConnection);
}

void SerialDispatcher::enqueue(Job job)
{
    _queue.push_back(std::move(job));
    _process();
}

void SerialDispatcher::enqueueFront(Job job)
{
    _queue.push_front(std::move(job));
    _process();
}

void SerialDispatcher::_process()
{
    logProcess(_processing, _queue.size());
    if (_processing || _queue.empty())
        return;
    // The flag is set and the job taken off before it runs, so a job that enqueues another only
    // lengthens the queue.
    _processing = true;
    Job job = std::move(_queue.front());
    _queue.pop_front();
    job();
}

void SerialDispatcher::requestCompleted()
{
    logRequestCompleted(_queue.size());
    _processing = false;
    Q_EMIT _requestCompleted();
}

} // namespace restruntime
