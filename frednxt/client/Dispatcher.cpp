/*
 * Runs jobs one after another through a deque and the _processing flag, both guarded by m_mutex.
 * _process takes the front job only while the flag is clear, and sets it; requestCompleted clears
 * it and has _process look again. Each job must therefore lead to requestCompleted before the next
 * can start.
 */
#include "frednxt/client/Dispatcher.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDeadlineTimer>
#include <QMetaObject>
#include <QThread>

namespace FredDispensePlus {

namespace {

QThread *dispatcherThread = nullptr;

// The thread ends with the application; a job still running gets a moment.
void stopDispatcherThread()
{
    if (!dispatcherThread)
        return;
    dispatcherThread->quit();
    dispatcherThread->wait(QDeadlineTimer(5000));
}

} // namespace

Dispatcher *Dispatcher::instance()
{
    static Dispatcher *const dispatcher = [] {
        auto *thread = new QThread;
        thread->setObjectName(QStringLiteral("FredDispensePlus::Dispatcher"));
        auto *created = new Dispatcher;
        // moveToThread needs an object without a parent, which is why none is given above.
        created->moveToThread(thread);
        dispatcherThread = thread;
        thread->start();
        // Runs when the QCoreApplication is destroyed; the wait there is bounded at 5000 ms.
        qAddPostRoutine(&stopDispatcherThread);
        return created;
    }();
    return dispatcher;
}

Dispatcher::Dispatcher(QObject *parent)
    : QObject(parent)
{
    connect(this, &Dispatcher::_requestCompleted, this, &Dispatcher::_process, Qt::QueuedConnection);
}

void Dispatcher::enqueue(const std::function<void()> &job)
{
    {
        const QMutexLocker lock(&m_mutex);
        m_queue.push_back(job);
    }
    // If a running job enqueues another, _process finds the flag set and returns, so the new job
    // just waits.
    if (QThread::currentThread() == thread())
        _process();
    else
        QMetaObject::invokeMethod(this, &Dispatcher::_process, Qt::QueuedConnection);
}

void Dispatcher::_process()
{
    std::function<void()> job;
    {
        const QMutexLocker lock(&m_mutex);
        qDebug().noquote().nospace() << "FredDispensePlus::Dispatcher::_process _processing = "
                                     << (_processing ? "true" : "false") << " size = " << m_queue.size();
        if (_processing || m_queue.empty())
            return;
        _processing = true;
        job = std::move(m_queue.front());
        m_queue.pop_front();
    }
    // Called with the mutex released, because the job may itself call enqueue or requestCompleted,
    // which lock the same non-recursive mutex.
    job();
}

void Dispatcher::requestCompleted()
{
    {
        const QMutexLocker lock(&m_mutex);
        qDebug().noquote().nospace() << "FredDispensePlus::Dispatcher::requestCompleted queue size = "
                                     << m_queue.size();
        _processing = false;
    }
    Q_EMIT _requestCompleted();
}

bool Dispatcher::isProcessing() const
{
    const QMutexLocker lock(&m_mutex);
    return _processing;
}

std::size_t Dispatcher::waitingJobs() const
{
    const QMutexLocker lock(&m_mutex);
    return m_queue.size();
}

} // namespace FredDispensePlus
