/*
 * Takes the query items out of the first line of a request, answers with a fixed page and passes
 * the items on if a state is among them. start opens the port, a new connection leads to
 * onConnected, and the socket's readyRead leads to read, which serves each socket once. An
 * implicit flow needs two requests: browsers do not send the fragment with the first, so the
 * page's script returns it as the query of the second.
 */
#include "cloud/runtime/ReplyServer.h"

#include <QDebug>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>

#include <utility>

namespace restruntime {

ReplyServer::ReplyServer(QObject *parent)
    : QTcpServer(parent)
{
    connect(this, &QTcpServer::newConnection, this, &ReplyServer::onConnected);
}

QByteArray ReplyServer::page()
{
    static const std::pair<const char *, int> pieces[] = {
        {"<!DOCTYPE html>", 24},
        {"<html>", 24},
        {"<head>", 24},
        {"<script>", 24},
        {"window.onload = function hashFunction() {", 29},
        {"var query = location.hash.substr(1);", 29},
        {"if (query != \"\") {", 33},
        {"var xhttp = new XMLHttpRequest();", 33},
        {"xhttp.open(\"GET\", \"/?\" + query, true);", 33},
        {"xhttp.send();", 29},
        {"}", 24},
        {"}", 24},
        {"</script>", 24},
        {"</head>", 24},
        {"<body>", 24},
        {"<h2>You can close this window now!</h2>", 24},
        {"</body>", 24},
        {"</html>", 0},
    };
    QByteArray text;
    // The number of each piece is the count of blanks that follow it where a line break might
    // stand.
    for (const auto &[piece, blanks] : pieces)
        text += QByteArray(piece) + QByteArray(blanks, ' ');
    return text;
}

QByteArray ReplyServer::reply()
{
    return QByteArrayLiteral("HTTP/1.0 200 Ok\r\nContent-Type: text/html; charset=\"utf-8\"\r\n\r\n") + page();
}

QMap<QString, QString> ReplyServer::readRequestLine(const QByteArray &line)
{
    // "GET /?code=...&state=... HTTP/1.1": the target is the second word,
    // whatever the method and the protocol version.
    const QList<QByteArray> words = line.trimmed().split(' ');
    // With fewer than two words, value(1) is empty, the URL has no query and the map stays empty.
    const QUrl url(QStringLiteral("http://localhost") + QString::fromLatin1(words.value(1)), QUrl::TolerantMode);
    QMap<QString, QString> response;
    // The items are split while still encoded and decoded one by one afterwards, so that an
    // encoded ampersand, as in a%26b, stays inside its value.
    const auto items = QUrlQuery(url.query(QUrl::FullyEncoded)).queryItems(QUrl::FullyEncoded);
    for (const auto &[key, value] : items)
        response.insert(QString::fromUtf8(QByteArray::fromPercentEncoding(key.trimmed().toLatin1())),
                        QString::fromUtf8(QByteArray::fromPercentEncoding(value.trimmed().toLatin1())));
    return response;
}

void ReplyServer::start()
{
    if (listen(QHostAddress::LocalHost, m_port))
        qDebug() << "Server started!";
    else
        qDebug() << "Server could not start";
}

void ReplyServer::stop()
{
    qDebug() << "Stopping the Server...";
    // Ends listening only; sockets already accepted can still finish their reply.
    close();
}

void ReplyServer::onConnected()
{
    QTcpSocket *socket = nextPendingConnection();
    if (!socket)
        return;
    connect(socket, &QTcpSocket::readyRead, this, &ReplyServer::read, Qt::UniqueConnection);
    // The socket is a child of the server and would otherwise live as long as the server does.
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
}

void ReplyServer::read()
{
    auto *socket = qobject_cast<QTcpSocket *>(sender());
    if (!socket) {
        qDebug() << "No socket available";
        return;
    }
    // The request line may arrive in pieces; it is read once it is whole.
    if (!socket->canReadLine())
        return;
    qDebug() << "Socket connected";
    // The header lines that follow also raise readyRead and must not be taken for further request
    // lines.
    disconnect(socket, &QTcpSocket::readyRead, this, &ReplyServer::read);

    const QMap<QString, QString> response = readRequestLine(socket->readLine());

    socket->write(reply());
    // Closes the connection only after the pending reply has been written.
    socket->disconnectFromHost();

    if (response.contains(QStringLiteral("state")))
        Q_EMIT dataReceived(response);
}

} // namespace restruntime
