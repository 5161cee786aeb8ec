#pragma once

#include <QString>

namespace db::rdbms {

// The ODBC connection string for the local register's SQL Server database:
// the SQL Server driver head, then Server, Port, Database, UID and PWD. An
// empty argument stands for the stored setting (PXSettings ip and port,
// PXDBSettings dbName); the login always comes from PXDBSettings. Values are
// quoted as odbc::connectionValue describes. The string holds the password:
// log it only through odbc::redactConnectionString.
QString makeConnectionString(const QString &database = {}, const QString &server = {}, const QString &port = {});

} // namespace db::rdbms
