/*
 * Starts a helper program that holds one thread of another process, and talks to it in lines over
 * a socket and a pipe. The constructors differ in the mode they pass and the first word they
 * expect: held at once, or watching, after which waitUntilHeld() waits for held. goOnToRenameOf()
 * lets a held thread run on to a later stop, and letGo() releases it for good. nextLine() reads
 * the replies, and m_held, m_letGo and m_error decide which calls are still allowed.
 */
#include "tests/support/ThreadHold.h"

#include "tests/support/SystemError.h"

#include <QDeadlineTimer>
#include <QList>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

extern char **environ;

namespace tvtest {

namespace {

// Why the hold failed, from what the holder said instead of what was due.
QString holderError(const QByteArray &said)
{
    return QString::fromUtf8(said.startsWith("error ") ? said.mid(6) : said);
}

} // namespace

// A thread id of 0 or less means the main thread, whose id on Linux equals the process id.
ThreadHold::ThreadHold(qint64 processId, qint64 threadId)
{
    start(threadId > 0 ? threadId : processId, "now", "held");
    m_held = m_error.isEmpty();
}

ThreadHold::ThreadHold(qint64 processId, qint64 threadId, const QByteArray &atWriteOf)
{
    // Hex keeps blanks and newlines in the bytes from splitting the mode into more arguments: "a
    // b" goes as 612062.
    start(threadId > 0 ? threadId : processId, "write " + atWriteOf.toHex(), "watching");
}

ThreadHold::ThreadHold(qint64 processId, qint64 threadId, AtRenameOf, const QByteArray &pathWith)
{
    start(threadId > 0 ? threadId : processId, "rename " + pathWith.toHex(), "watching");
}

ThreadHold::ThreadHold(qint64 processId, AtItsExec)
{
    start(processId, "exec", "watching");
}

void ThreadHold::start(qint64 threadId, const QByteArray &mode, const QByteArray &first)
{
    // The holder's input is a socket, so that a word to a holder that has
    // gone fails rather than raise SIGPIPE in the test.
    int input[2] = {-1, -1};
    int output[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0 || ::pipe2(output, O_CLOEXEC) != 0) {
        m_error = systemError("the holder's channels");
        for (const int end : {input[0], input[1], output[0], output[1]})
            if (end >= 0)
                ::close(end);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 lose the close-on-exec flag, so the holder keeps these two while the
    // descriptors opened above close at its exec.
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    QList<QByteArray> arguments{QByteArrayLiteral(TV_THREAD_HOLDER_PATH), QByteArray::number(threadId)};
    arguments += mode.split(' ');
    // The pointers lead into the byte arrays of arguments, which must stay unchanged until
    // posix_spawn() has returned.
    std::vector<char *> argv;
    for (QByteArray &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int spawned = ::posix_spawn(&m_holder, argv.front(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    m_toHolder = input[1];
    m_fromHolder = output[0];
    if (spawned != 0) {
        // posix_spawn() returns its error, while systemError() reads errno.
        errno = spawned;
        m_error = systemError("posix_spawn(" TV_THREAD_HOLDER_PATH ")");
        m_holder = -1;
        return;
    }
    const QByteArray said = nextLine(30s);
    if (said.isEmpty())
        m_error = u"the thread was not held within 30 s"_s;
    else if (said != first)
        m_error = holderError(said);
}

// Takes one line from m_said and reads more only when none is whole, so held and released arriving
// together come out in two calls. An empty result can mean that the time ran out or that the
// holder closed its output.
QByteArray ThreadHold::nextLine(std::chrono::milliseconds timeout)
{
    const QDeadlineTimer deadline(timeout);
    for (;;) {
        if (const qsizetype end = m_said.indexOf('\n'); end >= 0) {
            const QByteArray line = m_said.left(end);
            m_said.remove(0, end + 1);
            return line;
        }
        if (m_fromHolder < 0)
            return {};
        pollfd readable{m_fromHolder, POLLIN, 0};
        const int ready = ::poll(&readable, 1, int(deadline.remainingTime()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return {};
        char buffer[256];
        const ssize_t read = ::read(m_fromHolder, buffer, sizeof buffer);
        if (read < 0 && errno == EINTR)
            continue;
        if (read <= 0) {
            ::close(m_fromHolder);
            // Later calls then return empty at once instead of polling a closed descriptor.
            m_fromHolder = -1;
            continue;
        }
        m_said.append(buffer, read);
    }
}

bool ThreadHold::waitUntilHeld(std::chrono::milliseconds timeout)
{
    if (m_held)
        return true;
    if (!m_error.isEmpty() || m_letGo)
        return false;
    const QByteArray said = nextLine(timeout);
    if (said == "held")
        return m_held = true;
    if (!said.isEmpty())
        m_error = holderError(said);
    // A timeout sets no error, so the caller may wait again.
    return false;
}

bool ThreadHold::letGo()
{
    if (m_letGo || m_holder < 0)
        return false;
    // Set before sending, so that go is tried only once even if the send fails.
    m_letGo = true;
    if (::send(m_toHolder, "go\n", 3, MSG_NOSIGNAL) != 3) {
        m_error = systemError("write to the holder");
        return false;
    }
    // A hold let go before the thread came to be held says so before it
    // ends.
    for (QDeadlineTimer deadline(30s); !deadline.hasExpired();) {
        const QByteArray said = nextLine(std::chrono::milliseconds(deadline.remainingTime()));
        if (said == "released")
            return m_held && m_error.isEmpty();
        // The thread may have been caught just before go arrived, so held can still come ahead of
        // released.
        if (said == "held")
            m_held = true;
        else
            return false;
    }
    return false;
}

bool ThreadHold::goOnToRenameOf(const QByteArray &pathWith)
{
    if (!m_held || m_letGo || !m_error.isEmpty())
        return false;
    const QByteArray line = "then rename " + pathWith.toHex() + '\n';
    if (::send(m_toHolder, line.constData(), size_t(line.size()), MSG_NOSIGNAL) != line.size()) {
        m_error = systemError("write to the holder");
        return false;
    }
    // The old hold is over; waitUntilHeld() has to read a new held line for the rename.
    m_held = false;
    return true;
}

ThreadHold::~ThreadHold()
{
    // Does nothing if the thread was already let go or the holder never started.
    letGo();
    for (const int end : {m_toHolder, m_fromHolder})
        if (end >= 0)
            ::close(end);
    if (m_holder < 0)
        return;
    // The holder ends once it has let go; one that does not is ended, and the
    // thread it traced goes on.
    int status = 0;
    // Checks about every millisecond; 0 means still running, while an id or an error ends the
    // loop.
    for (QDeadlineTimer deadline(30s); ::waitpid(m_holder, &status, WNOHANG) == 0;) {
        if (deadline.hasExpired()) {
            ::kill(m_holder, SIGKILL);
            ::waitpid(m_holder, &status, 0);
            break;
        }
        ::usleep(1000);
    }
}

} // namespace tvtest
