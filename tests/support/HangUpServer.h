#pragma once

#include <QTcpServer>

#include <chrono>

namespace tvtest {

// A loopback server that accepts every connection and hangs up on it after
// `delay` (at once by default): each connection attempt of a client is
// counted, and a client that waits for an answer stays busy for the delay.
class HangUpServer : public QTcpServer
{
    Q_OBJECT
public:
    explicit HangUpServer(std::chrono::milliseconds delay = std::chrono::milliseconds(0), QObject *parent = nullptr);

    // Hangs up on every connection it holds now and stops listening, so
    // that a client waiting for an answer fails at once, and so does its
    // next attempt.
    void hangUpNow();

    int connections = 0;
};

} // namespace tvtest
