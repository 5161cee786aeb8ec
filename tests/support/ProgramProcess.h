#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <csignal>

namespace tvtest {

// One run of the program as a process, its standard error collected as it
// comes; killed if a test leaves it running. Every wait is bounded.
class ProgramProcess
{
public:
    ProgramProcess(const QString &path, const QProcessEnvironment &environment, const QStringList &arguments = {});
    ~ProgramProcess();

    ProgramProcess(const ProgramProcess &) = delete;
    ProgramProcess &operator=(const ProgramProcess &) = delete;

    bool started();
    bool waitForError(const QByteArray &text);
    // True once it ended by itself (not by a crash) within a minute.
    bool waitForFinished();
    // Sends the signal, then waits as above.
    bool stop(int signal = SIGTERM);
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    qint64 processId() const { return m_process.processId(); }
    int exitCode() const { return m_process.exitCode(); }
    QByteArray standardError() const { return m_standardError; }
    QByteArray standardOutput() { return m_process.readAllStandardOutput(); }

private:
    QProcess m_process;
    QByteArray m_standardError;
};

} // namespace tvtest
