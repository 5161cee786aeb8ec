#pragma once

#include <QString>

namespace vpkc {

// An update package: a gzip-compressed tar archive in the POSIX ustar format
// ("tar --format=ustar -czf"), holding the install folder's contents.
//
// Unpacking reads the archive as a stream (memory stays flat whatever its
// size) and writes only regular files and directories, below the target
// folder and nowhere else: an absolute name, a ".." component, a link, a
// device or any other entry type fails the whole unpacking. Executable files
// keep being executable (0755); every other file is 0644, every folder 0755.
class PackageArchive
{
public:
    explicit PackageArchive(const QString &path);

    // Unpacks into `folder`, which must exist and should be empty. Returns an
    // error text, empty on success; on failure the folder may hold part of
    // the package and is the caller's to remove.
    QString unpackInto(const QString &folder) const;

private:
    QString m_path;
};

} // namespace vpkc
