#include "toolbox/vpkc/PackageArchive.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QIODevice>
#include <QStringList>

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <optional>

namespace vpkc {

namespace {

using namespace Qt::StringLiterals;

constexpr int blockSize = 512;
constexpr qint64 chunkSize = 256 * 1024;
using Block = std::array<char, blockSize>;

// The package's bytes, read once and in order from the open device: each
// chunk is hashed as it is read, then inflated (gzip framing, one member or
// several in a row).
class PackageStream
{
public:
    explicit PackageStream(QIODevice *device)
        : m_device(device)
        , m_hash(QCryptographicHash::Sha256)
        , m_input(chunkSize, Qt::Uninitialized)
    {
        m_ready = inflateInit2(&m_stream, 15 + 16) == Z_OK;
    }
    ~PackageStream()
    {
        if (m_ready)
            inflateEnd(&m_stream);
    }
    PackageStream(const PackageStream &) = delete;
    PackageStream &operator=(const PackageStream &) = delete;

    // Fills `data` completely with inflated bytes; false at the end of the
    // package, on damaged data or a read error.
    bool readFully(char *data, qint64 length)
    {
        if (!m_ready)
            return false;
        while (length > 0) {
            if (m_stream.avail_in == 0 && !refill())
                return false;
            m_stream.next_out = reinterpret_cast<Bytef *>(data);
            m_stream.avail_out = uInt(std::min<qint64>(length, std::numeric_limits<uInt>::max()));
            const uInt before = m_stream.avail_out;
            const int result = inflate(&m_stream, Z_NO_FLUSH);
            const qint64 produced = before - m_stream.avail_out;
            data += produced;
            length -= produced;
            if (result == Z_STREAM_END) {
                // Another member may follow; nothing more is an early end.
                if (m_stream.avail_in == 0 && !refill())
                    return length == 0;
                if (inflateReset(&m_stream) != Z_OK)
                    return false;
            } else if (result != Z_OK && !(result == Z_BUF_ERROR && produced == 0 && m_stream.avail_in == 0)) {
                return false;
            }
        }
        return true;
    }

    // Hashes whatever the package holds beyond what was read (the padding
    // after the end-of-archive marker, the gzip trailer), so that the digest
    // covers the whole file. False on a read error.
    bool drain()
    {
        while (refill()) {
        }
        return !m_failed;
    }

    QByteArray digestHex() const { return m_hash.result().toHex(); }
    bool readFailed() const { return m_failed; }

private:
    bool refill()
    {
        const qint64 read = m_device->read(m_input.data(), m_input.size());
        if (read < 0)
            m_failed = true;
        if (read <= 0)
            return false;
        m_hash.addData(QByteArrayView(m_input.constData(), read));
        m_stream.next_in = reinterpret_cast<Bytef *>(m_input.data());
        m_stream.avail_in = uInt(read);
        return true;
    }

