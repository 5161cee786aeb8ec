/*
 * Puts a MariaDB server in the place of SQL Server for code that connects through ODBC. start()
 * goes step by step and stops at the first failure, whose text it keeps in m_error. The hook comes
 * last because it is built with the port, which the server settles only while starting.
 */
#include "tests/support/MariaDbPartnerBed.h"

namespace tvtest {

MariaDbPartnerBed::MariaDbPartnerBed(MssqlOnMariaDb::Rules rules, QString schema)
    : m_rules(rules)
    , m_schema(std::move(schema))
{
}

MariaDbPartnerBed::~MariaDbPartnerBed()
{
    // Only a bed that installed a hook clears it. This body runs before the members are destroyed,
    // so the hook is gone before the server shuts down.
    if (m_hook)
        dbframe::PartnerSqlHook::install(nullptr);
}

bool MariaDbPartnerBed::start()
{
    if (!m_odbc.isValid()) {
        m_error = m_odbc.errorString();
        return false;
    }
    const QString driver = MariaDbServer::odbcDriverPath();
    if (driver.isEmpty()) {
        m_error = QStringLiteral("MariaDB Connector/ODBC (libmaodbc.so) is not installed");
        return false;
    }
    if (!m_odbc.addDriver(sqlServerDriverName(), driver)) {
        m_error = m_odbc.errorString();
        return false;
    }
    if (!m_server.start()) {
        m_error = m_server.errorString();
        return false;
    }
    m_hook = std::make_shared<MssqlOnMariaDb>(m_server.port(), m_rules, m_schema);
    dbframe::PartnerSqlHook::install(m_hook);
    return true;
}

void MariaDbPartnerBed::setRules(MssqlOnMariaDb::Rules rules, QString schema)
{
    m_rules = rules;
    m_schema = std::move(schema);
    if (!m_hook)
        return; // start() installs them
    m_hook = std::make_shared<MssqlOnMariaDb>(m_server.port(), m_rules, m_schema);
    dbframe::PartnerSqlHook::install(m_hook);
}

} // namespace tvtest
