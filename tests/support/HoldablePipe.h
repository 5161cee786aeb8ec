#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

class QSocketNotifier;

namespace tvtest {

// A pipe that another process writes to and the test reads as it comes (in
// its event loop). The test can let it fill: the writer's next write then
// waits, and the thread that writes stands still where it is, while the
// writer's other threads run on, until the test lets go. The test fills it
// through a writing end of its own, with NUL bytes that it reads away again
// and that no text written there holds.
class HoldablePipe
{
public:
    HoldablePipe();
    ~HoldablePipe();
    HoldablePipe(const HoldablePipe &) = delete;
    HoldablePipe &operator=(const HoldablePipe &) = delete;

    // Empty when the pipe was made; else why not.
    QString error() const { return m_error; }
    // The end a child process writes to. It closes on exec: the child gets
    // a copy of it (as its standard error, say) made after the fork.
    int writingEnd() const { return m_writer; }

    // What was written so far, in order.
    QByteArray written();
    // Reads what is there, then fills the pipe; false when it cannot.
    bool hold();
    // Reads the filling away, and from then on what comes, as before.
    void release();

private:
    void read();

    QString m_error;
    int m_reader = -1;
    int m_writer = -1;
    // The test's own writing end, for the filling.
    int m_filler = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QByteArray m_written;
};

} // namespace tvtest
