#pragma once

#include <QtTypes>

namespace network::tcpsocket {

// What one peer on the LAN may make the agent hold. Anything on the network
// can connect and send any bytes, so none of this grows without bound.
struct Limits {
    // The text of one message, in UTF-8 bytes. A link that announces or sends
    // more is dropped before the bytes pile up.
    qsizetype maxMessageSize = 8 * 1024 * 1024;
    // Links from (or to) one address that have not finished their greeting.
    // Discovery opens a new link on every announcement until one greets, and
    // several terminals may share a computer; past this, new links from that
    // address are refused until the open ones greet or time out.
    int maxUnfinishedLinksPerAddress = 8;
};

} // namespace network::tcpsocket
