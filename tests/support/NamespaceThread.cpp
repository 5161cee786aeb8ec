#include "tests/support/NamespaceThread.h"

#include "tests/support/NetworkNamespace.h"

#include <QMetaObject>

namespace tvtest {

NamespaceThread::NamespaceThread(const NetworkNamespace &networkNamespace)
    : m_namespace(networkNamespace)
    , m_context(std::make_unique<QObject>())
{
    m_context->moveToThread(this);
}

NamespaceThread::~NamespaceThread()
{
    quit();
    wait();
}

bool NamespaceThread::begin()
{
    start();
    return m_entered.tryAcquire(1, 20000) && m_inside;
}

void NamespaceThread::run()
{
    m_inside = m_namespace.enterThisThread();
    m_entered.release();
    if (m_inside)
        exec();
}

bool NamespaceThread::call(std::function<void()> work, std::chrono::milliseconds timeout)
{
    auto done = std::make_shared<QSemaphore>();
    QMetaObject::invokeMethod(m_context.get(), [work = std::move(work), done] {
        work();
        done->release();
    });
    return done->tryAcquire(1, int(timeout.count()));
}

void NamespaceThread::post(std::function<void()> work)
{
    QMetaObject::invokeMethod(m_context.get(), std::move(work));
}

} // namespace tvtest
