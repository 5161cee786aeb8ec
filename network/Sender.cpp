/*
 * Hands messages to the process-wide bus; while none exists they are dropped without a log entry.
 */
#include "network/Sender.h"

#include "network/Manager.h"

namespace network {

void Sender::send(network::DataType type, const QString &message)
{
    if (currentManager)
        currentManager->send(type, message);
}

void Sender::send(network::DataType type, bool value)
{
    send(type, value ? QStringLiteral("true") : QStringLiteral("false"));
}

} // namespace network
