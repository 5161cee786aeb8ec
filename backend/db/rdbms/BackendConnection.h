#pragma once

#include "backend/db/rdbms/IODBCAdapter.h"

#include <QString>

#include <chrono>
#include <memory>

namespace db::rdbms {

// The local register's ODBC connection string and dialect, set by makeDB on
// the main thread whenever it creates an SQL Server backend. Each executor
// takes its own copy when it is created, so a replaced backend that is still
// finishing work keeps using its own server and never races with makeDB.
extern QString backendConnectionString;
extern std::shared_ptr<IODBCAdapter> backendAdapter;

// How long one statement to the local register may run (60 seconds); the
// caller gives up on an operation whose statement has sat in the driver
// for longer than that and a grace. Each executor takes its own copy when it
// is created; tests shorten it.
extern std::chrono::seconds backendQueryTimeout;

// Makes the dialect makeDB installs with each SQL Server backend: SQL
// Server's. Tests that run the whole road against another server put in
// that server's dialect; the program never changes it.
using AdapterFactory = std::shared_ptr<IODBCAdapter> (*)();
extern AdapterFactory makeBackendAdapter;

} // namespace db::rdbms
