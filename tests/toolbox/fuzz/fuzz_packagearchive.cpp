// Coverage-guided fuzzing of the update package reader, which unpacks what
// the feed served (checked only against the feed's own SHA-256) into a
// folder beside the install. Each input is unpacked into an empty folder.
// Besides crashing, hanging or tripping a sanitizer, the run fails when
// anything appears outside that folder, or inside it anything but folders
// and regular files (0644, or 0755 when executable).
//
// Inputs are gzip streams; mutating one mostly breaks its checksum, so the
// mutator works on the tar archive inside and packs it again, and only now
// and then on the stream itself.
#include "toolbox/vpkc/PackageArchive.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace Qt::StringLiterals;

extern "C" size_t LLVMFuzzerMutate(uint8_t *data, size_t size, size_t maxSize);

namespace {

constexpr std::size_t largestArchive = 64 * 1024;

QString base; // holds only the folder below
QString root; // holds only the package and the folder it is unpacked into

// The archive inside a gzip stream, into `archive`; its size, 0 when the
// input is not one whole stream.
std::size_t gunzip(const uint8_t *data, size_t size, std::vector<uint8_t> &archive)
{
    z_stream stream{};
    if (inflateInit2(&stream, 15 + 16) != Z_OK)
        return 0;
    stream.next_in = const_cast<Bytef *>(data);
    stream.avail_in = uInt(size);
    stream.next_out = archive.data();
    stream.avail_out = uInt(archive.size());
    const int result = inflate(&stream, Z_FINISH);
    const std::size_t length = result == Z_STREAM_END ? std::size_t(stream.total_out) : 0;
    inflateEnd(&stream);
    return length;
}

// `archive` packed into `out` (at most `room` bytes); its size, 0 when it
// does not fit.
std::size_t gzip(const uint8_t *archive, std::size_t size, uint8_t *out, std::size_t room)
{
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return 0;
    stream.next_in = const_cast<Bytef *>(archive);
    stream.avail_in = uInt(size);
    stream.next_out = out;
    stream.avail_out = uInt(room);
    const int result = deflate(&stream, Z_FINISH);
    const std::size_t length = result == Z_STREAM_END ? std::size_t(stream.total_out) : 0;
    deflateEnd(&stream);
    return length;
}

bool onlyFilesAndFolders(const QString &folder)
{
    QDirIterator entries(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QFileInfo entry = entries.nextFileInfo();
        const auto permissions = entry.permissions() & (QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                        | QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup
                                                        | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther);
        constexpr auto plain = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
        constexpr auto executable = plain | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
        if (entry.isSymLink() || (!entry.isFile() && !entry.isDir()))
            return false;
        if (entry.isFile() && permissions != plain && permissions != executable)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The fuzzer's working folder is its own; the unpacking happens beside
    // the corpus.
    base = QDir::current().absoluteFilePath(u"unpack"_s);
    root = base + u"/jail"_s;
    QDir(base).removeRecursively();
    if (!QDir().mkpath(root))
        std::abort();
    return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t *data, size_t size, size_t maxSize, unsigned int seed)
{
    // Kept between calls: fresh buffers of this size would be mapped and
    // unmapped on every input.
    static std::vector<uint8_t> archive(largestArchive);
    static std::vector<uint8_t> packed(largestArchive);
    const std::size_t used = gunzip(data, size, archive);
    if (used == 0 || seed % 8 == 0)
        return LLVMFuzzerMutate(data, size, maxSize);
    const std::size_t mutated = LLVMFuzzerMutate(archive.data(), used, archive.size());
    const std::size_t length = gzip(archive.data(), mutated, packed.data(), std::min(packed.size(), maxSize));
    if (length == 0)
        return LLVMFuzzerMutate(data, size, maxSize);
    std::memcpy(data, packed.data(), length);
    return length;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QDir folder(root);
    const QString package = folder.filePath(u"package.tar.gz"_s);
    const QString target = folder.filePath(u"install"_s);
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QFile file(package);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()
        || !folder.mkdir(u"install"_s))
        std::abort();
    file.close();

    // With the package's own SHA-256, as the feed would give it, so that
    // every input is unpacked to its end.
    if (!file.open(QIODevice::ReadOnly))
        std::abort();
    const QByteArray sha256 = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    (void)vpkc::PackageArchive(&file, package).unpackInto(target, sha256);
    file.close();

    constexpr auto all = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    if (folder.entryList(all) != QStringList{u"install"_s, u"package.tar.gz"_s}
        || QDir(base).entryList(all) != QStringList{u"jail"_s} || !onlyFilesAndFolders(target))
        std::abort();
    if (!QDir(target).removeRecursively())
        std::abort();
    return 0;
}
