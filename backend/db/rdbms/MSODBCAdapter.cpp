/*
 * Carries out the SQL Server dialect by handing statements, placeholders and values to QSqlQuery
 * unchanged; only the output buffer and the connection-string head are built here.
 */
#include "backend/db/rdbms/MSODBCAdapter.h"

#include "backend/odbc/OdbcDriverCatalogue.h"

namespace db::rdbms {

void MSODBCAdapter::bindOutParameter(QSqlQuery &query, const QString &placeholder, int size)
{
    // The driver sizes the output buffer from the bound value.
    query.bindValue(placeholder, QString(size, QChar(u'\0')), QSql::Out);
}

QString MSODBCAdapter::boundValue(QSqlQuery &query, const QString &placeholder)
{
    // The text comes back uncut, with any NUL padding still in it, so the reader has to trim it.
    return query.boundValue(placeholder).toString();
}

QString MSODBCAdapter::prepareQuery(const QString &statement)
{
    return statement;
}

QString MSODBCAdapter::name()
{
    return QStringLiteral("mssql");
}

QString MSODBCAdapter::driver()
{
    // Each half fills its own %1 before they are joined, so a percent sign in the driver name
    // cannot disturb the second. The closing semicolon lets further options follow directly.
    return QStringLiteral("DRIVER={%1};").arg(OdbcDriverCatalogue::sqlServerDriver())
           + QStringLiteral("TrustServerCertificate=%1;SQL_ATTR_ODBC_VERSION=SQL_OV_ODBC3;").arg(QStringLiteral("yes"));
}

void MSODBCAdapter::bindValue(QSqlQuery &query, const QString &placeholder, const QVariant &value,
                              QSql::ParamType type)
{
    query.bindValue(placeholder, value, type);
}

} // namespace db::rdbms
