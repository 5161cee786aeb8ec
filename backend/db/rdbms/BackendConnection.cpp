/*
 * Defines the process-wide settings that each new executor and its connection manager copy; the
 * adapter pointer stays null until it is set, while the factory starts out making SQL Server's
 * dialect.
 */
#include "backend/db/rdbms/BackendConnection.h"

#include "backend/db/rdbms/MSODBCAdapter.h"
#include "backend/odbc/QueryTimeout.h"

namespace db::rdbms {

namespace {

std::shared_ptr<IODBCAdapter> makeSqlServerAdapter()
{
    return std::make_shared<MSODBCAdapter>();
}

} // namespace

QString backendConnectionString;
std::shared_ptr<IODBCAdapter> backendAdapter;
std::chrono::seconds backendQueryTimeout = odbc::defaultQueryTimeout;
AdapterFactory makeBackendAdapter = &makeSqlServerAdapter;

} // namespace db::rdbms
