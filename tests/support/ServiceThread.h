#pragma once

#include <QMutex>
#include <QObject>
#include <QSemaphore>
#include <QThread>

#include <chrono>
#include <functional>
#include <memory>

namespace tvtest {

// A thread with an event loop for a fake service, so that the service
// answers while the code under test holds its own thread, as a server on
// another machine would, and what it costs is not counted against that
// code. Objects made on it (through call) live there; everything made on it
// must also be deleted on it, before the thread ends.
//
// freeze() stands the service still, as SIGSTOP stands a server process
// still: its sockets stay open and connections are still accepted by the
// system, but nothing is read or answered until thaw().
class ServiceThread : public QThread
{
    Q_OBJECT
public:
    ServiceThread();
    ~ServiceThread() override;

    // Starts the thread and waits until it runs its event loop.
    bool begin();

    // Runs `work` on the thread and waits for it, at most `timeout`; false
    // when it did not run in time. Work that may outlive the wait must hold
    // what it uses by value.
    bool call(std::function<void()> work, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Runs `work` on the thread without waiting.
    void post(std::function<void()> work);

    // Holds the thread's event loop until thaw() (or `limit` at most, so a
    // test that fails on the way cannot leave it held for good). Called from
    // another thread it returns at once, and the service stands still from
    // its next event on; called on the thread itself (by a handler in the
    // middle of a request) it holds right there.
    void freeze(std::chrono::milliseconds limit = std::chrono::seconds(120));
    void thaw();
    bool isFrozen() const;

    // An object that lives on the thread, for connections made from outside.
    QObject *context() const { return m_context.get(); }

protected:
    void run() override;
    // Runs first on the thread; false ends the thread before its event loop.
    virtual bool enter() { return true; }

private:
    std::unique_ptr<QObject> m_context;
    QSemaphore m_entered;
    bool m_running = false;
    mutable QMutex m_mutex;
    std::shared_ptr<QSemaphore> m_thaw; // while frozen
};

} // namespace tvtest
