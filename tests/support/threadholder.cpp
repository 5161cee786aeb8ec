// Holds one thread of another process with ptrace, for ThreadHold: stood
// still at once, once it comes to write a text or to rename a path that
// holds a text, or once it has made its exec. A process of its own, not a
// thread of the test: stops of a tracee are reported to every wait of the
// tracer's process, and the test's own waits for its child processes
// (QProcess's, on every SIGCHLD) would take a child's stop for its end, and
// the report of it from the hold.
//
//   tv_threadholder <thread> now | exec | write <text in hex> | rename <text in hex>
//
// It says on its standard output "watching" once it traces the thread and
// waits for the exec, the write or the rename, "held" once the thread stands
// still there, and "error <why>" when it cannot hold it. The line "then
// write|rename <text in hex>" lets a held thread go on to the next such
// call, where it is held again ("held"), without a moment untraced between.
// Any other line or the end of its standard input lets the thread go:
// "released", or "error <why>". Then it ends.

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

// Whether the thread, stopped at the entry of a system call, is about to
// rename (move, or exchange with another) a path that holds `text`.
bool renames(pid_t thread, const std::string &text)
{
    __ptrace_syscall_info call{};
    if (::ptrace(PTRACE_GET_SYSCALL_INFO, thread, reinterpret_cast<void *>(sizeof call), &call) <= 0)
        return false;
    if (call.op != PTRACE_SYSCALL_INFO_ENTRY)
        return false;
    unsigned long long from = 0;
    if (call.entry.nr == SYS_renameat || call.entry.nr == SYS_renameat2)
        from = call.entry.args[1];
#ifdef SYS_rename
    else if (call.entry.nr == SYS_rename)
        from = call.entry.args[0];
#endif
    else
        return false;
    std::string path(4096, '\0');
    iovec local{path.data(), path.size()};
    iovec remote{reinterpret_cast<void *>(from), path.size()};
    // A path that ends short of a page boundary reads in part.
    ssize_t read = ::process_vm_readv(thread, &local, 1, &remote, 1, 0);
    if (read <= 0) {
        local.iov_len = remote.iov_len = 4096 - (from % 4096);
        read = ::process_vm_readv(thread, &local, 1, &remote, 1, 0);
    }
    if (read <= 0)
        return false;
    const std::string_view named(path.data(), std::min(size_t(read), std::strlen(path.c_str())));
    return named.find(text) != std::string_view::npos;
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

// From a stop of the thread's (or as it runs, without `stopped`), runs it on
// until it comes to the call that `mode` and `text` name: the exec, a write
// of `text` or a rename of a path that holds it, the last two from system
// call to system call. Stop: it stands still there.
Came runUntil(pid_t thread, std::string_view mode, const std::string &text, bool stopped, int &status,
              std::string &error)
{
    // An exec is waited for running on; a write or a rename from a stop of
    // its own: a seized thread takes requests only while it stands in one.
    const auto request = mode == "exec" ? PTRACE_CONT : PTRACE_SYSCALL;
    int signal = 0;
    for (;;) {
        if (stopped && ::ptrace(request, thread, nullptr, reinterpret_cast<void *>(long(signal))) != 0) {
            error = failed("ptrace");
            return Came::Error;
        }
        stopped = false;
        if (const Came came = nextStop(thread, status, error); came != Came::Stop)
            return came;
        stopped = true;
        signal = signalOf(status);
        const bool atCall = WSTOPSIG(status) == (SIGTRAP | 0x80)
                            && ((mode == "write" && writes(thread, text)) || (mode == "rename" && renames(thread, text)));
        if (atCall || (mode == "exec" && status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXEC << 8))))
            return Came::Stop;
    }
}

