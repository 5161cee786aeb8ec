#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QQueue>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

class QThread;

namespace tvtest {

class FakeSoapServerWorker;

// A SOAP service on 127.0.0.1 that runs on a thread of its own: a synchronous
// KDSoap call blocks the calling thread on a semaphore until the answer, so a
// server on that thread would never answer. Every request is recorded with
// its path, SOAPAction (without the quotes), Authorization header and body.
// Replies are canned per SOAPAction: queued replies first, then a handler
// that answers from the request, then the standing one, else a SOAP fault
// naming the action. With an account required, a
// request without the matching Basic credentials gets a 401 challenge first.
// A reply may be a fault, a bare HTTP error, silence (the connection is
// accepted and never answered until the server goes), or trickled: its
// head at once, then its body in pieces, one every interval.
// All members may be called from any thread.
class FakeSoapServer
{
public:
    struct Request {
        QByteArray path;
        QByteArray soapAction;
        QByteArray authorization;
        QByteArray body;
    };

    struct Reply {
        int status = 200;
        QByteArray body{};
        QByteArray contentType = "text/xml; charset=utf-8";
        bool silent = false;
        // When not empty, the body is sent in these pieces instead, one
        // every `interval`, its whole length announced up front.
        QList<QByteArray> pieces{};
        std::chrono::milliseconds interval{0};
    };

    // Port 0 takes a free port; a given port that is taken leaves port() 0.
    explicit FakeSoapServer(quint16 port = 0);
    ~FakeSoapServer();

    FakeSoapServer(const FakeSoapServer &) = delete;
    FakeSoapServer &operator=(const FakeSoapServer &) = delete;

    quint16 port() const;
    QString baseUrl() const; // http://127.0.0.1:<port>

    // Runs on the server's thread, outside the server's lock: it may call
    // the server's members. A fake service keeps its state in the handler.
    using Handler = std::function<Reply(const Request &request)>;

    void setReply(const QByteArray &soapAction, const Reply &reply);
    void enqueue(const QByteArray &soapAction, const Reply &reply);
    void setHandler(const QByteArray &soapAction, Handler handler);
    // Asks for HTTP Basic authentication with this account.
    void requireAccount(const QString &user, const QString &password);

    QList<Request> requests() const;
    void clearRequests();

    // A SOAP 1.1 envelope around the body's content.
    static Reply envelope(const QByteArray &bodyContent);
    // A SOAP 1.1 fault, sent with HTTP 500 as SOAP 1.1 servers do.
    static Reply fault(const QString &code, const QString &text);
    static Reply httpError(int status, const QByteArray &body = QByteArray());
    static Reply silence();
    // The reply's body in `count` pieces, one every interval.
    static Reply trickled(Reply reply, int count, std::chrono::milliseconds interval);

private:
    friend class FakeSoapServerWorker;
    // Runs on the server's thread.
    Reply answer(const Request &request);

    mutable QMutex m_mutex;
    QHash<QByteArray, QQueue<Reply>> m_queued;
    QHash<QByteArray, Reply> m_standing;
    QHash<QByteArray, Handler> m_handlers;
    QList<Request> m_requests;
    QByteArray m_expectedAuthorization;

    std::unique_ptr<QThread> m_thread;
    FakeSoapServerWorker *m_worker = nullptr; // lives on m_thread
    quint16 m_port = 0;
};

} // namespace tvtest
