#pragma once

#include <QByteArray>

#include <optional>

namespace network::tcpsocket {

// What a program on the bus broadcasts to UDP port 45000: the TCP port it
// listens on, as a CBOR array of one unsigned integer. Anything on the LAN
// can send to that port, so reading takes nothing else for an announcement.
struct Announcement {
    static QByteArray write(quint16 port);
    // The port of a well-formed announcement: an array of exactly one
    // unsigned integer that is a TCP port (1 to 65535); none for anything
    // else.
    static std::optional<quint16> read(const QByteArray &datagram);
};

} // namespace network::tcpsocket
