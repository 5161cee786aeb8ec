/*
 * Brings up a PostgreSQL server with one database, loads the register's schema from the test
 * resources into it, and gives out connection strings and a way to run SQL there. start() has to
 * succeed before connectionString(), sql() and value() are of use, since they work on the running
 * cluster.
 */
#include "tests/support/PostgresRegister.h"

#include <QFile>

namespace tvtest {

bool PostgresRegister::start()
{
    // Checked first, so that no server is started when the ODBC setup cannot be used.
    if (!m_odbc.isValid()) {
        m_error = m_odbc.errorString();
        return false;
    }
    if (!m_cluster.start() || !m_cluster.createDatabase(database(), login(), password())) {
        m_error = m_cluster.errorString();
        return false;
    }
    QFile schema(QStringLiteral(":/tvtest/register_postgres.sql"));
    if (!schema.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("the register schema is missing from the test resources");
        return false;
    }
    // The routines belong to the login, like the register's own.
    const QString script = QStringLiteral("SET ROLE %1;\n").arg(login()) + QString::fromUtf8(schema.readAll());
    if (!m_cluster.execute(database(), script)) {
        m_error = m_cluster.errorString();
        return false;
    }
    return true;
}

QString PostgresRegister::connectionString() const
{
    return QStringLiteral("DRIVER={%1};Server=%2;Port=%3;Database=%4;UID=%5;PWD=%6;")
        .arg(OdbcTestConfig::postgresDriverName(), m_cluster.host())
        .arg(m_cluster.port())
        .arg(database(), login(), password());
}

QString PostgresRegister::unreachableConnectionString()
{
    // The port is picked anew on each call.
    return QStringLiteral("DRIVER={%1};Server=127.0.0.1;Port=%2;Database=register;UID=nobody;PWD=none;")
        .arg(OdbcTestConfig::postgresDriverName())
        .arg(PostgresCluster::freeLoopbackPort());
}

bool PostgresRegister::sql(const QString &statement, QString *output)
{
    if (!m_cluster.execute(database(), statement, output)) {
        m_error = m_cluster.errorString();
        return false;
    }
    return true;
}

QString PostgresRegister::value(const QString &query)
{
    QString out;
    if (!sql(query, &out))
        return {};
    // Keeps the text before the first line break: "42\n7\n" gives "42". An empty result may also
    // mean a failed query; errorString() has the text then.
    return out.section(QLatin1Char('\n'), 0, 0).trimmed();
}

} // namespace tvtest
