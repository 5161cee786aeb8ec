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
// The package is read once, from one open file, as a stream (memory stays
// flat whatever its size): every byte read is also hashed, and the package
// counts only when the SHA-256 of all its bytes is the one expected. So the
// bytes unpacked are the bytes checked; a file swapped or changed after it
// was opened is never taken for the verified one.
//
// Unpacking writes only regular files and directories, below the target
// folder and nowhere else: an absolute name, a ".." component, a link, a
// device or any other entry type fails the whole unpacking. Executable files
// keep being executable (0755); every other file is 0644, every folder 0755.
class PackageArchive
{
public:
    // `package` is open for reading; `name` names it in messages.
    PackageArchive(QIODevice *package, const QString &name);

    // Unpacks into `folder`, which must exist and should be empty, and checks
    // the package's SHA-256 (lower-case hex) over everything read. Returns an
    // error text, empty on success; on failure the folder may hold part of
    // the package and is the caller's to remove. A package that does not
    // match is reported as such, whatever else is wrong with it.
    QString unpackInto(const QString &folder, const QByteArray &sha256) const;

private:
    QIODevice *m_package;
    QString m_name;
};

} // namespace vpkc
