#pragma once

#include "network/DataType.h"
#include "tests/support/FakeWebSocketServer.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <utility>

namespace tvtest {

// A terminal on the other end of the message bus: a websocket endpoint on
// loopback that the process-wide bus (network::currentManager, which must
// exist) is connected to in websocket mode. What the program sends arrives
// here; what the terminal says reaches every listener of the bus.
class BusTerminal
{
public:
    // Listens, starts the bus in websocket mode towards it and waits (bounded)
    // until the bus is connected.
    bool start();

    void say(network::DataType type, const QString &message);

    // Every message received so far, in order, and those of one kind.
    QList<std::pair<network::DataType, QString>> received() const;
    QStringList messages(network::DataType type) const;
    // Waits (bounded) until `count` messages of the kind have arrived.
    bool waitFor(network::DataType type, int count = 1,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
    void clear();
    // Drops everything received so far, for a long run that must not keep it.
    void forget();

    FakeWebSocketServer &server() { return m_server; }

private:
    FakeWebSocketServer m_server;
    int m_skipped = 0; // frames before the last clear()
};

} // namespace tvtest
