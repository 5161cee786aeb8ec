/*
 * Builds the veth pair with a chain of ip commands, some run in this process's namespace and some
 * in the remote one. Each needs the ones before it, so the chain stops at the first failure, whose
 * message and output become the error that isValid goes by.
 */
#include "tests/support/LanTestBed.h"

namespace tvtest {

namespace {

const QString ip = QStringLiteral("ip");

} // namespace

LanTestBed::LanTestBed()
{
    if (!m_remote.isValid()) {
        m_error = m_remote.error();
        return;
    }
    QString output;
    // Takes output by reference: the command in the call's arguments has filled it by the time
    // this body runs.
    const auto step = [&](bool ok, const char *what) {
        if (!ok && m_error.isEmpty())
            m_error = QStringLiteral("%1: %2").arg(QString::fromLatin1(what), output.trimmed());
        return ok;
    };
    step(NetworkNamespace::runHere({ip, "link", "add", "tvlan0", "type", "veth", "peer", "name", "tvlan1", "netns",
                                    m_remote.path()},
                                   &output),
         "cannot make the veth pair")
        && step(NetworkNamespace::runHere({ip, "address", "add", "198.18.0.1/24", "broadcast", "+", "dev", "tvlan0"},
                                          &output),
                "cannot address this side")
        && step(NetworkNamespace::runHere({ip, "link", "set", "tvlan0", "up"}, &output), "cannot bring this side up")
        && step(m_remote.run({ip, "address", "add", "198.18.0.2/24", "broadcast", "+", "dev", "tvlan1"}, &output),
                "cannot address the other side")
        && step(m_remote.run({ip, "link", "set", "tvlan1", "up"}, &output), "cannot bring the other side up")
        && step(m_remote.run({ip, "link", "set", "lo", "up"}, &output), "cannot bring the other loopback up");
}

LanTestBed::~LanTestBed()
{
    // Also runs after a failed set-up, when there may be no pair to delete, so the result is
    // ignored.
    NetworkNamespace::runHere({ip, "link", "delete", "tvlan0"});
}

bool LanTestBed::setWireUp(bool up)
{
    // The IPv4 address stays on the interface while it is down, so this one command is enough to
    // mend the wire.
    return NetworkNamespace::runHere({ip, "link", "set", "tvlan0", up ? "up" : "down"});
}

} // namespace tvtest
