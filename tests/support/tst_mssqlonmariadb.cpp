// The rules that let the partners' T-SQL run on MariaDB: each rewrites only
// its own construct, only where it is switched on, and leaves the rest of
// the statement byte for byte. A bed switches its rules for the partner at
// hand.
#include "tests/support/MariaDbPartnerBed.h"
#include "tests/support/MssqlOnMariaDb.h"
#include "tests/support/TestMain.h"

using tvtest::MssqlOnMariaDb;

// Feeds fixed statements and connection strings to MssqlOnMariaDb and compares the text that comes
// back. The table-driven slots build a new hook for each row, so neither rules nor records carry
// over between rows, while failuresAndRecord sends several statements through one hook because the
// record is part of what it checks. The last slot goes through the static calls of
// dbframe::PartnerSqlHook, which reach the hook of a started bed, so it depends on a MariaDB
// server that can start.
class TestMssqlOnMariaDb : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before rules() and then runs rules() once for each row. The rule set
    // travels as an int, and QFETCH there must name the same type as the column here.
    void rules_data()
    {
        QTest::addColumn<int>("rules");
        QTest::addColumn<QString>("statement");
        QTest::addColumn<QString>("expected");
        // Four rules, not the whole set: nested aliases, text concatenation, month difference and
        // milliseconds have rows of their own below.
        const int all = MssqlOnMariaDb::DropNoLock | MssqlOnMariaDb::AliasEquals | MssqlOnMariaDb::DropSchema
                        | MssqlOnMariaDb::TopToLimit;
        // The blank before WITH goes with the hint, while the line break after it stays. The
        // second hint shows that neither lower case nor a missing blank before the parenthesis
        // matters.
        QTest::newRow("no lock") << int(MssqlOnMariaDb::DropNoLock)
                                 << "SELECT a FROM [S].[T] WITH (NOLOCK)\nJOIN [S].[U] with(nolock)\nON 1 = 1"
                                 << "SELECT a FROM [S].[T]\nJOIN [S].[U]\nON 1 = 1";
        QTest::newRow("no lock off") << 0 << "SELECT a FROM [T] WITH (NOLOCK)" << "SELECT a FROM [T] WITH (NOLOCK)";
        // The comma inside COALESCE does not end the item, and the equals sign after WHERE stays a
        // comparison because the select list has ended at FROM.
        QTest::newRow("aliases") << int(MssqlOnMariaDb::AliasEquals)
                                 << "SELECT\n[A] = [S].[T].[X],\n[B] = COALESCE([S].[T].[Y], 0)\nFROM [S].[T]\nWHERE [S].[T].[X] = 1"
                                 << "SELECT\n[S].[T].[X] AS [A],\nCOALESCE([S].[T].[Y], 0) AS [B]\nFROM [S].[T]\nWHERE [S].[T].[X] = 1";
        // Two commas here separate nothing: one stands in a quoted text, one between the arguments
        // of the call.
        QTest::newRow("commas inside an expression") << int(MssqlOnMariaDb::AliasEquals)
                                                     << "SELECT [A] = CONCAT('a,b', [X]), [B] = 2 FROM [T]"
                                                     << "SELECT CONCAT('a,b', [X]) AS [A], 2 AS [B] FROM [T]";
        // A bare alias comes out in brackets and its padding is dropped. The empty line between
        // the items, the two blanks after FROM and the blank at the end all stay.
        QTest::newRow("bare aliases") << int(MssqlOnMariaDb::AliasEquals)
                                      << "SELECT\nA           = [S].[T].[X],\n\nB = [S].[T].[Y]\nFROM  [S].[T] "
                                      << "SELECT\n[S].[T].[X] AS [A],\n\n[S].[T].[Y] AS [B]\nFROM  [S].[T] ";
        QTest::newRow("plain columns stay") << int(MssqlOnMariaDb::AliasEquals) << "SELECT [X], [Y] AS [Z] FROM [T]"
                                            << "SELECT [X], [Y] AS [Z] FROM [T]";
        // The schema is found in any case, and in a column's four-part name as well as in the
        // table's, so that both still agree afterwards.
        QTest::newRow("schema") << int(MssqlOnMariaDb::DropSchema)
                                << "SELECT [Db].[dbo].[T].[X] FROM [Db].[DBO].[T]"
                                << "SELECT [Db].[T].[X] FROM [Db].[T]";
        // MariaDB takes LIMIT after ORDER BY, so the number moves from the head of the statement
        // to its end.
        QTest::newRow("top") << int(MssqlOnMariaDb::TopToLimit) << "SELECT TOP 10 [X] FROM [T] ORDER BY [X]"
                             << "SELECT [X] FROM [T] ORDER BY [X]\nLIMIT 10";
        // The closing semicolon and line break have to go, or LIMIT would stand behind the end of
        // the statement.
        QTest::newRow("top in parentheses") << int(MssqlOnMariaDb::TopToLimit) << "select top (1) [X] from [T];\n"
                                            << "select [X] from [T]\nLIMIT 1";
        const int nested = MssqlOnMariaDb::AliasEquals | MssqlOnMariaDb::NestedAliasEquals;
        QTest::newRow("subqueries: outer list only") << int(MssqlOnMariaDb::AliasEquals)
                                                     << "SELECT * FROM (SELECT [A] = [X], [B] = 1 FROM [T]) AS S"
                                                     << "SELECT * FROM (SELECT [A] = [X], [B] = 1 FROM [T]) AS S";
        // The commas and the ORDER BY inside OVER belong to one item, which already has its AS and
        // stays as it is. R = 1 after WHERE remains a comparison.
        QTest::newRow("subqueries: every list") << nested
                                                << "SELECT [C] = S.[A] FROM (SELECT [A] = [X], RANK() OVER (PARTITION BY [X] ORDER BY [Y], [Z]) AS R,\n[B] = 1 FROM [T]) AS S WHERE R = 1"
                                                << "SELECT S.[A] AS [C] FROM (SELECT [X] AS [A], RANK() OVER (PARTITION BY [X] ORDER BY [Y], [Z]) AS R,\n1 AS [B] FROM [T]) AS S WHERE R = 1";
        // The inner list has no FROM, so its closing parenthesis ends it. The outer alias then has
        // to land behind that parenthesis, not inside it.
        QTest::newRow("subquery ending at its parenthesis") << nested
                                                            << "SELECT [A] = (SELECT [B] = 1) FROM [T]"
                                                            << "SELECT (SELECT 1 AS [B]) AS [A] FROM [T]";
        // A plus is replaced where a text literal stands on either side, so [C] + 1 remains a sum.
        // Uneven blanks around it become one on each side. MariaDB joins text with || when its SQL
        // mode has PIPES_AS_CONCAT; otherwise it reads a logical OR.
        QTest::newRow("plus beside text") << int(MssqlOnMariaDb::PlusConcat)
                                          << "SELECT [A] + ' ' +  [B], [C] + 1, 'x'+[D] FROM [T]"
                                          << "SELECT [A] || ' ' || [B], [C] + 1, 'x' || [D] FROM [T]";
        // DATEDIFF takes the start first and PERIOD_DIFF subtracts its second argument from its
        // first, so the operands change places. A row sent in January 2024 gives
        // PERIOD_DIFF(202403, 202401), which is 2 whatever the days are.
        QTest::newRow("month difference") << int(MssqlOnMariaDb::MonthDiff)
                                          << "WHERE DATEDIFF(month, [T].[Sent], '2024-03-01 09:05:07:042') < 2"
                                          << "WHERE PERIOD_DIFF(EXTRACT(YEAR_MONTH FROM '2024-03-01 09:05:07:042'), "
                                             "EXTRACT(YEAR_MONTH FROM [T].[Sent])) < 2";
        // The last colon becomes a point where the literal holds a date and a time. The bare time
        // compared with [N] could be any text and is left alone.
        QTest::newRow("milliseconds") << int(MssqlOnMariaDb::Milliseconds)
                                      << "WHERE [S] >= '2024-03-01 09:05:07:042' AND [S] <= '2024-03-01 09:05:08:000' "
                                         "AND [N] = '09:05:07:042'"
                                      << "WHERE [S] >= '2024-03-01 09:05:07.042' AND [S] <= '2024-03-01 09:05:08.000' "
                                         "AND [N] = '09:05:07:042'";
        QTest::newRow("milliseconds off") << 0 << "WHERE [S] >= '2024-03-01 09:05:07:042'"
                                          << "WHERE [S] >= '2024-03-01 09:05:07:042'";
        // The rules meet in one statement: TOP stands between SELECT and the first alias, and the
        // alias rule must still find [A] there.
        QTest::newRow("all together") << all
                                      << "SELECT TOP 5 [A] = [D].[dbo].[T].[X] FROM [D].[dbo].[T] WITH (NOLOCK)"
                                      << "SELECT [D].[T].[X] AS [A] FROM [D].[T]\nLIMIT 5";
    }

    void rules()
    {
        QFETCH(int, rules);
        QFETCH(QString, statement);
        QFETCH(QString, expected);
        // The port shows in none of the expected statements; it matters to connectionString().
        const MssqlOnMariaDb hook(3306, MssqlOnMariaDb::Rules(rules));
        QCOMPARE(hook.rewrite(statement), expected);
    }

    // A three-part name reaches the fixture's database, before the rules
    // (here the alias rule inside a common table expression's outer select).
    void namesAreMapped()
    {
        MssqlOnMariaDb hook(3306, MssqlOnMariaDb::AliasEquals);
        // The expected text shows the name found in another case, as [lots], and [Tolvane].[B],
        // which is already short, left alone. The inner [U] = 1 also stays, since
        // NestedAliasEquals is off.
        hook.mapName(QStringLiteral("[Lots].[Tolvane]."), QStringLiteral("[Tolvane]."));
        QCOMPARE(hook.rewrite(QStringLiteral("WITH C AS (SELECT [U] = 1 FROM [lots].[Tolvane].[A]) "
                                             "SELECT [X] = C.[U] FROM C JOIN [Tolvane].[B]")),
                 QStringLiteral("WITH C AS (SELECT [U] = 1 FROM [Tolvane].[A]) SELECT C.[U] AS [X] FROM C JOIN [Tolvane].[B]"));
    }

    void connectionStringGainsPortAndStreaming()
    {
        const MssqlOnMariaDb hook(33123, {});
        // Both entries are appended even with no rule switched on. The semicolon inside the braces
        // belongs to the password and does not end the entry.
        QCOMPARE(hook.connectionString(QStringLiteral("DRIVER={X};Server=127.0.0.1;PWD={a;b};")),
                 QStringLiteral("DRIVER={X};Server=127.0.0.1;PWD={a;b};Port=33123;NO_CACHE=1;"));
    }

    // A SQL Server named instance is reached at its host; the string as
    // the partner built it is recorded.
    void namedInstanceGoesToTheHost_data()
    {
        QTest::addColumn<QString>("sent");
        QTest::addColumn<QString>("expected");
        QTest::newRow("host") << "DRIVER={X};Server=10.0.0.5\\POSWORKS;UID=a;" << "DRIVER={X};Server=10.0.0.5;UID=a;Port=33123;NO_CACHE=1;";
        // With nothing before the backslash there is no host to keep, so the local address takes
        // its place.
        QTest::newRow("no host") << "DRIVER={X};Server=\\POSWORKS;UID=a;" << "DRIVER={X};Server=127.0.0.1;UID=a;Port=33123;NO_CACHE=1;";
        // A backslash outside the Server entry, here in the user name, has no such meaning and
        // stays.
        QTest::newRow("no instance") << "DRIVER={X};Server=host;UID=a\\b;" << "DRIVER={X};Server=host;UID=a\\b;Port=33123;NO_CACHE=1;";
    }

    void namedInstanceGoesToTheHost()
    {
        QFETCH(QString, sent);
        QFETCH(QString, expected);
        const MssqlOnMariaDb hook(33123, {});
        QCOMPARE(hook.connectionString(sent), expected);
        QCOMPARE(hook.connectionStrings(), QStringList{sent});
    }

    // What the test asks for comes first, and everything sent is recorded.
    void failuresAndRecord()
    {
        MssqlOnMariaDb hook(3306, MssqlOnMariaDb::DropNoLock);
        hook.failPreparing(QStringLiteral("[A]"));
        hook.failExecuting(QStringLiteral("[B]"));
        // QString compares null and empty as equal, so either passes here.
        QCOMPARE(hook.statement(QStringLiteral("SELECT [A] FROM [T]")), QString());
        // This fixes that the column asked for is gone from what is sent, not which text replaces
        // it.
        QVERIFY(!hook.statement(QStringLiteral("SELECT [B] FROM [T]")).contains(QLatin1String("[B]")));
        QCOMPARE(hook.statement(QStringLiteral("SELECT [C] FROM [T] WITH (NOLOCK)")), QStringLiteral("SELECT [C] FROM [T]"));
        // The record holds the text from before the rules, so the third entry still has its hint,
        // and the two statements made to fail are in it too, in the order sent.
        QCOMPARE(hook.statements(), (QStringList{"SELECT [A] FROM [T]", "SELECT [B] FROM [T]",
                                                 "SELECT [C] FROM [T] WITH (NOLOCK)"}));
    }

    // After a switch the partners' statements go through a fresh hook with
    // the new schema and rules, and still reach the bed's server.
    void bedSwitchesItsRules()
    {
        tvtest::MariaDbPartnerBed bed(MssqlOnMariaDb::DropSchema);
        QVERIFY2(bed.start(), qPrintable(bed.errorString()));
        const QString statement = QStringLiteral("SELECT TOP 1 * FROM [Integrations].[tolvane].[S], [P].[dbo].[T]");
        // With no schema named to the bed, the rule drops [dbo]. and leaves [Integrations]. in
        // place.
        QCOMPARE(dbframe::PartnerSqlHook::rewriteStatement(statement),
                 QStringLiteral("SELECT TOP 1 * FROM [Integrations].[tolvane].[S], [P].[T]"));

        // The second argument names the schema to drop from now on, so the same statement loses
        // [Integrations]. and keeps [dbo]. this time.
        bed.setRules(MssqlOnMariaDb::DropSchema | MssqlOnMariaDb::TopToLimit, QStringLiteral("Integrations"));
        QVERIFY(bed.hook().statements().isEmpty());
        QCOMPARE(dbframe::PartnerSqlHook::rewriteStatement(statement),
                 QStringLiteral("SELECT * FROM [tolvane].[S], [P].[dbo].[T]\nLIMIT 1"));
        QCOMPARE(bed.hook().statements(), QStringList{statement});
        // Comparing the end is enough to show that the port is still that of the running server.
        QVERIFY(dbframe::PartnerSqlHook::rewriteConnectionString(QStringLiteral("Server=h\\I;"))
                    .endsWith(QStringLiteral("Port=%1;NO_CACHE=1;").arg(bed.server().port())));
    }
};

TV_TEST_MAIN(TestMssqlOnMariaDb)
#include "tst_mssqlonmariadb.moc"
