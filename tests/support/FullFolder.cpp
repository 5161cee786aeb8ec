/*
 * Mounts a tmpfs of limited size in the constructor and takes it off in the destructor, which goes
 * by m_mounted, set only once the mount has succeeded.
 */
#include "tests/support/FullFolder.h"

#include "tests/support/SystemError.h"

#include <QDir>

#include <sys/mount.h>

namespace tvtest {

FullFolder::FullFolder(const QString &path, qint64 bytes)
    : m_path(QFile::encodeName(QDir(path).absolutePath()))
{
    if (!QDir().mkpath(path)) {
        m_error = QStringLiteral("cannot make ") + path;
        return;
    }
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0700";
    if (::mount("tmpfs", m_path.constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) != 0) {
        m_error = systemError("tmpfs mount");
        return;
    }
    m_mounted = true;
}

FullFolder::~FullFolder()
{
    // Detached lazily: a plain unmount would fail with EBUSY while a file in the folder is still
    // open.
    if (m_mounted)
        ::umount2(m_path.constData(), MNT_DETACH);
}

} // namespace tvtest
