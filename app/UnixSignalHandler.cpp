/*
 * Carries SIGTERM and SIGINT from signal context into the Qt event loop. handleSignal sets a flag
 * and writes a byte to one socket; the notifier on the other runs readSignal, which quits. Flag
 * and sockets are static because a plain signal handler gets no object pointer.
 */
#include "app/UnixSignalHandler.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

std::atomic_bool UnixSignalHandler::s_received = false;
int UnixSignalHandler::s_sockets[2] = {-1, -1};

UnixSignalHandler::UnixSignalHandler(QObject *parent)
    : QObject(parent)
{
    // Reset before sigaction, so that a signal arriving just after installation is not wiped.
    s_received = false;
    // Non-blocking both ways: the signal handler must never wait, even when
    // signals pile up unread, nor the event loop when it empties the socket.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, s_sockets) != 0)
        return;

    m_notifier = new QSocketNotifier(s_sockets[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &UnixSignalHandler::readSignal);

    struct sigaction action = {};
    action.sa_handler = &UnixSignalHandler::handleSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, &m_previousTerm);
    ::sigaction(SIGINT, &action, &m_previousInt);
    m_installed = true;
}

UnixSignalHandler::~UnixSignalHandler()
{
    // Without a socket pair nothing was installed, so there are no saved actions to restore.
    if (!m_installed)
        return;
    ::sigaction(SIGTERM, &m_previousTerm, nullptr);
    ::sigaction(SIGINT, &m_previousInt, nullptr);
    // Goes before the descriptor it watches is closed.
    delete m_notifier;
    ::close(s_sockets[0]);
    ::close(s_sockets[1]);
    s_sockets[0] = s_sockets[1] = -1;
}

void UnixSignalHandler::handleSignal(int signal)
{
    const int savedErrno = errno;
    s_received.store(true);
    const char byte = char(signal);
    const auto written = ::write(s_sockets[0], &byte, 1);
    static_cast<void>(written); // a full socket already holds a pending quit
    errno = savedErrno;
}

bool UnixSignalHandler::hasReceivedSignal()
{
    return s_received.load();
}

void UnixSignalHandler::readSignal()
{
    char bytes[16];
    // Drains to the last byte, so that several pending signals make one quit.
    while (::read(s_sockets[1], bytes, sizeof bytes) > 0) {
    }
    QCoreApplication::quit();
}
