// Coverage-guided fuzzing of the reading of what reaches UDP port 45000,
// where anything on the LAN may send. Besides crashing, hanging or tripping a
// sanitizer, the run fails when a datagram is taken for an announcement of a
// port no TCP link can reach, or when the port read does not read back the
// same from the agent's own announcement of it.
#include "network/tcpsocket/Announcement.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>

using network::tcpsocket::Announcement;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray datagram(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<quint16> port = Announcement::read(datagram);
    if (!port)
        return 0;
    if (*port == 0 || Announcement::read(Announcement::write(*port)) != port)
        std::abort();
    return 0;
}