// The test let go of a thread not held yet: it is stopped where it is, to
// be let go from there.
void letGoUnheld(pid_t thread)
{
    int status = 0;
    ::ptrace(PTRACE_INTERRUPT, thread, nullptr, nullptr);
    for (const auto deadline = std::chrono::steady_clock::now() + 5s;
         ::waitpid(thread, &status, __WALL | WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(1ms);
    ::ptrace(PTRACE_DETACH, thread, nullptr, nullptr);
}

// The test's next line, without its end; empty at the end of the input.
std::string nextLine()
{
    std::string line;
    char c = 0;
    for (;;) {
        const ssize_t read = ::read(STDIN_FILENO, &c, 1);
        if (read < 0 && errno == EINTR)
            continue;
        if (read <= 0 || c == '\n')
            return line;
        line += c;
    }
}

// Says "held" and keeps the thread still until the test says something;
// false, said why, when the thread went meanwhile. A held thread that is
// killed (its program ended by force) is reported to its tracer first, and
// to its program's parent only once the tracer has waited for it.
bool heldUntilTheTestSays(pid_t thread)
{
    say("held");
    for (;;) {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        if (::poll(&input, 1, 20) > 0)
            return true;
        int status = 0;
        const pid_t waited = ::waitpid(thread, &status, __WALL | WNOHANG);
        if ((waited == thread && !WIFSTOPPED(status)) || (waited < 0 && errno == ECHILD)) {
            say("error the thread went while held (status " + std::to_string(status) + ")");
            return false;
        }
    }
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
        say("error usage: tv_threadholder <thread> now | exec | write <text in hex> | rename <text in hex>");
        return 2;
    }
    const auto thread = pid_t(std::atoll(argv[1]));
    std::string mode = argv[2];
    std::string text = (mode == "write" || mode == "rename") && argc > 3 ? fromHex(argv[3]) : std::string();
    long options = 0;
    if (mode == "exec")
        options = PTRACE_O_TRACEEXEC;
    else if (mode == "write" || mode == "rename")
        options = PTRACE_O_TRACESYSGOOD;
    // Seized, not attached: the thread gets no SIGSTOP of its own, which the
    // whole process would see.
    if (::ptrace(PTRACE_SEIZE, thread, nullptr, reinterpret_cast<void *>(options)) != 0) {
        say("error " + failed("ptrace(PTRACE_SEIZE)"));
        return 1;
    }
    std::string error;
    int status = 0;
    // The signal the thread stopped with when it was held, for it to have
    // once it goes on.
    int pending = 0;
    if (mode == "now") {
        if (!stopNow(thread, status, error)) {
            say("error " + error);
            return 1;
        }
        pending = signalOf(status);
    } else {
        bool stopped = false;
        if (mode != "exec") {
            if (!stopNow(thread, status, error)) {
                say("error " + error);
                return 1;
            }
            stopped = true;
        }
        say("watching");
        for (;;) {
            const Came came = runUntil(thread, mode, text, stopped, status, error);
            if (came == Came::LetGo) {
                letGoUnheld(thread);
                say("error let go before it was held");
                return 1;
            }
            if (came == Came::Error) {
                say("error " + error);
                return 1;
            }
            if (!heldUntilTheTestSays(thread))
                return 1;
            const std::string line = nextLine();
            const size_t space = line.find(' ', 5);
            if (!line.starts_with("then ") || space == std::string::npos)
                break;
            mode = line.substr(5, space - 5);
            text = fromHex(line.c_str() + space + 1);
            if (mode != "write" && mode != "rename") {
                say("error no such call to hold at: " + mode);
                return 1;
            }
            if (::ptrace(PTRACE_SETOPTIONS, thread, nullptr, reinterpret_cast<void *>(long(PTRACE_O_TRACESYSGOOD)))
                != 0) {
                say("error " + failed("ptrace(PTRACE_SETOPTIONS)"));
                return 1;
            }
            stopped = true;
        }
    }
    if (mode == "now" && !heldUntilTheTestSays(thread))
        return 1;
    if (::ptrace(PTRACE_DETACH, thread, nullptr, reinterpret_cast<void *>(long(pending))) != 0) {
        say("error " + failed("ptrace(PTRACE_DETACH)"));
        return 1;
    }
    say("released");
    return 0;
}
