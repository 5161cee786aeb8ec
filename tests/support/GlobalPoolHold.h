#pragma once

#include <QSemaphore>

#include <memory>

namespace tvtest {

// Takes both threads of Qt's global pool, cut down to two as on a
// two-processor PC, as an analytics extraction and its compression take
// them, until the hold goes: whatever is queued on the pool meanwhile waits.
// The pool's size and threads are given back on the way out.
class GlobalPoolHold
{
public:
    // Returns once both threads are held, or after a minute without.
    GlobalPoolHold();
    ~GlobalPoolHold();
    GlobalPoolHold(const GlobalPoolHold &) = delete;
    GlobalPoolHold &operator=(const GlobalPoolHold &) = delete;

    bool held() const { return m_held; }

private:
    int m_threads;
    std::shared_ptr<QSemaphore> m_letGo = std::make_shared<QSemaphore>();
    bool m_held = false;
};

} // namespace tvtest
