// Corum LOTS against a real database: a throwaway MariaDB stands in for its
// SQL Server, reached through the production driver choice and connection
// string. Catches settings that load, write back or signal wrongly, a
// connection test that reports the wrong outcome, rows mapped into the
// wrong fields, a window that loses its ends, and failures that hang, lose
// records or report success.
#include "backend/settings/SettingsStore.h"
#include "backend/settings/StringCipher.h"
#include "integration/contract/IntegrationApi.h"
#include "partners/corumlots/CorumLotsApi.h"
#include "partners/corumlots/CorumLotsSql.h"
#include "partners/dbframe/PollThreads.h"
#include "partners/dbframe/PollWorker.h"
#include "tests/support/Await.h"
#include "tests/support/GlobalPoolHold.h"
#include "tests/support/GoldenFile.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MariaDbPartnerBed.h"
#include "tests/support/PartnerQueryTimeout.h"
#include "tests/support/PartnerServerPause.h"
#include "tests/support/PoolHold.h"
#include "tests/support/StoredProperty.h"
#include "tests/support/ScriptsPoll.h"
#include "tests/support/TestMain.h"

#include <QFile>
#include <QSemaphore>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QThreadPool>
#include <QTimeZone>

#include <map>
#include <memory>

using namespace std::chrono_literals;
using tvtest::MssqlOnMariaDb;
using Poll = tvtest::ScriptsPoll;

namespace {

// A password the connection string must quote to keep it whole.
const QString login = QStringLiteral("lots");
// The semicolon separates entries in a connection string and the closing brace ends a quoted
// value, so unquoted text would be cut short or misread. The same value is searched for in log
// lines and errors, which makes it distinctive enough for the leak checks as well.
const QString password = QStringLiteral("s3cret;pw}");

// Builds the full settings key by putting the shared group in front, so key("CorumLotsEnabled")
// gives Integration/CorumLotsEnabled. The tests read and write the store through the same keys as
// the class under test, so a renamed key shows up as a missing value.
QString key(const char *name)
{
    return QStringLiteral("Integration/") + QLatin1String(name);
}

// Gives a moment in March 2024 in local time, so at(1, 9, 5, 7) is 09:05:07.000 on 1 March. The
// scripts from addScript() are dispensed on 1 March at 10:00, which is why the window from at(1,
// 0, 0, 0) to at(2, 0, 0, 0) takes them in.
QDateTime at(int day, int hour, int minute, int second, int ms = 0)
{
    return QDateTime(QDate(2024, 3, day), QTime(hour, minute, second, ms));
}

} // namespace

// Runs the Corum LOTS integration against one database server that all tests share. initTestCase()
// builds the database once, and init() empties settings, tables and the statement hook before each
// test or data row, so a test starts with no scripts and no stored connection. The usual path is
// addScript(), storeConnection(), loaded() and then poll(), with the hook showing which statements
// went out and a log capture showing what was reported. Captures and hook failures have to be set
// up after loaded() where the load's own connection test must not count.
class TestCorumLots : public QObject
{
    Q_OBJECT

    tvtest::MariaDbPartnerBed m_bed{MssqlOnMariaDb::DropNoLock | MssqlOnMariaDb::AliasEquals};
    // The poll of each distinct row set-up of rowsBecomeRecords, made by the
    // first of its rows that runs: rows with the same set-up read other
    // fields of the same record.
    std::map<QString, Poll> m_rowPolls;

    // Names the database ahead of each batch, so callers can use bare table names and don't depend
    // on what an earlier batch selected. A batch may hold several statements separated by
    // semicolons.
    bool sql(const QString &statement) { return m_bed.server().execute(QStringLiteral("USE Tolvane;\n") + statement); }

    // Stored the way the settings dialog leaves them.
    static void storeConnection(const QString &server = QStringLiteral("127.0.0.1"),
                                const QString &secret = password, bool enabled = true)
    {
        // With enabled set to true the stored settings make the next load run a connection test,
        // while false lets a test load them without any contact with the server. The other
        // connection values are fixed, because the tests vary just the server, the secret and the
        // switch.
        auto settings = tv::settings::open();
        settings->setValue(key("CorumLotsServerName"), server);
        settings->setValue(key("CorumLotsDatabaseName"), QStringLiteral("Tolvane"));
        settings->setValue(key("CorumLotsUsername"), login);
        // The password is enciphered here because loading deciphers it; stored as plain text it
        // would not come back as the value that the load test compares.
        settings->setValue(key("CorumLotsPassword"), encryptString(secret));
        settings->setValue(key("CorumLotsEnabled"), enabled);
    }

    // Returns an API that has read the stored settings, so storeConnection() must come first. If
    // the integration is stored as enabled, the load has already run one connection test, and its
    // statement is in the hook's list unless the caller clears it.
    static std::unique_ptr<CorumLotsApi> loaded()
    {
        auto api = std::make_unique<CorumLotsApi>();
        api->loadSettings();
        return api;
    }

    // Starts a poll and waits up to 30 s for its task, then wraps the outcome so that tests can
    // ask for records, failure or deactivation. It doesn't check the outcome itself, because
    // several tests expect a failure.
    static Poll poll(CorumLotsApi &api, const QDateTime &from, const QDateTime &to)
    {
        return Poll(tvtest::await(api.getScripts({from, to}), 30s));
    }

    // One patient, doctor, pharmacist and drug per script, so every row can
    // carry its own edge case.
    bool addScript(int id, const QString &columns)
    {
        // The defaults are linked by value: the stock's UPI and the AMTData key are both the id
        // followed by 000, so script 1 has 1000 in both and finds TPP-1. The first name carries
        // blanks and the Medicare number has 11 digits because rows of rowsBecomeRecords rely on
        // these defaults without changing them.
        const QString statements = QStringLiteral(
            "INSERT INTO Person VALUES (%1, ' Ann ', 'Lee', 'F', '1970-01-02', '1 Main St', 'Brisbane', "
            "'4000', 'QLD', '0412345678', '29512345611');\n"
            "INSERT INTO Doctor VALUES (%1, 'Sam', 'Ng', '5 Rd', 'Toowong', '4066', '0733334444', "
            "'0733335555', 'sam@clinic.org', '1234567');\n"
            "INSERT INTO Staff VALUES (%1, 'Pat', 'Chen', 'PHA0009876543');\n"
            "INSERT INTO Drug VALUES (%1, '4');\n"
            "INSERT INTO Stock VALUES (%1, '%1000', 'P-%1');\n"
            "INSERT INTO AMTData VALUES ('%1000', 'TPP-%1', 'desc');\n"
            "INSERT INTO Script VALUES (%1, 'N-%1', %1, %1, %1, %1, '2024-03-01 10:00:00', "
            "'Amoxil', 20.5, 0, 0, 0, 0);\n");
        // The caller's SQL is appended before the replacement, so its %1 becomes the id too, and
        // it runs after the inserts it may want to update. A plain replace is needed rather than
        // arg(), which reads up to two digits after the percent sign and would take %1000 as
        // marker 10 followed by 00.
        return sql(QString(statements + columns).replace(QStringLiteral("%1"), QString::number(id)));
    }

private Q_SLOTS:
    // Prepares the server once for the whole run, in an order that matters: the server has to run
    // before the database can be created, and sql() selects that database before it loads the
    // schema. A failure here stops the run with the server's own error text.
    void initTestCase()
    {
        QVERIFY2(m_bed.start(), qPrintable(m_bed.errorString()));
        // The account gets the password with the special characters, so each test that connects
        // with the usual settings also proves that the connection string carries it intact.
        QVERIFY2(m_bed.server().createDatabase(QStringLiteral("Tolvane"), login, password),
                 qPrintable(m_bed.server().errorString()));
        QVERIFY2(sql(tvtest::GoldenFile::read(QStringLiteral(TV_TEST_DATA_DIR "/corumlots/schema_mariadb.sql"))),
                 qPrintable(m_bed.server().errorString()));
    }

