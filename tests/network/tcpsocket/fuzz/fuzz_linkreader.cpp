// Coverage-guided fuzzing of the reader of a LAN link, the one piece of the
// agent that reads bytes from anything on the network. Each input is read
// under the program's own limits, where long texts and many messages pass,
// and under a small message limit that inputs reach; each time once whole
// and once a byte at a time as a slow or hostile peer could send it. Besides
// crashing, hanging or tripping a sanitizer, the run fails if the two
// readings disagree about the messages, how the stream ended or whether it
// was rejected, or if the small limit lets a longer message through.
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

Reading readInPieces(const QByteArray &bytes, qsizetype piece, const Limits &limits)
{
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
    Limits small;
    small.maxMessageSize = 64;
    for (const Limits &limits : {Limits(), small}) {
        const Reading whole = readInPieces(bytes, qMax<qsizetype>(bytes.size(), 1), limits);
        const Reading bytewise = readInPieces(bytes, 1, limits);
        if (whole.elements != bytewise.elements || whole.status != bytewise.status)
            std::abort();
        for (const QString &element : whole.elements) {
            // The kind, a blank, then the text.
            if (element.sliced(element.indexOf(u' ') + 1).toUtf8().size() > limits.maxMessageSize)
                std::abort();
        }
    }
    return 0;
}
