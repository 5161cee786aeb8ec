#pragma once

#include <QObject>

#include <csignal>

class QSocketNotifier;

// Turns SIGTERM and SIGINT into QCoreApplication::quit(), so that a service
// manager's stop or a Ctrl+C ends the program through its event loop - with
// aboutToQuit and every destructor - rather than mid-work. The signal handler
// only writes a byte into a socket pair; the event loop reads it and quits.
// One instance at a time; the previous signal actions return with it.
class UnixSignalHandler : public QObject
{
    Q_OBJECT
public:
    explicit UnixSignalHandler(QObject *parent = nullptr);
    ~UnixSignalHandler() override;

    bool isInstalled() const { return m_installed; }

private:
    static void handleSignal(int signal);
    void readSignal();

    static int s_sockets[2];
    QSocketNotifier *m_notifier = nullptr;
    struct sigaction m_previousTerm = {};
    struct sigaction m_previousInt = {};
    bool m_installed = false;
};
