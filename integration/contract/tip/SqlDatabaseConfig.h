#pragma once

#include <QString>

namespace tip {

// What a worker thread needs to open its own ODBC connection: the name it adds
// its connection under, the connection string and the connect options. Copied
// into the worker, so nothing of the integration is shared with it.
struct SqlDatabaseConfig {
    QString connectionName;
    QString connectionString;
    QString connectOptions;
};

} // namespace tip
