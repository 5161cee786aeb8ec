#pragma once

#include <chrono>

class QSqlQuery;

namespace odbc {

// How long one statement to the register or a partner database may run
// before the driver gives up on it, unless a caller is told otherwise.
inline constexpr std::chrono::seconds defaultQueryTimeout{60};

// Gives the prepared statement of a QODBC query a time-out
// (SQL_ATTR_QUERY_TIMEOUT, whole seconds, at least one). Qt's ODBC driver
// takes no statement attributes among its connect options, so the
// attribute goes to the statement handle directly, after prepare (which
// makes the handle) and before exec.
//
// Drivers differ in what they make of it: SQL Server's driver cancels the
// statement itself when the time is up; psqlODBC and MariaDB's driver only
// ask the server to stop the statement, which a server that has stopped
// answering never does. Callers therefore also bound their wait on their
// own side.
//
// False when the query holds no ODBC statement (not prepared, or another
// driver) or the driver refused the attribute.
bool setQueryTimeout(const QSqlQuery &query, std::chrono::seconds timeout);

} // namespace odbc
