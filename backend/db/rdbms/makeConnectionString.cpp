#include "makeConnectionString.h"

#include "MSODBCAdapter.h"
#include "odbc/ConnectionValue.h"
#include "settings/PXDBSettings.h"

namespace db::rdbms {

QString makeConnectionString(const QString &database, const QString &server, const QString &port)
{
    // Settings change while the agent runs: read them for every connection.
    const PXDBSettings settings;
    const auto part = [](QLatin1StringView key, const QString &value) -> QString {
        return key + QLatin1Char('=') + odbc::connectionValue(value) + QLatin1Char(';');
    };
    return MSODBCAdapter().driver()
           + part(QLatin1StringView("Server"), server.isEmpty() ? settings.ip() : server)
           + part(QLatin1StringView("Port"), port.isEmpty() ? settings.port() : port)
           + part(QLatin1StringView("Database"), database.isEmpty() ? settings.dbName() : database)
           + part(QLatin1StringView("UID"), settings.uid())
           + part(QLatin1StringView("PWD"), settings.dbpwd());
}

} // namespace db::rdbms
