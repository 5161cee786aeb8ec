#include "partners/dbframe/PartnerConnection.h"

#include "backend/odbc/MSODBCClient.h"
#include "partners/dbframe/PartnerSqlHook.h"

namespace dbframe {

QString PartnerConnection::connectOptions()
{
    return QStringLiteral("SQL_ATTR_CONNECTION_TIMEOUT=2;SQL_ATTR_LOGIN_TIMEOUT=2");
}

tip::SqlDatabaseConfig PartnerConnection::config(const MSODBCClient &client, const QString &connectionName,
                                                 const PartnerLogin &login)
{
    QString connectionString = client.driverPart();
    MSODBCClient::appendServer(connectionString, login.serverName);
    MSODBCClient::appendDatabase(connectionString, login.databaseName);
    MSODBCClient::appendUid(connectionString, login.username);
    MSODBCClient::appendPassword(connectionString, login.password);
    return {connectionName, connectionString, connectOptions()};
}

QSqlDatabase PartnerConnection::open(const tip::SqlDatabaseConfig &config)
{
    remove(config.connectionName);
    QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), config.connectionName);
    // Read here, on the thread that connects: on the main thread the read
    // waited for the settings file whenever the mark was being written to
    // it, and held every poll of a database partner that long.
    QString connectionString = config.connectionString;
    const qsizetype driverEnd =
        connectionString.startsWith(QLatin1String("DRIVER={")) ? connectionString.indexOf(QLatin1String("};")) : -1;
    connectionString.insert(driverEnd < 0 ? 0 : driverEnd + 2, MSODBCClient::trustPart());
    database.setDatabaseName(PartnerSqlHook::rewriteConnectionString(connectionString));
    database.setConnectOptions(config.connectOptions);
    return database;
}

void PartnerConnection::remove(const QString &connectionName)
{
    // Removing drops the driver, which closes an open connection; asking for
    // the handle first would be refused on any thread but the one that added it.
    if (QSqlDatabase::contains(connectionName))
        QSqlDatabase::removeDatabase(connectionName);
}

} // namespace dbframe
