/*
 * Answers browser requests on the loopback interface with one fixed page and turns the query of
 * each request line into a map. start listens, onConnected wires each socket to read, and read
 * emits dataReceived when the map has a state.
 */
#include "frednxt/oauth/ReplyServer.h"

#include <QDebug>
#include <QTcpSocket>
#include <QUrlQuery>

namespace FredDispensePlus {

namespace {

// A request line longer than this is no redirect of ours.
constexpr qint64 maxRequestLine = 16 * 1024;

// No Content-Length is sent, so the closing of the connection marks the end of the body. The
// script's own request does not load its answer as a page, so the script does not run again.
const QByteArray page = QByteArrayLiteral(
    "HTTP/1.0 200 Ok\r\n"
    "Content-Type: text/html; charset=\"utf-8\"\r\n"
    "\r\n"
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><script>\n"
    "window.onload = function () {\n"
    "    var fragment = window.location.hash.substring(1);\n"
    "    if (fragment.length > 0) {\n"
    "        var request = new XMLHttpRequest();\n"
    "        request.open(\"GET\", \"/?\" + fragment, true);\n"
    "        request.send();\n"
    "    }\n"
    "};\n"
    "</script></head><body><h1>You can close this window now!</h1></body></html>\n");

// Undoes percent escapes only: "a%20b" becomes "a b", while a plain "+" stays "+".
QString decoded(const QString &encoded)
{
    return QString::fromUtf8(QByteArray::fromPercentEncoding(encoded.trimmed().toLatin1()));
}

} // namespace

ReplyServer::ReplyServer(QObject *parent)
    : QTcpServer(parent)
{
    connect(this, &QTcpServer::newConnection, this, &ReplyServer::onConnected);
}

void ReplyServer::setPort(quint16 port)
{
    m_port = port;
}

// While the server already listens, listen fails and the earlier listening goes on.
void ReplyServer::start()
{
    // Only programs of this machine may deliver a sign-in.
    if (listen(QHostAddress::LocalHost, m_port))
        qDebug() << "Server started!";
    else
        qDebug() << "Server could not start";
}

void ReplyServer::stop()
{
    qDebug() << "Stopping the Server...";
    close();
}

void ReplyServer::onConnected()
{
    // One signal may stand for several waiting connections, so the loop takes them until none is
    // left.
    while (QTcpSocket *socket = nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, &ReplyServer::read, Qt::UniqueConnection);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void ReplyServer::read()
{
    // sender() names the socket only when read runs from its signal; a direct call ends here.
    auto *socket = qobject_cast<QTcpSocket *>(sender());
    if (!socket) {
        qDebug() << "No socket available";
        return;
    }
    // The request line may come in pieces; wait for all of it.
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > maxRequestLine)
            socket->abort();
        return;
    }
    qDebug() << "Socket connected";
    socket->write(page);

    // "GET /?code=...&state=... HTTP/1.1": the target is the second word.
    const QString requestLine = QString::fromLatin1(socket->readLine()).trimmed();
    const QString target = requestLine.section(QLatin1Char(' '), 1, 1, QString::SectionSkipEmpty);
    QMap<QString, QString> response;
    if (const qsizetype mark = target.indexOf(QLatin1Char('?')); mark >= 0) {
        const QUrlQuery query(target.mid(mark + 1).section(QLatin1Char('#'), 0, 0));
        // Names and values stay encoded until split, so an escaped "&" cannot cut a value and
        // escapes are undone once. A repeated name keeps its last value.
        for (const auto &[name, value] : query.queryItems(QUrl::FullyEncoded))
            response.insert(decoded(name), decoded(value));
    }
    // Closes only after the written page has gone out; disconnected then deletes the socket.
    socket->disconnectFromHost();

    // In the implicit flow the first request lacks the fragment, so it normally ends here without
    // a signal.
    if (response.contains(QStringLiteral("state")))
        Q_EMIT dataReceived(response);
}

} // namespace FredDispensePlus