    // Runs before each test and before each data row, so nothing a row stored, inserted or armed
    // in the hook reaches the next one. The polls kept in m_rowPolls are left alone on purpose,
    // since rows share them.
    void init()
    {
        // A test that stops the server and then fails returns before its own restart, so the
        // server is brought back here. Otherwise the tests after it would fail for a reason that
        // isn't theirs.
        QVERIFY2(m_bed.server().isRunning() || m_bed.server().start(), qPrintable(m_bed.server().errorString()));
        tv::settings::open()->clear();
        // One AMTData row is put back after the deletes, because the connection test fails on an
        // empty table and no integration could then become active. Its key 1 can't clash with
        // addScript(), whose keys end in 000.
        QVERIFY(sql(QStringLiteral("DELETE FROM Script; DELETE FROM Person; DELETE FROM Doctor; DELETE FROM Staff; "
                                   "DELETE FROM Drug; DELETE FROM Stock; DELETE FROM AMTData;"
                                   "INSERT INTO AMTData VALUES ('1', 'TPP-1', 'one');")));
        // Armed failures and the statement callback belong to the test that set them, and a test
        // that ends early doesn't clear them itself.
        m_bed.hook().failPreparing({});
        m_bed.hook().failExecuting({});
        m_bed.hook().setOnStatement({});
        // The list starts out empty, so a test can compare it as a whole instead of searching it
        // for its own statements.
        m_bed.hook().clearStatements();
    }

    // The kept polls have to last through all rows of rowsBecomeRecords, so they are released
    // here, after the last test, and not in a cleanup that runs after each row.
    void cleanupTestCase() { m_rowPolls.clear(); }

    // The statements are the partner's contract, byte for byte.
    void statementsAreGolden_data()
    {
        QTest::addColumn<QString>("statement");
        QTest::addColumn<QString>("golden");
        QTest::newRow("scripts") << corumlots::scriptsStatement << QStringLiteral("scripts.sql");
        QTest::newRow("connection test") << corumlots::testStatement << QStringLiteral("test.sql");
    }

    // Compares the statement with its stored text and fails with the difference between them. A
    // deliberate change to a statement therefore needs the matching golden file changed along with
    // it.
    void statementsAreGolden()
    {
        QFETCH(QString, statement);
        QFETCH(QString, golden);
        const QString diff = tvtest::GoldenFile::diff(statement, QStringLiteral(TV_TEST_DATA_DIR "/corumlots/") + golden);
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
    }

    // Loading reads the four connection settings and the switches in order,
    // writes back what changed from the initial state (the poll switches
    // appear as true on a first start), and tests nothing while disabled.
    void loadSettingsReadsInOrderAndWritesBack()
    {
        storeConnection(QStringLiteral("127.0.0.1"), password, false);
        // Removing the switch imitates a first start, where the key doesn't exist. A stored false
        // would not show whether loading writes the key by itself, which is checked at the end.
        tv::settings::open()->remove(key("CorumLotsEnabled"));
        CorumLotsApi api;
        QList<QByteArray> emitted;
        // Makes one slot per signal that appends the signal's short name to the shared list, so a
        // single comparison checks both which signals came and in what order. The name is kept as
        // a pointer, which is fine for the string literals passed here.
        const auto record = [&emitted](const char *name) { return [&emitted, name] { emitted << name; }; };
        connect(&api, &CorumLotsApi::serverNameChanged, this, record("serverName"));
        connect(&api, &CorumLotsApi::databaseNameChanged, this, record("databaseName"));
        connect(&api, &CorumLotsApi::usernameChanged, this, record("username"));
        connect(&api, &CorumLotsApi::passwordChanged, this, record("password"));
        connect(&api, &IntegrationApi::enabledChanged, this, record("enabled"));
        connect(&api, &IntegrationApi::prescriptionsEnabledChanged, this, record("prescriptions"));
        connect(&api, &IntegrationApi::invoicesEnabledChanged, this, record("invoices"));
        connect(&api, &CorumLotsApi::errorChanged, this, record("error"));
        connect(&api, &IntegrationApi::activeChanged, this, record("active"));
        api.loadSettings();

        // The list has neither enabled nor error: the switch keeps its initial value and no test
        // runs that could set an error. The active signal still comes last, although the
        // integration is inactive afterwards as well.
        QCOMPARE(emitted, (QList<QByteArray>{"serverName", "databaseName", "username", "password", "prescriptions",
                                             "invoices", "active"}));
        QCOMPARE(api.serverName(), QStringLiteral("127.0.0.1"));
        QCOMPARE(api.databaseName(), QStringLiteral("Tolvane"));
        QCOMPARE(api.username(), login);
        QCOMPARE(api.password(), password);
        QVERIFY(!api.isEnabled());
        QVERIFY(!api.isActive());
        QVERIFY(m_bed.hook().statements().isEmpty()); // never tested
        auto settings = tv::settings::open();
        QCOMPARE(settings->value(key("CorumLotsPrescriptionsEnabled")), QVariant(true));
        QCOMPARE(settings->value(key("CorumLotsInvoicesEnabled")), QVariant(true));
        // The missing switch leaves the initial value unchanged, so nothing is written back for
        // it, in contrast to the two poll switches above, which loading turns to true.
        QVERIFY(!settings->contains(key("CorumLotsEnabled")));
        QCOMPARE(decryptString(settings->value(key("CorumLotsPassword")).toString()), password);
    }

