/*
 * Turns a FoxPro table into an SQLite file once and returns that file until the source changes.
 * fileFor() names the file by the table's path and by the size and time of the table and its memo
 * file, so a changed table leads to a new name. If the file is absent, copy() writes all rows to a
 * temporary file, which is then renamed into place. One mutex covers checking and building for the
 * whole process.
 */
#include "partners/fred/dbf/DbfSqliteCache.h"

#include "partners/fred/dbf/CaseInsensitivePath.h"
#include "partners/fred/dbf/DbfTable.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <atomic>

namespace dbf {

namespace {

QMutex buildMutex;
// Numbers the loader connections, since Qt connection names are shared by the whole process.
std::atomic<int> loaderCount{0};

// Size and modification time stand in for the content, which saves reading the file. The word
// "none" makes a memo file that appears later change the stamp.
QString stampOf(const QFileInfo &info)
{
    return info.exists() ? QString::number(info.size()) + QLatin1Char('@')
                               + QString::number(info.lastModified().toMSecsSinceEpoch())
                         : QStringLiteral("none");
}

// Keeps 20 hex digits, which is 80 bits of the hash. The result has a fixed length and no
// characters that a file name could not hold.
QString hashed(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex().left(20));
}

// A quote inside the name is doubled, as SQL requires: a"b becomes "a""b".
QString quoted(const QString &name)
{
    return QLatin1Char('"') + QString(name).replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
}

// Dates are among the types that fall to TEXT, which matches the strings sqlValue() makes of them.
QString columnType(const DbfField &field)
{
    switch (field.type) {
    case 'N': case 'F':
        return QStringLiteral("NUMERIC");
    case 'I': case 'L':
        return QStringLiteral("INTEGER");
    case 'B': case 'Y':
        return QStringLiteral("REAL");
    default:
        return QStringLiteral("TEXT");
    }
}

// SQLite has no date or boolean type. Dates are written year first, so comparing them as text also
// compares them in time.
QVariant sqlValue(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QDate:
        return value.toDate().toString(QStringLiteral("yyyy-MM-dd"));
    case QMetaType::QDateTime:
        return value.toDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    case QMetaType::Bool:
        return value.toBool() ? 1 : 0;
    default:
        return value;
    }
}

bool copy(DbfTable &table, QSqlDatabase &db, const QString &tableName, QString *error)
{
    QSqlQuery query(db);
    const auto failed = [&](const QSqlError &sqlError) {
        *error = sqlError.text();
        return false;
    };
    // Without a journal a failed write cannot be rolled back. That is acceptable here because
    // fileFor() deletes the file when the build fails.
    query.exec(QStringLiteral("PRAGMA journal_mode=OFF"));
    query.exec(QStringLiteral("PRAGMA synchronous=OFF"));
    QStringList columns;
    QStringList marks;
    for (const DbfField &field : table.fields()) {
        columns << quoted(field.name.toLower()) + QLatin1Char(' ') + columnType(field);
        marks << QStringLiteral("?");
    }
    // SQLite does not accept a table without columns, so this case gets its own message.
    if (columns.isEmpty()) {
        *error = QStringLiteral("The table has no fields");
        return false;
    }
    if (!query.exec(QStringLiteral("CREATE TABLE %1 (%2)").arg(quoted(tableName), columns.join(QStringLiteral(", ")))))
        return failed(query.lastError());
    // One transaction holds all the inserts; otherwise each row would be committed by itself,
    // which is far slower.
    if (!db.transaction())
        return failed(db.lastError());
    if (!query.prepare(QStringLiteral("INSERT INTO %1 VALUES (%2)").arg(quoted(tableName), marks.join(QLatin1Char(',')))))
        return failed(query.lastError());
    DbfTable::Record record;
    // next() returns false both at the end and on a read error, so the error text is checked after
    // the loop before anything is committed.
    while (table.next(&record)) {
        for (qsizetype i = 0; i < record.values.size(); ++i)
            query.bindValue(int(i), sqlValue(record.values[i]));
        if (!query.exec())
            return failed(query.lastError());
    }
    if (!table.errorString().isEmpty()) {
        *error = table.errorString();
        return false;
    }
    query.finish();
    return db.commit() || failed(db.lastError());
}

} // namespace

DbfSqliteCache::DbfSqliteCache(QString directory)
    : m_directory(std::move(directory))
{
}

// Returns the path of an up-to-date copy, or an empty string with the reason in *error, which must
// not be null.
QString DbfSqliteCache::fileFor(const QString &dbfPath, QString *error) const
{
    const QFileInfo dbfInfo(dbfPath);
    if (!dbfInfo.isFile()) {
        *error = QStringLiteral("File %1 does not exist").arg(dbfPath);
        return {};
    }
    // For drug.dbf this looks for drug.fpt in any case. A table without one gives an empty path,
    // which is stamped "none".
    const QString memoPath = CaseInsensitivePath::find(dbfInfo.path(), dbfInfo.completeBaseName() + QStringLiteral(".fpt"));
    const QString source = hashed(dbfInfo.absoluteFilePath());
    // A table of 1000 bytes with time 5 and no memo file hashes "1000@5|none". The path is hashed
    // apart from this, so that all copies of one table share a prefix.
    const QString version = hashed(stampOf(dbfInfo) + QLatin1Char('|') + stampOf(QFileInfo(memoPath)));
    const QDir dir(m_directory);
    const QString target = dir.filePath(source + QLatin1Char('-') + version + QStringLiteral(".sqlite"));

    // Held until the return, so a second thread that wants the same table waits and then finds the
    // finished file.
    const QMutexLocker lock(&buildMutex);
    if (QFileInfo::exists(target))
        return target;
    if (!dir.mkpath(QStringLiteral("."))) {
        *error = QStringLiteral("Cannot create the table cache %1").arg(m_directory);
        return {};
    }

    // Built under another name and renamed when whole, so a reader never
    // attaches half a table, and a failed build leaves nothing behind.
    const QString building = target + QStringLiteral(".building");
    // An interrupted build may have left this file, and CREATE TABLE would fail on the table
    // already in it.
    QFile::remove(building);
    DbfTable table;
    if (!table.open(dbfPath)) {
        *error = table.errorString();
        return {};
    }
    const QString connection = QStringLiteral("dbf-load-%1").arg(loaderCount.fetch_add(1));
    bool built = false;
    {
        // The scope ends the handle before removeDatabase(), as Qt requires; the query inside
        // copy() is gone by then too.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(building);
        if (!db.open())
            *error = db.lastError().text();
        else
            built = copy(table, db, dbfInfo.completeBaseName().toLower(), error);
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    // QFile::rename() does not overwrite, but the target was found absent under the same lock.
    if (!built || !QFile::rename(building, target)) {
        if (built)
            *error = QStringLiteral("Cannot store the table cache %1").arg(target);
        QFile::remove(building);
        return {};
    }
    // Older copies of the same table are of no further use.
    const QStringList stale = dir.entryList({source + QStringLiteral("-*.sqlite")}, QDir::Files);
    // The shared prefix finds every earlier version. A file that cannot be deleted is left and
    // tried again when this table is next rebuilt.
    for (const QString &name : stale) {
        if (dir.filePath(name) != target)
            QFile::remove(dir.filePath(name));
    }
    return target;
}

} // namespace dbf
