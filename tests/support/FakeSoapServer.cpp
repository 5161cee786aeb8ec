/*
 * Serves SOAP calls over plain HTTP from a worker object living on its own thread. The worker
 * gathers bytes per socket until a request is complete, asks the owner's answer() for a reply and
 * writes it whole, in timed pieces, or not at all. Tests fill the reply tables and read the
 * recorded requests from other threads, so one mutex guards those tables, the records and the
 * expected credentials. The constructor and destructor hand listening and teardown to the worker's
 * thread and wait for each to finish.
 */
#include "tests/support/FakeSoapServer.h"

#include <QMetaObject>
#include <QPointer>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <memory>

namespace tvtest {

// The listening side, on the server's own thread. It reads one request per
// connection (header block, then Content-Length bytes), answers it and
// closes the connection, so the client never reuses a half-read socket.
class FakeSoapServerWorker : public QObject
{
public:
    explicit FakeSoapServerWorker(FakeSoapServer *owner)
        : m_owner(owner)
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so the loop empties the queue.
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
        });
    }

    quint16 listen(quint16 port)
    {
        if (!m_server.listen(QHostAddress::LocalHost, port))
            return 0;
        return m_server.serverPort();
    }

    void stop()
    {
        // Closing the listener first keeps new connections out while the open ones are aborted.
        // The sockets are children of the server, which is how those held open by a silent reply
        // are found here.
        m_server.close();
        for (QTcpSocket *socket : m_server.findChildren<QTcpSocket *>())
            socket->abort();
    }

private:
    void read(QTcpSocket *socket)
    {
        // A request may arrive in several parts, so the bytes are kept per socket and parsed again
        // from the start on each signal until it is whole.
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return;
        FakeSoapServer::Request request;
        // Without a Content-Length header this stays 0 and the request counts as complete once its
        // headers are in.
        qsizetype length = 0;
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        // "POST /service HTTP/1.1" gives the path "/service"; value() yields an empty path when
        // the line is too short.
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.path = requestLine.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon < 0)
                continue;
            // HTTP header names ignore case, so they are compared in lower case.
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            if (name == "content-length")
                length = value.toLongLong();
            else if (name == "soapaction")
                request.soapAction = value.startsWith('"') && value.endsWith('"') && value.size() >= 2
                    ? value.mid(1, value.size() - 2)
                    : value;
            else if (name == "authorization")
                request.authorization = value;
        }
        // The 4 is the blank line's "\r\n\r\n": with headerEnd 120 and length 50, 174 bytes are
        // needed.
        if (buffer.size() < headerEnd + 4 + length)
            return;
        request.body = buffer.mid(headerEnd + 4, length);
        // This ends the life of the buffer reference, so the body has to be copied out before it.
        m_buffers.remove(socket);
        // Later bytes on this connection no longer trigger read(), so it gets one answer at most.
        disconnect(socket, &QTcpSocket::readyRead, this, nullptr);

        const FakeSoapServer::Reply reply = m_owner->answer(request);
        if (reply.silent)
            return; // held open until the server stops
        QByteArray response = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reason(reply.status) + "\r\n";
        if (reply.status == 401)
            response += "WWW-Authenticate: Basic realm=\"Minfos\"\r\n";
        // Once there are pieces, reply.body is not sent, so the announced length must be their
        // sum.
        qsizetype bodyLength = reply.body.size();
        if (!reply.pieces.isEmpty()) {
            bodyLength = 0;
            for (const QByteArray &piece : reply.pieces)
                bodyLength += piece.size();
        }
        response += "Content-Type: " + reply.contentType + "\r\n";
        response += "Content-Length: " + QByteArray::number(bodyLength) + "\r\n";
        response += "Connection: close\r\n\r\n";
        // Connected before any disconnectFromHost(), so the signal cannot be missed. That call
        // closes only after the pending bytes are written.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        if (reply.pieces.isEmpty()) {
            socket->write(response + reply.body);
            socket->disconnectFromHost();
            return;
        }
        socket->write(response);
        // The pieces go from a timer of the socket's own, so they stop when
        // the client hangs up.
        auto *timer = new QTimer(socket);
        // The list has to outlive this call and shrink from one tick to the next, so the lambda
        // holds it through a shared pointer.
        auto pending = std::make_shared<QList<QByteArray>>(reply.pieces);
        connect(timer, &QTimer::timeout, socket, [socket, timer, pending] {
            socket->write(pending->takeFirst());
            if (pending->isEmpty()) {
                timer->stop();
                socket->disconnectFromHost();
            }
        });
        // The first piece follows the head after one interval: three pieces at 100 ms leave at
        // about 100, 200 and 300 ms.
        timer->start(reply.interval);
    }

    static QByteArray reason(int status)
    {
        switch (status) {
        case 200: return "OK";
        case 401: return "Unauthorized";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        default: return "Status";
        }
    }

    FakeSoapServer *m_owner;
    // Being a child of the worker, the server moves along with it in moveToThread().
    QTcpServer m_server{this};
    QHash<QTcpSocket *, QByteArray> m_buffers;
};

