// Reading an executed statement's rows in blocks of bound columns, against a
// throwaway MariaDB through its ODBC driver and a PostgreSQL that streams
// through a cursor. Catches a cell whose text differs from what the query's
// own value() gives (a type bound as the wrong C type, a number, date or
// NULL written differently, long or 4-byte UTF-8 text cut), rows lost or
// repeated at the edges of a fetch block, a date-time in the hour daylight
// saving skips moved by that hour, and a connection lost mid-read taken for
// the end of the rows.
#include "backend/odbc/BoundRowReader.h"
#include "tests/support/MariaDbServer.h"
#include "tests/support/OdbcTestConfig.h"
#include "tests/support/PostgresCluster.h"
#include "tests/support/TestMain.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

namespace {

const QString mariaDb = QStringLiteral("reader-mariadb");
const QString postgres = QStringLiteral("reader-postgres");
const QString login = QStringLiteral("reader");
const QString password = QStringLiteral("reader-secret");

struct Cell {
    QString text;
    bool null = false;
    bool operator==(const Cell &) const = default;
};
using Rows = QList<QList<Cell>>;

char *toString(const Cell &cell)
{
    return QTest::toString(cell.null ? QStringLiteral("NULL(%1)").arg(cell.text) : cell.text);
}

std::unique_ptr<QSqlQuery> executed(const QString &connection, const QString &statement)
{
    auto query = std::make_unique<QSqlQuery>(QSqlDatabase::database(connection));
    query->setForwardOnly(true);
    if (!query->prepare(statement) || !query->exec())
        qWarning() << statement << query->lastError().text();
    return query;
}

// Every row as the query's value() and isNull() give it.
Rows readByQuery(const QString &connection, const QString &statement)
{
    const auto query = executed(connection, statement);
    Rows rows;
    while (query->next()) {
        QList<Cell> row;
        for (int i = 0; i < query->record().count(); ++i)
            row.append({query->value(i).toString(), query->isNull(i)});
        rows.append(row);
    }
    return rows;
}

} // namespace

class TestBoundRowReader : public QObject
{
    Q_OBJECT

    tvtest::OdbcTestConfig m_odbc;
    tvtest::MariaDbServer m_server;
    tvtest::PostgresCluster m_postgres;

    bool sql(const QString &statement) { return m_server.execute(QStringLiteral("USE Reader;\n") + statement); }

