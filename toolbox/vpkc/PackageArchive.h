#pragma once

#include <QByteArray>
#include <QString>

class QIODevice;

namespace vpkc {

// An update package: a gzip-compressed tar archive in the POSIX ustar format
// ("tar --format=ustar -czf"), holding the install folder's contents, as
// "tar ... -C install ." writes it ("./" and names below it) or without the
// leading "./".
//
// Nothing of a package is unpacked before its hash is known. The package is
// read once, as a stream (memory stays flat whatever its size), into a
// private copy beside the target folder: a file that has no name at all
// where the filesystem allows (O_TMPFILE), else one whose name is removed as
// soon as it is open, so that nothing else can open it and nothing of it is
// left behind (but for that name, should the process be killed between the
// two: see isCopyName). Every byte copied is hashed, and only when the SHA-256 of all of
// them is the one expected is that copy, and nothing else, unpacked. So a
// package that does not match writes not one byte into the target folder,
// and the bytes unpacked are the bytes checked: a file swapped or changed
// after it was opened is never taken for the verified one.
//
// What a package unpacks to is bounded: the archive as inflated, headers and
// padding included, up to its end-of-archive marker, may be at most
// `unpackedLimit` bytes. An entry whose size would pass the bound is refused
// before anything of it is written, so at most that many bytes reach the
// target folder.
//
// Unpacking writes only regular files and directories, below the target
// folder and nowhere else: an absolute name, a ".." component, a link, a
// device or any other entry type fails the whole unpacking. Executable files
// keep being executable (0755); every other file is 0644, every folder 0755.
class PackageArchive
{
public:
    // The bound for a package of `packageSize` bytes: that size times
    // unpackedFactor, but never less than smallestUnpackedLimit nor more than
    // largestUnpackedLimit. An install folder of programs, libraries, QML and
    // fonts packs to between a half and a fifth of its size, so a real
    // release is far inside the factor; only runs of one byte (gzip reaches
    // about 1000:1 on them) come near it. Small packages are mostly tar's
    // headers and padding, which pack twenty to a hundred fold: the floor
    // keeps them clear of the factor, and it is all that a small package
    // made to inflate without end writes before it is refused. The ceiling
    // is many times any install of this program.
    static constexpr qint64 unpackedFactor = 32;
    static constexpr qint64 smallestUnpackedLimit = qint64(64) * 1024 * 1024;
    static constexpr qint64 largestUnpackedLimit = qint64(4) * 1024 * 1024 * 1024;
    static qint64 unpackedLimit(qint64 packageSize);

    // `package` is open for reading; `name` names it in messages. With
    // `unpackedLimit` 0 the bound is unpackedLimit() of the package's size.
    PackageArchive(QIODevice *package, const QString &name, qint64 unpackedLimit = 0);

    // Checks the package's SHA-256 (lower-case hex) over everything read and,
    // only when it matches, unpacks it into `folder`, which must exist and
    // should be empty; the private copy is made in the folder that holds
    // `folder`. Returns an error text, empty on success. A package that does
    // not match is reported as such, whatever else is wrong with it, and has
    // written nothing; on any later failure the folder may hold part of the
    // package and is the caller's to remove.
    QString unpackInto(const QString &folder, const QByteArray &sha256) const;

    // Whose fault a failed unpacking is: the package's own (the bytes
    // checked are no package this program installs: an unsafe or damaged
    // entry, a cut or foreign archive, more than the bound), the copy's
    // (spoiled since the feed described it: it does not match), or this
    // machine's (the package cannot be read, or what it unpacks to not be
    // written: a full disk, a folder that may not be written).
    enum class Failure { None, OfThePackage, Spoiled, Unreadable, NotWritten };
    QString unpackInto(const QString &folder, const QByteArray &sha256, Failure &failure) const;

    // Whether `name` is one a private copy had for a moment on a filesystem
    // that cannot make a file without a name.
    static bool isCopyName(const QString &name);

private:
    QIODevice *m_package;
    QString m_name;
    qint64 m_unpackedLimit;
};

} // namespace vpkc
