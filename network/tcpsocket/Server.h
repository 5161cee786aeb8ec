#pragma once

#include <QTcpServer>

namespace network::tcpsocket {

class Manager;

// Listens for links from other programs on the bus, on any address and a port
// the system picks (the one the transport announces). Every accepted link
// goes to the transport, unless its address already has as many links that
// have not greeted as the transport allows. Accepted links are children of
// the server.
class Server : public QTcpServer
{
    Q_OBJECT
public:
    explicit Server(Manager *owner);

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    Manager *m_owner;
};

} // namespace network::tcpsocket
