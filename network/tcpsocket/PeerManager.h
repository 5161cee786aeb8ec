#pragma once

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QTimer>
#include <QUdpSocket>

namespace network::tcpsocket {

class Manager;

// Finds the other programs on the bus. Every announce interval it broadcasts
// the transport's listening port on every interface that has a broadcast
// address, as a CBOR array of one unsigned integer, to UDP port 45000; it
// listens on that port (shared with the other programs on the computer) and
// opens a link to every announced port of an address that no linked program
// has yet. Its own announcements (own address, own port) are ignored; a
// second program on the same computer (own address, another port) is not.
// The links it opens are its children until they go.
class PeerManager : public QObject
{
    Q_OBJECT
public:
    static constexpr quint16 broadcastPort = 45000;

    explicit PeerManager(Manager *owner);

    // The port to announce; until it is set (or when the transport cannot
    // listen) nothing is announced.
    void setServerPort(quint16 port) { m_serverPort = port; }
    quint16 serverPort() const { return m_serverPort; }
    void startAnnouncing();

private:
    void refreshAddresses();
    void announce();
    void readDatagrams();

    QList<QHostAddress> m_announceAddresses;
    QList<QHostAddress> m_ownAddresses;
    QUdpSocket m_udpSocket;
    QTimer m_announceTimer;
    quint16 m_serverPort = 0;
    Manager *m_owner;
};

} // namespace network::tcpsocket
