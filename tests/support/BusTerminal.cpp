/*
 * Plays the far end of the message bus over a loopback websocket. start() has to succeed first: it
 * listens, points the process-wide bus at the server and waits for the link. After that say()
 * sends JSON frames, while received() parses the frames the server recorded and messages() and
 * waitFor() filter that result. All readers share m_skipped, the number of recorded frames to pass
 * over, which clear() raises and forget() resets.
 */
#include "tests/support/BusTerminal.h"

#include "network/Manager.h"
#include "network/websocket/Manager.h"
#include "tests/support/Await.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QWebSocket>

namespace tvtest {

bool BusTerminal::start()
{
    if (!network::currentManager || !m_server.listen())
        return false;
    network::currentManager->start(2, m_server.url(), QStringLiteral("terminal-token"));
    // Connected at both ends: the bus drops what it sends before that.
    return waitUntil([this] {
        const auto *transport = network::currentManager->websocketTransport();
        const auto *socket = transport ? transport->findChild<QWebSocket *>() : nullptr;
        return m_server.openConnections() > 0 && socket && socket->state() == QAbstractSocket::ConnectedState;
    });
}

void BusTerminal::say(network::DataType type, const QString &message)
{
    const QJsonObject frame{{QStringLiteral("data_type"), QString::fromLatin1(network::dataTypeKey(type))},
                            {QStringLiteral("message"), message}};
    m_server.sendText(QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact)));
}

QList<std::pair<network::DataType, QString>> BusTerminal::received() const
{
    QList<std::pair<network::DataType, QString>> all;
    int index = 0;
    for (const FakeWebSocketServer::Connection &connection : m_server.connections()) {
        for (const QString &frame : connection.frames) {
            // The index runs on across connections: with m_skipped at 3 and connections of 2 and 4
            // frames, the first connection and one frame of the second are passed over, leaving
            // three.
            if (index++ < m_skipped)
                continue;
            const QJsonObject object = QJsonDocument::fromJson(frame.toUtf8()).object();
            all.append({network::dataTypeFromKey(object.value(QStringLiteral("data_type")).toString().toLatin1()),
                        object.value(QStringLiteral("message")).toString()});
        }
    }
    return all;
}

QStringList BusTerminal::messages(network::DataType type) const
{
    QStringList found;
    for (const auto &[kind, message] : received())
        if (kind == type)
            found.append(message);
    return found;
}

bool BusTerminal::waitFor(network::DataType type, int count, std::chrono::milliseconds timeout) const
{
    // Messages that came before the call count too, so call clear() first to wait for new ones.
    return waitUntil([&] { return messages(type).size() >= count; }, timeout);
}

void BusTerminal::clear()
{
    int total = 0;
    for (const FakeWebSocketServer::Connection &connection : m_server.connections())
        total += int(connection.frames.size());
    // The total already includes frames skipped earlier, so it is assigned, not added.
    m_skipped = total;
}

void BusTerminal::forget()
{
    m_server.forgetFrames();
    // The server's list starts empty again; an old offset would hide the next messages.
    m_skipped = 0;
}

} // namespace tvtest
