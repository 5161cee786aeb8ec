/*
 * Bind-mounts a folder onto itself, remounts that read-only and detaches it in the destructor; a
 * failed step leaves its reason in m_error and m_mounted false.
 */
#include "tests/support/ReadOnlyFolder.h"

#include "tests/support/SystemError.h"

#include <QDir>

#include <sys/mount.h>

namespace tvtest {

ReadOnlyFolder::ReadOnlyFolder(const QString &path)
    : m_path(QFile::encodeName(QDir(path).absolutePath()))
{
    if (!QDir().mkpath(path)) {
        m_error = QStringLiteral("cannot make ") + path;
        return;
    }
    if (::mount(m_path.constData(), m_path.constData(), nullptr, MS_BIND, nullptr) != 0) {
        m_error = systemError("bind mount");
        return;
    }
    // A bind mount takes the read-only flag only on a remount.
    if (::mount(nullptr, m_path.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        // The text is taken before umount2, which can change errno.
        m_error = systemError("read-only remount");
        ::umount2(m_path.constData(), MNT_DETACH);
        return;
    }
    m_mounted = true;
}

ReadOnlyFolder::~ReadOnlyFolder()
{
    // MNT_DETACH takes the mount away even while files in it are open.
    if (m_mounted)
        ::umount2(m_path.constData(), MNT_DETACH);
}

} // namespace tvtest
