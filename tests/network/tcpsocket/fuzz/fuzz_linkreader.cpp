// Coverage-guided fuzzing of the reader of a LAN link, the one piece of the
// agent that reads bytes from anything on the network. Each input is read
// twice, once whole and once a byte at a time as a slow or hostile peer could
// send it; besides crashing, hanging or tripping a sanitizer, the reader fails
// the run if the two readings disagree about the messages, how the stream
// ended or whether it was rejected.
#include "FeedDevice.h"

#include "network/tcpsocket/LinkReader.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdlib>

using network::tcpsocket::Limits;
using network::tcpsocket::LinkReader;

namespace {

struct Reading {
    QStringList elements;
    LinkReader::Status status = LinkReader::Status::NeedMore;
};

Reading readInPieces(const QByteArray &bytes, qsizetype piece)
{
    Limits limits;
    limits.maxMessageSize = 64; // small, so that inputs reach the limit
    FeedDevice device;
    LinkReader reader(limits);
    reader.setDevice(&device);
    Reading reading;
    for (qsizetype at = 0; at < bytes.size(); at += piece) {
        device.feed(bytes.mid(at, piece));
        reading.status = reader.read([&](int kind, const QString &text) {
            reading.elements << QString::number(kind) + QLatin1Char(' ') + text;
            return true;
        });
        if (reading.status != LinkReader::Status::NeedMore)
            break;
    }
    return reading;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const Reading whole = readInPieces(bytes, qMax<qsizetype>(bytes.size(), 1));
    const Reading bytewise = readInPieces(bytes, 1);
    if (whole.elements != bytewise.elements || whole.status != bytewise.status)
        std::abort();
    return 0;
}
