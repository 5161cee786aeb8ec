#pragma once

#include <QByteArray>
#include <QString>

namespace tvtest {

// Makes a folder read-only for as long as the object lives, also for root,
// which the tests run as inside the build system (a mode bit would not stop
// it): the folder is bind-mounted onto itself and the mount made read-only,
// so a write fails with EROFS as on a locked-down or full share. Needs the
// private mount namespace the tests run in; the mount is gone with it at the
// latest.
class ReadOnlyFolder
{
public:
    explicit ReadOnlyFolder(const QString &path);
    ~ReadOnlyFolder();
    ReadOnlyFolder(const ReadOnlyFolder &) = delete;
    ReadOnlyFolder &operator=(const ReadOnlyFolder &) = delete;

    bool isReadOnly() const { return m_mounted; }
    QString errorString() const { return m_error; }

private:
    QByteArray m_path;
    bool m_mounted = false;
    QString m_error;
};

} // namespace tvtest
