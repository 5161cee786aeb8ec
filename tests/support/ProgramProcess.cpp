#include "tests/support/ProgramProcess.h"

#include "tests/support/Await.h"

#include <sys/types.h>

using namespace std::chrono_literals;

namespace tvtest {

ProgramProcess::ProgramProcess(const QString &path, const QProcessEnvironment &environment, const QStringList &arguments)
{
    m_process.setProcessEnvironment(environment);
    QObject::connect(&m_process, &QProcess::readyReadStandardError, &m_process,
                     [this] { m_standardError += m_process.readAllStandardError(); });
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

bool ProgramProcess::waitForError(const QByteArray &text)
{
    return waitUntil([&] { return m_standardError.contains(text); }, 60s);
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