    // An enabled integration is tested on load and active when it passes.
    void loadSettingsActivatesAReachablePartner()
    {
        storeConnection();
        tvtest::LogCapture log;
        const auto api = loaded();
        QVERIFY2(api->isActive(), qPrintable(api->error()));
        QCOMPARE(api->error(), QString());
        // Comparing the whole list means that a second activation line or an extra warning fails
        // the test too. The capture has to exist before loaded(), since the activation happens
        // inside the load.
        QCOMPARE(log.messages(QStringLiteral("default")), QStringList{QStringLiteral("Corum Lots integration activated")});
        // Exactly one statement shows that the load tests the partner once and doesn't start a
        // poll.
        QCOMPARE(m_bed.hook().statements(), QStringList{corumlots::testStatement});
    }

    // Each setter writes its key and signals only on a change; the password
    // is stored enciphered.
    void settersWriteAndSignalOnlyOnChange_data()
    {
        // Each row names the property, the key it must write, a value that differs from the
        // initial one and whether the stored form is enciphered. A new setting needs its row here.
        QTest::addColumn<QByteArray>("property");
        QTest::addColumn<QString>("settingsKey");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("enciphered");
        QTest::newRow("serverName") << QByteArray("serverName") << key("CorumLotsServerName") << QVariant(QStringLiteral("srv\\LOTS")) << false;
        QTest::newRow("databaseName") << QByteArray("databaseName") << key("CorumLotsDatabaseName") << QVariant(QStringLiteral("Lots")) << false;
        QTest::newRow("username") << QByteArray("username") << key("CorumLotsUsername") << QVariant(QStringLiteral("sa")) << false;
        QTest::newRow("password") << QByteArray("password") << key("CorumLotsPassword") << QVariant(QStringLiteral("p;w")) << true;
        // The three switches use true because this test never loads settings: before a load they
        // are still off, as the load test shows when it sees the poll switches change. With false
        // there would be no change to signal.
        QTest::newRow("enabled") << QByteArray("enabled") << key("CorumLotsEnabled") << QVariant(true) << false;
        QTest::newRow("prescriptionsEnabled") << QByteArray("prescriptionsEnabled") << key("CorumLotsPrescriptionsEnabled") << QVariant(true) << false;
        QTest::newRow("invoicesEnabled") << QByteArray("invoicesEnabled") << key("CorumLotsInvoicesEnabled") << QVariant(true) << false;
    }

    void settersWriteAndSignalOnlyOnChange()
    {
        QFETCH(QByteArray, property);
        QFETCH(QString, settingsKey);
        QFETCH(QVariant, value);
        QFETCH(bool, enciphered);
        CorumLotsApi api;
        // For the password the helper gets decryptString, so that it can compare the deciphered
        // stored text with the value that was set. The other properties are stored as they are and
        // pass no function.
        tvtest::checkStoredProperty(api, property, settingsKey, value,
                                    enciphered ? std::function<QString(const QString &)>(&decryptString) : nullptr);
    }

    // start() stores what the dialog entered and, when enabled, tests and
    // activates; tryActivate tests again.
    void startStoresAndActivates()
    {
        CorumLotsApi api;
        // The integration is still disabled at this point, so this call has to store the values
        // without sending a statement. That lets the settings dialog save a connection that isn't
        // in use.
        api.start(QStringLiteral("127.0.0.1"), QStringLiteral("Tolvane"), login, password);
        QVERIFY(!api.isActive()); // disabled: not tested
        QVERIFY(m_bed.hook().statements().isEmpty());
        auto settings = tv::settings::open();
        QCOMPARE(settings->value(key("CorumLotsServerName")).toString(), QStringLiteral("127.0.0.1"));
        QCOMPARE(decryptString(settings->value(key("CorumLotsPassword")).toString()), password);

        api.setEnabled(true);
        // The same values are passed again, so none of the settings changes. The test must run
        // because the integration is now enabled, not because a value differs.
        api.start(QStringLiteral("127.0.0.1"), QStringLiteral("Tolvane"), login, password);
        QVERIFY2(api.isActive(), qPrintable(api.error()));

        // Emptying the table makes the connection test fail while server and login stay good. It
        // shows that tryActivate() asks the partner afresh and also takes an active integration
        // down, and that a later call brings it back once the row is there again.
        QVERIFY(sql(QStringLiteral("DELETE FROM AMTData;")));
        QVERIFY(!api.tryActivate());
        QVERIFY(!api.isActive());
        QVERIFY(sql(QStringLiteral("INSERT INTO AMTData VALUES ('1', 'TPP-1', 'one');")));
        QVERIFY(api.tryActivate());
    }

