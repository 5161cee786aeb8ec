#include "toolbox/vpkc/DetachedStart.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace vpkc {

namespace {

// What the children tell the caller: the program's process, from the child
// that started it, or the errno of the step that failed, from either.
struct Report {
    char kind = 0;
    int value = 0;
};
constexpr char processReport = 'p';
constexpr char errorReport = 'e';

// Smaller than PIPE_BUF, so written whole by each child, never interleaved.
void tell(int fd, char kind, int value)
{
    const Report report{kind, value};
    while (::write(fd, &report, sizeof report) < 0 && errno == EINTR) {
    }
}

// This process's handlers would run in the program on a copy of this
// process until its exec; a pipe nobody reads ends a program by default.
void defaultSignals()
{
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction action{};
        if (::sigaction(signal, nullptr, &action) != 0)
            continue;
        const bool handled = (action.sa_flags & SA_SIGINFO) != 0
            || (action.sa_handler != SIG_IGN && action.sa_handler != SIG_DFL);
        if (handled || signal == SIGPIPE) {
            struct sigaction fallback{};
            fallback.sa_handler = SIG_DFL;
            ::sigemptyset(&fallback.sa_mask);
            ::sigaction(signal, &fallback, nullptr);
        }
    }
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

} // namespace

DetachedStart::Outcome DetachedStart::start(const QString &program, const QStringList &arguments,
                                            const QString &workingDirectory)
{
    // Between fork and exec only what is safe in a signal handler may run:
    // every text is made before.
    // Found from here, not from the working directory it runs in.
    const QByteArray path = QFile::encodeName(QFileInfo(program).absoluteFilePath());
    const QByteArray folder = QFile::encodeName(workingDirectory);
    std::vector<QByteArray> texts{QFile::encodeName(program)};
    for (const QString &argument : arguments)
        texts.push_back(argument.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    // Closed by the exec: the end of the pipe says that both children are
    // done with it, the program started or not.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return {0, errno};
    // No handler of this process runs in a child; the program starts with
    // none blocked.
    sigset_t all;
    sigset_t previous;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        ::setsid();
        const pid_t started = ::fork();
        if (started == 0) {
            if (!folder.isEmpty() && ::chdir(folder.constData()) != 0) {
                tell(report[1], errorReport, errno);
                ::_exit(127);
            }
            defaultSignals();
            ::execve(path.constData(), argv.data(), environ);
            tell(report[1], errorReport, errno);
            ::_exit(127);
        }
        if (started < 0)
            tell(report[1], errorReport, errno);
        else
            tell(report[1], processReport, int(started));
        ::_exit(0);
    }
    const int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::close(report[1]);
    if (child < 0) {
        ::close(report[0]);
        return {0, forkError};
    }

    Outcome outcome;
    for (;;) {
        Report said;
        const ssize_t read = ::read(report[0], &said, sizeof said);
        if (read < 0 && errno == EINTR)
            continue;
        if (read != ssize_t(sizeof said))
            break;
        if (said.kind == processReport)
            outcome.processId = said.value;
        else if (said.kind == errorReport)
            outcome.error = said.value;
    }
    ::close(report[0]);
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    // A program that failed its exec has ended; a child that ended without
    // a word was ended from outside, the program's start unknown.
    if (outcome.error != 0)
        outcome.processId = 0;
    else if (outcome.processId <= 0)
        outcome.error = EINTR;
    return outcome;
}

bool DetachedStart::isPassing(int error)
{
    switch (error) {
    case ETXTBSY:
    case EAGAIN:
    case ENOMEM:
    case EMFILE:
    case ENFILE:
    case EINTR:
        return true;
    default:
        return false;
    }
}

} // namespace vpkc
