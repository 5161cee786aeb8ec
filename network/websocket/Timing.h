#pragma once

#include "network/exchange/ReplyLimits.h"

#include <chrono>

namespace network::websocket {

// The websocket transport's clock: how often it pings, how it backs off after
// a disconnection, how long a quiet spell must last before the back-off
// starts again from the shortest wait, how long an opening handshake may
// take, and how large a message it takes in. Tests shrink these to
// milliseconds and bytes.
struct Timing {
    std::chrono::milliseconds pingInterval{50000};
    // The n-th disconnection in a row waits 2^n units, at most maxDelay.
    std::chrono::milliseconds delayUnit{1000};
    std::chrono::milliseconds maxDelay{60000};
    std::chrono::milliseconds quietReset{120000};
    std::chrono::milliseconds handshakeDeadline{exchange::defaultDeadline};
    qint64 maxMessageBytes = exchange::messageCap;
};

} // namespace network::websocket
