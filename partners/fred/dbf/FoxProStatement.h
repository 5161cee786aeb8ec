#pragma once

#include <QString>
#include <QStringList>

namespace dbf {

// Visual FoxPro SQL as SQLite runs it, for the statements the integration
// sends: strict date literals {^yyyy/MM/dd} become 'yyyy-MM-dd', date-time
// literals {ts'...'} become '...', and isnull(x) becomes (x IS NULL); iif
// and everything else SQLite reads as FoxPro does.
class FoxProStatement
{
public:
    static QString toSqlite(const QString &statement);
    // The tables a statement reads: every name after FROM or JOIN, in lower
    // case, once each.
    static QStringList tableNames(const QString &statement);
};

} // namespace dbf
