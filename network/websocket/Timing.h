#pragma once

#include <chrono>

namespace network::websocket {

// The websocket transport's clock: how often it pings, how it backs off after
// a disconnection, and how long a quiet spell must last before the back-off
// starts again from the shortest wait. Tests shrink these to milliseconds.
struct Timing {
    std::chrono::milliseconds pingInterval{50000};
    // The n-th disconnection in a row waits 2^n units, at most maxDelay.
    std::chrono::milliseconds delayUnit{1000};
    std::chrono::milliseconds maxDelay{60000};
    std::chrono::milliseconds quietReset{120000};
};

} // namespace network::websocket
