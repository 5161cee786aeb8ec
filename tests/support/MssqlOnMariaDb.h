#pragma once

#include "partners/dbframe/PartnerSqlHook.h"

#include <QFlags>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <functional>
#include <utility>

namespace tvtest {

// Runs the partners' SQL Server statements on a MariaDB server in sql_mode
// MSSQL, installed as the partners' SQL hook. Each partner switches on the
// rules its statements need, so a rule that is not needed cannot hide a
// fault:
// - DropNoLock: " WITH (NOLOCK)" goes (MariaDB has no table hints);
// - AliasEquals: T-SQL's "[A] = expr" (or "A = expr") in the outer select
//   list becomes "expr AS [A]";
// - DropSchema: "[<schema>]." goes, so "[db].[dbo].[t]" becomes "[db].[t]"
//   (a MariaDB database has no schemas);
// - TopToLimit: "SELECT TOP n" / "SELECT TOP (n)" becomes a trailing
//   "LIMIT n";
// - NestedAliasEquals: AliasEquals also in the select lists of subqueries
//   and derived tables (with AliasEquals);
// - PlusConcat: a "+" beside a quoted text ("a + ' ' + b") becomes "||",
//   which concatenates in sql_mode MSSQL (PIPES_AS_CONCAT);
// - MonthDiff: "DATEDIFF(month, a, b)" becomes the number of month
//   boundaries between the two, as SQL Server counts them: PERIOD_DIFF of
//   their years and months;
// - Milliseconds: a date-time text of SQL Server's form with milliseconds
//   after a colon ('2024-03-01 09:05:07:042') has them after a point, as
//   MariaDB reads them: it otherwise drops them with a warning, so a window
//   written in a statement would start at its whole second, up to a second
//   before the partner's own, and read records its window leaves out.
// A statement that names a database of its own (a three-part name) reaches
// the fixture's through mapName. The connection string gains "Port=<port>;"
// (SQL Server's default port is not the server's) and "NO_CACHE=1;": with
// it MariaDB Connector/ODBC 3.1.17 and later streams a forward-only result
// from the server row by row, as SQL Server's driver does, instead of
// reading all of it into memory first. Older drivers (Debian 13 ships
// 3.1.15) ignore the option and still read the whole result. A named
// instance "host\INSTANCE" is reached at the host alone (no host:
// 127.0.0.1). Tests may also make statements fail on purpose, and read
// every statement and connection string the partner sent.
class MssqlOnMariaDb final : public dbframe::PartnerSqlHook
{
public:
    enum Rule {
        DropNoLock = 0x1,
        AliasEquals = 0x2,
        DropSchema = 0x4,
        TopToLimit = 0x8,
        NestedAliasEquals = 0x10,
        PlusConcat = 0x20,
        MonthDiff = 0x40,
        Milliseconds = 0x80,
    };
    Q_DECLARE_FLAGS(Rules, Rule)

    MssqlOnMariaDb(quint16 port, Rules rules, QString schema = QStringLiteral("dbo"));

    QString connectionString(const QString &connectionString) const override;
    QString statement(const QString &statement) const override;

    // The rules and name mappings alone, without the test's failures or
    // the record.
    QString rewrite(const QString &statement) const;

    // From now on the qualifier `from` (for example "[Lots].[Tolvane].")
    // becomes `to` (for example "[Tolvane].") wherever it occurs, in any
    // case.
    void mapName(const QString &from, const QString &to);

    // From now on a statement holding the fragment fails to prepare (it is
    // sent empty), or prepares and fails when executed. An empty fragment
    // ends that.
    void failPreparing(const QString &fragment);
    void failExecuting(const QString &fragment);

    // Called with every statement the partner sends, on the sending thread,
    // before it is rewritten: a test may hold a worker there.
    void setOnStatement(std::function<void(const QString &)> onStatement);

    // The statements the partner sent, before rewriting, oldest first.
    QStringList statements() const;
    // The connection strings the partner connected with, before rewriting,
    // oldest first. They hold the passwords: tests compare, never print them.
    QStringList connectionStrings() const;
    // Forgets both.
    void clearStatements();

private:
    quint16 m_port;
    Rules m_rules;
    QString m_schema;
    mutable QMutex m_mutex;
    QString m_failPreparing;
    QString m_failExecuting;
    QList<std::pair<QString, QString>> m_names;
    mutable QStringList m_statements;
    mutable QStringList m_connectionStrings;
    std::function<void(const QString &)> m_onStatement;
};

} // namespace tvtest

Q_DECLARE_OPERATORS_FOR_FLAGS(tvtest::MssqlOnMariaDb::Rules)
