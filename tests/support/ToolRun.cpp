#include "tests/support/ToolRun.h"

#include <QDeadlineTimer>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char **environ;

namespace tvtest {

namespace {

// Closes the descriptor it holds when it goes.
struct Descriptor {
    int fd = -1;
    ~Descriptor() { reset(); }
    void reset()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
};

// The input comes from a file in memory rather than a pipe: the tool reads
// it at its own pace, and a tool that ends before reading all of it cannot
// raise SIGPIPE in the test.
int inputFile(const QByteArray &input)
{
    const int fd = ::memfd_create("tool-input", MFD_CLOEXEC);
    if (fd < 0)
        return -1;
    qsizetype written = 0;
    while (written < input.size()) {
        const ssize_t n = ::write(fd, input.constData() + written, size_t(input.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd);
            return -1;
        }
        written += n;
    }
    if (::lseek(fd, 0, SEEK_SET) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

QString reason(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

} // namespace

ToolRun ToolRun::run(const QString &program, const QStringList &arguments, const QByteArray &input,
                     const QString &workingDirectory, std::chrono::milliseconds timeout)
{
    ToolRun result;
    Descriptor in;
    in.fd = inputFile(input);
    int pipeFds[2];
    if (in.fd < 0 || ::pipe2(pipeFds, O_CLOEXEC) != 0) {
        result.error = program + QStringLiteral(": ") + reason(errno);
        return result;
    }
    Descriptor outRead, outWrite;
    outRead.fd = pipeFds[0];
    outWrite.fd = pipeFds[1];

    std::vector<QByteArray> texts;
    texts.push_back(QFile::encodeName(program));
    for (const QString &argument : arguments)
        texts.push_back(argument.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.fd, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outWrite.fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outWrite.fd, STDERR_FILENO);
    // Inherited descriptors (a build script's lock, say) must not be held
    // by a tool that may outlive the run.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    const QByteArray directory = QFile::encodeName(workingDirectory);
    if (!workingDirectory.isEmpty())
        posix_spawn_file_actions_addchdir_np(&actions, directory.constData());
    // The tool gets the signals' default handling and an empty mask, as a
    // tool started from a shell has.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    const int spawned = program.contains(QLatin1Char('/'))
                            ? ::posix_spawn(&pid, argv.front(), &actions, &attributes, argv.data(), environ)
                            : ::posix_spawnp(&pid, argv.front(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    in.reset();
    outWrite.reset();
    if (spawned != 0) {
        result.error = program + QStringLiteral(": ") + reason(spawned);
        return result;
    }

    const QDeadlineTimer deadline(timeout);
    bool timedOut = false;
    char buffer[65536];
    for (;;) {
        pollfd wait{outRead.fd, POLLIN, 0};
        const int ready = ::poll(&wait, 1, int(std::max<qint64>(deadline.remainingTime(), 0)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0) {
            timedOut = true;
            break;
        }
        const ssize_t n = ::read(outRead.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        result.output.append(buffer, n);
    }
    // The output ends when the tool does (or hands its descriptors on, which
    // these tools do not); what is left of the time bounds the wait for it.
    if (timedOut)
        ::kill(pid, SIGKILL);
    int status = 0;
    for (;;) {
        const pid_t waited = ::waitpid(pid, &status, timedOut ? 0 : WNOHANG);
        if (waited == pid)
            break;
        if (waited < 0 && errno == EINTR)
            continue;
        if (waited < 0) {
            result.error = program + QStringLiteral(": ") + reason(errno);
            return result;
        }
        if (deadline.hasExpired()) {
            timedOut = true;
            ::kill(pid, SIGKILL);
            continue;
        }
        ::usleep(1000);
    }
    if (timedOut) {
        result.error = program + QStringLiteral(" did not finish");
        return result;
    }
    result.finished = true;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

} // namespace tvtest
