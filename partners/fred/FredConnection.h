#pragma once

#include "integration/contract/tip/SqlDatabaseConfig.h"

#include <QSet>
#include <QSqlDatabase>
#include <QString>

class QSqlQuery;

// One named connection to Fred's FoxPro tables, opened, used and removed on
// one thread. On Windows it is the Visual FoxPro ODBC driver with the
// connection string as given. Elsewhere that driver does not exist: the
// tables a statement names are read from the folder of the string's
// SourceDB into SQLite copies (see dbf::DbfSqliteCache), attached to an
// in-memory SQLite connection of the same name, and the statement's FoxPro
// literals are translated for SQLite. Either way the caller sees a
// QSqlDatabase and a prepared QSqlQuery.
class FredConnection
{
public:
    // "Driver={Microsoft Visual FoxPro Driver};SourceType=DBF;SourceDB=" +
    // folder + "/DBFS/;Exclusive=No;Collate=Machine;NULL=No;DELETED=No;BACKGROUNDFETCH=No;"
    static QString connectionString(const QString &folder);
    // Where the SQLite copies of the tables live; by default a folder in the
    // user's cache location. Process-wide.
    static void setTableCacheDirectory(const QString &directory);
    static QString tableCacheDirectory();

    // Adds the connection under the config's name, replacing one of that
    // name that this thread left behind.
    explicit FredConnection(const tip::SqlDatabaseConfig &config);
    // Closes and removes the connection; every query on it must be gone.
    ~FredConnection();
    FredConnection(const FredConnection &) = delete;
    FredConnection &operator=(const FredConnection &) = delete;

    bool open();
    // Prepares the statement on the connection for `query`, which must
    // belong to it.
    bool prepare(QSqlQuery &query, const QString &statement);
    // Why open() or prepare() failed.
    QString errorText() const { return m_error; }
    QSqlDatabase &database() { return m_database; }

private:
    bool attachTables(const QString &statement);

    QString m_name;
    QString m_folder; // the local DBFS folder, off Windows
    QSqlDatabase m_database;
    QSet<QString> m_attached;
    QString m_error;
};
