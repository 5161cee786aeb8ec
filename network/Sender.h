#pragma once

#include "network/DataType.h"

#include <QString>

namespace network {

// Mix-in for objects that send on the bus; everything goes through the
// process-wide bus (network::currentManager). A message sent while the bus is
// off is logged and dropped.
class Sender
{
public:
    void send(network::DataType type, const QString &message);
    // "true" or "false".
    void send(network::DataType type, bool value);
    // A string literal would silently take the bool form.
    void send(network::DataType type, const char *message) = delete;
};

} // namespace network
