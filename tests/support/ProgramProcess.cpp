#include "tests/support/ProgramProcess.h"

#include "tests/support/Await.h"
#include "tests/support/HoldablePipe.h"
#include "tests/support/SystemError.h"
#include "tests/support/ThreadHold.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace tvtest {

ProgramProcess::ProgramProcess(const QString &path, const QProcessEnvironment &environment, const QStringList &arguments,
                               ErrorOutput errorOutput, Launch launch, const QString &workingFolder)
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
    // A start that stands still at its exec waits before it for a hold to
    // watch it: the holder traces it, not this process (see ThreadHold).
    int gate[2] = {-1, -1};
    if (launch == Launch::StoppedAtExec && ::pipe2(gate, O_CLOEXEC) != 0)
        qFatal("No pipe to keep the program from its exec: %s", qPrintable(systemError("pipe2")));
    // After the process's own channels are set up, just before exec.
    if (m_errorPipe || launch == Launch::StoppedAtExec)
        m_process.setChildProcessModifier([end = m_errorPipe ? m_errorPipe->writingEnd() : -1, gate] {
            if (end >= 0)
                ::dup2(end, STDERR_FILENO);
            // Until this process closes its end of the gate.
            if (gate[1] >= 0)
                ::close(gate[1]);
            char go = 0;
            while (gate[0] >= 0 && ::read(gate[0], &go, 1) < 0 && errno == EINTR) {
            }
        });
    m_process.start(path, arguments);
    if (launch == Launch::StoppedAtExec) {
        // Once watched, or not at all, the program goes on to its exec: a
        // hold that failed leaves it running, and letGo() says so.
        if (m_process.processId() > 0)
            m_atExec = std::make_unique<ThreadHold>(m_process.processId(), ThreadHold::atItsExec);
        ::close(gate[0]);
        ::close(gate[1]);
    }
}

ProgramProcess::~ProgramProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        // Its holder ends, and the program's end comes to this process.
        m_atExec.reset();
        m_process.waitForFinished(30000);
    }
}

bool ProgramProcess::started()
{
    return m_process.waitForStarted(30000);
}

bool ProgramProcess::letGo()
{
    if (!m_atExec || !started())
        return false;
    const std::unique_ptr<ThreadHold> hold = std::move(m_atExec);
    return hold->error().isEmpty() && hold->waitUntilHeld(30s) && hold->letGo();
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
