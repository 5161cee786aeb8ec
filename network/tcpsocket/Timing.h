#pragma once

#include <chrono>

namespace network::tcpsocket {

// The LAN transport's clock: how often it announces its port, how often each
// link pings, how long a link may go without a pong, and how long one message
// (or a new link's greeting) may take to arrive. Tests shrink these to
// milliseconds.
struct Timing {
    std::chrono::milliseconds announceInterval{2000};
    std::chrono::milliseconds pingInterval{5000};
    std::chrono::milliseconds pongTimeout{60000};
    std::chrono::milliseconds transferTimeout{30000};
};

} // namespace network::tcpsocket
