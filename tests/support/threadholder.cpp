// Holds one thread of another process with ptrace, for ThreadHold: stood
// still at once, once it comes to write a text, or once it has made its
// exec. A process of its own, not a thread of the test: stops of a tracee
// are reported to every wait of the tracer's process, and the test's own
// waits for its child processes (QProcess's, on every SIGCHLD) would take a
// child's stop for its end, and the report of it from the hold.
//
//   tv_threadholder <thread> now | exec | write <text in hex>
//
// It says on its standard output "watching" once it traces the thread and
// waits for the exec or the write, "held" once the thread stands still
// there, and "error <why>" when it cannot hold it. A line or the end of its
// standard input lets the thread go: "released", or "error <why>". Then it
// ends.

#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

void say(const std::string &line)
{
    const std::string whole = line + '\n';
    const char *rest = whole.data();
    size_t left = whole.size();
    while (left > 0) {
        const ssize_t written = ::write(STDOUT_FILENO, rest, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        rest += written;
        left -= size_t(written);
    }
}

std::string failed(const char *what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

// Whether the test has let go: a line, or the end of the input.
bool letGo()
{
    pollfd input{STDIN_FILENO, POLLIN, 0};
    return ::poll(&input, 1, 0) > 0;
}

// What came of a wait for the thread's next stop.
enum class Came { Stop, LetGo, Error };

// Waits for the thread's next stop, looking meanwhile whether the test lets
// go: a thread asleep in a system call may not stop for a long while.
Came nextStop(pid_t thread, int &status, std::string &error)
{
    for (;;) {
        const pid_t waited = ::waitpid(thread, &status, __WALL | WNOHANG);
        if (waited == thread) {
            if (WIFSTOPPED(status))
                return Came::Stop;
            error = "the thread went (status " + std::to_string(status) + ")";
            return Came::Error;
        }
        if (waited < 0 && errno != EINTR) {
            error = failed("waitpid");
            return Came::Error;
        }
        if (letGo())
            return Came::LetGo;
        std::this_thread::sleep_for(50us);
    }
}

// The signal a stop delivers to the thread, to be passed on as it goes on:
// none for a stop of the tracer's own (an event, a system call).
int signalOf(int status)
{
    return status >> 16 == 0 && WSTOPSIG(status) != (SIGTRAP | 0x80) ? WSTOPSIG(status) : 0;
}

// Whether the thread, stopped at the entry of a system call, is about to
// write `text` in one write.
bool writes(pid_t thread, const std::string &text)
{
    __ptrace_syscall_info call{};
    if (::ptrace(PTRACE_GET_SYSCALL_INFO, thread, reinterpret_cast<void *>(sizeof call), &call) <= 0)
        return false;
    if (call.op != PTRACE_SYSCALL_INFO_ENTRY || call.entry.nr != SYS_write)
        return false;
    std::string written(size_t(std::min<unsigned long long>(call.entry.args[2], 1 << 16)), '\0');
    iovec local{written.data(), written.size()};
    iovec remote{reinterpret_cast<void *>(call.entry.args[1]), written.size()};
    const ssize_t read = ::process_vm_readv(thread, &local, 1, &remote, 1, 0);
    return read > 0 && std::string_view(written).substr(0, size_t(read)).find(text) != std::string_view::npos;
}

// Stops the thread where it is; false, and why, when it does not stop.
bool stopNow(pid_t thread, int &status, std::string &error)
{
    if (::ptrace(PTRACE_INTERRUPT, thread, nullptr, nullptr) != 0) {
        error = failed("ptrace(PTRACE_INTERRUPT)");
        return false;
    }
    switch (nextStop(thread, status, error)) {
    case Came::Stop:
        return true;
    case Came::LetGo:
        error = "let go before it was held";
        return false;
    case Came::Error:
        break;
    }
    return false;
}

std::string fromHex(const char *hex)
{
    std::string text;
    for (const char *at = hex; at[0] && at[1]; at += 2)
        text += char(std::strtol(std::string(at, 2).c_str(), nullptr, 16));
    return text;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        say("error usage: tv_threadholder <thread> now | exec | write <text in hex>");
        return 2;
    }
    const auto thread = pid_t(std::atoll(argv[1]));
    const std::string_view mode = argv[2];
    const std::string text = mode == "write" && argc > 3 ? fromHex(argv[3]) : std::string();
    long options = 0;
    if (mode == "exec")
        options = PTRACE_O_TRACEEXEC;
    else if (mode == "write")
        options = PTRACE_O_TRACESYSGOOD;
    // Seized, not attached: the thread gets no SIGSTOP of its own, which the
    // whole process would see.
    if (::ptrace(PTRACE_SEIZE, thread, nullptr, reinterpret_cast<void *>(options)) != 0) {
        say("error " + failed("ptrace(PTRACE_SEIZE)"));
        return 1;
    }
    std::string error;
    int status = 0;
    bool held = false;
    // The signal the thread stopped with when it was held, for it to have
    // once it goes on.
    int pending = 0;
    if (mode == "now") {
        if ((held = stopNow(thread, status, error)))
            pending = signalOf(status);
    } else {
        // An exec is waited for running on; a write from system call to
        // system call, from a stop of its own: a seized thread runs on, and
        // takes requests only while it stands in a stop. Watched once it
        // stands in the first.
        const auto request = mode == "exec" ? PTRACE_CONT : PTRACE_SYSCALL;
        bool stopped = false;
        if (mode == "write") {
            if (!stopNow(thread, status, error)) {
                say("error " + error);
                return 1;
            }
            stopped = true;
        }
        say("watching");
        int signal = 0;
        for (;;) {
            if (stopped && ::ptrace(request, thread, nullptr, reinterpret_cast<void *>(long(signal))) != 0) {
                error = failed("ptrace");
                break;
            }
            stopped = false;
            const Came came = nextStop(thread, status, error);
            if (came == Came::Error)
                break;
            if (came == Came::LetGo) {
                // Stopped where it is, to be let go from there.
                ::ptrace(PTRACE_INTERRUPT, thread, nullptr, nullptr);
                for (const auto deadline = std::chrono::steady_clock::now() + 5s;
                     ::waitpid(thread, &status, __WALL | WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline;)
                    std::this_thread::sleep_for(1ms);
                ::ptrace(PTRACE_DETACH, thread, nullptr, nullptr);
                say("error let go before it was held");
                return 1;
            }
            stopped = true;
            signal = signalOf(status);
            const bool atExec = mode == "exec" && status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXEC << 8));
            const bool atWrite = mode == "write" && WSTOPSIG(status) == (SIGTRAP | 0x80) && writes(thread, text);
            if (atExec || atWrite) {
                held = true;
                break;
            }
        }
    }
    if (!held) {
        say("error " + error);
        return 1;
    }
    say("held");
    // Until the test lets go. A held thread that is killed meanwhile (its
    // program ended by force) is reported to its tracer first, and to its
    // program's parent only once the tracer has waited for it.
    for (;;) {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        if (::poll(&input, 1, 20) > 0)
            break;
        const pid_t waited = ::waitpid(thread, &status, __WALL | WNOHANG);
        if ((waited == thread && !WIFSTOPPED(status)) || (waited < 0 && errno == ECHILD)) {
            say("error the thread went while held (status " + std::to_string(status) + ")");
            return 1;
        }
    }
    if (::ptrace(PTRACE_DETACH, thread, nullptr, reinterpret_cast<void *>(long(pending))) != 0) {
        say("error " + failed("ptrace(PTRACE_DETACH)"));
        return 1;
    }
    say("released");
    return 0;
}
