#pragma once

#include <QString>

namespace tvtest {

// Moves the whole test process into a network namespace and a host-name
// namespace of its own, with only a loopback interface (up) and a fixed host
// name. Whatever the test binds, broadcasts or connects to then exists only
// there: nothing reaches the machine's real interfaces, and tests running side
// by side each have their own UDP port 45000. Everything goes when the
// process ends, however it ends.
//
// Call it first thing in main (TV_TEST_MAIN_PRIVATE_NETWORK does), before any
// thread exists: a namespace is a property of the thread that enters it, and
// later threads inherit it from their creator. Needs root (CAP_SYS_ADMIN), as
// the build system's folder gives.
class PrivateNetwork
{
public:
    static constexpr const char *defaultHostName = "pharmacy-pc";

    // An error text, empty on success.
    static QString enter(const QString &hostName = QString::fromLatin1(defaultHostName));

    // The kernel's range of ports for port 0 in this namespace (both ends
    // included); tests that need the system to pick one particular port
    // narrow it and restore it afterwards.
    static bool setEphemeralPorts(int first, int last);
};

} // namespace tvtest
