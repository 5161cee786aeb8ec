#pragma once

#include "backend/db/rdbms/IODBCAdapter.h"
#include "backend/odbc/DriverWatch.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

#include <chrono>
#include <memory>

namespace db::rdbms {

// What an operation gets to work with: a statement object on the worker
// thread's connection, a handle of that connection, and the dialect.
//
// Operations go to the driver through prepare, exec and next below: each
// statement then carries the statement time-out, and the caller waiting for
// the operation can tell how long the driver has had it (odbc::DriverWatch).
// Each returns false, as a failed call does, once the caller has given up;
// the operation then ends without touching what the caller handed it.
struct SqlQuery {
    QSqlQuery query;
    QSqlDatabase db;
    std::shared_ptr<IODBCAdapter> adapter;
    std::shared_ptr<odbc::DriverWatch> watch{};
    std::chrono::seconds queryTimeout{0}; // 0: the driver's own

    bool prepare(const QString &statement);
    bool exec();
    bool next();
    // The caller gave up on the operation.
    bool abandoned() const { return watch && watch->isAbandoned(); }

private:
    template<typename Call>
    bool inDriver(Call call)
    {
        if (watch && !watch->enterDriver())
            return false;
        const bool ok = call();
        if (watch && !watch->leaveDriver())
            return false;
        return ok;
    }
};

} // namespace db::rdbms
