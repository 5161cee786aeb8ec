#pragma once

#include <QObject>

#include <atomic>
#include <csignal>

class QSocketNotifier;

// Turns SIGTERM and SIGINT into QCoreApplication::quit(), so that a service
// manager's stop or a Ctrl+C ends the program through its event loop - with
// aboutToQuit and every destructor - rather than mid-work. The signal handler
// only notes the signal and writes a byte into a socket pair; the event loop
// reads it and quits. That may be a while later, when the main thread is
// busy: what must know of the signal at once asks hasReceivedSignal().
// One instance at a time; the previous signal actions return with it.
class UnixSignalHandler : public QObject
{
    Q_OBJECT
public:
    explicit UnixSignalHandler(QObject *parent = nullptr);
    ~UnixSignalHandler() override;

    bool isInstalled() const { return m_installed; }
    // Whether SIGTERM or SIGINT has come since the handler was installed:
    // from the moment it arrives, whether the event loop has heard of it or
    // not. Any thread, at any time.
    static bool hasReceivedSignal();

private:
    static void handleSignal(int signal);
    void readSignal();

    // Set in the signal handler, where only a store that takes no lock may
    // be made.
    static std::atomic_bool s_received;
    static_assert(std::atomic_bool::is_always_lock_free);
    static int s_sockets[2];
    QSocketNotifier *m_notifier = nullptr;
    struct sigaction m_previousTerm = {};
    struct sigaction m_previousInt = {};
    bool m_installed = false;
};
