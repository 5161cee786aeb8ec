/*
 * Accepts websocket connections and keeps a record of each, during its life and after its end.
 * accept() appends to m_connections and m_sockets in step, and the handlers it connects find their
 * record by that common index. When a connection ends, its record stays and its socket entry
 * becomes null, so the sending methods skip it. Everything arrives through signals and needs a
 * running event loop.
 */
#include "tests/support/FakeWebSocketServer.h"

#include <QNetworkRequest>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>
#include <QWebSocketServer>

namespace tvtest {

QByteArray FakeWebSocketServer::Connection::header(QByteArrayView name) const
{
    for (const auto &[key, value] : headers)
        if (QByteArrayView(key).compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

FakeWebSocketServer::FakeWebSocketServer(QObject *parent)
    : QObject(parent)
    , m_server(std::make_unique<QWebSocketServer>(QStringLiteral("tv-test"), QWebSocketServer::NonSecureMode))
{
    connect(m_server.get(), &QWebSocketServer::newConnection, this, &FakeWebSocketServer::accept);
    connect(m_server.get(), &QWebSocketServer::originAuthenticationRequired, this,
            [this](QWebSocketCorsAuthenticator *authenticator) {
                // This runs during the handshake, and permission is granted unless withdrawn. A
                // refused handshake does not reach accept(), so m_rejected is its one trace.
                if (m_reject) {
                    authenticator->setAllowed(false);
                    ++m_rejected;
                }
            });
}

FakeWebSocketServer::~FakeWebSocketServer()
{
    for (QWebSocket *socket : std::as_const(m_sockets)) {
        if (socket) {
            // Otherwise abort() would run the disconnected handler, which changes m_sockets during
            // this loop and emits a signal from an object being destroyed.
            socket->disconnect(this);
            socket->abort();
            delete socket;
        }
    }
}

bool FakeWebSocketServer::listen()
{
    // m_port is 0 at first, which lets the system choose; the chosen port is kept, so a later call
    // asks for the same one and fails if it has been taken meanwhile.
    if (!m_server->listen(QHostAddress::LocalHost, m_port))
        return false;
    m_port = m_server->serverPort();
    return true;
}

void FakeWebSocketServer::stopListening()
{
    m_server->close();
}

QUrl FakeWebSocketServer::url(const QString &path) const
{
    QUrl url;
    url.setScheme(QStringLiteral("ws"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(m_port);
    url.setPath(path);
    return url;
}

void FakeWebSocketServer::hangUpNext(int count, QWebSocketProtocol::CloseCode code)
{
    // Replaces whatever was left of an earlier count instead of adding to it.
    m_hangUps = count;
    m_hangUpCode = code;
}

void FakeWebSocketServer::setRejectHandshakes(bool reject)
{
    m_reject = reject;
}

void FakeWebSocketServer::accept()
{
    while (QWebSocket *socket = m_server->nextPendingConnection()) {
        // The handlers capture the index, not a reference, because appending can move the records.
        // It stays valid since neither list shrinks.
        const qsizetype index = m_connections.size();
        Connection connection;
        const QNetworkRequest request = socket->request();
        connection.requestUrl = request.url();
        for (const QByteArray &name : request.rawHeaderList())
            connection.headers.append({name, request.rawHeader(name)});
        m_connections.append(connection);
        m_sockets.append(socket);

        connect(socket, &QWebSocket::textMessageReceived, this, [this, index](const QString &frame) {
            m_connections[index].frames.append(frame);
            Q_EMIT textReceived(frame);
        });
        connect(socket, &QWebSocket::binaryMessageReceived, this, [this, index](const QByteArray &frame) {
            m_connections[index].binaryFrames.append(frame);
        });
        connect(socket, &QWebSocket::pong, this, [this, index] { ++m_connections[index].pongs; });
        connect(socket, &QWebSocket::disconnected, this, [this, index, socket] {
            // The record is complete before disconnected() is emitted, so a listener can read the
            // close code at once. The socket is still emitting its own signal here, hence
            // deleteLater() and not delete.
            Connection &ended = m_connections[index];
            ended.open = false;
            ended.closeCode = socket->closeCode();
            ended.closeReason = socket->closeReason();
            m_sockets[index] = nullptr;
            socket->deleteLater();
            Q_EMIT disconnected();
        });
        // Listeners hear of the connection before a hang-up, so a frame they send from here goes
        // out ahead of the close. After hangUpNext(2) the next two connections are closed and the
        // third stays.
        Q_EMIT connected();
        if (m_hangUps > 0) {
            --m_hangUps;
            socket->close(m_hangUpCode);
        }
    }
}

QWebSocket *FakeWebSocketServer::newestOpen() const
{
    // Searches from the back: if the last of three connections has ended, the second is used. With
    // none open the result is null and the senders do nothing.
    for (qsizetype i = m_sockets.size() - 1; i >= 0; --i)
        if (m_sockets[i] && m_connections[i].open)
            return m_sockets[i];
    return nullptr;
}

void FakeWebSocketServer::sendText(const QString &frame)
{
    if (QWebSocket *socket = newestOpen())
        socket->sendTextMessage(frame);
}

void FakeWebSocketServer::sendBinary(const QByteArray &frame)
{
    if (QWebSocket *socket = newestOpen())
        socket->sendBinaryMessage(frame);
}

void FakeWebSocketServer::ping(const QByteArray &payload)
{
    if (QWebSocket *socket = newestOpen())
        socket->ping(payload);
}

void FakeWebSocketServer::closeAll(QWebSocketProtocol::CloseCode code, const QString &reason)
{
    // A record counts as open until its disconnected signal, so openConnections() may not drop
    // right away.
    for (qsizetype i = 0; i < m_sockets.size(); ++i)
        if (m_sockets[i] && m_connections[i].open)
            m_sockets[i]->close(code, reason);
}

void FakeWebSocketServer::forgetFrames()
{
    // Empties the frame lists but keeps the records, whose indices the handlers still use.
    for (Connection &connection : m_connections) {
        connection.frames.clear();
        connection.binaryFrames.clear();
    }
}

int FakeWebSocketServer::openConnections() const
{
    int open = 0;
    for (const Connection &connection : m_connections)
        open += connection.open ? 1 : 0;
    return open;
}

} // namespace tvtest