    QIODevice *m_device;
    QCryptographicHash m_hash;
    QByteArray m_input;
    z_stream m_stream{};
    bool m_ready = false;
    bool m_failed = false;
};

// A ustar number field: octal digits, optionally padded with spaces or NULs.
bool octal(const char *field, int width, qint64 &value)
{
    value = 0;
    int i = 0;
    while (i < width && field[i] == ' ')
        ++i;
    bool digits = false;
    for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i) {
        if (value > (std::numeric_limits<qint64>::max() >> 3))
            return false;
        value = value * 8 + (field[i] - '0');
        digits = true;
    }
    for (; i < width; ++i) {
        if (field[i] != ' ' && field[i] != '\0')
            return false;
    }
    return digits;
}

QString text(const char *field, int width)
{
    return QString::fromUtf8(field, qsizetype(::strnlen(field, size_t(width))));
}

bool checksumMatches(const Block &header)
{
    qint64 stored = 0;
    if (!octal(header.data() + 148, 8, stored))
        return false;
    qint64 sum = 0;
    for (int i = 0; i < blockSize; ++i)
        sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(header[i]);
    return sum == stored;
}

// The entry's path relative to the target folder: empty for the folder
// itself ("." or "./", as "tar -C folder ." writes it first), nothing when
// the name could lead anywhere else.
std::optional<QString> safeRelativePath(const QString &name)
{
    if (name.isEmpty() || name.startsWith(u'/'))
        return std::nullopt;
    QStringList parts;
    for (const QString &part : name.split(u'/')) {
        if (part == ".."_L1)
            return std::nullopt;
        if (!part.isEmpty() && part != "."_L1)
            parts.append(part);
    }
    return parts.join(u'/');
}

QString unpack(PackageStream &stream, const QString &name, const QString &folder)
{
    const QDir target(folder);
    Block header;
    QByteArray buffer(chunkSize, Qt::Uninitialized);

    for (;;) {
        if (!stream.readFully(header.data(), blockSize))
            return u"The package %1 is cut short"_s.arg(name);
        if (std::all_of(header.cbegin(), header.cend(), [](char c) { return c == '\0'; }))
            return {}; // the end-of-archive marker
        if (std::memcmp(header.data() + 257, "ustar", 5) != 0 || !checksumMatches(header))
            return u"The package %1 is not a ustar archive"_s.arg(name);

        QString entry = text(header.data(), 100);
        if (const QString prefix = text(header.data() + 345, 155); !prefix.isEmpty())
            entry = prefix + u'/' + entry;
        const char type = header[156];
        qint64 size = 0;
        qint64 mode = 0;
        if (!octal(header.data() + 124, 12, size) || !octal(header.data() + 100, 8, mode))
            return u"The package %1 has a damaged entry \"%2\""_s.arg(name, entry);
        const std::optional<QString> path = safeRelativePath(entry);
        // Only the folder itself may be named by "." alone; a file cannot be.
        if (!path || (path->isEmpty() && type != '5'))
            return u"The package %1 has an unsafe entry \"%2\""_s.arg(name, entry);
        if (type != '0' && type != '\0' && type != '5')
            return u"The package %1 has an entry \"%2\" that is neither a file nor a folder"_s.arg(name, entry);

        if (type == '5') {
            if (!path->isEmpty() && !target.mkpath(*path))
                return u"Cannot create %1"_s.arg(target.filePath(*path));
            if (size != 0 && !stream.readFully(buffer.data(), ((size + blockSize - 1) / blockSize) * blockSize))
                return u"The package %1 is cut short"_s.arg(name);
            continue;
        }

        const QString filePath = target.filePath(*path);
        if (const qsizetype slash = path->lastIndexOf(u'/'); slash > 0 && !target.mkpath(path->left(slash)))
            return u"Cannot create %1"_s.arg(target.filePath(path->left(slash)));
        QFile file(filePath);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return u"Cannot write %1: %2"_s.arg(filePath, file.errorString());
        // The content is followed by padding to the next whole block.
        qint64 remaining = ((size + blockSize - 1) / blockSize) * blockSize;
        qint64 content = size;
        while (remaining > 0) {
            const qint64 chunk = std::min<qint64>(remaining, buffer.size());
            if (!stream.readFully(buffer.data(), chunk))
                return u"The package %1 is cut short"_s.arg(name);
            const qint64 useful = std::min(chunk, content);
            if (useful > 0 && file.write(buffer.constData(), useful) != useful)
                return u"Cannot write %1: %2"_s.arg(filePath, file.errorString());
            content -= useful;
            remaining -= chunk;
        }
        constexpr auto readable = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser
                                  | QFile::ReadGroup | QFile::ReadOther;
        constexpr auto executable = QFile::ExeOwner | QFile::ExeUser | QFile::ExeGroup | QFile::ExeOther;
        if (!file.setPermissions((mode & 0111) ? readable | executable : readable))
            return u"Cannot set the permissions of %1"_s.arg(filePath);
        if (!file.flush())
            return u"Cannot write %1: %2"_s.arg(filePath, file.errorString());
    }
}

} // namespace

PackageArchive::PackageArchive(QIODevice *package, const QString &name)
    : m_package(package)
    , m_name(name)
{
}

QString PackageArchive::unpackInto(const QString &folder, const QByteArray &sha256) const
{
    PackageStream stream(m_package);
    const QString error = unpack(stream, m_name, folder);
    // Whatever the unpacking found, the whole package is hashed: a package
    // that is not the one expected is reported as that, not by its symptoms.
    if (!stream.drain())
        return u"Cannot read the package %1: %2"_s.arg(m_name, m_package->errorString());
    if (stream.digestHex() != sha256.toLower())
        return u"The package %1 does not match the SHA-256 of the feed"_s.arg(m_name);
    return error;
}

} // namespace vpkc
