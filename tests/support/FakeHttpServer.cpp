/*
 * Serves scripted HTTP replies on loopback and logs what was asked. No routes are registered, so
 * requests reach the missing handler, which records them, picks a reply and sends it at once,
 * after a delay or in pieces. Replies that can't go out at once keep their responder in m_held
 * under an id, which the timers look up again. m_inFlight counts requests not yet fully answered.
 * One of the listen() calls must succeed before clients can connect.
 */
#include "tests/support/FakeHttpServer.h"

#include "tests/support/Gzip.h"

#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QSslServer>
#include <QTcpServer>
#include <QTimer>

namespace tvtest {

QByteArray FakeHttpServer::Request::header(QByteArrayView name) const
{
    return headers.value(name).toByteArray();
}

std::optional<QByteArray> FakeHttpServer::Request::decodedBody() const
{
    // Only gzip is undone; a body in another encoding comes back as it arrived.
    if (header("Content-Encoding").trimmed().compare("gzip", Qt::CaseInsensitive) != 0)
        return body;
    return gunzip(body);
}

FakeHttpServer::FakeHttpServer(QObject *parent)
    : QObject(parent)
    , m_server(std::make_unique<QHttpServer>())
{
    m_server->setMissingHandler(this, [this](const QHttpServerRequest &request, QHttpServerResponder &responder) {
        Request recorded;
        recorded.method = request.method() == QHttpServerRequest::Method::Get      ? QByteArray("GET")
                          : request.method() == QHttpServerRequest::Method::Post   ? QByteArray("POST")
                          : request.method() == QHttpServerRequest::Method::Put    ? QByteArray("PUT")
                          : request.method() == QHttpServerRequest::Method::Delete ? QByteArray("DELETE")
                          : request.method() == QHttpServerRequest::Method::Patch  ? QByteArray("PATCH")
                          : request.method() == QHttpServerRequest::Method::Head   ? QByteArray("HEAD")
                                                                                   : QByteArray("OTHER");
        recorded.path = request.url().path();
        recorded.query = request.query();
        recorded.headers = request.headers();
        recorded.body = request.body();
        recorded.target = request.url().toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority);
        recorded.arrived = std::chrono::steady_clock::now();
        // Logged and signalled before the reply is chosen, so a directly connected slot can still
        // script the answer to this very request.
        m_requests.append(recorded);
        Q_EMIT requestReceived(recorded);

        const QString k = key(recorded.method, recorded.path);
        Reply reply;
        // A queued reply goes first, then the handler, the standing reply and at last the 404. A
        // used-up queue stays in the map, hence the test for empty.
        if (auto it = m_queued.find(k); it != m_queued.end() && !it->isEmpty())
            reply = it->dequeue();
        else if (auto handler = m_handlers.constFind(k); handler != m_handlers.constEnd())
            reply = (*handler)(recorded);
        else if (auto standing = m_standing.constFind(k); standing != m_standing.constEnd())
            reply = *standing;
        else
            reply = Reply{404, QByteArrayLiteral("not scripted"), "text/plain", {}};
        // Added after the choice, so the latency holds for every kind of reply, the 404 included.
        reply.delay += m_latency;

        // Counted before anything is sent, so even a reply given at once registers as one in
        // flight.
        m_maxInFlight = std::max(m_maxInFlight, ++m_inFlight);
        if (!reply.stall && reply.delay <= std::chrono::milliseconds(0) && reply.pieces.isEmpty()) {
            answer(responder, reply);
            return;
        }
        const quint64 id = m_nextHeld++;
        // The responder is only lent for the length of this handler; it is moved to the heap so
        // that a later answer can use it.
        m_held.emplace(id, std::make_unique<QHttpServerResponder>(std::move(responder)));
        // No timer is started for a stalled reply: its responder stays held and the request stays
        // in the in-flight count.
        if (reply.stall)
            return;
        QTimer::singleShot(reply.delay, this, [this, id, reply] {
            // Looked up by id, not captured, because the entry may be gone when the timer fires.
            auto held = m_held.find(id);
            if (held == m_held.end())
                return;
            if (!reply.pieces.isEmpty()) {
                // The entry must stay in m_held here; trickle() erases it after the last piece.
                trickle(id, reply);
                return;
            }
            answer(*held->second, reply);
            m_held.erase(held);
        });
    });
}

FakeHttpServer::~FakeHttpServer()
{
    // Held responders go first, while the server whose connections they answer on still exists.
    m_held.clear();
    m_server.reset();
}

