/*
 * Registers a named SQL connection on which FoxPro statements can be prepared, over ODBC on
 * Windows and over an in-memory SQLite database elsewhere. The constructor adds the connection,
 * open() must succeed before prepare() is used, and the destructor removes it again. Off Windows,
 * prepare() first attaches a cached SQLite copy of each table the statement names and then
 * prepares the translated text. The cache directory is shared by the process under a mutex; the
 * other state belongs to one object.
 */
#include "partners/fred/FredConnection.h"

#include "partners/dbframe/PartnerSqlHook.h"
#include "partners/fred/FredDataFolder.h"
#include "partners/fred/dbf/CaseInsensitivePath.h"
#include "partners/fred/dbf/DbfSqliteCache.h"
#include "partners/fred/dbf/FoxProStatement.h"

#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>

namespace {

QMutex cacheMutex;
QString cacheDirectory;

// The folder of "SourceDB=...;" in a FoxPro connection string.
QString sourceDb(const QString &connectionString)
{
    // The capture ends at the next semicolon: "SourceDB=C:/Fred/DBFS/;Exclusive=No;" gives
    // "C:/Fred/DBFS/". A string without SourceDB gives an empty folder, which open() then refuses.
    static const QRegularExpression source(QStringLiteral("SourceDB=([^;]*)"), QRegularExpression::CaseInsensitiveOption);
    return source.match(connectionString).captured(1);
}

} // namespace

QString FredConnection::connectionString(const QString &folder)
{
    return QStringLiteral("Driver={Microsoft Visual FoxPro Driver};SourceType=DBF;SourceDB=") + folder
           + QStringLiteral("/DBFS/;Exclusive=No;Collate=Machine;NULL=No;DELETED=No;BACKGROUNDFETCH=No;");
}

void FredConnection::setTableCacheDirectory(const QString &directory)
{
    const QMutexLocker lock(&cacheMutex);
    cacheDirectory = directory;
}

QString FredConnection::tableCacheDirectory()
{
    const QMutexLocker lock(&cacheMutex);
    // An empty setting stands for the default, so setting an empty directory restores it.
    if (cacheDirectory.isEmpty())
        return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/fred-tables");
    return cacheDirectory;
}

FredConnection::FredConnection(const tip::SqlDatabaseConfig &config)
    : m_name(config.connectionName)
{
    if (QSqlDatabase::contains(m_name))
        QSqlDatabase::removeDatabase(m_name);
#ifdef Q_OS_WIN
    m_database = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), m_name);
    m_database.setDatabaseName(dbframe::PartnerSqlHook::rewriteConnectionString(config.connectionString));
    m_database.setConnectOptions(config.connectOptions);
#else
    // The folder is taken from the rewritten string, so a rewrite by the hook counts here as it
    // does for ODBC.
    m_folder = FredDataFolder::localPath(sourceDb(dbframe::PartnerSqlHook::rewriteConnectionString(config.connectionString)));
    m_database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
    m_database.setDatabaseName(QStringLiteral(":memory:"));
#endif
}

FredConnection::~FredConnection()
{
    m_database.close();
    // Qt expects no QSqlDatabase handle to be alive when a connection is removed, so the member is
    // emptied first.
    m_database = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_name);
}

bool FredConnection::open()
{
#ifndef Q_OS_WIN
    // The FoxPro driver refuses a SourceDB that is no folder.
    if (!QFileInfo(m_folder).isDir()) {
        m_error = QStringLiteral("Invalid path: the folder %1 does not exist").arg(m_folder);
        return false;
    }
#endif
    if (m_database.open())
        return true;
    m_error = m_database.lastError().text();
    return false;
}

// Attaches what the statement needs and stops at the first table that fails. Tables attached
// before that stay recorded in m_attached, so a later statement does not attach them twice.
bool FredConnection::attachTables(const QString &statement)
{
    const dbf::DbfSqliteCache cache(tableCacheDirectory());
    for (const QString &name : dbf::FoxProStatement::tableNames(statement)) {
        if (m_attached.contains(name))
            continue;
        const QString file = dbf::CaseInsensitivePath::find(m_folder, name + QStringLiteral(".dbf"));
        if (file.isEmpty()) {
            m_error = QStringLiteral("File %1.dbf does not exist").arg(name);
            return false;
        }
        const QString copy = cache.fileFor(file, &m_error);
        if (copy.isEmpty())
            return false;
        QSqlQuery attach(m_database);
        // Each copy gets its own schema name: "drug" is attached as "fred_drug". SQLite searches
        // attached schemas for an unqualified table name, so the statement can go on saying "FROM
        // drug".
        attach.prepare(QStringLiteral("ATTACH DATABASE ? AS \"fred_%1\"").arg(name));
        attach.addBindValue(copy);
        if (!attach.exec()) {
            m_error = attach.lastError().text();
            return false;
        }
        m_attached.insert(name);
    }
    return true;
}

bool FredConnection::prepare(QSqlQuery &query, const QString &statement)
{
    const QString sent = dbframe::PartnerSqlHook::rewriteStatement(statement);
#ifdef Q_OS_WIN
    if (query.prepare(sent))
        return true;
#else
    // attachTables() has already set the error text, and the query has none yet, so this returns
    // before the line that reads it from the query.
    if (!attachTables(sent))
        return false;
    if (query.prepare(dbf::FoxProStatement::toSqlite(sent)))
        return true;
#endif
    m_error = query.lastError().text();
    return false;
}
