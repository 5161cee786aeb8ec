/*
 * Writes and strictly parses the broadcast that tells other programs which TCP port to connect to.
 */
#include "network/tcpsocket/Announcement.h"

#include <QCborStreamReader>
#include <QCborStreamWriter>

namespace network::tcpsocket {

QByteArray Announcement::write(quint16 port)
{
    QByteArray datagram;
    QCborStreamWriter writer(&datagram);
    writer.startArray(1);
    writer.append(quint64(port));
    writer.endArray();
    return datagram;
}

std::optional<quint16> Announcement::read(const QByteArray &datagram)
{
    QCborStreamReader reader(datagram);
    // length() means something only once isLengthKnown() holds, so an array of indefinite length
    // is turned away first.
    if (reader.lastError() != QCborError::NoError || !reader.isArray() || !reader.isLengthKnown()
        || reader.length() != 1)
        return std::nullopt;
    reader.enterContainer();
    if (reader.lastError() != QCborError::NoError || !reader.isUnsignedInteger())
        return std::nullopt;
    const quint64 port = reader.toUnsignedInteger();
    // Checked at 64 bits, before narrowing: 65537 would otherwise wrap to port 1.
    if (port == 0 || port > 65535)
        return std::nullopt;
    return quint16(port);
}

} // namespace network::tcpsocket
