#pragma once

#include <QByteArray>
#include <QHash>
#include <QHttpHeaders>
#include <QList>
#include <QObject>
#include <QQueue>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <memory>

class QHttpServer;
class QTcpServer;

namespace tvtest {

// A scripted HTTP server on 127.0.0.1 with a port of its own. Every request is
// recorded; replies are scripted per method and path, queued replies first,
// then the standing reply, else 404.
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
        QByteArray header(QByteArrayView name) const;
    };

    struct Reply {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
        QList<std::pair<QByteArray, QByteArray>> headers;
    };

    explicit FakeHttpServer(QObject *parent = nullptr);
    ~FakeHttpServer() override;

    bool listen();
    quint16 port() const;
    QUrl baseUrl() const; // http://127.0.0.1:<port>

    void enqueue(const QByteArray &method, const QString &path, const Reply &reply);
    void setStanding(const QByteArray &method, const QString &path, const Reply &reply);

    QList<Request> requests() const;
    void clearRequests();

Q_SIGNALS:
    void requestReceived(const tvtest::FakeHttpServer::Request &request);

private:
    static QString key(const QByteArray &method, const QString &path);

    std::unique_ptr<QHttpServer> m_server;
    QTcpServer *m_tcp = nullptr;
    QList<Request> m_requests;
    QHash<QString, QQueue<Reply>> m_queued;
    QHash<QString, Reply> m_standing;
};

} // namespace tvtest
