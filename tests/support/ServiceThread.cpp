/*
 * Runs a fake service's work on a thread of its own by invoking functions on a context object that
 * lives there. The subclass's enter() comes first on the thread and decides whether the event loop
 * starts. Freezing parks that loop on a semaphore, which thawing releases.
 */
#include "tests/support/ServiceThread.h"

#include <QMetaObject>

namespace tvtest {

ServiceThread::ServiceThread()
    : m_context(std::make_unique<QObject>())
{
    // The QThread object itself belongs to the thread that created it, so work is aimed at this
    // object instead.
    m_context->moveToThread(this);
}

ServiceThread::~ServiceThread()
{
    // Thawed first, as a held loop could not act on quit() and wait() would last until the freeze
    // limit.
    thaw();
    quit();
    wait();
}

bool ServiceThread::begin()
{
    start();
    // m_running is written before the permit is released, so it is settled when read here.
    return m_entered.tryAcquire(1, 20000) && m_running;
}

void ServiceThread::run()
{
    m_running = enter();
    m_entered.release();
    if (m_running)
        exec();
}

bool ServiceThread::call(std::function<void()> work, std::chrono::milliseconds timeout)
{
    // Shared with the lambda, so work that finishes after the timeout still has a semaphore to
    // release.
    auto done = std::make_shared<QSemaphore>();
    QMetaObject::invokeMethod(m_context.get(), [work = std::move(work), done] {
        work();
        done->release();
    });
    return done->tryAcquire(1, int(timeout.count()));
}

void ServiceThread::post(std::function<void()> work)
{
    QMetaObject::invokeMethod(m_context.get(), std::move(work));
}

void ServiceThread::freeze(std::chrono::milliseconds limit)
{
    std::shared_ptr<QSemaphore> gate;
    {
        const QMutexLocker lock(&m_mutex);
        if (m_thaw)
            return;
        // Each freeze gets a fresh gate, so a permit left over from an earlier one cannot end it
        // early.
        m_thaw = gate = std::make_shared<QSemaphore>();
    }
    const auto hold = [gate, limit] { gate->tryAcquire(1, int(limit.count())); };
    if (QThread::currentThread() == this)
        hold();
    else
        post(hold);
}

void ServiceThread::thaw()
{
    const QMutexLocker lock(&m_mutex);
    if (m_thaw)
        m_thaw->release();
    m_thaw.reset();
}

bool ServiceThread::isFrozen() const
{
    const QMutexLocker lock(&m_mutex);
    return bool(m_thaw);
}

} // namespace tvtest