FakeSoapServer::FakeSoapServer(quint16 port)
    : m_thread(std::make_unique<QThread>())
{
    m_thread->setObjectName(QStringLiteral("FakeSoapServer"));
    m_thread->start();
    // Created without a parent, because Qt does not move an object that has one to another thread.
    m_worker = new FakeSoapServerWorker(this);
    m_worker->moveToThread(m_thread.get());
    // The blocking call makes the socket listen on the worker's thread and has m_port set before
    // the constructor returns.
    QMetaObject::invokeMethod(m_worker, [this, port] { m_port = m_worker->listen(port); }, Qt::BlockingQueuedConnection);
}

FakeSoapServer::~FakeSoapServer()
{
    // Sockets and timers must be torn down on the thread they live on, so the worker is deleted
    // there, while its event loop still runs; only then is the thread stopped.
    QMetaObject::invokeMethod(
        m_worker,
        [this] {
            m_worker->stop();
            delete m_worker;
        },
        Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
}

quint16 FakeSoapServer::port() const
{
    return m_port;
}

QString FakeSoapServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

void FakeSoapServer::setReply(const QByteArray &soapAction, const Reply &reply)
{
    const QMutexLocker lock(&m_mutex);
    m_standing.insert(soapAction, reply);
}

void FakeSoapServer::enqueue(const QByteArray &soapAction, const Reply &reply)
{
    const QMutexLocker lock(&m_mutex);
    m_queued[soapAction].enqueue(reply);
}

void FakeSoapServer::setHandler(const QByteArray &soapAction, Handler handler)
{
    const QMutexLocker lock(&m_mutex);
    m_handlers.insert(soapAction, std::move(handler));
}

void FakeSoapServer::requireAccount(const QString &user, const QString &password)
{
    const QMutexLocker lock(&m_mutex);
    // The header is stored ready to compare: user "a" with password "b" becomes "Basic YTpi".
    m_expectedAuthorization = "Basic " + (user + QLatin1Char(':') + password).toUtf8().toBase64();
}

QList<FakeSoapServer::Request> FakeSoapServer::requests() const
{
    const QMutexLocker lock(&m_mutex);
    return m_requests;
}

void FakeSoapServer::clearRequests()
{
    const QMutexLocker lock(&m_mutex);
    m_requests.clear();
}

FakeSoapServer::Reply FakeSoapServer::answer(const Request &request)
{
    QMutexLocker lock(&m_mutex);
    // Recorded before the credentials are checked, so refused requests show up too. A refused
    // request does not use up a queued reply.
    m_requests << request;
    if (!m_expectedAuthorization.isEmpty() && request.authorization != m_expectedAuthorization)
        return httpError(401);
    // A queue that has run dry stays in the table, hence the second check before dequeuing.
    if (auto queued = m_queued.find(request.soapAction); queued != m_queued.end() && !queued->isEmpty())
        return queued->dequeue();
    if (const Handler handler = m_handlers.value(request.soapAction)) {
        // The mutex is not recursive: a handler calling requests() or setReply() would deadlock if
        // it were still held. The handler was copied out above, so replacing it meanwhile does no
        // harm.
        lock.unlock();
        return handler(request);
    }
    if (auto standing = m_standing.constFind(request.soapAction); standing != m_standing.cend())
        return *standing;
    return fault(QStringLiteral("s:Client"), QStringLiteral("No reply for %1").arg(QString::fromUtf8(request.soapAction)));
}

FakeSoapServer::Reply FakeSoapServer::envelope(const QByteArray &bodyContent)
{
    return Reply{.body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                         "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
                         + bodyContent + "</s:Body></s:Envelope>"};
}

FakeSoapServer::Reply FakeSoapServer::fault(const QString &code, const QString &text)
{
    // Code and text are escaped because they go into XML, whereas envelope() inserts its content
    // as it stands.
    Reply reply = envelope("<s:Fault><faultcode>" + code.toHtmlEscaped().toUtf8() + "</faultcode><faultstring>"
                           + text.toHtmlEscaped().toUtf8() + "</faultstring></s:Fault>");
    reply.status = 500;
    return reply;
}

FakeSoapServer::Reply FakeSoapServer::httpError(int status, const QByteArray &body)
{
    return Reply{.status = status, .body = body, .contentType = "text/plain"};
}

FakeSoapServer::Reply FakeSoapServer::silence()
{
    return Reply{.silent = true};
}

FakeSoapServer::Reply FakeSoapServer::trickled(Reply reply, int count, std::chrono::milliseconds interval)
{
    // Rounded up so that no more than count pieces result: 10 bytes with count 3 give a size of 4
    // and pieces of 4, 4 and 2.
    const qsizetype size = (reply.body.size() + count - 1) / count;
    for (qsizetype at = 0; at < reply.body.size(); at += size)
        reply.pieces << reply.body.mid(at, size);
    reply.interval = interval;
    return reply;
}

} // namespace tvtest
