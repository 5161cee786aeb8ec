#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <future>
#include <thread>

namespace tvtest {

// Stops one thread of another process where it is, from outside its event
// loop, as a debugger's stop or a long system call would: with ptrace, so
// that only that thread stands still and the process's other threads (the
// one that answers later starts, the X connection's reader, a signal's
// handler) run on. The thread goes on once the hold is let go, or goes.
//
// Whatever comes for the held thread meanwhile waits: input the X server
// hands over is read and queued by the other threads, and a signal sent to
// that thread alone is handled once it runs again.
class ThreadHold
{
public:
    // Holds the thread `threadId` of the process (its main thread when 0,
    // whose id is the process's); returns once it stands still, or failed.
    explicit ThreadHold(qint64 processId, qint64 threadId = 0);
    // Holds the thread once it comes to write `text` (in one write, to any
    // file), just before that write; until then it runs on, stopped for a
    // moment at each system call it makes. Returns once it is watched, or
    // failed; see waitUntilHeld.
    ThreadHold(qint64 processId, qint64 threadId, const QByteArray &atWriteOf);
    ~ThreadHold();
    ThreadHold(const ThreadHold &) = delete;
    ThreadHold &operator=(const ThreadHold &) = delete;

    // Empty while the thread is held (or watched for its write); else why
    // it is not.
    QString error() const { return m_error; }
    // Waits at most `timeout` for a thread watched for its write to be held;
    // false when it was not, or went first.
    bool waitUntilHeld(std::chrono::milliseconds timeout);
    // Lets the thread go on; false when it was not held, or could not be
    // let go.
    bool letGo();

private:
    // ptrace takes requests for a thread only from the thread that holds it.
    void hold(qint64 threadId, std::promise<QString> held, std::future<void> release,
              std::promise<bool> released);
    void start(qint64 threadId);
    // The held thread runs from system call to system call until it comes
    // to the write, is let go or goes; whether it came to it.
    bool runToWrite(qint64 threadId, const std::future<void> &release);

    const QByteArray m_atWriteOf;
    std::promise<QString> m_atWrite;
    std::future<QString> m_cameToWrite;
    QString m_error;
    std::promise<void> m_release;
    std::future<bool> m_released;
    std::thread m_holder;
    bool m_letGo = false;
};

} // namespace tvtest
