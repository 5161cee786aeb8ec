#include "tests/support/ThreadHold.h"

#include "tests/support/SystemError.h"

#include <cerrno>
#include <sys/ptrace.h>
#include <sys/types.h>
#include <sys/wait.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace tvtest {

ThreadHold::ThreadHold(qint64 processId, qint64 threadId)
{
    std::promise<QString> held;
    std::future<QString> holding = held.get_future();
    std::promise<bool> released;
    m_released = released.get_future();
    m_holder = std::thread(&ThreadHold::hold, this, threadId > 0 ? threadId : processId, std::move(held),
                           m_release.get_future(), std::move(released));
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
    if (::ptrace(PTRACE_SEIZE, thread, nullptr, nullptr) != 0) {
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
    release.wait();
    // Let go from the stop it is in: a signal that came for it meanwhile
    // stays pending and is handled as it runs on.
    const bool detached = !stopped || ::ptrace(PTRACE_DETACH, thread, nullptr, nullptr) == 0;
    released.set_value(stopped && detached);
}

} // namespace tvtest
