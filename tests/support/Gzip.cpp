/*
 * Runs zlib in memory. Both compressors share one single-call deflate and differ only in the
 * window bits, which choose the framing; gunzip inflates chunk by chunk, since the size of its
 * output is not known beforehand.
 */
#include "tests/support/Gzip.h"

#include <zlib.h>

namespace tvtest {

namespace {
QByteArray compressed(const QByteArray &data, int windowBits)
{
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    // deflateBound is the upper limit for these settings, so the one deflate call below has room
    // to finish the stream.
    QByteArray out(int(deflateBound(&stream, uLong(data.size()))) + 32, Qt::Uninitialized);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return result == Z_STREAM_END ? out : QByteArray();
}
} // namespace

QByteArray gzip(const QByteArray &data)
{
    // 15 is the largest window (32 KB); adding 16 asks zlib for a gzip header and trailer instead
    // of its own.
    return compressed(data, 15 + 16);
}

QByteArray zlibCompress(const QByteArray &data)
{
    return compressed(data, 15);
}

std::optional<QByteArray> gunzip(const QByteArray &data)
{
    z_stream stream{};
    if (inflateInit2(&stream, 15 + 16) != Z_OK)
        return std::nullopt;
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    QByteArray out;
    char chunk[4096];
    int result = Z_OK;
    // Truncated input ends the loop too: inflate returns Z_BUF_ERROR once it can make no progress.
    while (result == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef *>(chunk);
        stream.avail_out = sizeof chunk;
        result = inflate(&stream, Z_NO_FLUSH);
        out.append(chunk, qsizetype(sizeof chunk - stream.avail_out));
    }
    // Bytes left over after the stream's end, such as a second gzip member, also count as not
    // complete.
    const bool complete = result == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    if (!complete)
        return std::nullopt;
    return out;
}

} // namespace tvtest
