/*
 * Listens on a free port that the system picks, and aborts each accepted socket by a timer or,
 * through hangUpNow, at once.
 */
#include "tests/support/HangUpServer.h"

#include <QTcpSocket>
#include <QTimer>

namespace tvtest {

HangUpServer::HangUpServer(std::chrono::milliseconds delay, QObject *parent)
    : QTcpServer(parent)
{
    listen(QHostAddress::LocalHost, 0);
    connect(this, &QTcpServer::newConnection, this, [this, delay] {
        while (QTcpSocket *socket = nextPendingConnection()) {
            ++connections;
            // The socket is the timer's context, so one that is deleted earlier takes its pending
            // abort with it.
            QTimer::singleShot(delay, socket, [socket] {
                socket->abort();
                socket->deleteLater();
            });
        }
    });
}

void HangUpServer::hangUpNow()
{
    // Closed first, so that no new connection is accepted while the held ones are aborted.
    close();
    // The accepted sockets are the server's children.
    for (QTcpSocket *socket : findChildren<QTcpSocket *>()) {
        socket->abort();
        socket->deleteLater();
    }
}

} // namespace tvtest
