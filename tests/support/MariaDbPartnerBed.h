#pragma once

#include "tests/support/MariaDbServer.h"
#include "tests/support/MssqlOnMariaDb.h"
#include "tests/support/OdbcTestConfig.h"

#include <QString>

#include <memory>

namespace tvtest {

// A partner's SQL Server database as the partner code meets it, stood in by
// MariaDB: the private ODBC catalogue lists MariaDB Connector/ODBC under the
// name the production code picks ("ODBC Driver 18 for SQL Server"), so the
// driver choice and the connection string are the production ones, and the
// partners' SQL hook rewrites what MariaDB lacks with the partner's rules.
// The hook is installed by start() and removed again by the destructor.
class MariaDbPartnerBed
{
public:
    explicit MariaDbPartnerBed(MssqlOnMariaDb::Rules rules, QString schema = QStringLiteral("dbo"));
    ~MariaDbPartnerBed();

    MariaDbPartnerBed(const MariaDbPartnerBed &) = delete;
    MariaDbPartnerBed &operator=(const MariaDbPartnerBed &) = delete;

    bool start();
    QString errorString() const { return m_error; }

    // From now on the partners' statements are rewritten with these rules
    // and this schema, by a new hook that has recorded nothing and fails
    // nothing; hook() names it. One server can so stand in for partners
    // whose statements need rules that would hide each other's faults.
    void setRules(MssqlOnMariaDb::Rules rules, QString schema = QStringLiteral("dbo"));

    MariaDbServer &server() { return m_server; }
    MssqlOnMariaDb &hook() { return *m_hook; }
    OdbcTestConfig &odbc() { return m_odbc; }

    static QString sqlServerDriverName() { return QStringLiteral("ODBC Driver 18 for SQL Server"); }

private:
    OdbcTestConfig m_odbc;
    MariaDbServer m_server;
    MssqlOnMariaDb::Rules m_rules;
    QString m_schema;
    std::shared_ptr<MssqlOnMariaDb> m_hook;
    QString m_error;
};

} // namespace tvtest
