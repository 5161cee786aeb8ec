/*
 * Puts a listener on the bus's dispatch list for its lifetime; without a bus, both steps are
 * skipped.
 */
#include "network/Listener.h"

#include "network/Manager.h"

namespace network {

Listener::Listener()
{
    if (currentManager)
        currentManager->addListener(this);
}

Listener::~Listener()
{
    if (currentManager)
        currentManager->removeListener(this);
}

void Listener::receive(network::DataType, QString)
{
}

} // namespace network
