/*
 * Listens on a system-chosen port and hands each accepted link to the transport, unless its
 * address has too many ungreeted links.
 */
#include "network/tcpsocket/Server.h"

#include "network/NetworkLog.h"
#include "network/tcpsocket/Connection.h"
#include "network/tcpsocket/Manager.h"

namespace network::tcpsocket {

Server::Server(Manager *owner)
    : m_owner(owner)
{
    if (!listen(QHostAddress::Any, 0))
        qCWarning(lcNetworkTcpsocket) << "Cannot listen for links:" << errorString();
}

void Server::incomingConnection(qintptr socketDescriptor)
{
    // The socket is wrapped first because the limit check needs its peer address.
    auto *link = new Connection(socketDescriptor, this, m_owner->timing(), m_owner->limits());
    if (!m_owner->canAdoptFrom(link->peerAddress())) {
        delete link;
        return;
    }
    m_owner->adoptConnection(link);
}

} // namespace network::tcpsocket
