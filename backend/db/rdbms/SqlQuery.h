#pragma once

#include "backend/db/rdbms/IODBCAdapter.h"

#include <QSqlDatabase>
#include <QSqlQuery>

#include <memory>

namespace db::rdbms {

// What an operation gets to work with: a statement object on the worker
// thread's connection, a handle of that connection, and the dialect.
struct SqlQuery {
    QSqlQuery query;
    QSqlDatabase db;
    std::shared_ptr<IODBCAdapter> adapter;
};

} // namespace db::rdbms
