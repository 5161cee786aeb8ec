#include "tests/support/ThreadHold.h"

#include "tests/support/SystemError.h"

#include <QDeadlineTimer>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/wait.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace tvtest {

ThreadHold::ThreadHold(qint64 processId, qint64 threadId)
{
    start(threadId > 0 ? threadId : processId);
}

ThreadHold::ThreadHold(qint64 processId, qint64 threadId, const QByteArray &atWriteOf)
    : m_atWriteOf(atWriteOf)
{
    m_cameToWrite = m_atWrite.get_future();
    start(threadId > 0 ? threadId : processId);
}

bool ThreadHold::waitUntilHeld(std::chrono::milliseconds timeout)
{
    if (!m_error.isEmpty() || !m_cameToWrite.valid() || m_cameToWrite.wait_for(timeout) != std::future_status::ready)
        return false;
    m_error = m_cameToWrite.get();
    return m_error.isEmpty();
}

void ThreadHold::start(qint64 threadId)
{
    std::promise<QString> held;
    std::future<QString> holding = held.get_future();
    std::promise<bool> released;
    m_released = released.get_future();
    m_holder = std::thread(&ThreadHold::hold, this, threadId, std::move(held), m_release.get_future(),
                           std::move(released));
    if (holding.wait_for(30s) != std::future_status::ready)
        m_error = u"the thread was not held within 30 s"_s;
    else
        m_error = holding.get();
}

ThreadHold::~ThreadHold()
{
    letGo();
    if (m_holder.joinable())
        m_holder.join();
}

bool ThreadHold::letGo()
{
    if (m_letGo)
        return false;
    m_letGo = true;
    m_release.set_value();
    return m_released.wait_for(30s) == std::future_status::ready && m_released.get() && m_error.isEmpty();
}

void ThreadHold::hold(qint64 threadId, std::promise<QString> held, std::future<void> release,
                      std::promise<bool> released)
{
    const pid_t thread = pid_t(threadId);
    // Seized, not attached: the thread gets no SIGSTOP of its own, which the
    // whole process would see.
    const long options = m_atWriteOf.isEmpty() ? 0 : PTRACE_O_TRACESYSGOOD;
    if (::ptrace(PTRACE_SEIZE, thread, nullptr, reinterpret_cast<void *>(options)) != 0) {
        held.set_value(systemError("ptrace(PTRACE_SEIZE)"));
        release.wait();
        released.set_value(false);
        return;
    }
    bool stopped = false;
    if (::ptrace(PTRACE_INTERRUPT, thread, nullptr, nullptr) != 0) {
        held.set_value(systemError("ptrace(PTRACE_INTERRUPT)"));
    } else {
        int status = 0;
        pid_t waited = 0;
        do {
            waited = ::waitpid(thread, &status, __WALL);
        } while (waited < 0 && errno == EINTR);
        stopped = waited == thread && WIFSTOPPED(status);
        held.set_value(stopped ? QString() : u"the thread did not stop (status %1)"_s.arg(status));
    }
    if (stopped && !m_atWriteOf.isEmpty())
        stopped = runToWrite(thread, release);
    release.wait();
    // Let go from the stop it is in: a signal that came for it meanwhile
    // stays pending and is handled as it runs on.
    const bool detached = !stopped || ::ptrace(PTRACE_DETACH, thread, nullptr, nullptr) == 0;
    released.set_value(stopped && detached);
}

namespace {

// Whether the thread stands in a stop of its tracer's ("t" in its state).
bool standsInAStop(pid_t thread)
{
    QFile stat(u"/proc/%1/stat"_s.arg(thread));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    return line.mid(line.lastIndexOf(')') + 1).trimmed().startsWith('t');
}

} // namespace

bool ThreadHold::runToWrite(qint64 threadId, const std::future<void> &release)
{
    const auto thread = pid_t(threadId);
    const auto cameToIt = [this](const QString &error) {
        m_atWrite.set_value(error);
        return error.isEmpty();
    };
    int signal = 0;
    for (;;) {
        if (::ptrace(PTRACE_SYSCALL, thread, nullptr, reinterpret_cast<void *>(long(signal))) != 0)
            return cameToIt(systemError("ptrace(PTRACE_SYSCALL)"));
        signal = 0;
        int status = 0;
        // Polled, so that a test that lets go before the write is not kept
        // waiting by a thread asleep in a system call. Another wait of the
        // test's process (its child processes are waited for) may take the
        // report of a stop: a thread that stands in a stop unreported is
        // looked at as it stands.
        pid_t waited = 0;
        bool unreported = false;
        for (int polls = 1; (waited = ::waitpid(thread, &status, __WALL | WNOHANG)) == 0; ++polls) {
            if (release.wait_for(0s) == std::future_status::ready) {
                ::ptrace(PTRACE_INTERRUPT, thread, nullptr, nullptr);
                for (QDeadlineTimer deadline(5s); ::waitpid(thread, &status, __WALL | WNOHANG) == 0
                     && !deadline.hasExpired() && !standsInAStop(thread);)
                    std::this_thread::sleep_for(1ms);
                return cameToIt(u"let go before the write"_s);
            }
            if (polls % 64 == 0 && standsInAStop(thread)) {
                unreported = true;
                break;
            }
            std::this_thread::sleep_for(50us);
        }
        if (waited < 0 && errno == EINTR)
            continue;
        if (!unreported && (waited != thread || !WIFSTOPPED(status)))
            return cameToIt(u"the thread went before the write (status %1)"_s.arg(status));
        if (!unreported && WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            // A signal for the thread goes on to it; any other stop is passed.
            if (status >> 16 == 0)
                signal = WSTOPSIG(status);
            continue;
        }
        __ptrace_syscall_info call{};
        if (::ptrace(PTRACE_GET_SYSCALL_INFO, thread, reinterpret_cast<void *>(sizeof call), &call) <= 0)
            return cameToIt(systemError("ptrace(PTRACE_GET_SYSCALL_INFO)"));
        if (call.op != PTRACE_SYSCALL_INFO_ENTRY || call.entry.nr != SYS_write)
            continue;
        QByteArray written(qsizetype(std::min<quint64>(call.entry.args[2], 1 << 16)), '\0');
        iovec local{written.data(), size_t(written.size())};
        iovec remote{reinterpret_cast<void *>(call.entry.args[1]), size_t(written.size())};
        const ssize_t read = ::process_vm_readv(thread, &local, 1, &remote, 1, 0);
        if (read > 0 && written.left(read).contains(m_atWriteOf))
            return cameToIt({});
    }
}

} // namespace tvtest
