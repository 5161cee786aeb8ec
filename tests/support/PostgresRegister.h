#pragma once

#include "tests/support/OdbcTestConfig.h"
#include "tests/support/PostgresCluster.h"

#include <QString>

namespace tvtest {

// A throwaway register database on PostgreSQL with test copies of the
// register's routines (register_postgres.sql), reachable through psqlODBC.
class PostgresRegister
{
public:
    bool start();
    QString errorString() const { return m_error; }

    QString database() const { return QStringLiteral("register"); }
    QString login() const { return QStringLiteral("pharmacy"); }
    QString password() const { return QStringLiteral("register-secret"); }

    // A psqlODBC connection string to the register database.
    QString connectionString() const;
    // The same server with nobody listening.
    static QString unreachableConnectionString();

    // Runs SQL on the register database outside the code under test.
    bool sql(const QString &statement, QString *output = nullptr);
    // The first output line of a query, trimmed ("" on error).
    QString value(const QString &query);

    PostgresCluster &cluster() { return m_cluster; }
    OdbcTestConfig &odbc() { return m_odbc; }

private:
    OdbcTestConfig m_odbc;
    PostgresCluster m_cluster;
    QString m_error;
};

} // namespace tvtest
