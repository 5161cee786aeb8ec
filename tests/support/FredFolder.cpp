/*
 * Copies the plain files of one fixture folder, without its subfolders, and gives up at the first
 * copy that fails.
 */
#include "tests/support/FredFolder.h"

#include <QDir>
#include <QFile>

namespace tvtest {

QString copyFredFolder(const QString &dbfsFixture, const QString &root, const QString &name)
{
    const QString folder = root + QLatin1Char('/') + name;
    const QString target = folder + QStringLiteral("/DBFS/");
    if (!QDir().mkpath(target))
        return QString();
    const QDir source(dbfsFixture);
    // QFile::copy does not overwrite, so a table already in the target makes the copy fail.
    for (const QString &file : source.entryList(QDir::Files))
        if (!QFile::copy(source.filePath(file), target + file))
            return QString();
    return folder;
}

} // namespace tvtest
