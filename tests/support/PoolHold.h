#pragma once

#include <QSemaphore>

#include <memory>

class QThreadPool;

namespace tvtest {

// Takes every thread of a thread pool, cut down to `threads`, until the
// hold goes: whatever is queued on the pool meanwhile waits. The pool's
// size and threads are given back on the way out.
class PoolHold
{
public:
    // Returns once every thread is held, or after a minute without.
    PoolHold(QThreadPool *pool, int threads);
    ~PoolHold();
    PoolHold(const PoolHold &) = delete;
    PoolHold &operator=(const PoolHold &) = delete;

    bool held() const { return m_held; }

private:
    QThreadPool *m_pool;
    int m_threads;
    int m_wasMax;
    std::shared_ptr<QSemaphore> m_letGo = std::make_shared<QSemaphore>();
    bool m_held = false;
};

} // namespace tvtest
