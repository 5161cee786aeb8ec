// Coverage-guided fuzzing of the OAuth reply server's reading of a request
// line. The server listens on loopback only, but any program of any user on
// the computer may connect and send a line of its choosing. The input is
// what readLine() hands over: up to and including the first line feed.
// Besides crashing, hanging or tripping a sanitizer, the run fails when the
// line's end or its method word changes what is read.
#include "cloud/runtime/ReplyServer.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>

using restruntime::ReplyServer;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    QByteArray line(reinterpret_cast<const char *>(data), qsizetype(size));
    if (const qsizetype end = line.indexOf('\n'); end >= 0)
        line.truncate(end + 1);

    const QMap<QString, QString> read = ReplyServer::readRequestLine(line);
    QByteArray bare = line;
    while (bare.endsWith('\n') || bare.endsWith('\r'))
        bare.chop(1);
    if (ReplyServer::readRequestLine(bare + "\r\n") != read)
        std::abort();
    const QByteArray trimmed = line.trimmed();
    if (const qsizetype blank = trimmed.indexOf(' '); blank > 0
        && ReplyServer::readRequestLine("POST" + trimmed.mid(blank)) != read)
        std::abort();
    return 0;
}
