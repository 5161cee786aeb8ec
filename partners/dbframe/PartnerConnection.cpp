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
    QString connectionString = client.driverConnectionString();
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
    database.setDatabaseName(PartnerSqlHook::rewriteConnectionString(config.connectionString));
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
