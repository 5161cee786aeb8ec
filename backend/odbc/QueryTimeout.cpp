#include "backend/odbc/QueryTimeout.h"

#include <QSqlQuery>
#include <QSqlResult>
#include <QVariant>

#ifdef Q_OS_WIN
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>

#include <algorithm>

namespace odbc {

bool setQueryTimeout(const QSqlQuery &query, std::chrono::seconds timeout)
{
    const QSqlResult *result = query.result();
    if (!result)
        return false;
    // QODBC hands its statement handle over as a QVariant holding an
    // SQLHANDLE; the other drivers' handles are of other types.
    const QVariant handle = result->handle();
    if (!handle.isValid() || handle.metaType() != QMetaType::fromType<SQLHANDLE>())
        return false;
    const SQLHANDLE statement = *static_cast<const SQLHANDLE *>(handle.constData());
    if (!statement)
        return false;
    const auto seconds = static_cast<SQLULEN>(std::max<std::chrono::seconds::rep>(timeout.count(), 1));
    const SQLRETURN status = SQLSetStmtAttr(statement, SQL_ATTR_QUERY_TIMEOUT,
                                            reinterpret_cast<SQLPOINTER>(seconds), SQL_IS_UINTEGER);
    return SQL_SUCCEEDED(status);
}

} // namespace odbc