    // Every row as the reader gives it; `rowsPerFetch` tells how many rows
    // each fetch asked for.
    std::optional<Rows> readByReader(const QString &connection, const QString &statement,
                                     std::size_t *rowsPerFetch = nullptr, QString *error = nullptr)
    {
        const auto query = executed(connection, statement);
        const QSqlRecord record = query->record();
        const auto reader = odbc::BoundRowReader::attach(*query, record);
        if (!reader)
            return std::nullopt;
        if (rowsPerFetch)
            *rowsPerFetch = reader->rowsPerFetch();
        Rows rows;
        while (reader->next()) {
            QList<Cell> row;
            for (int i = 0; i < record.count(); ++i)
                row.append({reader->text(i).toString(), reader->isNull(i)});
            rows.append(row);
        }
        if (error)
            *error = reader->failed() ? reader->errorText() : QString();
        else if (reader->failed())
            qWarning() << reader->errorText();
        return rows;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(m_odbc.isValid(), qPrintable(m_odbc.errorString()));
        QVERIFY2(m_odbc.addDriver(QStringLiteral("MariaDB"), tvtest::MariaDbServer::odbcDriverPath()),
                 qPrintable(m_odbc.errorString()));
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
        QVERIFY2(m_server.createDatabase(QStringLiteral("Reader"), login, password), qPrintable(m_server.errorString()));
        QSqlDatabase maria = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), mariaDb);
        maria.setDatabaseName(QStringLiteral("DRIVER={MariaDB};Server=127.0.0.1;Port=%1;Database=Reader;UID=%2;PWD=%3;")
                                  .arg(m_server.port())
                                  .arg(login, password));
        QVERIFY2(maria.open(), qPrintable(maria.lastError().text()));

        QVERIFY2(m_postgres.start(), qPrintable(m_postgres.errorString()));
        QSqlDatabase pg = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), postgres);
        // A cursor that hands the rows over a hundred at a time, so a lost
        // connection shows in the middle of the rows.
        pg.setDatabaseName(QStringLiteral("DRIVER={%1};Server=127.0.0.1;Port=%2;Database=postgres;UID=%3;PWD=%4;"
                                          "UseDeclareFetch=1;Fetch=100;")
                               .arg(tvtest::OdbcTestConfig::postgresDriverName())
                               .arg(m_postgres.port())
                               .arg(m_postgres.user(), m_postgres.superuserPassword()));
        QVERIFY2(pg.open(), qPrintable(pg.lastError().text()));
    }

    void cleanupTestCase()
    {
        QSqlDatabase::database(mariaDb).close();
        QSqlDatabase::database(postgres).close();
        QSqlDatabase::removeDatabase(mariaDb);
        QSqlDatabase::removeDatabase(postgres);
    }

    // Each cell as the query's value().toString() gives it, NULL as its
    // isNull() says, for every column type the extractions read and their
    // awkward values; each case also holds a NULL. A date-time in the hour
    // daylight saving skips (the test runs in Sydney's zone) is the one
    // meant difference: the reader gives it as stored.
    void cellsAsTheQueryGivesThem_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<QString>("asStored"); // the text of the first value where it differs from the query's

        const QString emoji = QStringLiteral("\U0001F600");
        QTest::newRow("int") << "INT" << QStringList{"0", "-2147483648", "2147483647"} << "";
        QTest::newRow("int unsigned") << "INT UNSIGNED" << QStringList{"4294967295", "7"} << "";
        QTest::newRow("bigint") << "BIGINT" << QStringList{"-9223372036854775808", "9223372036854775807"} << "";
        QTest::newRow("bigint unsigned") << "BIGINT UNSIGNED" << QStringList{"18446744073709551615"} << "";
        QTest::newRow("smallint") << "SMALLINT" << QStringList{"-32768", "32767"} << "";
        QTest::newRow("tinyint") << "TINYINT" << QStringList{"0", "1", "127", "-128", "-1"} << "";
        QTest::newRow("tinyint unsigned") << "TINYINT UNSIGNED" << QStringList{"255"} << "";
        QTest::newRow("bit") << "BIT(1)" << QStringList{"b'0'", "b'1'"} << "";
        QTest::newRow("decimal") << "DECIMAL(10, 2)" << QStringList{"12.5", "-0.01", "0", "-99999999.99"} << "";
        QTest::newRow("decimal many digits")
            << "DECIMAL(38, 10)" << QStringList{"1234567890123456789012345678.9012345678", "-0.0000000001"} << "";
        QTest::newRow("double") << "DOUBLE"
                                << QStringList{"0.1", "1e-7", "1e20", "-2.5", "123456789.123", "5e-324"} << "";
        QTest::newRow("float") << "FLOAT" << QStringList{"1.5", "0.1", "-3.4e38"} << "";
        QTest::newRow("varchar") << "VARCHAR(50)"
                                 << QStringList{"''", "' Ann ''A'' '", "'Zoë Łukasz straße 東京'"} << "";
        QTest::newRow("4-byte UTF-8") << "VARCHAR(10)" << QStringList{"'" + emoji.repeated(10) + "'", "'a" + emoji + "b'"}
                                      << "";
        QTest::newRow("quotes, backslashes, control characters")
            << "VARCHAR(100)"
            << QStringList{"CONCAT('a', CHAR(92), 'b', CHAR(34), 'q', CHAR(34), CHAR(9), CHAR(10), CHAR(13), CHAR(1), "
                           "CHAR(127), 'z')"}
            << "";
        QTest::newRow("char") << "CHAR(5)" << QStringList{"'ab'", "''"} << "";
        QTest::newRow("text over the bound buffer")
            << "TEXT" << QStringList{"'x'", "REPEAT('é" + emoji + "abc', 3000)", "'y'"} << "";
        QTest::newRow("longtext over a read piece") << "LONGTEXT" << QStringList{"REPEAT('z', 70001)", "''"} << "";
        QTest::newRow("date") << "DATE" << QStringList{"'1900-01-01'", "'2024-02-29'", "'9999-12-31'"} << "";
        QTest::newRow("datetime") << "DATETIME"
                                  << QStringList{"'2024-03-10 00:00:00'", "'1900-01-01 00:00:00'",
                                                 "'2024-04-07 02:30:00'" /* the hour that repeats */}
                                  << "";
        QTest::newRow("datetime with milliseconds") << "DATETIME(3)" << QStringList{"'2024-03-01 09:05:07.042'"} << "";
        QTest::newRow("datetime with microseconds")
            << "DATETIME(6)" << QStringList{"'2024-03-01 09:05:07.123456'", "'2024-12-31 23:59:59.999999'"} << "";
        QTest::newRow("time") << "TIME" << QStringList{"'10:11:12'", "'00:00:00'"} << "";
        QTest::newRow("datetime in the hour daylight saving skips")
            << "DATETIME" << QStringList{"'2024-10-06 02:30:00'"} << "2024-10-06T02:30:00.000";
    }

    void cellsAsTheQueryGivesThem()
    {
        QFETCH(QString, type);
        QFETCH(QStringList, values);
        QFETCH(QString, asStored);
        QString insert = QStringLiteral("CREATE OR REPLACE TABLE Cell (Id INT PRIMARY KEY, V %1);\n"
                                        "INSERT INTO Cell VALUES (0, NULL)")
                             .arg(type);
        for (qsizetype i = 0; i < values.size(); ++i)
            insert += QStringLiteral(", (%1, %2)").arg(i + 1).arg(values[i]);
        QVERIFY2(sql(insert + QLatin1Char(';')), qPrintable(m_server.errorString()));
        const QString statement = QStringLiteral("SELECT V AS v, Id AS id FROM Cell ORDER BY Id");

        Rows expected = readByQuery(mariaDb, statement);
        QCOMPARE(expected.size(), values.size() + 1);
        // Plain texts reach the table as written (no encoding lost on the
        // way in), so the comparison covers what they hold.
        for (qsizetype i = 0; i < values.size(); ++i) {
            const QString &value = values[i];
            if (!type.startsWith(QLatin1String("VARCHAR")) || !value.startsWith(QLatin1Char('\''))
                || !value.endsWith(QLatin1Char('\'')))
                continue;
            const QString written = value.mid(1, value.size() - 2).replace(QStringLiteral("''"), QStringLiteral("'"));
            QCOMPARE(expected[i + 1][0].text, written);
        }
        if (!asStored.isEmpty()) {
            // The query moves it by the hour; the test would show nothing
            // if it did not.
            QVERIFY2(expected[1][0].text != asStored, qPrintable(expected[1][0].text));
            expected[1][0].text = asStored;
        }
        const std::optional<Rows> read = readByReader(mariaDb, statement);
        QVERIFY(read.has_value());
        QCOMPARE(read->size(), expected.size());
        for (qsizetype r = 0; r < expected.size(); ++r)
            QCOMPARE((*read)[r], expected[r]);
    }

    // Rows over several fetches, the last one part of a block, each read
    // once in order; a result without rows; and a long text column, read
    // with a fetch per row.
    void rowsAcrossFetchBlocks_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("noteType");
        QTest::newRow("none") << 0 << "VARCHAR(20)";
        QTest::newRow("one") << 1 << "VARCHAR(20)";
        QTest::newRow("several blocks and a part") << 2500 << "VARCHAR(20)";
        QTest::newRow("a long text column") << 1500 << "TEXT";
    }

    void rowsAcrossFetchBlocks()
    {
        QFETCH(int, rows);
        QFETCH(QString, noteType);
        QVERIFY(sql(QStringLiteral("CREATE OR REPLACE TABLE Many (Id INT PRIMARY KEY, Name VARCHAR(50), "
                                   "Stamp DATETIME(3), Amount DECIMAL(10, 2), Note %1);")
                        .arg(noteType)));
        const bool longText = noteType == QLatin1String("TEXT");
        if (rows > 0)
            QVERIFY(sql(QStringLiteral("INSERT INTO Many SELECT seq, CONCAT('row ', seq), "
                                       "'2024-03-01 09:05:07.042' + INTERVAL seq SECOND, seq / 4, "
                                       "IF(seq % 7 = 0, NULL, REPEAT('n', %1)) FROM seq_1_to_%2;")
                            .arg(longText ? 5000 : 20)
                            .arg(rows)));
        const QString statement = QStringLiteral("SELECT Id, Name, Stamp, Amount, Note FROM Many ORDER BY Id");
        const Rows expected = readByQuery(mariaDb, statement);
        QCOMPARE(expected.size(), rows);
        std::size_t perFetch = 0;
        QString error;
        const std::optional<Rows> read = readByReader(mariaDb, statement, &perFetch, &error);
        QVERIFY(read.has_value());
        QVERIFY2(error.isEmpty(), qPrintable(error));
        if (longText)
            QCOMPARE(perFetch, std::size_t(1));
        else if (rows > 1)
            QVERIFY2(perFetch > 1 && std::size_t(rows) > perFetch && rows % int(perFetch) != 0,
                     qPrintable(QString::number(perFetch)));
        QCOMPARE(read->size(), expected.size());
        for (qsizetype r = 0; r < expected.size(); ++r)
            QCOMPARE((*read)[r], expected[r]);
    }

    // The server ends the connection while the rows are still coming: the
    // rows end early and the reader says it failed, with the driver's text.
    void connectionLostMidReadFails()
    {
        const QString statement = QStringLiteral(
            "SELECT n, CASE WHEN n = 3000 THEN pg_terminate_backend(pg_backend_pid()) END AS ended "
            "FROM generate_series(1, 5000) AS n");
        std::size_t perFetch = 0;
        QString error;
        const std::optional<Rows> read = readByReader(postgres, statement, &perFetch, &error);
        QVERIFY(read.has_value());
        QVERIFY2(read->size() > 0 && read->size() < 3000, qPrintable(QString::number(read->size())));
        QVERIFY(perFetch > 1);
        QVERIFY2(!error.isEmpty(), "the lost connection was taken for the end of the rows");
        QCOMPARE(read->first().first().text, QStringLiteral("1"));
    }
};

TV_TEST_MAIN(TestBoundRowReader)
#include "tst_boundrowreader.moc"
