#pragma once

#include "tests/support/NetworkNamespace.h"

#include <QHostAddress>
#include <QString>

namespace tvtest {

// A small LAN for two programs: the test process's own (private) network
// namespace joined to a second one by a veth pair, "tvlan0" with
// 198.18.0.1/24 on this side and "tvlan1" with 198.18.0.2/24 on the other,
// both with the broadcast address 198.18.0.255, and loopback up on both sides.
// The range is one set aside for network tests; it exists only in these two
// namespaces.
//
// Use it only in a process that has entered its PrivateNetwork: the veth end
// on this side lives in the test process's namespace. The destructor removes
// the pair (and with it both ends); if the process dies first, its namespaces
// take the pair with them.
class LanTestBed
{
public:
    LanTestBed();
    ~LanTestBed();

    LanTestBed(const LanTestBed &) = delete;
    LanTestBed &operator=(const LanTestBed &) = delete;

    bool isValid() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }

    const NetworkNamespace &remote() const { return m_remote; }
    static QHostAddress localAddress() { return QHostAddress(QStringLiteral("198.18.0.1")); }
    static QHostAddress remoteAddress() { return QHostAddress(QStringLiteral("198.18.0.2")); }
    static QHostAddress broadcastAddress() { return QHostAddress(QStringLiteral("198.18.0.255")); }

    // Cuts the wire (this side's end goes down: nothing passes either way,
    // while both programs keep their sockets) or mends it.
    bool setWireUp(bool up);

private:
    NetworkNamespace m_remote;
    QString m_error;
};

} // namespace tvtest
