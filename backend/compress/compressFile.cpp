#include "backend/compress/compressFile.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <zlib.h>

#include <algorithm>
#include <array>
#include <tuple>

namespace {

// Input and output are moved in blocks of this size, so memory use stays the
// same for a 1 kB file and a 10 GB one (deflate's own state comes on top).
constexpr qsizetype ChunkSize = 8192;

constexpr int MemLevel = 8;

} // namespace

int compressFile(const QString &sourcePath, const QString &destinationPath, int level, int mode)
{
    int windowBits = 0;
    switch (mode) {
    case 0:
        windowBits = 15; // zlib header and Adler-32 trailer
        break;
    case 1:
        windowBits = 15 + 16; // +16 makes deflate write the gzip header and CRC-32 trailer
        break;
    default:
        qDebug().nospace() << "compressFile: mode " << mode << " has no framing, nothing written to "
                           << destinationPath;
        return -1;
    }
    level = std::clamp(level, Z_DEFAULT_COMPRESSION, Z_BEST_COMPRESSION);

    // Replacing the destination below would otherwise wipe the very data we are about to read.
    const QString canonicalSource = QFileInfo(sourcePath).canonicalFilePath();
    if (!canonicalSource.isEmpty() && canonicalSource == QFileInfo(destinationPath).canonicalFilePath()) {
        qDebug().noquote() << "compressFile: source and destination are the same file:" << sourcePath;
        return -1;
    }

    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly)) {
        qDebug().noquote().nospace() << "Error Opening Input File: " << sourcePath << " (" << source.errorString()
                                     << ")";
        return -1;
    }

    // The destination is created if missing, then replaced by a new file rather
    // than truncated in place (hence Append, which leaves an earlier archive's
    // bytes alone): whoever still has that archive open, an upload in progress
    // say, keeps reading a complete file instead of one that shrinks under it.
    QFile destination(destinationPath);
    std::ignore = destination.open(QIODevice::WriteOnly | QIODevice::Append);
    if (destination.exists() && destination.remove())
        qDebug("Cleaned Up zip file");
    // Unbuffered, so a short write shows up on the very call that made it
    // rather than in a flush that nobody checks.
    if (!destination.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        qDebug().noquote().nospace() << "Error Opening Output File: " << destinationPath;
        return -1;
    }

    // A half-written file would pass for a finished archive to whoever picks it
    // up next, so on every failure from here on it is removed.
    bool complete = false;
    const auto discardPartial = qScopeGuard([&] {
        if (!complete) {
            destination.close();
            QFile::remove(destinationPath);
        }
    });

    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, windowBits, MemLevel, Z_DEFAULT_STRATEGY) != Z_OK) {
        qDebug().noquote() << "compressFile: deflate could not start:" << (stream.msg ? stream.msg : "out of memory");
        return -1;
    }
    const auto endDeflate = qScopeGuard([&] { deflateEnd(&stream); });

    std::array<char, ChunkSize> in;
    std::array<unsigned char, ChunkSize> out;
    int flush = Z_NO_FLUSH;
    int status = Z_OK;
    do {
        const qint64 got = source.read(in.data(), qint64(in.size()));
        if (got < 0) {
            qDebug().noquote().nospace() << "Error Reading Input File: " << sourcePath << " ("
                                         << source.errorString() << ")";
            return -1;
        }
        // A read that yields nothing also ends the stream, so a file that
        // shrinks while we read it cannot keep us looping.
        flush = (got == 0 || source.atEnd()) ? Z_FINISH : Z_NO_FLUSH;
        stream.next_in = reinterpret_cast<Bytef *>(in.data());
        stream.avail_in = uInt(got);

        // deflate may hold back output or release more than one buffer's worth,
        // so keep draining until it leaves room unused.
        do {
            stream.next_out = out.data();
            stream.avail_out = uInt(out.size());
            status = deflate(&stream, flush);
            if (status == Z_STREAM_ERROR) {
                qDebug() << "compressFile: deflate stream state is inconsistent";
                return -1;
            }
            const qint64 produced = qint64(out.size()) - stream.avail_out;
            if (destination.write(reinterpret_cast<const char *>(out.data()), produced) != produced) {
                qDebug().noquote().nospace() << "Error Writing Output File: " << destinationPath << " ("
                                             << destination.errorString() << ")";
                return -1;
            }
        } while (stream.avail_out == 0);
    } while (flush != Z_FINISH);

    if (status != Z_STREAM_END) {
        qDebug() << "compressFile: deflate did not finish the stream, status" << status;
        return -1;
    }

    destination.close();
    if (destination.error() != QFileDevice::NoError) {
        qDebug().noquote().nospace() << "Error Closing Output File: " << destinationPath << " ("
                                     << destination.errorString() << ")";
        return -1;
    }
    complete = true;
    return 0;
}
