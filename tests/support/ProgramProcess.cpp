#include "tests/support/ProgramProcess.h"

#include "tests/support/Await.h"
#include "tests/support/HoldablePipe.h"

#include <sys/types.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace tvtest {

ProgramProcess::ProgramProcess(const QString &path, const QProcessEnvironment &environment, const QStringList &arguments,
                               ErrorOutput errorOutput)
{
    m_process.setProcessEnvironment(environment);
    QObject::connect(&m_process, &QProcess::readyReadStandardError, &m_process,
                     [this] { m_standardError += m_process.readAllStandardError(); });
    if (errorOutput == ErrorOutput::Holdable) {
        m_errorPipe = std::make_unique<HoldablePipe>();
        if (!m_errorPipe->error().isEmpty())
            qFatal("No pipe for the program's standard error: %s", qPrintable(m_errorPipe->error()));
        // After the process's own channels are set up, just before exec.
        m_process.setChildProcessModifier([end = m_errorPipe->writingEnd()] { ::dup2(end, STDERR_FILENO); });
    }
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
