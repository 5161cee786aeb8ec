#include "network/tcpsocket/Manager.h"

#include "network/tcpsocket/Connection.h"
#include "network/tcpsocket/PeerManager.h"
#include "network/tcpsocket/Server.h"

#include <algorithm>

namespace network::tcpsocket {

Manager::Manager(QObject *parent)
    : Manager(Timing{}, Limits{}, parent)
{
}

Manager::Manager(const Timing &timing, const Limits &limits, QObject *parent)
    : QObject(parent)
    , m_timing(timing)
    , m_limits(limits)
{
}

Manager::~Manager()
{
    stop();
}

QHostAddress Manager::plainAddress(const QHostAddress &address)
{
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        bool mapped = false;
        const quint32 ipv4 = address.toIPv4Address(&mapped);
        if (mapped)
            return QHostAddress(ipv4);
    }
    return address;
}

void Manager::start()
{
    if (!m_server)
        m_server = std::make_unique<Server>(this);
    if (!m_peerManager)
        m_peerManager = std::make_unique<PeerManager>(this);
    m_peerManager->setServerPort(m_server->serverPort());
    m_peerManager->startAnnouncing();
}

void Manager::stop()
{
    // The tables are emptied first: nothing a closing link reports can reach
    // them while they are walked.
    const QList<Connection *> links = m_peers.values();
    m_peers.clear();
    m_distinctPeers.clear();
    m_unfinished.clear();
    for (Connection *link : links)
        delete link;
    // Links that never greeted, and links already dropped, go with their
    // parents.
    m_peerManager.reset();
    m_server.reset();
}

void Manager::sendToAll(network::DataType type, const QString &message)
{
    if (message.isEmpty())
        return;
    for (Connection *link : std::as_const(m_distinctPeers))
        link->writeMessage(type, message);
}

bool Manager::isConnected(const QHostAddress &address, int port) const
{
    const QHostAddress key = plainAddress(address);
    if (port == -1)
        return m_peers.contains(key);
    for (auto it = m_peers.constFind(key); it != m_peers.cend() && it.key() == key; ++it) {
        if ((*it)->peerPort() == port)
            return true;
    }
    return false;
}

void Manager::adoptConnection(Connection *link, const QHostAddress &address)
{
    connect(link, &Connection::errorOccurred, this, &Manager::connectionError);
    connect(link, &Connection::disconnected, this, &Manager::disconnected);
    connect(link, &Connection::readyForUse, this, &Manager::readyForUse);
    m_unfinished.insert(link, plainAddress(address.isNull() ? link->peerAddress() : address));
}

bool Manager::canAdoptFrom(const QHostAddress &address) const
{
    const QHostAddress key = plainAddress(address);
    const auto unfinished = std::count(m_unfinished.cbegin(), m_unfinished.cend(), key);
    return unfinished < m_limits.maxUnfinishedLinksPerAddress;
}

void Manager::connectionError(QAbstractSocket::SocketError)
{
    if (auto *link = qobject_cast<Connection *>(sender()))
        dropConnection(link);
}

void Manager::disconnected()
{
    if (auto *link = qobject_cast<Connection *>(sender()))
        dropConnection(link);
}

void Manager::readyForUse()
{
    auto *link = qobject_cast<Connection *>(sender());
    if (!link)
        return;
    m_unfinished.remove(link);
    const QHostAddress address = plainAddress(link->peerAddress());
    if (isConnected(address, link->peerPort())) {
        // A second link to the same program (discovery heard it again before
        // the first link greeted): it would carry nothing, so it goes.
        link->finish();
        return;
    }
    connect(link, &Connection::newMessage, this, &Manager::messagedReceived);
    const QStringList before = sortedNames();
    m_peers.insert(address, link);
    const bool known = std::any_of(m_distinctPeers.cbegin(), m_distinctPeers.cend(), [&](const Connection *other) {
        return other->peerGreeting() == link->peerGreeting();
    });
    if (!known)
        m_distinctPeers.insert(address, link);
    announceChange(before);
}

void Manager::dropConnection(Connection *link)
{
    m_unfinished.remove(link);
    const QStringList before = sortedNames();
    const QHostAddress address = m_peers.key(link);
    if (m_peers.remove(address, link) > 0 && m_distinctPeers.remove(address, link) > 0) {
        // The program may still be linked the other way round: that link now
        // speaks for it.
        for (auto it = m_peers.cbegin(); it != m_peers.cend(); ++it) {
            if ((*it)->peerGreeting() == link->peerGreeting()) {
                m_distinctPeers.insert(it.key(), *it);
                break;
            }
        }
    }
    link->deleteLater();
    announceChange(before);
}

int Manager::connectionsCount() const
{
    return int(m_distinctPeers.size());
}

int Manager::maxConnectionsSeen() const
{
    return m_maxConnectionsSeen;
}

QStringList Manager::connectionNames() const
{
    QStringList names;
    for (const Connection *link : m_distinctPeers)
        names.append(link->displayName());
    return names;
}

quint16 Manager::serverPort() const
{
    return m_server ? m_server->serverPort() : 0;
}

QStringList Manager::sortedNames() const
{
    QStringList names = connectionNames();
    names.sort();
    return names;
}

// The poll timers re-arm on every connectionsCountChanged, so it is emitted
// only when the terminals shown actually change: a link that fails before it
// greets, or a second link to a terminal already counted, changes nothing.
void Manager::announceChange(const QStringList &namesBefore)
{
    if (sortedNames() == namesBefore)
        return;
    Q_EMIT connectionsCountChanged();
    if (connectionsCount() > m_maxConnectionsSeen) {
        m_maxConnectionsSeen = connectionsCount();
        Q_EMIT maxConnectionsSeenChanged();
    }
}

} // namespace network::tcpsocket
