/*
 * Moves the calling thread into new network and host-name namespaces, sets the host name there and
 * raises the loopback interface. unshare() has to come first: before it, the name and the
 * interface would be the machine's own.
 */
#include "tests/support/PrivateNetwork.h"

#include "tests/support/SystemError.h"
#include <QFile>

#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tvtest {

namespace {

} // namespace

QString PrivateNetwork::enter(const QString &hostName)
{
    if (::unshare(CLONE_NEWNET | CLONE_NEWUTS) != 0)
        return systemError("cannot make a private network namespace (the tests need root)");
    const QByteArray name = hostName.toLocal8Bit();
    if (::sethostname(name.constData(), size_t(name.size())) != 0)
        return systemError("cannot set the host name");

    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return systemError("cannot open a socket");
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // The flags are read and written back with IFF_UP added, so those already set are kept.
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (up) {
        request.ifr_flags = short(request.ifr_flags | IFF_UP);
        up = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    // The text is made before close(), which may change errno.
    const QString error = up ? QString() : systemError("cannot bring the loopback interface up");
    ::close(fd);
    return error;
}

bool PrivateNetwork::setEphemeralPorts(int first, int last)
{
    QFile file(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Equal ends, such as "50000 50000", leave a range of one port.
    return file.write(QStringLiteral("%1 %2\n").arg(first).arg(last).toLatin1()) > 0;
}

} // namespace tvtest
