#include "network/tcpsocket/Manager.h"

namespace network::tcpsocket {

Manager::Manager(QObject *parent)
    : QObject(parent)
{
}

Manager::~Manager()
{
    stop();
}

void Manager::start()
{
}

void Manager::stop()
{
}

void Manager::sendToAll(network::DataType, const QString &)
{
}

int Manager::connectionsCount() const
{
    return 0;
}

int Manager::maxConnectionsSeen() const
{
    return 0;
}

QStringList Manager::connectionNames() const
{
    return {};
}

} // namespace network::tcpsocket