namespace {
QHttpHeaders replyHeaders(const FakeHttpServer::Reply &reply)
{
    QHttpHeaders headers;
    if (!reply.contentType.isEmpty())
        headers.append(QHttpHeaders::WellKnownHeader::ContentType, reply.contentType);
    // gzip wins when both flags are set, the same order as in answer(), so that header and body
    // agree.
    if (reply.gzip)
        headers.append(QHttpHeaders::WellKnownHeader::ContentEncoding, "gzip");
    else if (reply.deflate)
        headers.append(QHttpHeaders::WellKnownHeader::ContentEncoding, "deflate");
    // These are added, not replaced: a Content-Type given here stands beside the one from
    // contentType.
    for (const auto &[name, value] : reply.headers)
        headers.append(name, value);
    return headers;
}
} // namespace

void FakeHttpServer::answer(QHttpServerResponder &responder, const Reply &reply)
{
    --m_inFlight;
    const QByteArray body = reply.gzip ? gzip(reply.body) : reply.deflate ? zlibCompress(reply.body) : reply.body;
    responder.write(body, replyHeaders(reply), static_cast<QHttpServerResponder::StatusCode>(reply.status));
}

void FakeHttpServer::trickle(quint64 id, const Reply &reply)
{
    // Pieces are sent as given, while the encoding header still follows the flags, so pieces of a
    // gzip reply must be compressed beforehand.
    m_held.at(id)->writeBeginChunked(replyHeaders(reply), static_cast<QHttpServerResponder::StatusCode>(reply.status));
    auto *timer = new QTimer(this);
    timer->setInterval(reply.interval);
    // One piece per tick, and the end takes a tick of its own: three pieces at 100 ms go out at
    // about 100, 200 and 300 ms, and the reply ends at about 400. `next` lives in the lambda,
    // hence mutable.
    connect(timer, &QTimer::timeout, this, [this, timer, id, pieces = reply.pieces, next = qsizetype(0)]() mutable {
        auto held = m_held.find(id);
        if (held == m_held.end()) {
            timer->deleteLater();
            return;
        }
        if (next < pieces.size()) {
            held->second->writeChunk(pieces[next++]);
            return;
        }
        held->second->writeEndChunked(QByteArray());
        m_held.erase(held);
        --m_inFlight;
        // Deleted later because this code runs inside the timer's own signal.
        timer->deleteLater();
    });
    timer->start();
}

bool FakeHttpServer::listen()
{
    return bindTo(new QTcpServer(m_server.get()));
}

bool FakeHttpServer::listen(quint16 port)
{
    return bindTo(new QTcpServer(m_server.get()), port);
}

bool FakeHttpServer::listen(const QSslConfiguration &tls)
{
    auto tcp = new QSslServer(m_server.get());
    tcp->setSslConfiguration(tls);
    // Decides the scheme of baseUrl(), so it becomes true only once the TLS server is bound.
    m_https = bindTo(tcp);
    return m_https;
}

bool FakeHttpServer::bindTo(QTcpServer *tcp, quint16 port)
{
    // Listening comes first, as QHttpServer binds to a server that already listens. On failure the
    // socket is deleted here and m_tcp keeps its earlier value.
    if (!tcp->listen(QHostAddress::LocalHost, port) || !m_server->bind(tcp)) {
        delete tcp;
        return false;
    }
    m_tcp = tcp;
    return true;
}

quint16 FakeHttpServer::port() const
{
    // 0 until a listen() call has succeeded.
    return m_tcp ? m_tcp->serverPort() : 0;
}

QUrl FakeHttpServer::baseUrl() const
{
    QUrl url;
    url.setScheme(m_https ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(port());
    return url;
}

QString FakeHttpServer::key(const QByteArray &method, const QString &path)
{
    // Upper-casing lets "get" and "GET" name the same script. The query is not part of the key, so
    // a reply for /a also answers /a?x=1.
    return QString::fromLatin1(method.toUpper()) + QLatin1Char(' ') + path;
}

void FakeHttpServer::enqueue(const QByteArray &method, const QString &path, const Reply &reply)
{
    // Each queued reply is used once, in the order added.
    m_queued[key(method, path)].enqueue(reply);
}

void FakeHttpServer::setStanding(const QByteArray &method, const QString &path, const Reply &reply)
{
    m_standing.insert(key(method, path), reply);
}

void FakeHttpServer::setHandler(const QByteArray &method, const QString &path, Handler handler)
{
    // An empty handler removes the one set before, and a standing reply for the key applies again.
    if (handler)
        m_handlers.insert(key(method, path), std::move(handler));
    else
        m_handlers.remove(key(method, path));
}

QList<FakeHttpServer::Request> FakeHttpServer::requests() const
{
    return m_requests;
}

void FakeHttpServer::clearRequests()
{
    // Clears the log only; scripted replies, held responders and the in-flight counts stay.
    m_requests.clear();
}

} // namespace tvtest
