#pragma once

#include <QString>

namespace tvtest {

// Makes a folder a filesystem of its own of `bytes` bytes (rounded up to
// whole pages) for as long as the object lives, so that writes past that
// fail with ENOSPC as on a full disk, also for root, which the tests run as
// inside the build system. A tmpfs is mounted on the folder: what the folder
// held is hidden until the object goes, and what was written to it goes
// with it. Needs the private mount namespace the tests run in; the mount is
// gone with it at the latest.
class FullFolder
{
public:
    FullFolder(const QString &path, qint64 bytes);
    ~FullFolder();
    FullFolder(const FullFolder &) = delete;
    FullFolder &operator=(const FullFolder &) = delete;

    bool isMounted() const { return m_mounted; }
    QString errorString() const { return m_error; }

private:
    QByteArray m_path;
    bool m_mounted = false;
    QString m_error;
};

} // namespace tvtest
