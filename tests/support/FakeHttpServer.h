#pragma once

#include <QByteArray>
#include <QHash>
#include <QHttpHeaders>
#include <QList>
#include <QObject>
#include <QQueue>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QHttpServer;
class QHttpServerResponder;
class QTcpServer;

namespace tvtest {

// A scripted HTTP server on 127.0.0.1 with a port of its own. Every request is
// recorded; replies are scripted per method and path, queued replies first,
// then a handler that answers from the request, then the standing reply,
// else 404. A reply may be gzip- or
// deflate-compressed, held back for a while, sent chunked in pieces that
// trickle in, or never sent (a stalled server); the server counts how many
// requests it holds unanswered at once. It speaks plain HTTP, or HTTPS with
// the certificate it is given.
class FakeHttpServer : public QObject
{
    Q_OBJECT
public:
    struct Request {
        QByteArray method;
        QString path;
        QUrlQuery query;
        QHttpHeaders headers;
        QByteArray body;
        QByteArray target; // path and query exactly as the client encoded them
        std::chrono::steady_clock::time_point arrived{}; // when the server read it
        QByteArray header(QByteArrayView name) const;
        // The body, inflated when it came with "Content-Encoding: gzip";
        // nothing when such a body is not one complete gzip stream.
        std::optional<QByteArray> decodedBody() const;
    };

    struct Reply {
        int status = 200;
        QByteArray body{};
        QByteArray contentType = "application/json";
        QList<std::pair<QByteArray, QByteArray>> headers{};
        bool gzip = false; // compress the body and say so in Content-Encoding
        std::chrono::milliseconds delay{0};
        bool stall = false; // never answer; the connection stays open until the server goes
        bool deflate = false; // zlib framing, "Content-Encoding: deflate"
        // When not empty, the body is sent chunked instead: one piece every
        // `interval` (after the delay), then the end of the body.
        QList<QByteArray> pieces{};
        std::chrono::milliseconds interval{0};
    };

    explicit FakeHttpServer(QObject *parent = nullptr);
    ~FakeHttpServer() override;

    bool listen();
    // Serves on 127.0.0.1 at a fixed port, for a client that always adds
    // its own; fails when the port is taken.
    bool listen(quint16 port);
    // Serves HTTPS instead, presenting the local certificate and key of `tls`
    // (see TestCertificateAuthority).
    bool listen(const QSslConfiguration &tls);
    quint16 port() const;
    QUrl baseUrl() const; // http://127.0.0.1:<port>, or https:// when serving HTTPS

    using Handler = std::function<Reply(const Request &request)>;

    void enqueue(const QByteArray &method, const QString &path, const Reply &reply);
    void setStanding(const QByteArray &method, const QString &path, const Reply &reply);
    // Answers every request of the method and path that no queued reply
    // answers; a fake service keeps its state in the handler. An empty
    // handler takes the one set away.
    void setHandler(const QByteArray &method, const QString &path, Handler handler);
    // Holds every reply back this much longer than its own delay, as a
    // distant service would; 404s for unscripted paths included.
    void setLatency(std::chrono::milliseconds latency) { m_latency = latency; }

    QList<Request> requests() const;
    void clearRequests();

    int inFlight() const { return m_inFlight; }
    int maxInFlight() const { return m_maxInFlight; }

Q_SIGNALS:
    void requestReceived(const tvtest::FakeHttpServer::Request &request);

private:
    static QString key(const QByteArray &method, const QString &path);
    void answer(QHttpServerResponder &responder, const Reply &reply);
    // Sends a held reply's pieces, then lets the reply go.
    void trickle(quint64 id, const Reply &reply);

    bool bindTo(QTcpServer *tcp, quint16 port = 0);

    std::unique_ptr<QHttpServer> m_server;
    QTcpServer *m_tcp = nullptr;
    bool m_https = false;
    QList<Request> m_requests;
    QHash<QString, QQueue<Reply>> m_queued;
    QHash<QString, Reply> m_standing;
    QHash<QString, Handler> m_handlers;
    // Replies held back; they refer to their connections, so they go before the server.
    std::map<quint64, std::unique_ptr<QHttpServerResponder>> m_held;
    quint64 m_nextHeld = 0;
    int m_inFlight = 0;
    int m_maxInFlight = 0;
    std::chrono::milliseconds m_latency{0};
};

} // namespace tvtest
