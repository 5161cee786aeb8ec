#include "toolbox/vpkc/PackageArchive.h"

#include "toolbox/vpkc/WriteFailure.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QStringList>

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>

#include <fcntl.h>
#include <unistd.h>

namespace vpkc {

namespace {

using namespace Qt::StringLiterals;

constexpr int blockSize = 512;
constexpr qint64 chunkSize = 256 * 1024;
using Block = std::array<char, blockSize>;

// The private copy's bytes, inflated (gzip framing, one member or several
// in a row) a chunk at a time.
class PackageStream
{
public:
    explicit PackageStream(QIODevice *device)
        : m_device(device)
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

private:
    bool refill()
    {
        const qint64 read = m_device->read(m_input.data(), m_input.size());
        if (read <= 0)
            return false;
        m_stream.next_in = reinterpret_cast<Bytef *>(m_input.data());
        m_stream.avail_in = uInt(read);
        return true;
    }

    QIODevice *m_device;
    QByteArray m_input;
    z_stream m_stream{};
    bool m_ready = false;
};

constexpr auto copyPrefix = ".package-"_L1;
constexpr qsizetype copyUnique = 6; // as mkostemp makes them

// Opens `file` on a new file in `folder` that no name leads to before
// anything is written to it: only this process can reach it, and it goes
// with the last handle, however the process ends. Without O_TMPFILE (a
// filesystem that does not offer it) the file has a name for a moment.
bool openNameless(QFile &file, const QString &folder)
{
    const QByteArray encoded = QFile::encodeName(folder);
    int fd = ::open(encoded.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        QByteArray path = encoded + QFile::encodeName(u'/' + copyPrefix + QString(copyUnique, u'X'));
        fd = ::mkostemp(path.data(), O_CLOEXEC);
        if (fd < 0)
            return false;
        ::unlink(path.constData());
    }
    if (!file.open(fd, QIODevice::ReadWrite, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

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

// What went wrong is the package's own (its checked bytes are not a package
// this program installs) unless `failure` says otherwise.
QString unpack(PackageStream &stream, const QString &name, const QString &folder, qint64 limit,
               PackageArchive::Failure &failure)
{
    failure = PackageArchive::Failure::OfThePackage;
    const auto notWritten = [&failure](const QString &why) {
        failure = PackageArchive::Failure::NotWritten;
        return why;
    };
    const QDir target(folder);
    Block header;
    QByteArray buffer(chunkSize, Qt::Uninitialized);
    // What may still be inflated; every read is taken from it before it is made.
    qint64 room = limit;
    const auto tooLarge = [&] { return u"The package %1 unpacks to more than %2 bytes"_s.arg(name).arg(limit); };

    for (;;) {
        if (room < blockSize)
            return tooLarge();
        room -= blockSize;
        if (!stream.readFully(header.data(), blockSize))
            return u"The package %1 is cut short"_s.arg(name);
        if (std::all_of(header.cbegin(), header.cend(), [](char c) { return c == '\0'; })) {
            failure = PackageArchive::Failure::None;
            return {}; // the end-of-archive marker
        }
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
        // The content is followed by padding to the next whole block. An
        // entry that claims more than is left is refused before it is made.
        const qint64 padded = ((size + blockSize - 1) / blockSize) * blockSize;
        if (padded > room)
            return tooLarge();
        room -= padded;

        if (type == '5') {
            if (!path->isEmpty() && !target.mkpath(*path))
                return notWritten(u"Cannot create %1"_s.arg(target.filePath(*path)));
            if (padded != 0 && !stream.readFully(buffer.data(), padded))
                return u"The package %1 is cut short"_s.arg(name);
            continue;
        }

        const QString filePath = target.filePath(*path);
        if (const qsizetype slash = path->lastIndexOf(u'/'); slash > 0 && !target.mkpath(path->left(slash)))
            return notWritten(u"Cannot create %1"_s.arg(target.filePath(path->left(slash))));
        QFile file(filePath);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return notWritten(u"Cannot write %1: %2"_s.arg(filePath, file.errorString()));
        qint64 remaining = padded;
        qint64 content = size;
        while (remaining > 0) {
            const qint64 chunk = std::min<qint64>(remaining, buffer.size());
            if (!stream.readFully(buffer.data(), chunk))
                return u"The package %1 is cut short"_s.arg(name);
            const qint64 useful = std::min(chunk, content);
            if (useful > 0) {
                if (const QString error =
                        writeFailure(file, [&] { return file.write(buffer.constData(), useful) == useful; });
                    !error.isEmpty())
                    return notWritten(u"Cannot write %1: %2"_s.arg(filePath, error));
            }
            content -= useful;
            remaining -= chunk;
        }
        constexpr auto readable = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser
                                  | QFile::ReadGroup | QFile::ReadOther;
        constexpr auto executable = QFile::ExeOwner | QFile::ExeUser | QFile::ExeGroup | QFile::ExeOther;
        if (!file.setPermissions((mode & 0111) ? readable | executable : readable))
            return notWritten(u"Cannot set the permissions of %1"_s.arg(filePath));
        if (const QString error = writeFailure(file, [&] { return file.flush(); }); !error.isEmpty())
            return notWritten(u"Cannot write %1: %2"_s.arg(filePath, error));
    }
}

} // namespace

qint64 PackageArchive::unpackedLimit(qint64 packageSize)
{
    return std::clamp(std::min(packageSize, largestUnpackedLimit) * unpackedFactor, smallestUnpackedLimit,
                      largestUnpackedLimit);
}

bool PackageArchive::isCopyName(const QString &name)
{
    return name.size() == copyPrefix.size() + copyUnique && name.startsWith(copyPrefix)
        && std::ranges::all_of(QStringView(name).last(copyUnique),
                               [](QChar c) { return c.isLetterOrNumber() && c.unicode() < 128; });
}

PackageArchive::PackageArchive(QIODevice *package, const QString &name, qint64 unpackedLimit)
    : m_package(package)
    , m_name(name)
    , m_unpackedLimit(unpackedLimit)
{
}

QString PackageArchive::unpackInto(const QString &folder, const QByteArray &sha256) const
{
    Failure failure = Failure::None;
    return unpackInto(folder, sha256, failure);
}

QString PackageArchive::unpackInto(const QString &folder, const QByteArray &sha256, Failure &failure) const
{
    failure = Failure::NotWritten;
    // The copy is made beside the folder, on the filesystem that has to have
    // room for the unpacked package anyway.
    const QString beside = QFileInfo(QDir(folder).absolutePath()).absolutePath();
    QFile copy;
    if (!openNameless(copy, beside))
        return u"Cannot copy the package %1 to %2: %3"_s.arg(m_name, beside, qt_error_string(errno));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray buffer(chunkSize, Qt::Uninitialized);
    for (;;) {
        const qint64 read = m_package->read(buffer.data(), buffer.size());
        if (read < 0) {
            failure = Failure::Unreadable;
            return u"Cannot read the package %1: %2"_s.arg(m_name, m_package->errorString());
        }
        if (read == 0)
            break;
        hash.addData(QByteArrayView(buffer.constData(), read));
        if (const QString error = writeFailure(copy, [&] { return copy.write(buffer.constData(), read) == read; });
            !error.isEmpty())
            return u"Cannot copy the package %1 to %2: %3"_s.arg(m_name, beside, error);
    }
    if (hash.result().toHex() != sha256.toLower()) {
        failure = Failure::Spoiled;
        return u"The package %1 does not match the SHA-256 of the feed"_s.arg(m_name);
    }

    if (const QString error = writeFailure(copy, [&] { return copy.flush() && copy.seek(0); }); !error.isEmpty())
        return u"Cannot copy the package %1 to %2: %3"_s.arg(m_name, beside, error);
    PackageStream stream(&copy);
    return unpack(stream, m_name, folder, m_unpackedLimit > 0 ? m_unpackedLimit : unpackedLimit(copy.size()),
                  failure);
}

} // namespace vpkc
