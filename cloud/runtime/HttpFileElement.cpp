/*
 * Moves bytes between memory and local files. saveToFile keeps the caller's path even when it
 * fails, while saveToPrivateFile makes its own path in privateFolder and records it only once all
 * the data is written. loadFromFile reads whatever path local_filename then holds.
 */
#include "cloud/runtime/HttpFileElement.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUuid>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace restruntime {

bool HttpFileElement::saveToFile(const QString &variableName, const QString &localFilename,
                                 const QString &requestFilename, const QString &mime, const QByteArray &data)
{
    variable_name = variableName;
    local_filename = localFilename;
    request_filename = requestFilename;
    mime_type = mime;

    QFile file(local_filename);
    if (file.exists())
        file.remove();
    if (!file.open(QIODevice::WriteOnly)) {
        qDebug().noquote() << "Error creating file " + local_filename;
        return false;
    }
    file.write(data);
    file.close();
    return true;
}

bool HttpFileElement::saveToPrivateFile(const QString &variableName, const QString &requestFilename,
                                        const QString &mime, const QByteArray &data)
{
    variable_name = variableName;
    request_filename = requestFilename;
    mime_type = mime;
    // Left empty on failure, which is how getAttachments knows to try again on its next call.
    local_filename.clear();

    const QString folder = privateFolder();
    const QString path = folder + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QFile file(path);
    // The folder is tested first, since without one the path would lie at the root. write may only
    // fill QFile's buffer, so flush is what brings out an error such as a full disk.
    if (folder.isEmpty() || !file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFile::ReadOwner | QFile::WriteOwner)
        || file.write(data) != data.size() || !file.flush()) {
        qDebug().noquote() << "Error creating file " + path;
        return false;
    }
    local_filename = path;
    return true;
}

QString HttpFileElement::privateFolder()
{
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (cache.isEmpty())
        return {};
    const QString folder = cache + QStringLiteral("/attachments");
    if (!QDir().mkpath(folder))
        return {};
    // Made by someone else, or a link to somewhere else: not ours to write in.
    const QFileInfo info(folder);
    // isDir follows links, so a link to a folder has to be caught by isSymLink.
    if (info.isSymLink() || !info.isDir())
        return {};
#ifdef Q_OS_UNIX
    if (info.ownerId() != ::geteuid())
        return {};
#endif
    // mkpath also succeeds on an existing folder, whose permissions may be wider, so they are set
    // on each call.
    if (!QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser
                                           | QFile::WriteUser | QFile::ExeUser))
        return {};
    return info.absoluteFilePath();
}

QByteArray HttpFileElement::loadFromFile() const
{
    QFile file(local_filename);
    // An empty file returns the same as an unreadable one; only the debug line differs.
    if (file.exists() && file.open(QIODevice::ReadOnly))
        return file.readAll();
    qDebug().noquote() << "Error opening file " + local_filename;
    return QByteArray();
}

} // namespace restruntime
