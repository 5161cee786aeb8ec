/*
 * Brackets each statement call between the watch's enterDriver and leaveDriver, so a call that
 * succeeds after the caller gave up still comes back as false.
 */
#include "backend/db/rdbms/SqlQuery.h"

#include "backend/odbc/QueryTimeout.h"

namespace db::rdbms {

bool SqlQuery::prepare(const QString &statement)
{
    return inDriver([&] {
        if (!query.prepare(statement))
            return false;
        if (queryTimeout.count() > 0)
            odbc::setQueryTimeout(query, queryTimeout);
        return true;
    });
}

bool SqlQuery::exec()
{
    return inDriver([&] { return query.exec(); });
}

bool SqlQuery::next()
{
    return inDriver([&] { return query.next(); });
}

} // namespace db::rdbms
