#include "backend/db/rdbms/BackendConnection.h"

#include "backend/db/rdbms/MSODBCAdapter.h"

namespace db::rdbms {

namespace {

std::shared_ptr<IODBCAdapter> makeSqlServerAdapter()
{
    return std::make_shared<MSODBCAdapter>();
}

} // namespace

QString backendConnectionString;
std::shared_ptr<IODBCAdapter> backendAdapter;
AdapterFactory makeBackendAdapter = &makeSqlServerAdapter;

} // namespace db::rdbms
