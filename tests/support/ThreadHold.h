#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <sys/types.h>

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
//
// The thread is traced by a process of its own (tv_threadholder), not by
// the test's: every wait of a tracer's process is told of its tracee's
// stops, and the test's waits for its child processes (QProcess's, at every
// child that ends) would take a child's stop for its end and the report of
// it from the hold. The test may run any other program meanwhile.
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
    // Holds the thread once it comes to rename a path that holds `pathWith`
    // (moved, or exchanged with another; the path it is renamed from), just
    // before that call. As for a write; see waitUntilHeld.
    enum AtRenameOf { atRenameOf };
    ThreadHold(qint64 processId, qint64 threadId, AtRenameOf, const QByteArray &pathWith);
    // Holds a process that is yet to make its exec once it has made it,
    // before its first instruction (see ProgramProcess). Returns once it is
    // watched, or failed; see waitUntilHeld.
    enum AtItsExec { atItsExec };
    ThreadHold(qint64 processId, AtItsExec);
    ~ThreadHold();
    ThreadHold(const ThreadHold &) = delete;
    ThreadHold &operator=(const ThreadHold &) = delete;

    // Empty while the thread is held (or watched); else why it is not.
    QString error() const { return m_error; }
    // Waits at most `timeout` for a thread watched for its write or its exec
    // to be held; false when it was not, or went first.
    bool waitUntilHeld(std::chrono::milliseconds timeout);
    // Lets the thread go on; false when it was not held, or could not be
    // let go.
    bool letGo();
    // Lets the held thread go on to its next rename of a path that holds
    // `pathWith`, to be held there, with no moment untraced between: what
    // the test does at the one hold has come before the thread goes on to
    // the next. False when it was not held; see waitUntilHeld.
    bool goOnToRenameOf(const QByteArray &pathWith);

private:
    // Starts the holder; returns once it says `first` (or fails).
    void start(qint64 threadId, const QByteArray &mode, const QByteArray &first);
    // The holder's next line within `timeout`; empty when none came.
    QByteArray nextLine(std::chrono::milliseconds timeout);

    QString m_error;
    pid_t m_holder = -1;
    int m_toHolder = -1;
    int m_fromHolder = -1;
    QByteArray m_said;
    bool m_held = false;
    bool m_letGo = false;
};

} // namespace tvtest