    void connectionTestOutcomes_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QString>("failPreparing");
        QTest::addColumn<QString>("failExecuting");
        QTest::addColumn<bool>("emptyTable");
        QTest::addColumn<bool>("passes");
        QTest::addColumn<QString>("error"); // the whole text, or its start when it ends in ": "
        const QString amt = QStringLiteral("AMTData");
        QTest::newRow("passes") << "127.0.0.1" << password << "" << "" << false << true << "";
        // The server listens on the usual loopback address, and this row uses another one, so the
        // failure comes from opening the connection and not from a login or a statement.
        QTest::newRow("server unreachable") << "127.0.0.2" << password << "" << "" << false << false
                                            << "Database failed to open, error: ";
        QTest::newRow("bad login") << "127.0.0.1" << "wrong" << "" << "" << false << false
                                   << "Database failed to open, error: ";
        // This error is compared in full, including the statement text, so a change to the start
        // of the test statement can show up here as well as in the golden file. The table name is
        // what the hook looks for to pick the statement that fails.
        QTest::newRow("prepare fails") << "127.0.0.1" << password << amt << "" << false << false
                                       << "Unable to prepare query: SELECT COUNT(*) FROM [Tolvane].[AMTData]";
        QTest::newRow("execute fails") << "127.0.0.1" << password << "" << amt << false << false
                                       << "Test query failed, error: ";
        QTest::newRow("AMTData empty") << "127.0.0.1" << password << "" << "" << true << false
                                       << "AMTData is empty in Corum Lots";
    }

    void connectionTestOutcomes()
    {
        QFETCH(QString, server);
        QFETCH(QString, secret);
        QFETCH(QString, failPreparing);
        QFETCH(QString, failExecuting);
        QFETCH(bool, emptyTable);
        QFETCH(bool, passes);
        QFETCH(QString, error);
        // Stored as disabled, so that the load makes no contact with a server or password that is
        // meant to fail. The first test of the row is then the passing one started below.
        storeConnection(server, secret, false);
        const auto api = loaded();
        api->setEnabled(true);
        // A passing test first, so that every row must change error and
        // active to its own outcome.
        api->start(QStringLiteral("127.0.0.1"), QStringLiteral("Tolvane"), login, password);
        QVERIFY2(api->isActive(), qPrintable(api->error()));

        // The failures are armed after the passing test, which would otherwise hit them itself.
        // The spy and the log capture are also created late, so they see just the second start.
        m_bed.hook().failPreparing(failPreparing);
        m_bed.hook().failExecuting(failExecuting);
        if (emptyTable)
            QVERIFY(sql(QStringLiteral("DELETE FROM AMTData;")));
        QSignalSpy errorChanged(api.get(), &CorumLotsApi::errorChanged);
        tvtest::LogCapture log;
        api->start(server, QStringLiteral("Tolvane"), login, secret);
        // The passing row ends with the same error text as the passing test before it and still
        // expects one signal. The signal therefore reports that a test has finished, and not
        // merely that the text changed.
        QCOMPARE(errorChanged.count(), 1);
        QCOMPARE(api->isActive(), passes);
        // Where the expected text ends in a colon and a blank, the rest comes from the driver and
        // can't be fixed here. The size check still demands that something follows, so an error
        // that lost the driver's text fails.
        if (error.endsWith(QLatin1String(": "))) {
            QVERIFY2(api->error().startsWith(error) && api->error().size() > error.size(), qPrintable(api->error()));
        } else {
            QCOMPARE(api->error(), error);
        }
        // The connection test opens a named Qt connection, and names are shared across the
        // process. It has to be removed on each outcome, including the early failures, or the next
        // test would meet a stale entry.
        QVERIFY(!QSqlDatabase::contains(CorumLotsApi::testConnectionName()));
        // No password ever reaches a log line or the error.
        for (const QString &line : log.lines())
            QVERIFY2(!line.contains(secret), qPrintable(line));
        // In the bad login row the secret is the wrong password that was typed, so the check
        // covers rejected passwords as well as the valid one.
        QVERIFY(!api->error().contains(secret));
    }

    // Every row becomes one record with the fields the partner's columns
    // give, and the fixed ones.
    void rowsBecomeRecords_data()
    {
        QTest::addColumn<QString>("row");      // SQL run after the row's defaults; %1 is its id
        QTest::addColumn<QString>("field");    // the record's property
        QTest::addColumn<QVariant>("expected");
        // Builds the UPDATE for one changed column, choosing the key column by table. Tables not
        // named in the chain fall through to DoctorID, so a row for another table, such as Staff,
        // needs its own branch first. Wrapping the literal in QByteArray makes the comparison one
        // of text and not of pointers.
        const auto set = [](const char *table, const char *assignment) {
            // All four arguments go to one arg() call, which fills the markers in a single pass.
            // The last one puts a literal %1 back in for addScript() to replace: Person with
            // Gender = 'M' gives UPDATE Person SET Gender = 'M' WHERE PersonId = %1; and the id
            // comes later.
            return QStringLiteral("UPDATE %1 SET %2 WHERE %3 = %4;")
                .arg(QLatin1String(table), QLatin1String(assignment),
                     QLatin1String(table == QByteArray("Stock") ? "StockID"
                                   : table == QByteArray("Script") ? "ScriptID"
                                   : table == QByteArray("Drug")   ? "DrugID"
                                   : table == QByteArray("Person") ? "PersonId"
                                                                   : "DoctorID"),
                     QStringLiteral("%1"));
        };
        QTest::newRow("gender M") << set("Person", "Gender = 'M'") << "patientSex" << QVariant("Male");
        QTest::newRow("gender M in blanks") << set("Person", "Gender = ' M '") << "patientSex" << QVariant("Male");
        QTest::newRow("gender F") << set("Person", "Gender = 'F'") << "patientSex" << QVariant("Female");
        // Blanks around the letter are ignored, as the second row shows, but case is not: a
        // lower-case m counts as Other, like an empty or NULL gender.
        QTest::newRow("gender m") << set("Person", "Gender = 'm'") << "patientSex" << QVariant("Other");
        QTest::newRow("gender empty") << set("Person", "Gender = ''") << "patientSex" << QVariant("Other");
        QTest::newRow("gender NULL") << set("Person", "Gender = NULL") << "patientSex" << QVariant("Other");
        // A prescriber number of a single character is dropped, and from two characters on it is
        // kept, so these two rows sit on either side of the limit.
        QTest::newRow("prescriber of 1") << set("Doctor", "PrescriberID = '7'") << "doctorPrescriberNumber" << QVariant("");
        QTest::newRow("prescriber of 2") << set("Doctor", "PrescriberID = '77'") << "doctorPrescriberNumber" << QVariant("77");
        // With 11 digits the last one is the position on the card and is cut from the number:
        // 29512345611 gives the number 2951234561 and position 1.
        QTest::newRow("medicare 11: number") << "" << "patientMedicareNumber" << QVariant("2951234561");
        QTest::newRow("medicare 11: position") << "" << "patientMedicareCardPosition" << QVariant("1");
        // Ten digits or fewer stay whole, yet the position is still the last digit: 2951234563
        // keeps all ten and gives 3, and 1234 gives 4. An empty or NULL number has no last digit
        // and gives an empty position.
        QTest::newRow("medicare 10: number") << set("Person", "MedicareNo = '2951234563'") << "patientMedicareNumber" << QVariant("2951234563");
        QTest::newRow("medicare 10: position") << set("Person", "MedicareNo = '2951234563'") << "patientMedicareCardPosition" << QVariant("3");
        QTest::newRow("medicare 4: number") << set("Person", "MedicareNo = '1234'") << "patientMedicareNumber" << QVariant("1234");
        QTest::newRow("medicare 4: position") << set("Person", "MedicareNo = '1234'") << "patientMedicareCardPosition" << QVariant("4");
        QTest::newRow("medicare empty: number") << set("Person", "MedicareNo = ''") << "patientMedicareNumber" << QVariant("");
        QTest::newRow("medicare empty: position") << set("Person", "MedicareNo = ''") << "patientMedicareCardPosition" << QVariant("");
        QTest::newRow("medicare NULL: position") << set("Person", "MedicareNo = NULL") << "patientMedicareCardPosition" << QVariant("");
        // A usable UPI is what the record is matched by, here 1000 for script 1. With 0, an empty
        // value or letters the match falls back to the stock's other code, P-1.
        QTest::newRow("UPI") << "" << "matchName" << QVariant("1000");
        QTest::newRow("UPI 0") << set("Stock", "UPI = '0'") << "matchName" << QVariant("P-%1");
        QTest::newRow("UPI empty") << set("Stock", "UPI = ''") << "matchName" << QVariant("P-%1");
        QTest::newRow("UPI not a number") << set("Stock", "UPI = 'ABC'") << "matchName" << QVariant("P-%1");
        // The value is larger than 4294967295, the highest a 32-bit number can hold. A check that
        // parsed it as 32 bits would fail and wrongly fall back to P-1.
        QTest::newRow("UPI beyond 32 bits") << set("Stock", "UPI = '93456789012'") << "matchName" << QVariant("93456789012");
        QTest::newRow("schedule 8") << set("Drug", "Schedule = '8'") << "isS8" << QVariant(true);
        // Only the bare digit 8 marks the record as S8, so the same schedule written with a letter
        // in front must give false.
        QTest::newRow("schedule S8") << set("Drug", "Schedule = 'S8'") << "isS8" << QVariant(false);
        QTest::newRow("phoned 1") << set("Script", "Phoned = 1") << "isOwing" << QVariant(true);
        QTest::newRow("phoned 0") << "" << "isOwing" << QVariant(false);
        QTest::newRow("phoned NULL") << set("Script", "Phoned = NULL") << "isOwing" << QVariant(false);
        QTest::newRow("deferred") << set("Script", "Deferred = 1") << "isDeferred" << QVariant(true);
        QTest::newRow("deleted") << set("Script", "Deleted = 1") << "isDeleted" << QVariant(true);
        QTest::newRow("first name trimmed") << "" << "patientFirstName" << QVariant("Ann");
        QTest::newRow("birth date") << "" << "patientDateOfBirth" << QVariant(QDate(1970, 1, 2));
        // The person's one phone number goes to the mobile field, and the next row checks that it
        // isn't copied to the ordinary phone field too.
        QTest::newRow("phone is mobile") << "" << "patientMobileNumber" << QVariant("0412345678");
        QTest::newRow("patient phone empty") << "" << "patientPhoneNumber" << QVariant("");
        QTest::newRow("doctor work phone") << "" << "doctorWorkPhone" << QVariant("0733334444");
        QTest::newRow("doctor email") << "" << "doctorEmail" << QVariant("sam@clinic.org");
        QTest::newRow("pharmacist AHPRA") << "" << "pharmacistAhpra" << QVariant("PHA0009876543");
        QTest::newRow("pharmacist role") << "" << "pharmacistRole" << QVariant(2);
        QTest::newRow("pharmacist birth") << "" << "pharmacistDateOfBirth" << QVariant(QDate());
        // A script without a doctor must still become a record with empty doctor fields. A query
        // that required the match would lose the script, and the record count would catch it.
        QTest::newRow("no doctor") << "UPDATE Script SET DoctorID = NULL WHERE ScriptID = %1;" << "doctorLastName" << QVariant("");
        QTest::newRow("TPP") << "" << "drugTPP" << QVariant("TPP-%1");
        // No AMTData row has the key 55, so the product link finds nothing. The script must still
        // arrive, with an empty TPP.
        QTest::newRow("no TPP") << set("Stock", "UPI = '55'") << "drugTPP" << QVariant("");
        QTest::newRow("quantity") << "" << "quantity" << QVariant(20.5);
        QTest::newRow("script number") << "" << "scriptNumber" << QVariant("N-%1");
        QTest::newRow("product name") << "" << "productName" << QVariant("Amoxil");
        QTest::newRow("dispensed") << "" << "dispensedDate" << QVariant(at(1, 10, 0, 0));
    }

    void rowsBecomeRecords()
    {
        QFETCH(QString, row);
        QFETCH(QString, field);
        QFETCH(QVariant, expected);
        // The set-up SQL itself is the key, so the many rows with no SQL of their own share one
        // poll and read different fields of it. Rows whose SQL differs by even a blank get a poll
        // each.
        auto polled = m_rowPolls.find(row);
        if (polled == m_rowPolls.end()) {
            // init() has emptied the tables, so id 1 is free each time. If this step fails, the
            // function returns before anything is stored, and the next row with the same set-up
            // tries again instead of reading a broken poll.
            QVERIFY2(addScript(1, row), qPrintable(m_bed.server().errorString()));
            storeConnection();
            const auto api = loaded();
            // The API object goes away at the end of this block while the poll is kept for later
            // rows, so the records have to remain usable without the object that fetched them.
            polled = m_rowPolls.emplace(row, poll(*api, at(1, 0, 0, 0), at(2, 0, 0, 0))).first;
        }
        const Poll &result = polled->second;
        QCOMPARE(result.records().size(), 1);
        // The source id is the partner's prefix followed by the script id, and the lookup fails if
        // either part changes.
        const IntegrationItem *item = result.record(QStringLiteral("corumLots-1"));
        QVERIFY(item);
        // Expected texts may contain %1 for the script id, which is 1 here, so P-%1 becomes P-1.
        // Numbers, dates and booleans are left as they are, because turning them into text would
        // change their type before the comparison.
        if (expected.typeId() == QMetaType::QString)
            expected = expected.toString().replace(QStringLiteral("%1"), QStringLiteral("1"));
        // Each field named in the data needs a branch in the chain below. One without a branch
        // ends in QFAIL, so it can't pass by comparing an empty value.
        const QByteArray getter = field.toLatin1();
        QVariant actual;
        // The record has getters, not properties.
        if (getter == "patientSex") actual = item->patientSex();
        else if (getter == "doctorPrescriberNumber") actual = item->doctorPrescriberNumber();
        else if (getter == "patientMedicareNumber") actual = item->patientMedicareNumber();
        else if (getter == "patientMedicareCardPosition") actual = item->patientMedicareCardPosition();
        else if (getter == "matchName") actual = item->matchName();
        else if (getter == "isS8") actual = item->isS8();
        else if (getter == "isOwing") actual = item->isOwing();
        else if (getter == "isDeferred") actual = item->isDeferred();
        else if (getter == "isDeleted") actual = item->isDeleted();
        else if (getter == "patientFirstName") actual = item->patientFirstName();
        else if (getter == "patientDateOfBirth") actual = item->patientDateOfBirth();
        else if (getter == "patientMobileNumber") actual = item->patientMobileNumber();
        else if (getter == "patientPhoneNumber") actual = item->patientPhoneNumber();
        else if (getter == "doctorWorkPhone") actual = item->doctorWorkPhone();
        else if (getter == "doctorEmail") actual = item->doctorEmail();
        else if (getter == "doctorLastName") actual = item->doctorLastName();
        else if (getter == "pharmacistAhpra") actual = item->pharmacistAhpra();
        else if (getter == "pharmacistRole") actual = item->pharmacistRole();
        else if (getter == "pharmacistDateOfBirth") actual = item->pharmacistDateOfBirth();
        else if (getter == "drugTPP") actual = item->drugTPP();
        else if (getter == "quantity") actual = item->quantity();
        else if (getter == "scriptNumber") actual = item->scriptNumber();
        else if (getter == "productName") actual = item->productName();
        else if (getter == "dispensedDate") actual = item->dispensedDate();
        else QFAIL("unknown field");
        QCOMPARE(actual, expected);
    }

    // Both ends belong to the window; the window enters the statement with
    // its milliseconds after a colon, in its own time spec.
    void windowEndsAreIncluded()
    {
        // The time is filled in first through %2, and %1 is left for addScript() to replace with
        // the id. Each of the five scripts thus gets its own dispensing time.
        const QString when = QStringLiteral("UPDATE Script SET DateTimeDispensed = '2024-03-01 %2' WHERE ScriptID = %1;");
        const QStringList times{"09:05:06", "09:05:07", "12:00:00", "17:30:00", "17:30:01"};
        for (int id = 1; id <= 5; ++id)
            QVERIFY(addScript(id, QString(when).replace(QStringLiteral("%2"), times[id - 1])));
        storeConnection();
        const auto api = loaded();
        m_bed.hook().clearStatements();
        // The window runs from 09:05:07 to 17:30:00. Scripts 2 and 4 sit exactly on its ends, and
        // 1 and 5 miss it by one second, so a strict comparison or a widened window would change
        // the list.
        const Poll result = poll(*api, at(1, 9, 5, 7), at(1, 17, 30, 0));
        QStringList ids;
        for (const IntegrationItem *item : result.records())
            ids << item->integrationSourceID();
        // The comparison is on a list, so it also fixes the order in which the records arrive.
        QCOMPARE(ids, (QStringList{"corumLots-2", "corumLots-3", "corumLots-4"}));

        m_bed.hook().clearStatements();
        // The two ends use different time specs on purpose. The second, 23:59:59.999 at ten hours
        // ahead of UTC, would become 13:59:59 if it were converted to UTC, and the check below
        // would not find the time it expects.
        const QDateTime from(QDate(2024, 3, 1), QTime(9, 5, 7, 42), QTimeZone::UTC);
        const QDateTime to(QDate(2024, 3, 1), QTime(23, 59, 59, 999), QTimeZone::fromSecondsAheadOfUtc(36000));
        const Poll later = poll(*api, from, to);
        // The list was cleared after the load and the first poll, so a single entry shows that one
        // poll sends one statement.
        QCOMPARE(m_bed.hook().statements().size(), 1);
        const QString statement = m_bed.hook().statements().first();
        // The line break in the expected text pins the end of the literal: further digits or a
        // zone suffix after the milliseconds would fail.
        QVERIFY2(statement.contains(QLatin1String(">= '2024-03-01 09:05:07:042'\n")), qPrintable(statement));
        QVERIFY2(statement.contains(QLatin1String("<= '2024-03-01 23:59:59:999'\n")), qPrintable(statement));
    }

    void emptyWindowCompletes()
    {
        storeConnection();
        const auto api = loaded();
        // The capture starts after the load, so the activation line isn't among the three lines
        // expected from the poll.
        tvtest::LogCapture log;
        const QDateTime from = at(5, 0, 0, 0);
        const QDateTime to = at(6, 0, 0, 0);
        const Poll result = poll(*api, from, to);
        // Alternative 1 is the one that carries records. A window without scripts is a success
        // with an empty list and must not look like a failure, which would also have no records.
        QVERIFY(result.result && result.result->index() == 1);
        QVERIFY(result.records().isEmpty());
        const QString call = QStringLiteral("CorumLotsApi::getScripts(") + from.toString(Qt::TextDate)
                             + QStringLiteral(", ") + to.toString(Qt::TextDate) + QLatin1Char(')');
        QCOMPARE(log.messages(QStringLiteral("default")),
                 (QStringList{call + "     START", call + "     Adding 0 script(s) to the database",
                              call + "     COMPLETE"}));
        QVERIFY(!QSqlDatabase::contains(CorumLotsApi::connectionName()));
    }

    // Failures end with the partner's outcome and line, never with part of
    // the window, and leave no connection behind.
    void pollFailures_data()
    {
        // The outcome is the index of the alternative the poll returns: 0 for a window that is
        // refused because a date is invalid, 2 when opening, preparing or executing fails. The
        // successful index 1, seen in emptyWindowCompletes, doesn't occur here.
        QTest::addColumn<QString>("secret");
        QTest::addColumn<bool>("validFrom");
        QTest::addColumn<bool>("validTo");
        QTest::addColumn<QString>("failPreparing");
        QTest::addColumn<QString>("failExecuting");
        QTest::addColumn<int>("outcome"); // the result's alternative
        QTest::addColumn<QString>("line");
        // This column name picks out the poll's statement for the hook, so the armed failure hits
        // the poll itself.
        const QString select = QStringLiteral("[SScriptId]");
        QTest::newRow("invalid from") << password << false << true << "" << "" << 0 << "     FAILED: Invalid fromDate";
        QTest::newRow("invalid to") << password << true << false << "" << "" << 0 << "     FAILED: Invalid toDate";
        QTest::newRow("bad login") << "wrong" << true << true << "" << "" << 2
                                   << "     FAILED: Unable to open database - ";
        QTest::newRow("prepare fails") << password << true << true << select << "" << 2
                                       << "     FAILED: Unable to prepare query: CorumLotsApi::getScripts()";
        QTest::newRow("execute fails") << password << true << true << "" << select << 2
                                       << "     FAILED: Failed to execute query: ";
    }

    void pollFailures()
    {
        QFETCH(QString, secret);
        QFETCH(bool, validFrom);
        QFETCH(bool, validTo);
        QFETCH(QString, failPreparing);
        QFETCH(QString, failExecuting);
        QFETCH(int, outcome);
        QFETCH(QString, line);
        // A script that lies inside the window is present, so the failing poll would have
        // something to hand on if it returned part of its work.
        QVERIFY(addScript(1, QString()));
        // Stored as disabled, so the load neither tests the wrong password nor logs anything. The
        // poll works all the same: it uses the loaded settings without asking whether the
        // integration is active.
        storeConnection(QStringLiteral("127.0.0.1"), secret, false);
        const auto api = loaded();
        m_bed.hook().failPreparing(failPreparing);
        m_bed.hook().failExecuting(failExecuting);
        tvtest::LogCapture log;
        // A default QDateTime is invalid and prints as nothing, so for an invalid start the
        // expected call text has an empty first argument, with the comma straight after the
        // bracket.
        const QDateTime from = validFrom ? at(1, 0, 0, 0) : QDateTime();
        const QDateTime to = validTo ? at(2, 0, 0, 0) : QDateTime();
        const Poll result = poll(*api, from, to);
        QVERIFY(result.result);
        QCOMPARE(int(result.result->index()), outcome);
        const QString call = QStringLiteral("CorumLotsApi::getScripts(") + from.toString(Qt::TextDate)
                             + QStringLiteral(", ") + to.toString(Qt::TextDate) + QLatin1Char(')');
        const QStringList lines = log.messages(QStringLiteral("default"));
        // Two lines are expected even for an invalid date: the poll logs its start first and
        // checks the window afterwards.
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0], call + "     START");
        if (line.endsWith(QLatin1String(" - ")) || line.endsWith(QLatin1String(": ")))
            QVERIFY2(lines[1].startsWith(call + line) && lines[1].size() > (call + line).size(), qPrintable(lines[1]));
        else
            QCOMPARE(lines[1], call + line);
        for (const QString &any : log.lines())
            QVERIFY2(!any.contains(secret), qPrintable(any));
        QVERIFY(!QSqlDatabase::contains(CorumLotsApi::connectionName()));
    }

    // A worker that cannot have the partner mutex within 1000 ms gives up.
    void busyPartnerTimesOut()
    {
        storeConnection();
        const auto api = loaded();
        tvtest::LogCapture log;
        const QDateTime from = at(1, 0, 0, 0);
        const QDateTime to = at(2, 0, 0, 0);
        Poll result;
        {
            // The main thread holds the mutex while it waits for the poll, which works on another
            // thread and so can't get it. The inner scope gives the mutex back before the checks,
            // which may leave the function early.
            const QMutexLocker held(&api->partnerMutex());
            result = poll(*api, from, to);
        }
        QVERIFY(result.failed());
        const QString call = QStringLiteral("CorumLotsApi::getScripts(") + from.toString(Qt::TextDate)
                             + QStringLiteral(", ") + to.toString(Qt::TextDate) + QLatin1Char(')');
        // There is no START line, because the worker logs its start only once it has the mutex.
        QCOMPARE(log.messages(QStringLiteral("default")), QStringList{call + "     TIME OUT"});
        QVERIFY(m_bed.hook().statements().size() == 1); // the load's test only
    }

    // A partner server that has gone away asks for deactivation.
    void stoppedServerDeactivates()
    {
        QVERIFY(addScript(1, QString()));
        storeConnection();
        const auto api = loaded();
        QVERIFY(api->isActive());
        // The server is stopped after the load has passed, so the integration is active and learns
        // of the loss through the poll.
        m_bed.server().stop();
        const Poll result = poll(*api, at(1, 0, 0, 0), at(2, 0, 0, 0));
        QVERIFY(result.deactivates());
        QVERIFY(!api->testConnection());
        QVERIFY(api->error().startsWith(QLatin1String("Database failed to open, error: ")));
        QVERIFY2(m_bed.server().start(), qPrintable(m_bed.server().errorString()));
        // The same object is used again without a new load or activation. It shows that the failed
        // poll and the failed test left nothing behind that would block a later connection.
        const Poll again = poll(*api, at(1, 0, 0, 0), at(2, 0, 0, 0));
        QCOMPARE(again.records().size(), 1);
    }

    // A partner server that takes the connection and never answers (stopped
    // with SIGSTOP), met when the poll connects or once its statement goes
    // out: MariaDB's driver keeps neither its login time-out nor the
    // statement time-out here, so the poll itself gives up once the
    // statement time-out and its grace have passed. It fails without asking
    // to be deactivated (the connection test would wait on the same server
    // on the main thread), logs its call text with "TIME OUT", and hands on
    // nothing; a poll while the worker is still held finds the partner busy.
    // Once the server runs again the next poll reads the window.
    void stoppedServerEndsThePollAndTheNextOneReads_data()
    {
        // The two rows cover the two points at which the driver can block: while it opens the
        // connection, and while it waits for the answer to a statement.
        QTest::addColumn<tvtest::PartnerServerPause::At>("stoppedAt");
        QTest::newRow("stopped when it connects") << tvtest::PartnerServerPause::At::Connecting;
        QTest::newRow("stopped when the statement goes out") << tvtest::PartnerServerPause::At::Statement;
    }

    void stoppedServerEndsThePollAndTheNextOneReads()
    {
        QFETCH(tvtest::PartnerServerPause::At, stoppedAt);
        QVERIFY(addScript(1, QString()));
        storeConnection();
        const auto api = loaded();
        QVERIFY(api->isActive());
        // Shortens the statement time-out to 1 s so the test doesn't sit through the normal one.
        // The returned object has to stay alive for the whole test, as it puts the old value back
        // when it goes. With the grace added, the poll gives up after the 2000 ms that the log
        // line names.
        const auto restore = tvtest::partnerQueryTimeout(1s);
        tvtest::PartnerServerPause pause(m_bed, stoppedAt, QStringLiteral("[SScriptId]"));
        const QDateTime from = at(1, 0, 0, 0);
        const QDateTime to = at(2, 0, 0, 0);
        const QString call = QStringLiteral("CorumLotsApi::getScripts(") + from.toString(Qt::TextDate)
                             + QStringLiteral(", ") + to.toString(Qt::TextDate) + QLatin1Char(')');
        tvtest::LogCapture log;
        auto task = api->getScripts({from, to});
        // Confirms that the server really stopped at the chosen point before the result is
        // awaited. Without this check a poll that failed earlier for another reason could pass for
        // a time-out.
        QVERIFY(pause.reached());
        const Poll result{tvtest::await(std::move(task), 30s)};
        QVERIFY(result.failed());
        QVERIFY(!result.deactivates());
        QVERIFY(api->isActive());
        QVERIFY2(log.messages(QStringLiteral("default"))
                     .contains(call + QStringLiteral("     TIME OUT: no answer from the partner database within 2000 ms")),
                 qPrintable(log.lines().join(u'\n')));

        // The next poll does not queue behind its partner's call that still
        // sits in the driver: it fails at once, asking nothing.
        m_bed.hook().clearStatements();
        // The worker of the first poll is still stuck in the driver, since the server hasn't been
        // resumed yet. This call therefore has to come before resume(), or there would be nothing
        // for it to find busy.
        const Poll busy = poll(*api, from, to);
        QVERIFY(busy.failed());
        QVERIFY(!busy.deactivates());
        QCOMPARE(log.messages(QStringLiteral("default")).filter(QStringLiteral("NOT STARTED")),
                 QStringList{call + QStringLiteral("    NOT STARTED: the partner's previous call is still in its "
                                                   "driver, given up for want of an answer; the partner was not "
                                                   "asked")});
        // One TIME OUT line in total means that the second poll didn't wait for the mutex and time
        // out in its turn.
        QCOMPARE(log.messages(QStringLiteral("default")).filter(QStringLiteral("     TIME OUT")).size(), 1);
        QVERIFY(m_bed.hook().statements().isEmpty());

        QVERIFY(pause.resume());
        // After the server resumes, the stuck worker still has to finish its call. The wait ends
        // when the partner mutex can be taken and no poll thread is active; a poll started earlier
        // could still be refused as busy. The mutex is released at once, as it is only being
        // probed.
        QVERIFY(tvtest::waitUntil([&] {
            if (!api->partnerMutex().tryLock())
                return false;
            api->partnerMutex().unlock();
            return dbframe::PollThreads::pool()->activeThreadCount() == 0;
        }));
        const Poll again = poll(*api, from, to);
        QCOMPARE(again.records().size(), 1);
    }

    // On a two-processor PC Qt's global pool has two threads, which an
    // analytics extraction and its compression may hold for minutes: a poll
    // still reads its window while both are held, and they are held all
    // along.
    void aPollEndsWhileTheGlobalPoolIsHeld()
    {
        QVERIFY(addScript(1, QString()));
        storeConnection();
        const auto api = loaded();
        QVERIFY(api->isActive());
        // Takes the threads of Qt's global pool and keeps them until the end of the test, so the
        // poll can finish only on threads of its own.
        const tvtest::GlobalPoolHold pool;
        QVERIFY(pool.held());
        // Far longer than the poll takes; one queued behind the held pool
        // would give up only after the statement time-out and its grace.
        const Poll result{tvtest::await(api->getScripts({at(1, 0, 0, 0), at(2, 0, 0, 0)}), 60s)};
        QCOMPARE(result.records().size(), 1);
        // Counting the threads after the poll proves that both were still held when it ended, so
        // it can't have slipped into one that had been let go.
        QCOMPARE(QThreadPool::globalInstance()->activeThreadCount(), 2);
    }

    // Every thread of the partners' polls taken (workers held by stopped
    // servers, say): the poll ends once the statement time-out and its grace
    // have passed, failed, without asking the partner or blaming it, and
    // says what held it; it does not ask to be deactivated.
    void everyPollThreadTakenSaysSo()
    {
        QVERIFY(addScript(1, QString()));
        storeConnection();
        const auto api = loaded();
        QVERIFY(api->isActive());
        const auto restore = tvtest::partnerQueryTimeout(1s);
        const QDateTime from = at(1, 0, 0, 0);
        const QDateTime to = at(2, 0, 0, 0);
        tvtest::LogCapture log;
        {
            // Takes as many threads as the poll pool has, so the poll is queued with nothing to
            // run it. The inner scope frees them again, and the poll at the end needs that.
            const tvtest::PoolHold threads(dbframe::PollThreads::pool(), dbframe::PollThreads::count);
            QVERIFY(threads.held());
            // Clears the statement of the load's connection test, so an empty list afterwards
            // means that the poll sent nothing.
            m_bed.hook().clearStatements();
            const Poll result = poll(*api, from, to);
            QVERIFY(result.failed());
            QVERIFY(m_bed.hook().statements().isEmpty());
        }
        QVERIFY(api->isActive());
        const QStringList lines = log.messages(QStringLiteral("default"));
        // The 2000 ms are the shortened time-out of 1 s plus the grace, the same sum as for a
        // stopped server. The wording differs because here the partner was never reached, and the
        // next check makes sure it isn't blamed.
        QCOMPARE(lines.filter(QStringLiteral("NOT STARTED")),
                 QStringList{dbframe::PollWorker::callText(QStringLiteral("CorumLotsApi::getScripts"), from, to)
                             + QStringLiteral("    NOT STARTED: every partner poll thread stayed busy for 2000 ms; "
                                              "the partner was not asked")});
        QVERIFY(lines.filter(QStringLiteral("no answer from the partner database")).isEmpty());
        // Once a thread is free the window is read.
        const Poll again = poll(*api, from, to);
        QCOMPARE(again.records().size(), 1);
    }

    // The main thread goes on while a poll works (the worker waits here
    // until it has seen the main thread tick), and a connection test run
    // meanwhile leaves the poll's connection alone.
    void pollLeavesTheMainThreadFree()
    {
        QVERIFY(addScript(1, QString()));
        QVERIFY(addScript(2, QString()));
        storeConnection();
        const auto api = loaded();
        // The two semaphores hold the worker at a known point: inside tells the main thread that
        // the poll's statement is about to run, and proceed lets the worker go on.
        QSemaphore inside;
        QSemaphore proceed;
        m_bed.hook().setOnStatement([&](const QString &statement) {
            // The callback sees the connection test's statement too, which runs on the main
            // thread. Without this filter that thread would wait for a release it has yet to give.
            if (statement.contains(QLatin1String("[SScriptId]"))) {
                inside.release();
                // The wait is limited to 30 s, so a check that fails on the main thread can't
                // leave the worker blocked for good.
                proceed.tryAcquire(1, 30000);
            }
        });
        int ticks = 0;
        QTimer heartbeat;
        heartbeat.setInterval(10);
        connect(&heartbeat, &QTimer::timeout, this, [&ticks] { ++ticks; });
        heartbeat.start();

        auto task = api->getScripts({at(1, 0, 0, 0), at(2, 0, 0, 0)});
        QVERIFY(tvtest::waitUntil([&] { return inside.available() == 1; }));
        // The count is taken once the worker is known to be waiting, so the three further ticks
        // must come while the poll is in progress. A main thread blocked by the poll would deliver
        // no timer events at all.
        const int before = ticks;
        QVERIFY(tvtest::waitUntil([&] { return ticks >= before + 3; }));
        // Both calls below run while the poll is stopped in the middle of its work. They use a
        // connection name of their own; sharing the poll's would replace or remove the connection
        // the worker is about to use.
        QVERIFY2(api->testConnection(), qPrintable(api->error()));
        QVERIFY(api->tryActivate());
        proceed.release();
        const Poll result{tvtest::await(std::move(task), 30s)};
        // The callback refers to local variables of this test, so it is removed before they go out
        // of scope.
        m_bed.hook().setOnStatement({});
        // Both scripts arriving shows that the poll finished normally on its own connection after
        // the tests made in between.
        QCOMPARE(result.records().size(), 2);
    }
};

// The moc include after this line is needed because the class with Q_OBJECT is defined in a source
// file and not in a header. It must stay below the class, whose full definition the generated code
// uses.
TV_TEST_MAIN(TestCorumLots)
#include "tst_corumlots.moc"
