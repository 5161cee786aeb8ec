/*
 * Builds the pieces of a SQL Server connection string. The constructor fixes the driver name once,
 * while the certificate trust is looked up on each call of trustPart. The append helpers supply
 * only the key name and leave quoting to odbc::appendKeyValue, so values should be passed in raw:
 * one already in braces would be quoted again.
 */
#include "backend/odbc/MSODBCClient.h"

#include "backend/odbc/ConnectionValue.h"
#include "backend/odbc/OdbcDriverCatalogue.h"
#include "backend/settings/SettingsStore.h"

MSODBCClient::MSODBCClient()
    : driver(OdbcDriverCatalogue::sqlServerDriver())
{
}

QString MSODBCClient::driverConnectionString() const
{
    return driverPart() + trustPart();
}

QString MSODBCClient::driverPart() const
{
    return QStringLiteral("DRIVER={%1};").arg(driver);
}

QString MSODBCClient::trustPart()
{
    const bool trust = tv::settings::open()->value(QStringLiteral("TrustMSSQLServerCertificate"), true).toBool();
    return QStringLiteral("TrustServerCertificate=%1;").arg(trust ? QStringLiteral("yes") : QStringLiteral("no"));
}

// The string is changed in place and the same reference returned, so a chain must start from a
// named, non-const string that outlives it.
QString &MSODBCClient::appendServer(QString &connectionString, const QString &server)
{
    return odbc::appendKeyValue(connectionString, QLatin1StringView("Server"), server);
}

QString &MSODBCClient::appendDatabase(QString &connectionString, const QString &database)
{
    return odbc::appendKeyValue(connectionString, QLatin1StringView("Database"), database);
}

QString &MSODBCClient::appendUid(QString &connectionString, const QString &uid)
{
    return odbc::appendKeyValue(connectionString, QLatin1StringView("UID"), uid);
}

QString &MSODBCClient::appendPassword(QString &connectionString, const QString &password)
{
    return odbc::appendKeyValue(connectionString, QLatin1StringView("PWD"), password);
}
