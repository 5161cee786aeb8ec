#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWebSocketProtocol>

#include <memory>
#include <optional>

class QWebSocket;
class QWebSocketServer;

namespace tvtest {

// A websocket endpoint on 127.0.0.1 with a port of its own, standing in for
// the cloud's integration endpoint. Every connection is recorded with its
// handshake, the text frames it sent, the pongs it answered and how it ended.
// It can be told to hang up on new connections, to reject handshakes,
// to stop listening (connections are refused) and to listen again on the
// same port, to send frames, to ping and to close.
class FakeWebSocketServer : public QObject
{
    Q_OBJECT
public:
    struct Connection {
        QUrl requestUrl;
        QList<std::pair<QByteArray, QByteArray>> headers; // the handshake's, as received
        QStringList frames;                               // text frames, in order
        QList<QByteArray> binaryFrames;
        int pongs = 0;
        bool open = true;
        // Set once the connection has ended: the close code and reason the
        // server saw (the client's when it closed first).
        std::optional<int> closeCode;
        QString closeReason;

        QByteArray header(QByteArrayView name) const; // case-insensitive; empty when absent
    };

    explicit FakeWebSocketServer(QObject *parent = nullptr);
    ~FakeWebSocketServer() override;

    // Listens on 127.0.0.1: on a free port the first time, on the same port
    // after stopListening().
    bool listen();
    void stopListening();
    quint16 port() const { return m_port; }
    QUrl url(const QString &path = QStringLiteral("/rpc")) const; // ws://127.0.0.1:<port><path>

    // The next `count` connections are closed with this code right after
    // their handshake.
    void hangUpNext(int count, QWebSocketProtocol::CloseCode code = QWebSocketProtocol::CloseCodeGoingAway);
    // Handshakes are answered with a refusal; no connection is made.
    void setRejectHandshakes(bool reject);

    // To the newest open connection.
    void sendText(const QString &frame);
    void sendBinary(const QByteArray &frame);
    void ping(const QByteArray &payload = {});
    // Closes every open connection.
    void closeAll(QWebSocketProtocol::CloseCode code = QWebSocketProtocol::CloseCodeGoingAway,
                  const QString &reason = {});

    const QList<Connection> &connections() const { return m_connections; }
    // Drops the frames received so far; a long run keeps no history.
    void forgetFrames();
    int openConnections() const;
    int handshakesRejected() const { return m_rejected; }

Q_SIGNALS:
    void connected();
    void textReceived(const QString &frame);
    void disconnected();

private:
    void accept();
    QWebSocket *newestOpen() const;

    std::unique_ptr<QWebSocketServer> m_server;
    quint16 m_port = 0;
    int m_hangUps = 0;
    QWebSocketProtocol::CloseCode m_hangUpCode = QWebSocketProtocol::CloseCodeGoingAway;
    bool m_reject = false;
    int m_rejected = 0;
    QList<Connection> m_connections;
    QList<QWebSocket *> m_sockets; // by the index of their connection; null once ended
};

} // namespace tvtest
