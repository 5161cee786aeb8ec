/*
 * Composes the stored path of a Fred folder's script table and turns stored paths into ones this
 * system can open.
 */
#include "partners/fred/FredDataFolder.h"

#include "partners/fred/dbf/CaseInsensitivePath.h"

QString FredDataFolder::scriptTable(const QString &path)
{
    return path + QStringLiteral("\\DBFS\\SCRIPT.DBF");
}

QString FredDataFolder::localPath(const QString &storedPath)
{
#ifdef Q_OS_WIN
    return storedPath;
#else
    // replace() changes its string in place, so it works on a copy.
    return dbf::CaseInsensitivePath::resolve(QString(storedPath).replace(QLatin1Char('\\'), QLatin1Char('/')));
#endif
}
