#include "backend/db/rdbms/BackendConnection.h"

namespace db::rdbms {

QString backendConnectionString;
std::shared_ptr<IODBCAdapter> backendAdapter;

} // namespace db::rdbms
