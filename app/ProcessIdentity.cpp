#include "app/ProcessIdentity.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QList>
#include <QScopeGuard>

#include <cerrno>
#include <csignal>
#include <ctime>

#ifdef Q_OS_LINUX
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

std::optional<quint64> processStartTime(qint64 processId)
{
#ifdef Q_OS_LINUX
    QFile stat(u"/proc/%1/stat"_s.arg(processId));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    // "pid (name) state ppid ...": the name may hold anything, the state is
    // the first field after its last parenthesis and the start time the
    // twentieth after the state.
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 1).simplified().split(' ');
    if (fields.size() < 20 || fields.at(0) == "Z" || fields.at(0) == "X")
        return std::nullopt;
    bool ok = false;
    const quint64 started = fields.at(19).toULongLong(&ok);
    return ok ? std::optional(started) : std::nullopt;
#else
    Q_UNUSED(processId);
    return std::nullopt;
#endif
}

std::optional<quint64> clockTicksNow()
{
#ifdef Q_OS_LINUX
    // The system counts a process's start from boot, suspended time
    // included.
    timespec now{};
    const long ticks = ::sysconf(_SC_CLK_TCK);
    if (ticks <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &now) != 0)
        return std::nullopt;
    return quint64(now.tv_sec) * quint64(ticks) + quint64(now.tv_nsec) / (1000000000ULL / quint64(ticks));
#else
    return std::nullopt;
#endif
}

QByteArray bootId()
{
#ifdef Q_OS_LINUX
    QFile boot(u"/proc/sys/kernel/random/boot_id"_s);
    return boot.open(QIODevice::ReadOnly) ? boot.read(64).trimmed() : QByteArray();
#else
    return {};
#endif
}

bool processLives(qint64 processId, quint64 startTime)
{
    return processId > 0 && processStartTime(processId) == startTime;
}

bool endProcess(qint64 processId, quint64 startTime, int graceMs)
{
#ifdef Q_OS_LINUX
    const int process = int(::syscall(SYS_pidfd_open, pid_t(processId), 0));
    if (process < 0)
        return errno == ESRCH;
    const auto closing = qScopeGuard([process] { ::close(process); });
    // Once open, the number cannot name another process; the start time
    // says whether it names the one meant.
    if (processStartTime(processId) != startTime)
        return true;
    for (const int signal : {SIGTERM, SIGKILL}) {
        if (::syscall(SYS_pidfd_send_signal, process, signal, nullptr, 0) != 0)
            return errno == ESRCH;
        const QDeadlineTimer deadline(graceMs);
        for (;;) {
            pollfd ended{process, POLLIN, 0};
            const int ready = ::poll(&ended, 1, int(deadline.remainingTime()));
            if (ready > 0)
                return true;
            if (ready == 0 || errno != EINTR)
                break;
        }
    }
    return false;
#else
    Q_UNUSED(processId);
    Q_UNUSED(startTime);
    Q_UNUSED(graceMs);
    return false;
#endif
}
