/*
 * Builds a tar stream in memory: each add method appends a 512-byte header and then any content
 * padded to whole blocks, so entries keep the order of the calls. gzipped() compresses a copy with
 * the end marker added, which leaves the archive open for more entries.
 */
#include "tests/support/TarArchive.h"

#include "tests/support/Gzip.h"

#include <cstdio>
#include <cstring>

namespace tvtest {

namespace {

constexpr int blockSize = 512;

void put(QByteArray &header, int offset, int width, const QByteArray &value)
{
    Q_ASSERT(value.size() <= width);
    std::memcpy(header.data() + offset, value.constData(), size_t(value.size()));
}

// Leaves the last byte of the field for the NUL the header already holds: 0644 at width 8 gives
// 0000644.
QByteArray octal(qint64 value, int width)
{
    char text[24];
    std::snprintf(text, sizeof text, "%0*llo", width - 1, static_cast<unsigned long long>(value));
    return QByteArray(text);
}

} // namespace

void TarArchive::addHeader(const QString &name, qint64 size, int mode, char type, const QString &link)
{
    QByteArray header(blockSize, '\0');
    put(header, 0, 100, name.toUtf8());
    put(header, 100, 8, octal(mode, 8));
    put(header, 108, 8, octal(1000, 8));
    put(header, 116, 8, octal(1000, 8));
    put(header, 124, 12, octal(size, 12));
    put(header, 136, 12, octal(1700000000, 12));
    header[156] = type;
    put(header, 157, 100, link.toUtf8());
    put(header, 257, 6, QByteArray("ustar", 6));
    put(header, 263, 2, "00");
    // The checksum is taken with its own field read as blanks, so this must come before the sum.
    std::memset(header.data() + 148, ' ', 8);
    unsigned sum = 0;
    for (char c : std::as_const(header))
        sum += static_cast<unsigned char>(c);
    // Six digits and a NUL; the eighth byte keeps its blank, so a sum of 5000 is stored as 011610,
    // NUL, blank.
    put(header, 148, 8, octal(sum, 7) + '\0');
    m_entries += header;
}

void TarArchive::addContent(const QByteArray &content)
{
    m_entries += content;
    // 700 bytes get 324 of padding; 512 or none get none, thanks to the outer remainder.
    m_entries += QByteArray((blockSize - content.size() % blockSize) % blockSize, '\0');
}

void TarArchive::addFile(const QString &name, const QByteArray &content, int mode)
{
    addHeader(name, content.size(), mode, '0');
    addContent(content);
}

void TarArchive::addEntry(const QString &name, char type, const QByteArray &content, qint64 declaredSize,
                          const QString &link)
{
    addHeader(name, declaredSize < 0 ? content.size() : declaredSize, 0644, type, link);
    addContent(content);
}

void TarArchive::addDirectory(const QString &name)
{
    addHeader(name, 0, 0755, '5');
}

void TarArchive::addSymbolicLink(const QString &name, const QString &target)
{
    addHeader(name, 0, 0777, '2', target);
}

QByteArray TarArchive::gzipped() const
{
    return gzip(m_entries + QByteArray(2 * blockSize, '\0'));
}

} // namespace tvtest
