#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <csignal>
#include <memory>

namespace tvtest {

class HoldablePipe;
class ThreadHold;

// One run of the program as a process, its standard error collected as it
// comes; killed if a test leaves it running. Every wait is bounded.
class ProgramProcess
{
public:
    // Whether the test can hold the program's standard error (see
    // holdStandardError).
    enum class ErrorOutput { Collected, Holdable };
    // Whether it runs at once, or stands still right after the exec, before
    // its first instruction, until letGo(): its file is open and its command
    // line set, and the test may change the world around it (move its
    // folder aside, as an update helper does) before it goes on.
    enum class Launch { Running, StoppedAtExec };

    // A relative path names the program from the working folder (the
    // test's own unless given), as a command typed in a terminal does.
    ProgramProcess(const QString &path, const QProcessEnvironment &environment, const QStringList &arguments = {},
                   ErrorOutput errorOutput = ErrorOutput::Collected, Launch launch = Launch::Running,
                   const QString &workingFolder = {});
    ~ProgramProcess();

    ProgramProcess(const ProgramProcess &) = delete;
    ProgramProcess &operator=(const ProgramProcess &) = delete;

    bool started();
    // Started stopped at its exec: lets it run, once it stands there. False
    // when it does not (it was started running, or did not start). It stands
    // there whatever else the test runs meanwhile: it is held by a process
    // of its own (see ThreadHold).
    bool letGo();
    bool waitForError(const QByteArray &text);
    // True once it ended by itself (not by a crash) within a minute.
    bool waitForFinished();
    // Sends the signal, then waits as above.
    bool stop(int signal = SIGTERM);
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    qint64 processId() const { return m_process.processId(); }
    int exitCode() const { return m_process.exitCode(); }
    QByteArray standardError() const;
    QByteArray standardOutput() { return m_process.readAllStandardOutput(); }
    // With a holdable standard error only: the program's next line there
    // (every log line goes there) waits, and with it the thread that writes
    // it, until the test lets go. False when it cannot be held.
    bool holdStandardError();
    void releaseStandardError();

private:
    QProcess m_process;
    QByteArray m_standardError;
    std::unique_ptr<HoldablePipe> m_errorPipe;
    // The hold of a start that stands still at its exec, until it is let go.
    std::unique_ptr<ThreadHold> m_atExec;
};

} // namespace tvtest
