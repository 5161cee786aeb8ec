/*
 * Makes a network namespace by moving the calling thread into a new one, keeping a descriptor to
 * it and moving the thread back. Child processes and threads later join it through that descriptor
 * with setns(). A failed construction leaves the descriptor at -1 and a text in m_error, and run()
 * and enterThisThread() then return false.
 */
#include "tests/support/NetworkNamespace.h"

#include "tests/support/SystemError.h"
#include <QCoreApplication>
#include <QProcess>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace tvtest {

namespace {

bool runProcess(QProcess &process, const QStringList &command, QString *output, std::chrono::milliseconds timeout)
{
    if (command.isEmpty())
        return false;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(command.first(), command.mid(1));
    // The limit applies to the start and to the finish separately, so a call can take up to twice
    // `timeout`.
    const bool finished = process.waitForStarted(int(timeout.count())) && process.waitForFinished(int(timeout.count()));
    if (!finished)
        process.kill();
    // Read after a kill as well, so the caller sees what a command printed before its time ran
    // out.
    if (output)
        *output = QString::fromLocal8Bit(process.readAll());
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

NetworkNamespace::NetworkNamespace()
{
    // Opened before unshare(), since afterwards this path leads to the new namespace and the way
    // back would be lost.
    const int own = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (own < 0) {
        m_error = systemError("cannot open this thread's network namespace");
        return;
    }
    if (::unshare(CLONE_NEWNET) != 0) {
        m_error = systemError("cannot make a network namespace (the tests need root)");
    } else {
        // A failure here is noted without returning, because the thread must still be moved back
        // below.
        m_fd = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (m_fd < 0)
            m_error = systemError("cannot open the new network namespace");
        // Back where the thread was; the new namespace lives on in m_fd.
        if (::setns(own, CLONE_NEWNET) != 0)
            qFatal("cannot return to the thread's network namespace: %s", std::strerror(errno));
    }
    ::close(own);
}

NetworkNamespace::~NetworkNamespace()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

QString NetworkNamespace::path() const
{
    return QStringLiteral("/proc/%1/fd/%2").arg(QCoreApplication::applicationPid()).arg(m_fd);
}

void NetworkNamespace::prepare(QProcess &process) const
{
    // Copied by value, but the descriptor must still be open when the process starts. If joining
    // fails, the child exits with 126 and does not run the command in the wrong namespace.
    const int fd = m_fd;
    process.setChildProcessModifier([fd] {
        // Between fork and exec: only async-signal-safe calls here.
        if (::setns(fd, CLONE_NEWNET) != 0)
            ::_exit(126);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    });
}

bool NetworkNamespace::run(const QStringList &command, QString *output, std::chrono::milliseconds timeout) const
{
    if (!isValid())
        return false;
    QProcess process;
    prepare(process);
    return runProcess(process, command, output, timeout);
}

bool NetworkNamespace::runHere(const QStringList &command, QString *output, std::chrono::milliseconds timeout)
{
    QProcess process;
    return runProcess(process, command, output, timeout);
}

bool NetworkNamespace::enterThisThread() const
{
    return isValid() && ::setns(m_fd, CLONE_NEWNET) == 0;
}

} // namespace tvtest
