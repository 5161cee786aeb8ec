/*
 * Finds files whose names differ from the wanted ones only in case. find() tries the exact name
 * before it scans the directory, and resolve() settles a path's parent by recursion before it
 * looks for the last name there.
 */
#include "partners/fred/dbf/CaseInsensitivePath.h"

#include <QDir>
#include <QFileInfo>

namespace dbf {

QString CaseInsensitivePath::find(const QString &directory, const QString &name)
{
    const QDir dir(directory);
    if (QFileInfo::exists(dir.filePath(name)))
        return dir.filePath(name);
    const QStringList entries = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        if (entry.compare(name, Qt::CaseInsensitive) == 0)
            return dir.filePath(entry);
    }
    return {};
}

QString CaseInsensitivePath::resolve(const QString &path)
{
    // Ends the recursion: a path that exists as written needs no directory scan.
    if (path.isEmpty() || QFileInfo::exists(path))
        return path;
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) {
        const QString found = find(QStringLiteral("."), path);
        // For "Drug.dbf", find() may give "./drug.dbf"; dropping two characters leaves "drug.dbf",
        // relative as it was passed in.
        return found.isEmpty() ? path : found.mid(2); // without "./"
    }
    const QString parentAsWritten = path.left(slash);
    const QString name = path.mid(slash + 1);
    // For "/data/DBFS/SCRIPT.DBF" the parent may resolve to "/data/dbfs", and SCRIPT.DBF is then
    // sought there, giving "/data/dbfs/script.dbf".
    const QString parent = parentAsWritten.isEmpty() ? QStringLiteral("/") : resolve(parentAsWritten);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return parentAsWritten + QLatin1Char('/') + name;
    const QString found = find(parent, name);
    if (found.isEmpty())
        return (parentAsWritten.isEmpty() ? QString() : parent) + QLatin1Char('/') + name;
    // Keep the parent as resolved, but empty components ("//") as written.
    return (parentAsWritten.isEmpty() ? QString() : parent) + QLatin1Char('/') + QFileInfo(found).fileName();
}

} // namespace dbf
