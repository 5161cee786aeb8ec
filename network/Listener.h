#pragma once

#include "network/DataType.h"

#include <QString>

namespace network {

// Mix-in for objects that receive the bus's messages. Constructing one
// registers it with the process-wide bus (network::currentManager, which must
// exist by then) and destroying it unregisters it. receive() runs on the main
// thread, synchronously from the transport: it must return quickly and start
// longer work on the event loop.
class Listener
{
public:
    Listener();
    virtual ~Listener();

    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;

    // Every message of every kind reaches every listener; the base ignores it.
    virtual void receive(network::DataType type, QString message);
};

} // namespace network
