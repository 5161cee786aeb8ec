#include "tests/support/PoolHold.h"

#include <QThreadPool>

namespace tvtest {

PoolHold::PoolHold(QThreadPool *pool, int threads)
    : m_pool(pool)
    , m_threads(threads)
    , m_wasMax(pool->maxThreadCount())
{
    m_pool->setMaxThreadCount(m_threads);
    auto holding = std::make_shared<QSemaphore>();
    for (int job = 0; job < m_threads; ++job) {
        m_pool->start([holding, letGo = m_letGo] {
            holding->release();
            // Bounded, should a test end without its hold going.
            letGo->tryAcquire(1, 300000);
        });
    }
    // The pool's threads need nothing of this one to start.
    m_held = holding->tryAcquire(m_threads, 60000);
}

PoolHold::~PoolHold()
{
    m_letGo->release(m_threads);
    m_pool->waitForDone();
    m_pool->setMaxThreadCount(m_wasMax);
}

} // namespace tvtest
