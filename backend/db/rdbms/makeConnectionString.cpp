/*
 * Assembles the string in place: each append extends what MSODBCAdapter's driver text began, so
 * that text has to come first.
 */
#include "backend/db/rdbms/makeConnectionString.h"

#include "backend/db/rdbms/MSODBCAdapter.h"
#include "backend/odbc/ConnectionValue.h"
#include "backend/settings/PXDBSettings.h"

namespace db::rdbms {

QString makeConnectionString(const QString &database, const QString &server, const QString &port)
{
    // Settings change while the agent runs: read them for every connection.
    const PXDBSettings settings;
    QString connectionString = MSODBCAdapter().driver();
    // Each argument falls back on its own: passing only a database name gives that database on the
    // stored server and port, with the stored login.
    odbc::appendKeyValue(connectionString, QLatin1StringView("Server"), server.isEmpty() ? settings.ip() : server);
    odbc::appendKeyValue(connectionString, QLatin1StringView("Port"), port.isEmpty() ? settings.port() : port);
    odbc::appendKeyValue(connectionString, QLatin1StringView("Database"),
                         database.isEmpty() ? settings.dbName() : database);
    odbc::appendKeyValue(connectionString, QLatin1StringView("UID"), settings.uid());
    odbc::appendKeyValue(connectionString, QLatin1StringView("PWD"), settings.dbpwd());
    return connectionString;
}

} // namespace db::rdbms
