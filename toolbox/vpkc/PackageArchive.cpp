#include "toolbox/vpkc/PackageArchive.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>

namespace vpkc {

namespace {

using namespace Qt::StringLiterals;

constexpr int blockSize = 512;
using Block = std::array<char, blockSize>;

struct GzCloser {
    void operator()(gzFile_s *file) const { gzclose(file); }
};
using GzFile = std::unique_ptr<gzFile_s, GzCloser>;

// Fills `data` completely; false at the end of the stream or on an error.
bool readFully(gzFile file, char *data, qint64 length)
{
    while (length > 0) {
        const int chunk = int(std::min<qint64>(length, 1 << 20));
        const int read = gzread(file, data, unsigned(chunk));
        if (read <= 0)
            return false;
        data += read;
        length -= read;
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

// The entry's path relative to the target folder, or empty when the name
// could lead anywhere else.
QString safeRelativePath(const QString &name)
{
    if (name.isEmpty() || name.startsWith(u'/'))
        return {};
    QStringList parts;
    for (const QString &part : name.split(u'/')) {
        if (part == ".."_L1)
            return {};
        if (!part.isEmpty() && part != "."_L1)
            parts.append(part);
    }
    return parts.join(u'/');
}

} // namespace

PackageArchive::PackageArchive(const QString &path)
    : m_path(path)
{
}

QString PackageArchive::unpackInto(const QString &folder) const
{
    const GzFile archive(gzopen(QFile::encodeName(m_path).constData(), "rb"));
    if (!archive)
        return u"Cannot read the package %1"_s.arg(m_path);
    gzbuffer(archive.get(), 256 * 1024);
    const QDir target(folder);
    Block header;
    QByteArray buffer(256 * 1024, Qt::Uninitialized);

    for (;;) {
        if (!readFully(archive.get(), header.data(), blockSize))
            return u"The package %1 is cut short"_s.arg(m_path);
        if (std::all_of(header.cbegin(), header.cend(), [](char c) { return c == '\0'; }))
            return {}; // the end-of-archive marker
        if (std::memcmp(header.data() + 257, "ustar", 5) != 0 || !checksumMatches(header))
            return u"The package %1 is not a ustar archive"_s.arg(m_path);

        QString name = text(header.data(), 100);
        if (const QString prefix = text(header.data() + 345, 155); !prefix.isEmpty())
            name = prefix + u'/' + name;
        const char type = header[156];
        qint64 size = 0;
        qint64 mode = 0;
        if (!octal(header.data() + 124, 12, size) || !octal(header.data() + 100, 8, mode))
            return u"The package %1 has a damaged entry \"%2\""_s.arg(m_path, name);
        const QString path = safeRelativePath(name);
        if (path.isEmpty())
            return u"The package %1 has an unsafe entry \"%2\""_s.arg(m_path, name);
        if (type != '0' && type != '\0' && type != '5')
            return u"The package %1 has an entry \"%2\" that is neither a file nor a folder"_s.arg(m_path, name);

        if (type == '5') {
            if (!target.mkpath(path))
                return u"Cannot create %1"_s.arg(target.filePath(path));
            if (size != 0 && !readFully(archive.get(), buffer.data(), ((size + blockSize - 1) / blockSize) * blockSize))
                return u"The package %1 is cut short"_s.arg(m_path);
            continue;
        }

        const QString filePath = target.filePath(path);
        if (const qsizetype slash = path.lastIndexOf(u'/'); slash > 0 && !target.mkpath(path.left(slash)))
            return u"Cannot create %1"_s.arg(target.filePath(path.left(slash)));
        QFile file(filePath);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return u"Cannot write %1: %2"_s.arg(filePath, file.errorString());
        // The content is followed by padding to the next whole block.
        qint64 remaining = ((size + blockSize - 1) / blockSize) * blockSize;
        qint64 content = size;
        while (remaining > 0) {
            const qint64 chunk = std::min<qint64>(remaining, buffer.size());
            if (!readFully(archive.get(), buffer.data(), chunk))
                return u"The package %1 is cut short"_s.arg(m_path);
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

} // namespace vpkc
