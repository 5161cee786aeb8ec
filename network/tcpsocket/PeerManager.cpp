/*
 * Discovers peers over UDP broadcast and opens TCP links to them. A timer sends the listening port
 * to each collected broadcast address, while arriving datagrams are parsed, filtered against own
 * and already linked addresses, and turned into connections that the owning transport adopts. The
 * address lists are rebuilt when there is nothing to announce on or a send fails.
 */
#include "network/tcpsocket/PeerManager.h"

#include "network/NetworkLog.h"
#include "network/tcpsocket/Announcement.h"
#include "network/tcpsocket/Connection.h"
#include "network/tcpsocket/Manager.h"

#include <QNetworkDatagram>
#include <QNetworkInterface>

#include <algorithm>
#include <optional>

namespace network::tcpsocket {

PeerManager::PeerManager(Manager *owner)
    : m_owner(owner)
{
    refreshAddresses();
    if (!m_udpSocket.bind(QHostAddress::Any, broadcastPort,
                          QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint))
        qCWarning(lcNetworkTcpsocket) << "Cannot listen for announcements:" << m_udpSocket.errorString();
    connect(&m_udpSocket, &QUdpSocket::readyRead, this, &PeerManager::readDatagrams);
    m_announceTimer.setInterval(owner->timing().announceInterval);
    connect(&m_announceTimer, &QTimer::timeout, this, &PeerManager::announce);
}

void PeerManager::startAnnouncing()
{
    m_announceTimer.start();
}

void PeerManager::refreshAddresses()
{
    // Both lists are rebuilt together, so an address that has gone is neither announced on nor
    // taken for this computer's own.
    m_announceAddresses.clear();
    m_ownAddresses.clear();
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &networkInterface : interfaces) {
        const QList<QNetworkAddressEntry> entries = networkInterface.addressEntries();
        for (const QNetworkAddressEntry &entry : entries) {
            const QHostAddress broadcast = entry.broadcast();
            if (!broadcast.isNull() && entry.ip() != QHostAddress(QHostAddress::LocalHost)) {
                m_announceAddresses.append(broadcast);
                m_ownAddresses.append(entry.ip());
            }
        }
    }
}

void PeerManager::announce()
{
    if (m_serverPort == 0)
        return;
    // A program started before the network came up has nothing to announce
    // on yet; it looks again rather than stay silent for ever.
    if (m_announceAddresses.isEmpty())
        refreshAddresses();
    const QByteArray datagram = Announcement::write(m_serverPort);
    bool failed = false;
    for (const QHostAddress &address : std::as_const(m_announceAddresses)) {
        if (m_udpSocket.writeDatagram(datagram, address, broadcastPort) == -1)
            failed = true;
    }
    // Refreshing waits until the loop is over because it clears the list being walked; the new
    // addresses serve from the next tick.
    if (failed)
        refreshAddresses();
}

void PeerManager::readDatagrams()
{
    // Drains the queue, as readyRead is not emitted again while a datagram is left unread.
    while (m_udpSocket.hasPendingDatagrams()) {
        const QNetworkDatagram datagram = m_udpSocket.receiveDatagram();
        if (!datagram.isValid())
            break;
        const std::optional<quint16> port = Announcement::read(datagram.data());
        if (!port)
            continue;
        const QHostAddress sender = datagram.senderAddress();
        // Tolerant conversion lets an IPv4-mapped sender match a plain IPv4 address.
        const bool own = *port == m_serverPort && std::any_of(m_ownAddresses.cbegin(), m_ownAddresses.cend(), [&](const QHostAddress &address) {
                             return address.isEqual(sender, QHostAddress::TolerantConversion);
                         });
        if (own || m_owner->isConnected(sender, -1) || !m_owner->canAdoptFrom(sender))
            continue;
        auto *link = new Connection(this, m_owner->timing(), m_owner->limits());
        // Adopted before connecting, so that an early failure reaches the transport's slots and
        // the attempt counts towards the per-address limit; the address is passed because the
        // socket has no peer yet.
        m_owner->adoptConnection(link, sender);
        link->connectToHost(Manager::plainAddress(sender), *port);
    }
}

} // namespace network::tcpsocket
