#include "tests/support/GlobalPoolHold.h"

#include <QThreadPool>

namespace tvtest {

namespace {
constexpr int heldThreads = 2;
}

GlobalPoolHold::GlobalPoolHold()
    : m_threads(QThreadPool::globalInstance()->maxThreadCount())
{
    QThreadPool *pool = QThreadPool::globalInstance();
    pool->setMaxThreadCount(heldThreads);
    auto holding = std::make_shared<QSemaphore>();
    for (int job = 0; job < heldThreads; ++job) {
        pool->start([holding, letGo = m_letGo] {
            holding->release();
            // Bounded, should a test end without its hold going.
            letGo->tryAcquire(1, 300000);
        });
    }
    // The pool's threads need nothing of this one to start.
    m_held = holding->tryAcquire(heldThreads, 60000);
}

GlobalPoolHold::~GlobalPoolHold()
{
    QThreadPool *pool = QThreadPool::globalInstance();
    m_letGo->release(heldThreads);
    pool->waitForDone();
    pool->setMaxThreadCount(m_threads);
}

} // namespace tvtest
