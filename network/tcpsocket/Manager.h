#pragma once

#include "network/DataType.h"
#include "network/tcpsocket/Limits.h"
#include "network/tcpsocket/Timing.h"

#include <QAbstractSocket>
#include <QHash>
#include <QHostAddress>
#include <QMultiHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

namespace network::tcpsocket {

class Connection;
class PeerManager;
class Server;

// The bus's transport while the local backend is active. start() opens a
// listening server on a port the system picks and announces it on the local
// network (PeerManager); programs that hear each other link up over TCP
// (Connection). A link counts once both sides have greeted; links are told
// apart by the peer's greeting, so the two links two programs may have
// between them (one opened by each) count as one terminal, and only one of
// them carries this side's messages.
//
// The terminal count and names change with connectionsCountChanged, which is
// emitted exactly when they change: the poll timers follow it. A link that
// fails is dropped alone; the other links of its address stay. A second link
// to a program already linked at the same address and port is closed.
//
// Main thread only.
class Manager : public QObject
{
    Q_OBJECT
public:
    explicit Manager(QObject *parent = nullptr);
    explicit Manager(const Timing &timing, const Limits &limits = {}, QObject *parent = nullptr);
    ~Manager() override;

    void start();
    // Ends every link (each closes its array) and stops listening and
    // announcing.
    void stop();

    // Writes the message on one link of every distinct terminal; an empty
    // message goes nowhere.
    void sendToAll(network::DataType type, const QString &message);

    // Whether a link that has greeted has this peer address; with a port
    // other than -1, whether one of them also has this peer port.
    bool isConnected(const QHostAddress &address, int port) const;
    // Takes a new link (from the server, or opened by discovery to `address`)
    // into the transport's care until it greets or fails.
    void adoptConnection(Connection *link, const QHostAddress &address = QHostAddress());
    // Whether another link from (or to) this address may be taken in now.
    bool canAdoptFrom(const QHostAddress &address) const;
    void dropConnection(Connection *link);

    // Distinct terminals linked now, the most linked at once since this
    // transport was made, and their display names.
    int connectionsCount() const;
    int maxConnectionsSeen() const;
    QStringList connectionNames() const;

    // The port that is announced; 0 before start() or when nothing could
    // listen.
    quint16 serverPort() const;
    const Timing &timing() const { return m_timing; }
    const Limits &limits() const { return m_limits; }

    // An IPv4-mapped IPv6 address as the IPv4 address it stands for; any
    // other address as it is. A peer reaches the dual-stack server in the
    // mapped form and is announced or connected to in either.
    static QHostAddress plainAddress(const QHostAddress &address);

Q_SIGNALS:
    void messagedReceived(network::DataType type, QString message);
    void connectionsCountChanged();
    void maxConnectionsSeenChanged();

public Q_SLOTS:
    void connectionError(QAbstractSocket::SocketError socketError);
    void disconnected();
    void readyForUse();

private:
    QStringList sortedNames() const;
    void announceChange(const QStringList &namesBefore);

    Timing m_timing;
    Limits m_limits;
    std::unique_ptr<Server> m_server;
    std::unique_ptr<PeerManager> m_peerManager;
    QMultiHash<QHostAddress, Connection *> m_peers;
    QMultiHash<QHostAddress, Connection *> m_distinctPeers;
    // Links that have not greeted yet, with the address they count against.
    QHash<Connection *, QHostAddress> m_unfinished;
    int m_maxConnectionsSeen = 0;
};

} // namespace network::tcpsocket
