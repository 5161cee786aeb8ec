#include "tests/support/ProgramProcess.h"

#include "tests/support/Await.h"
#include "tests/support/HoldablePipe.h"

#include <cerrno>
#include <sys/ptrace.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace tvtest {

ProgramProcess::ProgramProcess(const QString &path, const QProcessEnvironment &environment, const QStringList &arguments,
                               ErrorOutput errorOutput, Launch launch, const QString &workingFolder)
    : m_launch(launch)
{
    m_process.setProcessEnvironment(environment);
    if (!workingFolder.isEmpty())
        m_process.setWorkingDirectory(workingFolder);
    QObject::connect(&m_process, &QProcess::readyReadStandardError, &m_process,
                     [this] { m_standardError += m_process.readAllStandardError(); });
    if (errorOutput == ErrorOutput::Holdable) {
        m_errorPipe = std::make_unique<HoldablePipe>();
        if (!m_errorPipe->error().isEmpty())
            qFatal("No pipe for the program's standard error: %s", qPrintable(m_errorPipe->error()));
    }
    // After the process's own channels are set up, just before exec. A
    // process traced by its parent stops with SIGTRAP once its exec is done.
    if (m_errorPipe || launch == Launch::StoppedAtExec)
        m_process.setChildProcessModifier([end = m_errorPipe ? m_errorPipe->writingEnd() : -1, launch] {
            if (end >= 0)
                ::dup2(end, STDERR_FILENO);
            if (launch == Launch::StoppedAtExec)
                ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        });
    m_process.start(path, arguments);
}

ProgramProcess::~ProgramProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(30000);
    }
}

bool ProgramProcess::started()
{
    return m_process.waitForStarted(30000);
}

bool ProgramProcess::letGo()
{
    if (m_launch != Launch::StoppedAtExec || !started())
        return false;
    m_launch = Launch::Running;
    const auto child = pid_t(m_process.processId());
    int status = 0;
    pid_t waited = 0;
    do {
        waited = ::waitpid(child, &status, __WALL);
    } while (waited < 0 && errno == EINTR);
    if (waited != child || !WIFSTOPPED(status) || WSTOPSIG(status) != SIGTRAP)
        return false;
    return ::ptrace(PTRACE_DETACH, child, nullptr, nullptr) == 0;
}

QByteArray ProgramProcess::standardError() const
{
    return m_errorPipe ? m_errorPipe->written() : m_standardError;
}

bool ProgramProcess::waitForError(const QByteArray &text)
{
    return waitUntil([&] { return standardError().contains(text); }, 60s);
}

bool ProgramProcess::holdStandardError()
{
    return m_errorPipe && m_errorPipe->hold();
}

void ProgramProcess::releaseStandardError()
{
    if (m_errorPipe)
        m_errorPipe->release();
}

bool ProgramProcess::waitForFinished()
{
    const bool finished = waitUntil([&] { return m_process.state() == QProcess::NotRunning; }, 60s);
    m_standardError += m_process.readAllStandardError();
    return finished && m_process.exitStatus() == QProcess::NormalExit;
}

bool ProgramProcess::stop(int signal)
{
    ::kill(pid_t(m_process.processId()), signal);
    return waitForFinished();
}

} // namespace tvtest
