// PosWorks against a real database: a throwaway MariaDB stands in for the
// "POSWORKS" instance of its SQL Server, with the two logins and one
// database per schema. Catches settings that load, write or signal wrongly
// (a password written or logged above all), a connection test that logs or
// decides wrongly or waits without bound, polls that use the wrong login,
// map rows into the wrong fields, group invoices wrongly, lose a window's
// ends, or report failures as success.
#include "backend/settings/SettingsStore.h"
#include "backend/settings/StringCipher.h"
#include "integration/contract/IntegrationApi.h"
#include "partners/posworks/PosWorksApi.h"
#include "partners/posworks/PosWorksSql.h"
#include "tests/support/Await.h"
#include "tests/support/GoldenFile.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MariaDbPartnerBed.h"
#include "tests/support/StoredProperty.h"
#include "tests/support/TestMain.h"

#include <QMetaProperty>
#include <QSemaphore>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QTimeZone>
#include <QTimer>

#include <functional>
#include <memory>

using namespace std::chrono_literals;
using tvtest::MssqlOnMariaDb;

namespace {

// Passwords the connection string must quote to keep them whole.
const QString pollPassword = QStringLiteral("Tolv;pw{1}");
// The two passwords put the closing brace in different places. ODBC wraps such a value in braces
// and doubles each closing brace inside it, so the poll password Tolv;pw{1} must arrive as
// {Tolv;pw{1}}}. Here the brace stands in the middle, where a reader that stopped at the first one
// would lose the 2.
const QString analyticsPassword = QStringLiteral("Bran;pw}2");

// Every settings key in these tests goes through here, so the "Integration/" group is spelled
// once; key("PosWorksEnabled") gives "Integration/PosWorksEnabled".
QString key(const char *name)
{
    return QStringLiteral("Integration/") + QLatin1String(name);
}

// Holds the awaited outcome of one poll and owns the records in it. The tests tell outcomes apart
// by the variant's index: 0 is a failure, 1 carries the records, 2 asks for deactivation. Build it
// straight from a temporary, as scripts() and invoices() do, so that one object exists; a copy
// would hold the same raw pointers and its destructor would delete them a second time.
template<typename Result, typename Record>
struct Poll {
    // While this is empty, failed() and deactivates() are both false and records() is empty, so a
    // test that expects an empty window must check the result itself as well.
    std::optional<Result> result;

    ~Poll()
    {
        // Alternative 1 is the one that holds record pointers. They die with this object, so a
        // test keeps its Poll in a named variable for as long as it reads a record.
        if (result && result->index() == 1)
            qDeleteAll(records());
    }
    bool failed() const { return result && result->index() == 0; }
    bool deactivates() const { return result && result->index() == 2; }
    // Returns a new list of the same pointers; ownership stays with the Poll. Any outcome other
    // than alternative 1 gives an empty list, so a size check of 1 also proves that the poll
    // succeeded.
    QList<Record *> records() const
    {
        if (!result || result->index() != 1)
            return {};
        // The two payload types name their lists differently. The branch is chosen at compile
        // time, so the other member name need not exist in the type at hand.
        if constexpr (std::is_same_v<Record, IntegrationItem>)
            return std::get<1>(*result).prescriptions;
        else
            return std::get<1>(*result).invoices;
    }
};
using ScriptPoll = Poll<IntegrationApi::ScriptsResult, IntegrationItem>;
using InvoicePoll = Poll<IntegrationApi::InvoicesResult, IntegrationInvoiceItem>;

// A moment in March 2024, in local time. The rows that addScript() and addInvoiceRow() insert are
// dated 1 March at 10:00, so the window from at(1, 0, 0, 0) to at(2, 0, 0, 0) holds them unless a
// test moves them.
QDateTime at(int day, int hour, int minute, int second, int ms = 0)
{
    return QDateTime(QDate(2024, 3, day), QTime(hour, minute, second, ms));
}

// Rebuilds the prefix that the poll log lines share, for example "PosWorksApi::getScripts(Fri Mar
// 1 00:00:00 2024, Sat Mar 2 00:00:00 2024)". The text format drops milliseconds, and an invalid
// date becomes an empty string, which leaves nothing before or after the comma; pollFailures()
// relies on that.
QString callText(const char *operation, const QDateTime &from, const QDateTime &to)
{
    return QStringLiteral("PosWorksApi::") + QLatin1String(operation) + QLatin1Char('(') + from.toString(Qt::TextDate)
           + QStringLiteral(", ") + to.toString(Qt::TextDate) + QLatin1Char(')');
}

// The program's log lines, without the debug output.
QStringList infoLines(const tvtest::LogCapture &log)
{
    QStringList info;
    // The prefix is 13 characters long (7 for the category, 4 for the level and two bars), which
    // is the count cut off below. Change both together.
    for (const QString &line : log.lines())
        if (line.startsWith(QLatin1String("default|info|")))
            info << line.mid(13);
    return info;
}

// Goes through all captured lines, debug output included. A QVERIFY2 that fails in here leaves
// only this helper: the test is marked as failed, but the caller runs on to its next statement.
void verifyNoPassword(const tvtest::LogCapture &log)
{
    for (const QString &line : log.lines()) {
        QVERIFY2(!line.contains(pollPassword) && !line.contains(QLatin1String("Tolv;pw")), qPrintable(line));
        // The shorter text catches the quoted form too: with its brace doubled the password reads
        // Bran;pw}}2, which no longer contains Bran;pw}2 but still contains Bran;pw.
        QVERIFY2(!line.contains(analyticsPassword) && !line.contains(QLatin1String("Bran;pw")), qPrintable(line));
    }
}

} // namespace

// Qt Test runs initTestCase() once, then init() before each test and each data row. The server,
// its hook and the settings store are shared by all tests, and init() brings them back to a known
// state. The usual order in a test is to insert rows, store the connection, load an api, set the
// hook and start the log capture, then poll and compare. Loading with the switch on already runs a
// connection test, so a capture or hook that must not see that test comes after loaded().
class TestPosWorks : public QObject
{
    Q_OBJECT

    tvtest::MariaDbPartnerBed m_bed{MssqlOnMariaDb::DropNoLock | MssqlOnMariaDb::AliasEquals
                                        | MssqlOnMariaDb::DropSchema | MssqlOnMariaDb::TopToLimit,
                                    QStringLiteral("Integrations")};

    // A schema of the partner's database is a MariaDB database of its own here, so each batch
    // first selects tolvane; the statements in the tests can then name their tables without a
    // schema.
    bool sql(const QString &statement) { return m_bed.server().execute(QStringLiteral("USE tolvane;\n") + statement); }

    // The host and the two passwords as an installation keeps them.
    static void storeConnection(const QString &server = QStringLiteral("127.0.0.1"), bool enabled = true,
                                const QString &secret = pollPassword)
    {
        // With enabled set to false, loaded() opens no connection. Tests that count connections,
        // inject failures or supply a wrong password store it that way, so that nothing reaches
        // the server before they are ready.
        auto settings = tv::settings::open();
        settings->setValue(key("PosWorksServerName"), server);
        settings->setValue(key("PosWorksEnabled"), enabled);
        // The store holds passwords in encrypted form, so the test has to encrypt them as well for
        // loadSettings() to get the plain text back.
        settings->setValue(key("PosWorksPollPassword"), encryptString(secret));
        // Stored although the polls log in with the other password: verifyNoPassword() then
        // searches the log for a value that the installation really holds.
        settings->setValue(key("PosWorksAnalyticsPassword"), encryptString(analyticsPassword));
    }

    // If the stored switch is on, the connection test has finished when this returns, so
    // isActive() is already decided. That test leaves its statements and connection string in the
    // hook, which is why some callers clear the hook afterwards.
    static std::unique_ptr<PosWorksApi> loaded()
    {
        auto api = std::make_unique<PosWorksApi>();
        api->loadSettings();
        return api;
    }

    // Runs a whole poll and waits for it with a limit of 30 s. Tests that must act while the poll
    // is still working call getScripts() themselves and await the task later.
    static ScriptPoll scripts(PosWorksApi &api, const QDateTime &from, const QDateTime &to)
    {
        return ScriptPoll{tvtest::await(api.getScripts({from, to}), 30s)};
    }

    static InvoicePoll invoices(PosWorksApi &api, const QDateTime &from, const QDateTime &to)
    {
        return InvoicePoll{tvtest::await(api.getInvoices({from, to}), 30s)};
    }

    // One patient, doctor and pharmacist per script, so every row can carry
    // its own edge case; `columns` then changes what the case needs.
    bool addScript(int id, const QString &columns = QString())
    {
        // The blanks around Ann and Amoxil are deliberate input for the trimming checks. The id is
        // also the key of the patient, doctor and pharmacist, so an UPDATE on one of those tables
        // changes one script's data and no other's.
        const QString statements = QStringLiteral(
            "INSERT INTO Patient VALUES (%1, ' Ann ', 'Lee', '1970-01-02', 'F', '1 Main St', 'Brisbane', '4000', "
            "'QLD', 'ann@mail.org', '0733001122', '0412345678', '2951234561');\n"
            "INSERT INTO Doctor VALUES (%1, 'Sam', 'Ng', '5 Rd', 'Toowong', '4066', 'QLD', '0733334444', "
            "'0733335555', 'sam@clinic.org', '1234567');\n"
            "INSERT INTO Pharmacist VALUES (%1, 'Pat', 'Chen', '9 Ln', 'Ascot', '4007', 'QLD', '0733336666', "
            "'0499888777', 'pat@pharmacy.org', 'PHA0009876543');\n"
            "INSERT INTO Scripts VALUES ('%1', 'S4', '2024-03-01 10:00:00', ' Amoxil ', 20.5, 'TPP-%1', 'D-%1', "
            "%1, %1, %1, 0, 0, 0);\n");
        // Replacing the text fills every %1 at once, also those in `columns`. A caller may
        // therefore leave %1 in its own statement, but must have filled any other placeholder
        // before the call.
        return sql(QString(statements + columns).replace(QStringLiteral("%1"), QString::number(id)));
    }

    // One invoice row (an item); `columns` then changes what the case needs.
    bool addInvoiceRow(int invoiceId, const QString &drugId, const QString &columns = QString())
    {
        // The columns are named because the table has others, such as Cancelled, which keep their
        // defaults. Calling this twice with one invoiceId and two drug ids gives one invoice of
        // two lines.
        const QString statement = QStringLiteral(
            "INSERT INTO Invoice ([InvoiceID], [InvoiceNumber], [DateReceived], [Notes], [DrugName], [Quantity], "
            "[AMTTPP], [DrugID], [Description], [SupplierName], [SupplierAddress], [SupplierSuburb], "
            "[SupplierPostCode], [SupplierState], [SupplierHomePhoneNumber], [SupplierMobileNumber], "
            "[SupplierEmail], [SupplierContactName]) VALUES (%1, 'INV-%1', '2024-03-01 10:00:00', ' note ', "
            "' Panadol ', 12, 'TPP-%2', '%2', ' Paracetamol %2 ', ' Sigma ', ' 1 Depot Rd ', ' Eagle Farm ', "
            "'4009', 'QLD', '0730001111', '0400111222', 'orders@sigma.org', ' Jo ');\n");
        // `columns` is appended after the placeholders are filled, so unlike in addScript() a %1
        // in it would reach the server as it stands.
        return sql(QString(statement).arg(invoiceId).arg(drugId) + columns);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A failure here makes Qt Test skip all the tests, so without a running server the cause
        // is reported once and not by each test.
        QVERIFY2(m_bed.start(), qPrintable(m_bed.errorString()));
        tvtest::MariaDbServer &server = m_bed.server();
        // "Integrations" is the database both logins connect to; each schema
        // is a database of its own that only its login may read.
        QVERIFY2(server.createDatabase(QStringLiteral("Integrations"), QStringLiteral("Tolvane"), pollPassword)
                     && server.createDatabase(QStringLiteral("tolvane"), QStringLiteral("Tolvane"), pollPassword)
                     && server.createDatabase(QStringLiteral("Integrations"), QStringLiteral("Brantic"),
                                              analyticsPassword)
                     && server.createDatabase(QStringLiteral("brantic"), QStringLiteral("Brantic"),
                                              analyticsPassword),
                 qPrintable(server.errorString()));
        // The tables can be loaded only now, because sql() starts with USE tolvane and that
        // database was created just above.
        QVERIFY2(sql(tvtest::GoldenFile::read(QStringLiteral(TV_TEST_DATA_DIR "/posworks/tolvane_mariadb.sql"))),
                 qPrintable(server.errorString()));
    }

    void init()
    {
        // stoppedServerDeactivates() takes the server down in mid-test. Should it end before its
        // own restart, the tests after it still find a server.
        QVERIFY2(m_bed.server().isRunning() || m_bed.server().start(), qPrintable(m_bed.server().errorString()));
        // With an empty store, a test that wants no stored password or switch simply does not call
        // storeConnection().
        tv::settings::open()->clear();
        QVERIFY(sql(QStringLiteral("DELETE FROM Scripts; DELETE FROM Patient; DELETE FROM Doctor; "
                                   "DELETE FROM Pharmacist; DELETE FROM Drug; DELETE FROM Invoice;")));
        m_bed.hook().failPreparing({});
        m_bed.hook().failExecuting({});
        // A test may hand the hook a lambda that refers to semaphores on its own stack. If that
        // test ended early the lambda would outlive them, so it is dropped here before the next
        // statement of a poll can call it.
        m_bed.hook().setOnStatement({});
        // From here on, tests expect statements() and connectionStrings() to start empty, and
        // compare exact counts.
        m_bed.hook().clearStatements();
    }

    // The statements are the partner's contract, byte for byte.
    void statementsAreGolden_data()
    {
        QTest::addColumn<QString>("statement");
        QTest::addColumn<QString>("golden");
        QTest::newRow("scripts") << posworks::scriptsStatement << QStringLiteral("scripts.sql");
        QTest::newRow("invoices") << posworks::invoicesStatement << QStringLiteral("invoices.sql");
        QTest::newRow("test count") << posworks::testCountStatement << QStringLiteral("test_count.sql");
        QTest::newRow("test sample") << posworks::testSampleStatement << QStringLiteral("test_sample.sql");
        // The tests below never name the two extraction statements, so this comparison is what
        // pins their text.
        QTest::newRow("patient extraction") << posworks::patientExtractionStatement
                                            << QStringLiteral("patients_extraction.sql");
        QTest::newRow("script extraction") << posworks::scriptExtractionStatement
                                           << QStringLiteral("scripts_extraction.sql");
    }

    void statementsAreGolden()
    {
        QFETCH(QString, statement);
        QFETCH(QString, golden);
        // The diff is empty when both texts agree; otherwise it becomes the failure message and
        // shows where they part.
        const QString diff = tvtest::GoldenFile::diff(statement, QStringLiteral(TV_TEST_DATA_DIR "/posworks/") + golden);
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
    }

    // Loading reads the host and the switches in order, writes back only
    // what changed from the initial state (the poll switches appear as true
    // on a first start), never writes a password, and tests nothing while
    // disabled.
    void loadSettingsReadsInOrderAndWritesNoPassword()
    {
        auto settings = tv::settings::open();
        // Only the host is stored. The switches and passwords are absent, so the signals and keys
        // checked below show what loading does with defaults.
        settings->setValue(key("PosWorksServerName"), QStringLiteral("127.0.0.1"));
        settings->sync();
        PosWorksApi api;
        QList<QByteArray> emitted;
        // Builds a slot for each signal: the name is copied into the slot, while the list is
        // shared by reference, so one list shows the order across all five signals.
        const auto record = [&emitted](const char *name) { return [&emitted, name] { emitted << name; }; };
        connect(&api, &PosWorksApi::serverNameChanged, this, record("serverName"));
        connect(&api, &IntegrationApi::enabledChanged, this, record("enabled"));
        connect(&api, &IntegrationApi::prescriptionsEnabledChanged, this, record("prescriptions"));
        connect(&api, &IntegrationApi::invoicesEnabledChanged, this, record("invoices"));
        connect(&api, &IntegrationApi::activeChanged, this, record("active"));
        api.loadSettings();

        // "enabled" is missing because the absent switch leaves the initial value as it is.
        // "active" is there although it stays false, as each write to it signals.
        QCOMPARE(emitted, (QList<QByteArray>{"serverName", "prescriptions", "invoices", "active"}));
        QCOMPARE(api.serverName(), QStringLiteral("127.0.0.1"));
        QVERIFY(!api.isActive());
        QVERIFY(m_bed.hook().statements().isEmpty()); // never tested
        settings->sync();
        // The list is compared whole and in order, so a password key or a needless PosWorksEnabled
        // would fail it. The two poll switches are present because they turned from false to true
        // while loading.
        QCOMPARE(settings->allKeys(),
                 (QStringList{key("PosWorksInvoicesEnabled"), key("PosWorksPrescriptionsEnabled"),
                              key("PosWorksServerName")}));
        QCOMPARE(settings->value(key("PosWorksPrescriptionsEnabled")), QVariant(true));

        // Switching on and connecting writes the switch, still no password.
        api.setEnabled(true);
        // The host is the one already stored, so this call adds no key. Whether the connection
        // succeeds does not matter here; only the keys are examined.
        api.connectDb(QStringLiteral("127.0.0.1"));
        settings->sync();
        // The three keys from before and PosWorksEnabled make 4. A written password would be the
        // fifth.
        QCOMPARE(settings->allKeys().size(), 4);
        QVERIFY(settings->contains(key("PosWorksEnabled")));
    }

    // Without the password settings the built-in ones are used: a
    // 12-character one for the poll login, a 20-character one for the
    // analytics login.
    void builtInPasswordsServeWhenNoneIsSet()
    {
        // No settings are loaded, so the connection texts come from the state of a newly built
        // object.
        const PosWorksApi api;
        const auto password = [](const QString &connection) {
            // Takes what lies between "PWD=" and the next semicolon: in "PWD=abc;" the text starts
            // 4 after the match and is 3 long. It works for a password that holds no semicolon
            // itself, and quoting braces would count towards the length.
            const qsizetype at = connection.indexOf(QLatin1String("PWD="));
            return connection.mid(at + 4, connection.indexOf(QLatin1Char(';'), at) - at - 4);
        };
        const tip::SqlDatabaseConfig poll = api.connectionConfig(PosWorksApi::Login::Poll);
        const tip::SqlDatabaseConfig analytics = api.connectionConfig(PosWorksApi::Login::Analytics);
        QVERIFY2(poll.connectionString.contains(QLatin1String(";UID=Tolvane;PWD=")), qPrintable(poll.connectionString));
        QVERIFY(analytics.connectionString.contains(QLatin1String(";UID=Brantic;PWD=")));
        QCOMPARE(password(poll.connectionString).size(), 12);
        QCOMPARE(password(analytics.connectionString).size(), 20);
        // Both logins use one connection name, and QSqlDatabase keeps a single connection per
        // name. Opening one login while the other is in use would replace it.
        QCOMPARE(poll.connectionName, QStringLiteral("POS WORKS DRIVER"));
        QCOMPARE(analytics.connectionName, QStringLiteral("POS WORKS DRIVER"));
    }

    // Each setter writes its key and signals only on a change.
    void settersWriteAndSignalOnlyOnChange_data()
    {
        // Each value must differ from the one a newly built api has, otherwise the setter has no
        // change to signal or store.
        QTest::addColumn<QByteArray>("property");
        QTest::addColumn<QString>("settingsKey");
        QTest::addColumn<QVariant>("value");
        QTest::newRow("serverName") << QByteArray("serverName") << key("PosWorksServerName")
                                    << QVariant(QStringLiteral("till-pc"));
        QTest::newRow("enabled") << QByteArray("enabled") << key("PosWorksEnabled") << QVariant(true);
        QTest::newRow("prescriptionsEnabled") << QByteArray("prescriptionsEnabled")
                                              << key("PosWorksPrescriptionsEnabled") << QVariant(true);
        QTest::newRow("invoicesEnabled") << QByteArray("invoicesEnabled") << key("PosWorksInvoicesEnabled")
                                         << QVariant(true);
    }

    void settersWriteAndSignalOnlyOnChange()
    {
        QFETCH(QByteArray, property);
        QFETCH(QString, settingsKey);
        QFETCH(QVariant, value);
        PosWorksApi api;
        tvtest::checkStoredProperty(api, property, settingsKey, value);
    }

    // The settings dialog may write `active`; a change is logged once, and
    // every write signals. Disabling deactivates.
    void activeIsWritableAndLogsChanges()
    {
        PosWorksApi api;
        // The property is looked up by its name, as a caller that knows only the meta-object would
        // do it. Making it read-only would still compile, so the test checks this at run time.
        QVERIFY(api.metaObject()->property(api.metaObject()->indexOfProperty("active")).isWritable());
        QSignalSpy changed(&api, &IntegrationApi::activeChanged);
        tvtest::LogCapture log;
        QVERIFY(api.setProperty("active", true));
        QVERIFY(api.setProperty("active", true));
        api.setEnabled(true);
        api.setEnabled(false);
        QVERIFY(!api.isActive());
        // The count is made up of the two writes of true, the second one changing nothing, and the
        // deactivation by setEnabled(false). setEnabled(true) adds none. The log has two lines
        // because the repeated write is not a change.
        QCOMPARE(changed.count(), 3);
        QCOMPARE(log.messages(QStringLiteral("default")),
                 (QStringList{"POS Works integration activated", "POS Works integration deactivated"}));
    }

    // connectDb stores the host; it tests only while enabled, and then also
    // with the host it already had.
    void connectDbTestsOnlyWhileEnabled()
    {
        storeConnection(QStringLiteral("127.0.0.1"), false);
        const auto api = loaded();
        QSignalSpy serverChanged(api.get(), &PosWorksApi::serverNameChanged);
        // The switch is off, so the new host is signalled and stored, but no connection is tried
        // and the api stays inactive.
        api->connectDb(QStringLiteral("127.0.0.2"));
        QCOMPARE(serverChanged.count(), 1);
        QCOMPARE(tv::settings::open()->value(key("PosWorksServerName")).toString(), QStringLiteral("127.0.0.2"));
        QVERIFY(m_bed.hook().connectionStrings().isEmpty());
        QVERIFY(!api->isActive());

        api->setEnabled(true);
        api->connectDb(QStringLiteral("127.0.0.1"));
        QVERIFY(api->isActive());
        api->connectDb(QStringLiteral("127.0.0.1")); // unchanged: tested all the same
        QCOMPARE(serverChanged.count(), 2);
        QCOMPARE(m_bed.hook().connectionStrings().size(), 2);
        QVERIFY(api->isActive());
        // A failed test has to take back the active state that the earlier successful ones gave.
        api->connectDb(QStringLiteral("127.0.0.2")); // nothing listens there
        QVERIFY(!api->isActive());
    }

    // The test logs each step; only the sample decides. Ten scripts at
    // most, the highest first.
    void connectionTestLogsItsSteps()
    {
        // The ids are rewritten with a leading zero because they are text and sort as text: "9"
        // would come after "12", while "09" comes before it. The statement is filled completely
        // before it goes to addScript(), so nothing in it is left to replace.
        for (int id = 1; id <= 12; ++id)
            QVERIFY(addScript(id, QStringLiteral("UPDATE Scripts SET ScriptId = '%1' WHERE ScriptId = '%2';")
                                      .arg(QStringLiteral("%1").arg(id, 2, 10, QLatin1Char('0')))
                                      .arg(id)));
        storeConnection();
        PosWorksApi api;
        // The capture has to start before loadSettings(), as the connection test runs inside that
        // call.
        tvtest::LogCapture log;
        api.loadSettings();
        QVERIFY(api.isActive());
        QStringList expected{"------------------------",
                             "TESTING POSWORKS INTEGRATION",
                             "SQL Database successfully opened: True",
                             "Getting number of scripts: ",
                             "  Query prepared: True",
                             "  Query executed: True",
                             "  Number of scripts: 12",
                             "Extracting last 10 scripts: "};
        // From 12 down to 3 are ten rows, so scripts 01 and 02 must be absent. The script number
        // carries the leading zero, but the TPP was inserted with the plain id: script 03 has
        // TPP-3.
        for (int id = 12; id >= 3; --id)
            expected << QStringLiteral(" ScriptNumber: %1 TPP: TPP-%2 DrugName: Amoxil DispensedDate: %3")
                            .arg(QStringLiteral("%1").arg(id, 2, 10, QLatin1Char('0')))
                            .arg(id)
                            .arg(QVariant(at(1, 10, 0, 0)).toString());
        expected << "    CONNECTION TESTING DONE    "
                 << "------------------------"
                 << "POS Works integration activated";
        QCOMPARE(log.messages(QStringLiteral("default")), expected);
        // Exactly two statements in this order; a second test during loading or any other query
        // would lengthen the list.
        QCOMPARE(m_bed.hook().statements(), (QStringList{posworks::testCountStatement, posworks::testSampleStatement}));
        // The poll login, at the host's POSWORKS instance of "Integrations".
        QCOMPARE(m_bed.hook().connectionStrings().size(), 1);
        // Only the end of the string is compared, which leaves the driver part in front open. The
        // password's own closing brace is doubled and then followed by the one that ends the
        // quoting, hence three braces before the semicolon.
        QVERIFY(m_bed.hook().connectionStrings().first().endsWith(
            QStringLiteral("Server=127.0.0.1\\POSWORKS;Database=Integrations;UID=Tolvane;PWD={Tolv;pw{1}}};")));
        verifyNoPassword(log);
        // The named connection must be gone when the test ends, or the next user of that name
        // would meet a leftover.
        QVERIFY(!QSqlDatabase::contains(PosWorksApi::connectionName()));
    }

    void connectionTestOutcomes_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QString>("failPreparing");
        QTest::addColumn<QString>("failExecuting");
        QTest::addColumn<bool>("passes");
        QTest::addColumn<QStringList>("lines"); // after the two opening lines
        // What the settings dialog is told, up to the driver's own text.
        QTest::addColumn<QString>("failure");
        // The hook matches statements by a piece of their text. These two pieces tell the sample
        // from the count, so each row can break one step and leave the other working.
        const QString sample = QStringLiteral("TOP 10");
        const QString count = QStringLiteral("COUNT(*)");
        const QStringList done{"    CONNECTION TESTING DONE    ", "------------------------"};
        const QStringList countsZero{"Getting number of scripts: ", "  Query prepared: True",
                                     "  Query executed: True", "  Number of scripts: 0"};
        // A database that does not open does not cut the test short. The later steps are still
        // tried and logged as False, up to the sample that cannot be prepared.
        const QStringList failedAll{"SQL Database successfully opened: False", "Getting number of scripts: ",
                                    "  Query prepared: False", "  Query executed: False",
                                    "  Number of scripts: 0", "Extracting last 10 scripts: ",
                                    " Unable to prepare query: POSWorksApi to get last 10 scripts"};
        QTest::newRow("empty view passes")
            << "127.0.0.1" << pollPassword << "" << "" << true
            << QStringList{"SQL Database successfully opened: True"} + countsZero
                   + QStringList{"Extracting last 10 scripts: "} + done
            << QString();
        // With the count unusable the test logs 0 scripts and goes on; the sample still runs, so
        // the result is a pass and no failure text is kept.
        QTest::newRow("count fails, sample decides")
            << "127.0.0.1" << pollPassword << count << "" << true
            << QStringList{"SQL Database successfully opened: True", "Getting number of scripts: ",
                           "  Query prepared: False", "  Query executed: False", "  Number of scripts: 0",
                           "Extracting last 10 scripts: "}
                   + done
            << QString();
        QTest::newRow("sample does not prepare")
            << "127.0.0.1" << pollPassword << sample << "" << false
            << QStringList{"SQL Database successfully opened: True"} + countsZero
                   + QStringList{"Extracting last 10 scripts: ",
                                 " Unable to prepare query: POSWorksApi to get last 10 scripts"}
                   + done
            << QStringLiteral("Unable to prepare query: POSWorksApi to get last 10 scripts");
        // A failure text that ends in ": " marks a row where the driver's reason must follow; the
        // row above has a fixed text without one.
        QTest::newRow("sample does not run")
            << "127.0.0.1" << pollPassword << "" << sample << false
            << QStringList{"SQL Database successfully opened: True"} + countsZero
                   + QStringList{"Extracting last 10 scripts: ", " Query executed: False"} + done
            << QStringLiteral("Test query failed, error: ");
        QTest::newRow("server unreachable") << "127.0.0.2" << pollPassword << "" << "" << false << failedAll + done
                                            << QStringLiteral("Database failed to open, error: ");
        QTest::newRow("login refused") << "127.0.0.1" << "wrong" << "" << "" << false << failedAll + done
                                       << QStringLiteral("Database failed to open, error: ");
    }

    void connectionTestOutcomes()
    {
        QFETCH(QString, server);
        QFETCH(QString, secret);
        QFETCH(QString, failPreparing);
        QFETCH(QString, failExecuting);
        QFETCH(bool, passes);
        QFETCH(QStringList, lines);
        QFETCH(QString, failure);
        // Stored as disabled, so that loaded() runs no test of its own and the failures set below
        // meet the explicit call alone.
        storeConnection(server, false, secret);
        const auto api = loaded();
        m_bed.hook().failPreparing(failPreparing);
        m_bed.hook().failExecuting(failExecuting);
        tvtest::LogCapture log;
        // Called directly, the test only reports its result. The exact log comparison shows it: no
        // "activated" or "deactivated" line follows, as those come from the callers that act on
        // the result.
        QCOMPARE(api->testConnection(), passes);
        const QStringList opening{"------------------------", "TESTING POSWORKS INTEGRATION"};
        QCOMPARE(log.messages(QStringLiteral("default")), opening + lines);
        if (failure.isEmpty()) {
            QCOMPARE(api->connectionError(), QString());
        } else {
            // The failure, then the driver's reason where the text asks for one.
            QVERIFY2(api->connectionError().startsWith(failure), qPrintable(api->connectionError()));
            // A text of just the prefix would tell the user nothing, so something has to stand
            // after the colon.
            if (failure.endsWith(QLatin1String(": ")))
                QVERIFY2(api->connectionError().size() > failure.size(), qPrintable(api->connectionError()));
            // verifyNoPassword() knows only the two regular passwords. This check covers the
            // secret of the row itself, such as "wrong" in the row whose login is refused.
            QVERIFY(!api->connectionError().contains(secret));
        }
        QVERIFY(!QSqlDatabase::contains(PosWorksApi::connectionName()));
        verifyNoPassword(log);
    }

    // No host: the instance alone names the server, and the test runs.
    void emptyHostIsTested()
    {
        storeConnection(QString());
        const auto api = loaded();
        QVERIFY(api->isActive());
        QCOMPARE(m_bed.hook().connectionStrings().size(), 1);
        // On failure the message shows the connection string only up to "UID", which keeps the
        // password out of the test output.
        QVERIFY2(m_bed.hook().connectionStrings().first().contains(QLatin1String(";Server=\\POSWORKS;Database=")),
                 qPrintable(m_bed.hook().connectionStrings().first().section(QLatin1String("UID"), 0, 0)));
    }

    // A test while a poll holds the partner mutex longer than 1000 ms gives
    // up without touching the database, and deactivates through both of
    // its callers. The main thread is held meanwhile, as the test blocks it.
    void connectionTestTimesOutWhileAPollWorks()
    {
        QVERIFY(addScript(1));
        storeConnection();
        const auto api = loaded();
        QVERIFY(api->isActive());
        // `inside` tells the main thread that the worker has reached its statement and so holds
        // the partner mutex; `proceed` lets the worker go on.
        QSemaphore inside;
        QSemaphore proceed;
        m_bed.hook().setOnStatement([&](const QString &statement) {
            if (statement.contains(QLatin1String("[SScriptId]"))) {
                inside.release();
                // The wait is limited to 60 s, well above the two waits of 1000 ms that the main
                // thread goes through, so an aborted test cannot hold the worker for good.
                proceed.tryAcquire(1, 60000);
            }
        });
        auto task = api->getScripts({at(1, 0, 0, 0), at(2, 0, 0, 0)});
        QVERIFY(tvtest::waitUntil([&] { return inside.available() == 1; }));
        // Loading and the running poll have each left a connection string. Clearing them here lets
        // the later check prove that neither timed-out test opened a connection.
        m_bed.hook().clearStatements();

        tvtest::LogCapture log;
        QVERIFY(!api->tryActivate());
        QVERIFY(!api->isActive());
        // The first timeout has already deactivated the api. It is made active by hand, so that
        // connectDb() has a state to take back and the log shows a second deactivation.
        QVERIFY(api->setProperty("active", true));
        api->connectDb(api->serverName());
        QVERIFY(!api->isActive());
        QCOMPARE(log.messages(QStringLiteral("default")),
                 (QStringList{"PosWorksApi::testConnection TIME OUT", "POS Works integration deactivated",
                              "POS Works integration activated", "PosWorksApi::testConnection TIME OUT",
                              "POS Works integration deactivated"}));
        QVERIFY(m_bed.hook().connectionStrings().isEmpty());

        // The worker must be released before the wait for its task, otherwise both would stand
        // still until the hook's own limit runs out.
        proceed.release();
        const ScriptPoll result{tvtest::await(std::move(task), 30s)};
        m_bed.hook().setOnStatement({});
        // The poll that held the mutex is not disturbed by the two tests that gave up beside it
        // and still delivers its record.
        QCOMPARE(result.records().size(), 1);
        QVERIFY(api->tryActivate());
    }

    // Rows become records as the mapping says, edge cases included.
    void scriptRowsBecomeRecords_data()
    {
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QVariant>("expected");
        // The UPDATE has no WHERE because each data row runs with a single script in the tables.
        // An empty text, as in the "female" row, leaves the inserted values untouched.
        const auto set = [](const char *table, const char *assignment) {
            return QStringLiteral("UPDATE %1 SET %2;").arg(QLatin1String(table), QLatin1String(assignment));
        };
        QTest::newRow("source id trimmed") << set("Scripts", "ScriptId = ' 1 '") << "integrationSourceID"
                                           << QVariant("posworks-1");
        QTest::newRow("script number") << set("Scripts", "ScriptId = ' 1 '") << "scriptNumber" << QVariant("1");
        QTest::newRow("S8 trimmed") << set("Scripts", "Schedule = ' S8 '") << "isS8" << QVariant(true);
        QTest::newRow("s8 lower case") << set("Scripts", "Schedule = 's8'") << "isS8" << QVariant(false);
        // For scripts the trimmed schedule must equal "S8" as a whole and in upper case. Invoice
        // lines follow another rule, see invoiceLines_data().
        QTest::newRow("S8A") << set("Scripts", "Schedule = 'S8A'") << "isS8" << QVariant(false);
        QTest::newRow("medicare 0") << set("Patient", "MedicareNumber = '0'") << "medicare" << QVariant("|");
        // Only the exact text "0" counts as no number. With a blank after it the value passes as a
        // number, is trimmed to "0", and that single character becomes both the number and the
        // card position.
        QTest::newRow("medicare 0 and blank") << set("Patient", "MedicareNumber = '0 '") << "medicare"
                                              << QVariant("0|0");
        QTest::newRow("medicare empty") << set("Patient", "MedicareNumber = ''") << "medicare" << QVariant("|");
        QTest::newRow("medicare NULL") << set("Patient", "MedicareNumber = NULL") << "medicare" << QVariant("|");
        QTest::newRow("medicare ten") << set("Patient", "MedicareNumber = ' 2951234561 '") << "medicare"
                                      << QVariant("2951234561|1");
        // The number is the first ten characters and the position is the last one, so in
        // 29512345613X the 3 between them is dropped. With ten digits the last one serves twice,
        // as the row above shows.
        QTest::newRow("medicare twelve") << set("Patient", "MedicareNumber = '29512345613X'") << "medicare"
                                         << QVariant("2951234561|X");
        // After trimming, a prescriber number of a single character is treated as none, while two
        // characters are enough to be kept.
        QTest::newRow("prescriber of one") << set("Doctor", "PrescriberNumber = ' 7 '") << "doctorPrescriberNumber"
                                           << QVariant("");
        QTest::newRow("prescriber of two") << set("Doctor", "PrescriberNumber = '77'") << "doctorPrescriberNumber"
                                           << QVariant("77");
        // The two flags exclude each other: 6 sets only owing, 3 sets only deferred, and 1 sets
        // neither.
        QTest::newRow("supply 6 owing") << set("Scripts", "SupplyType = 6") << "owing|deferred" << QVariant("1|0");
        QTest::newRow("supply 3 deferred") << set("Scripts", "SupplyType = 3") << "owing|deferred" << QVariant("0|1");
        QTest::newRow("supply 1") << set("Scripts", "SupplyType = 1") << "owing|deferred" << QVariant("0|0");
        QTest::newRow("status 99") << set("Scripts", "Status = 99") << "isDeleted" << QVariant(true);
        QTest::newRow("status 9") << set("Scripts", "Status = 9") << "isDeleted" << QVariant(false);
        QTest::newRow("male") << set("Patient", "Gender = ' M '") << "patientSex" << QVariant("Male");
        QTest::newRow("female") << "" << "patientSex" << QVariant("Female");
        QTest::newRow("lower case") << set("Patient", "Gender = 'm'") << "patientSex" << QVariant("Other");
        QTest::newRow("no sex") << set("Patient", "Gender = NULL") << "patientSex" << QVariant("Other");
        QTest::newRow("patient") << "" << "patient"
                                 << QVariant("Ann|Lee|1970-01-02|1 Main St|Brisbane|4000|QLD|ann@mail.org|"
                                             "0733001122|0412345678");
        // The three empty parts at the end are sex, AHPRA number and clinic name, which the
        // mapping leaves unset for a doctor.
        QTest::newRow("doctor") << "" << "doctor"
                                << QVariant("Sam|Ng|5 Rd|Toowong|4066|QLD|0733334444|sam@clinic.org|||");
        QTest::newRow("pharmacist") << "" << "pharmacist"
                                    << QVariant("Pat|Chen|PHA0009876543|pat@pharmacy.org|0499888777|0733336666|2||");
        // A script without a pharmacist must still be read. Its pharmacist fields are empty, but
        // the role stays 2, as it does not come from the row.
        QTest::newRow("no pharmacist") << set("Scripts", "PharmacistId = NULL") << "pharmacist"
                                       << QVariant("||||||2||");
        QTest::newRow("drug") << "" << "drug" << QVariant("Amoxil|D-1|TPP-1|20.5");
        QTest::newRow("dispensed") << set("Scripts", "DispensedDate = '2024-03-01 10:11:12.345'") << "dispensedDate"
                                   << QVariant(at(1, 10, 11, 12, 345));
    }

    void scriptRowsBecomeRecords()
    {
        QFETCH(QString, row);
        QFETCH(QString, field);
        QFETCH(QVariant, expected);
        QVERIFY2(addScript(1, row), qPrintable(m_bed.server().errorString()));
        storeConnection(QStringLiteral("127.0.0.1"), false);
        const auto api = loaded();
        const ScriptPoll result = scripts(*api, at(1, 0, 0, 0), at(2, 0, 0, 0));
        QCOMPARE(result.records().size(), 1);
        // The item belongs to `result`, which therefore has to stay alive until the last
        // comparison.
        const IntegrationItem *item = result.records().first();
        const auto join = [](const QStringList &parts) { return QVariant(parts.join(QLatin1Char('|'))); };
        // Each entry is a function, so only the requested field is read. Related fields are joined
        // with bars into one text, which makes a value that lands in its neighbour's place
        // visible.
        const QHash<QString, std::function<QVariant()>> fields{
            {"integrationSourceID", [&] { return QVariant(item->integrationSourceID()); }},
            {"scriptNumber", [&] { return QVariant(item->scriptNumber()); }},
            {"isS8", [&] { return QVariant(item->isS8()); }},
            {"isDeleted", [&] { return QVariant(item->isDeleted()); }},
            {"patientSex", [&] { return QVariant(item->patientSex()); }},
            {"doctorPrescriberNumber", [&] { return QVariant(item->doctorPrescriberNumber()); }},
            {"dispensedDate", [&] { return QVariant(item->dispensedDate()); }},
            {"medicare", [&] { return join({item->patientMedicareNumber(), item->patientMedicareCardPosition()}); }},
            {"owing|deferred",
             [&] { return join({QString::number(item->isOwing()), QString::number(item->isDeferred())}); }},
            {"patient",
             [&] {
                 return join({item->patientFirstName(), item->patientLastName(),
                              item->patientDateOfBirth().toString(Qt::ISODate), item->patientAddress(),
                              item->patientCity(), item->patientPostCode(), item->patientState(),
                              item->patientEmail(), item->patientPhoneNumber(), item->patientMobileNumber()});
             }},
            {"doctor",
             [&] {
                 return join({item->doctorFirstName(), item->doctorLastName(), item->doctorAddress(),
                              item->doctorCity(), item->doctorPostCode(), item->doctorState(),
                              item->doctorWorkPhone(), item->doctorEmail(), item->doctorSex(), item->doctorAhpra(),
                              item->doctorClinicName()});
             }},
            {"pharmacist",
             [&] {
                 // The date of birth has no column in the rows. It adds "|born" only if something
                 // was set, so the expected texts without that ending prove that it stays null.
                 return join({item->pharmacistFirstName(), item->pharmacistLastName(), item->pharmacistAhpra(),
                              item->pharmacistEmail(), item->pharmacistMobileNumber(),
                              item->pharmacistWorkPhoneNumber(), QString::number(item->pharmacistRole()),
                              item->pharmacistSex(), item->pharmacistHomePhoneNumber()})
                        .toString()
                        .append(item->pharmacistDateOfBirth().isNull() ? QString() : QStringLiteral("|born"));
             }},
            {"drug",
             [&] {
                 return join({item->productName(), item->matchName(), item->drugTPP(),
                              QString::number(item->quantity())});
             }},
        };
        // Without this check a misspelt field name would yield an empty std::function, and calling
        // that throws.
        QVERIFY2(fields.contains(field), qPrintable(field));
        QCOMPARE(fields.value(field)(), expected);
    }

    // Both ends belong to the window, which enters the statement with its
    // milliseconds after a colon, in its own time spec; the records come in
    // ascending script id order.
    void scriptWindowEndsAreIncluded()
    {
        // %2 is filled here with the time, while %1 stays for addScript() to fill with the id.
        const QString when = QStringLiteral("UPDATE Scripts SET DispensedDate = '2024-03-01 %2' WHERE ScriptId = '%1';");
        // The first and last times lie 1 ms outside the window from 09:05:07 to 17:30:00, and the
        // second and fourth lie exactly on its ends. Scripts 2, 3 and 4 must therefore come back.
        const QStringList times{"09:05:06.999", "09:05:07.000", "12:00:00", "17:30:00", "17:30:00.001"};
        for (int id = 1; id <= 5; ++id)
            QVERIFY(addScript(id, QString(when).replace(QStringLiteral("%2"), times[id - 1])));
        storeConnection();
        const auto api = loaded();
        const ScriptPoll result = scripts(*api, at(1, 9, 5, 7), at(1, 17, 30, 0));
        QStringList ids;
        for (const IntegrationItem *item : result.records())
            ids << item->integrationSourceID();
        QCOMPARE(ids, (QStringList{"posworks-2", "posworks-3", "posworks-4"}));

        m_bed.hook().clearStatements();
        const QDateTime from(QDate(2024, 3, 1), QTime(9, 5, 7, 42), QTimeZone::UTC);
        // The two ends carry different time specs, and each is written with its own clock time.
        // Converted to UTC, this end would read 13:59:59:999 instead of 23:59:59:999.
        const QDateTime to(QDate(2024, 3, 1), QTime(23, 59, 59, 999), QTimeZone::fromSecondsAheadOfUtc(36000));
        const ScriptPoll later = scripts(*api, from, to);
        QCOMPARE(m_bed.hook().statements().size(), 1);
        const QString statement = m_bed.hook().statements().first();
        // The quote and line break right after the digits make sure that no offset or further
        // digits follow the milliseconds.
        QVERIFY2(statement.contains(QLatin1String(">= '2024-03-01 09:05:07:042'\n")), qPrintable(statement));
        QVERIFY2(statement.contains(QLatin1String("<= '2024-03-01 23:59:59:999'\n")), qPrintable(statement));
        // The polls log in as "Tolvane".
        QVERIFY(m_bed.hook().connectionStrings().first().endsWith(
            QStringLiteral("UID=Tolvane;PWD={Tolv;pw{1}}};")));
    }

    void emptyScriptWindowCompletes()
    {
        storeConnection();
        const auto api = loaded();
        tvtest::LogCapture log;
        const QDateTime from = at(5, 0, 0, 0);
        const QDateTime to = at(6, 0, 0, 0);
        const ScriptPoll result = scripts(*api, from, to);
        // No rows is a success with an empty list, neither a failure nor a request to deactivate.
        // An empty records() alone could not tell these apart.
        QVERIFY(result.result && result.result->index() == 1);
        QVERIFY(result.records().isEmpty());
        const QString call = callText("getScripts", from, to);
        QCOMPARE(log.messages(QStringLiteral("default")), (QStringList{call + "     START", call + "     COMPLETE"}));
        QVERIFY(!QSqlDatabase::contains(PosWorksApi::connectionName()));
    }

    // Failures end with the outcome and line of the table, never with part
    // of the window and never with a password in the log.
    void pollFailures_data()
    {
        QTest::addColumn<QByteArray>("poll");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<bool>("validFrom");
        QTest::addColumn<bool>("validTo");
        QTest::addColumn<QString>("failPreparing");
        QTest::addColumn<QString>("failExecuting");
        // 0 stands for a plain failure and 2 for one that asks for deactivation. Bad dates are the
        // caller's matter and give 0; trouble with the database gives 2.
        QTest::addColumn<int>("outcome"); // the result's alternative
        QTest::addColumn<QStringList>("lines"); // after START; one ending in a blank is a prefix
        // A piece of text from each poll's own statement, by which the hook finds the statement to
        // break.
        const QString script = QStringLiteral("[SScriptId]");
        const QString invoice = QStringLiteral("[Invoice].[InvoiceID]");
        QTest::newRow("scripts: invalid from") << QByteArray("getScripts") << pollPassword << false << true << ""
                                               << "" << 0 << QStringList{"     FAILED: Invalid fromDate"};
        QTest::newRow("scripts: invalid to") << QByteArray("getScripts") << pollPassword << true << false << "" << ""
                                             << 0 << QStringList{"     FAILED: Invalid toDate"};
        QTest::newRow("scripts: login refused") << QByteArray("getScripts") << "wrong" << true << true << "" << ""
                                                << 2 << QStringList{"     FAILED: Unable to open database - "};
        QTest::newRow("scripts: prepare fails")
            << QByteArray("getScripts") << pollPassword << true << true << script << "" << 2
            << QStringList{"     FAILED: Unable to prepare query: POSWorksApi::getScripts()"};
        QTest::newRow("scripts: execute fails") << QByteArray("getScripts") << pollPassword << true << true << ""
                                                << script << 2
                                                << QStringList{"     FAILED: Failed to execute query: "};
        // The invoice lines put four blanks before FAILED where the script lines put five, and
        // word the refused login differently. Failing to prepare or run the invoice statement is
        // covered by tests of its own further down, as those failures are logged in another way.
        QTest::newRow("invoices: invalid from") << QByteArray("getInvoices") << pollPassword << false << true << ""
                                                << "" << 0 << QStringList{"    FAILED: Invalid fromDate"};
        QTest::newRow("invoices: invalid to") << QByteArray("getInvoices") << pollPassword << true << false << ""
                                              << "" << 0 << QStringList{"    FAILED: Invalid toDate"};
        QTest::newRow("invoices: login refused") << QByteArray("getInvoices") << "wrong" << true << true << "" << ""
                                                 << 2 << QStringList{"    FAILED: Database Failed to open - "};
    }

    void pollFailures()
    {
        QFETCH(QByteArray, poll);
        QFETCH(QString, secret);
        QFETCH(bool, validFrom);
        QFETCH(bool, validTo);
        QFETCH(QString, failPreparing);
        QFETCH(QString, failExecuting);
        QFETCH(int, outcome);
        QFETCH(QStringList, lines);
        // Both tables hold a row inside the window, so a poll that ignored its failure would have
        // something to return.
        QVERIFY(addScript(1));
        QVERIFY(addInvoiceRow(1, QStringLiteral("7")));
        storeConnection(QStringLiteral("127.0.0.1"), false, secret);
        const auto api = loaded();
        m_bed.hook().failPreparing(failPreparing);
        m_bed.hook().failExecuting(failExecuting);
        tvtest::LogCapture log;
        const QDateTime from = validFrom ? at(1, 0, 0, 0) : QDateTime();
        const QDateTime to = validTo ? at(2, 0, 0, 0) : QDateTime();
        // -1 is no valid alternative, so the comparison below cannot pass by accident if neither
        // branch sets it.
        int index = -1;
        if (poll == "getScripts") {
            const ScriptPoll result = scripts(*api, from, to);
            QVERIFY(result.result);
            index = int(result.result->index());
        } else {
            const InvoicePoll result = invoices(*api, from, to);
            QVERIFY(result.result);
            index = int(result.result->index());
        }
        QCOMPARE(index, outcome);
        const QString call = callText(poll.constData(), from, to);
        const QStringList logged = log.messages(QStringLiteral("default"));
        // The number of lines is checked before any is read by index; it also rules out extra
        // lines such as COMPLETE after a failure.
        QCOMPARE(logged.size(), 1 + lines.size());
        QCOMPARE(logged[0], call + "     START");
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QString line = call + lines[i];
            // A line ending in a blank is only the start of the real one. The driver's message
            // varies, but it must not be empty.
            if (line.endsWith(QLatin1Char(' ')))
                QVERIFY2(logged[i + 1].startsWith(line) && logged[i + 1].size() > line.size(),
                         qPrintable(logged[i + 1]));
            else
                QCOMPARE(logged[i + 1], line);
        }
        verifyNoPassword(log);
        QVERIFY(!QSqlDatabase::contains(PosWorksApi::connectionName()));
    }

    // A poll that cannot have the partner mutex within 1000 ms gives up
    // with its own line.
    void busyPartnerTimesOut_data()
    {
        QTest::addColumn<QByteArray>("poll");
        QTest::addColumn<QString>("line");
        QTest::newRow("scripts") << QByteArray("getScripts") << "     TIME OUT";
        QTest::newRow("invoices") << QByteArray("getInvoices") << " TIMED OUT";
    }

    void busyPartnerTimesOut()
    {
        QFETCH(QByteArray, poll);
        QFETCH(QString, line);
        storeConnection(QStringLiteral("127.0.0.1"), false);
        const auto api = loaded();
        tvtest::LogCapture log;
        const QDateTime from = at(1, 0, 0, 0);
        const QDateTime to = at(2, 0, 0, 0);
        bool failed = false;
        {
            // The main thread holds the mutex while it awaits the poll inside this scope, so the
            // worker's limited wait must run out before the lock is released.
            const QMutexLocker held(&api->partnerMutex());
            if (poll == "getScripts")
                failed = scripts(*api, from, to).failed();
            else
                failed = invoices(*api, from, to).failed();
        }
        QVERIFY(failed);
        // The single line has no START before it: a poll announces itself only once it has the
        // mutex.
        QCOMPARE(log.messages(QStringLiteral("default")), QStringList{callText(poll.constData(), from, to) + line});
        QVERIFY(m_bed.hook().connectionStrings().isEmpty());
    }

    // Rows group into invoices by id, in ascending text order of the ids,
    // each with its lines in the rows' order and its header from its first
    // row.
    void invoiceRowsGroupByInvoice()
    {
        // Ids 9 and 10 make the order visible: as text "10" sorts before "9", so invoice 10 comes
        // first, while as numbers it would be the other way round.
        QVERIFY(addInvoiceRow(9, QStringLiteral("1")));
        QVERIFY(addInvoiceRow(10, QStringLiteral("2")));
        QVERIFY(addInvoiceRow(10, QStringLiteral("3")));
        // Cancelled and outside the window: not read.
        QVERIFY(addInvoiceRow(11, QStringLiteral("4"), QStringLiteral("UPDATE Invoice SET Cancelled = 1 WHERE InvoiceID = 11;")));
        QVERIFY(addInvoiceRow(12, QStringLiteral("5"),
                              QStringLiteral("UPDATE Invoice SET DateReceived = '2024-03-03' WHERE InvoiceID = 12;")));
        storeConnection(QStringLiteral("127.0.0.1"), false);
        const auto api = loaded();
        tvtest::LogCapture log;
        const QDateTime from = at(1, 0, 0, 0);
        const QDateTime to = at(2, 0, 0, 0);
        const InvoicePoll result = invoices(*api, from, to);
        const QList<IntegrationInvoiceItem *> records = result.records();
        QCOMPARE(records.size(), 2);
        QCOMPARE(records[0]->invoiceSourceID(), QStringLiteral("posworks-INV-10"));
        QCOMPARE(records[1]->invoiceSourceID(), QStringLiteral("posworks-INV-9"));
        QCOMPARE(records[0]->lines().size(), 2);
        QCOMPARE(records[1]->lines().size(), 1);
        // The statement gives the highest id first; the rows of one invoice
        // keep the order they came in.
        QStringList tpps;
        for (const IntegrationInvoiceLine &line : records[0]->lines())
            tpps << line.productTPP;
        // Compared as a set because both rows have the same invoice id, and the test does not pin
        // which of them the server returns first.
        QCOMPARE(QSet<QString>(tpps.begin(), tpps.end()), (QSet<QString>{"TPP-2", "TPP-3"}));
        const QString call = callText("getInvoices", from, to);
        QCOMPARE(log.messages(QStringLiteral("default")),
                 (QStringList{call + "     START", call + "    Found 2 invoice(s)", call + "    COMPLETE"}));
        QVERIFY(!QSqlDatabase::contains(PosWorksApi::connectionName()));

        // The header and the line as read, trimmed only where said.
        const IntegrationInvoiceItem *nine = records[1];
        // Of these fields only the address loses its outer blanks; organisation, contact, suburb
        // and notes keep theirs. The premise stays empty although the address begins with a
        // number.
        QCOMPARE((QStringList{nine->supplierOrganisationName(), nine->supplierWorkPhone(), nine->supplierMobilePhone(),
                              nine->supplierEmail(), nine->supplierContactName(), nine->supplierState(),
                              nine->supplierCity(), nine->supplierPostCode(), nine->supplierAddress(),
                              nine->supplierPremise(), nine->notes(), nine->invoiceNumber()}),
                 (QStringList{" Sigma ", "0730001111", "0400111222", "orders@sigma.org", " Jo ", "QLD",
                              " Eagle Farm ", "4009", "1 Depot Rd", "", " note ", "INV-9"}));
        QCOMPARE(nine->transferType(), 0);
        QCOMPARE(nine->dateReceived(), at(1, 10, 0, 0));
        const IntegrationInvoiceLine line = nine->lines().first();
        QCOMPARE(line.incomingProductName, QStringLiteral(" Panadol "));
        // The match name comes from the trimmed description, while the incoming product name just
        // above keeps its blanks.
        QCOMPARE(line.matchName, QStringLiteral("Paracetamol 1"));
        QCOMPARE(line.productTPP, QStringLiteral("TPP-1"));
        QCOMPARE(line.quantity, 12.0);
    }

    // A line's S8 flag and match name.
    void invoiceLines_data()
    {
        QTest::addColumn<QString>("drugId");
        QTest::addColumn<QString>("schedule"); // of the drug; empty: no drug row
        QTest::addColumn<QString>("description");
        QTest::addColumn<bool>("s8");
        QTest::addColumn<QString>("matchName");
        // For invoice lines the untrimmed schedule only has to begin with "S8". "S8A" therefore
        // counts, which it does not for a script, and " S8" does not, which it would for a script.
        QTest::newRow("S8A is S8") << "42" << "S8A" << "Oxy" << true << "Oxy";
        QTest::newRow("S8") << "42" << "S8" << "Oxy" << true << "Oxy";
        QTest::newRow("blank S8 is not") << "42" << " S8" << "Oxy" << false << "Oxy";
        QTest::newRow("s8 lower case is not") << "42" << "s8" << "Oxy" << false << "Oxy";
        QTest::newRow("no drug row") << "42" << "" << "Oxy" << false << "Oxy";
        // A description of blanks only gives no name to match, so the trimmed drug id takes its
        // place: " 42 " becomes "42".
        QTest::newRow("blank description") << " 42 " << "S4" << "  " << false << "42";
        QTest::newRow("description trimmed") << " 42 " << "S4" << " Oxy 5 " << false << "Oxy 5";
    }

    void invoiceLines()
    {
        QFETCH(QString, drugId);
        QFETCH(QString, schedule);
        QFETCH(QString, description);
        QFETCH(bool, s8);
        QFETCH(QString, matchName);
        QVERIFY(addInvoiceRow(1, drugId,
                              QStringLiteral("UPDATE Invoice SET Description = '%1';").arg(description)));
        // An empty schedule means that the drug table gets no row. The invoice line must still be
        // read then, with its S8 flag off.
        if (!schedule.isEmpty())
            QVERIFY(sql(QStringLiteral("INSERT INTO Drug VALUES ('%1', '%2');").arg(drugId, schedule)));
        storeConnection(QStringLiteral("127.0.0.1"), false);
        const auto api = loaded();
        const InvoicePoll result = invoices(*api, at(1, 0, 0, 0), at(2, 0, 0, 0));
        QCOMPARE(result.records().size(), 1);
        const IntegrationInvoiceLine line = result.records().first()->lines().first();
        QCOMPARE(line.s8, s8);
        QCOMPARE(line.matchName, matchName);
    }

    // Two invoices that share a number stay two records with one source id.
    void invoicesSharingANumberStayApart()
    {
        QVERIFY(addInvoiceRow(1, QStringLiteral("7")));
        QVERIFY(addInvoiceRow(2, QStringLiteral("8"),
                              QStringLiteral("UPDATE Invoice SET InvoiceNumber = 'INV-1' WHERE InvoiceID = 2;")));
        // Grouping goes by InvoiceID while the source id is built from InvoiceNumber. That is why
        // invoices 1 and 2 remain separate records yet both carry posworks-INV-1.
        storeConnection(QStringLiteral("127.0.0.1"), false);
        const auto api = loaded();
        const InvoicePoll result = invoices(*api, at(1, 0, 0, 0), at(2, 0, 0, 0));
        QCOMPARE(result.records().size(), 2);
        QCOMPARE(result.records()[0]->invoiceSourceID(), QStringLiteral("posworks-INV-1"));
        QCOMPARE(result.records()[1]->invoiceSourceID(), QStringLiteral("posworks-INV-1"));
        // With equal source ids, the TPP of the line is what shows that each record kept its own
        // row.
        QCOMPARE(result.records()[0]->lines().first().productTPP, QStringLiteral("TPP-7"));
        QCOMPARE(result.records()[1]->lines().first().productTPP, QStringLiteral("TPP-8"));
    }

    // An empty window completes with a count of 0.
    void emptyInvoiceWindowCompletes()
    {
        storeConnection(QStringLiteral("127.0.0.1"), false);
        const auto api = loaded();
        tvtest::LogCapture log;
        const QDateTime from = at(5, 0, 0, 0);
        const QDateTime to = at(6, 0, 0, 0);
        const InvoicePoll result = invoices(*api, from, to);
        // The outcome must be the one that carries records, even though it carries none.
        QVERIFY(result.result && result.result->index() == 1);
        const QString call = callText("getInvoices", from, to);
        QCOMPARE(log.messages(QStringLiteral("default")),
                 (QStringList{call + "     START", call + "    Found 0 invoice(s)", call + "    COMPLETE"}));
    }

    // A statement that does not prepare is logged under the worker's own
    // name, and the worker goes on to run it: the run fails, goes to the
    // debug output and asks for deactivation.
    void invoicePrepareFailureGoesOn()
    {
        QVERIFY(addInvoiceRow(1, QStringLiteral("7")));
        storeConnection(QStringLiteral("127.0.0.1"), false);
        const auto api = loaded();
        m_bed.hook().failPreparing(QStringLiteral("[Invoice].[InvoiceID]"));
        tvtest::LogCapture log;
        const QDateTime from = at(1, 0, 0, 0);
        const QDateTime to = at(2, 0, 0, 0);
        const InvoicePoll result = invoices(*api, from, to);
        QVERIFY(result.deactivates());
        // The failed run also writes to the debug output, so the count of 2 is taken from the info
        // lines alone.
        const QStringList info = infoLines(log);
        QCOMPARE(info.size(), 2);
        QCOMPARE(info[0], callText("getInvoices", from, to) + "     START");
        QVERIFY2(info[1].startsWith(QLatin1String("PosWorksApi::getInvoices"))
                     && info[1].endsWith(QLatin1String(": Unable to prepare query")),
                 qPrintable(info[1]));
        // The worker's name is whatever stands before the fixed ending. Cutting it out avoids
        // spelling it in the test, and the search below then demands the same name in the debug
        // line.
        const QString worker = info[1].chopped(QStringLiteral(": Unable to prepare query").size());
        bool debugLine = false;
        for (const QString &line : log.lines())
            debugLine = debugLine || (line.contains(QLatin1String("|debug|")) && line.contains(worker)
                                      && line.contains(QLatin1String("Failed to execute statement, error:")));
        QVERIFY2(debugLine, qPrintable(log.lines().join(QLatin1Char('\n'))));
    }

    // A statement that does not run goes to the debug output under the
    // worker's own name and asks for deactivation.
    void invoiceExecuteFailureIsADebugMessage()
    {
        QVERIFY(addInvoiceRow(1, QStringLiteral("7")));
        storeConnection(QStringLiteral("127.0.0.1"), false);
        const auto api = loaded();
        m_bed.hook().failExecuting(QStringLiteral("[Invoice].[InvoiceID]"));
        tvtest::LogCapture log;
        const InvoicePoll result = invoices(*api, at(1, 0, 0, 0), at(2, 0, 0, 0));
        QVERIFY(result.deactivates());
        // No COMPLETE or count line may follow, since that would report the failed window as read.
        QCOMPARE(infoLines(log).size(), 1); // START
        bool debugLine = false;
        // The name is matched only by its beginning, because what follows getInvoices in the
        // worker's name is not fixed here.
        for (const QString &line : log.lines())
            debugLine = debugLine || (line.contains(QLatin1String("|debug|PosWorksApi::getInvoices"))
                                      && line.contains(QLatin1String("Failed to execute statement, error:")));
        QVERIFY2(debugLine, qPrintable(log.lines().join(QLatin1Char('\n'))));
    }

    // A partner server that has gone away asks for deactivation; once back,
    // the polls read again.
    void stoppedServerDeactivates()
    {
        QVERIFY(addScript(1));
        QVERIFY(addInvoiceRow(1, QStringLiteral("7")));
        storeConnection();
        const auto api = loaded();
        QVERIFY(api->isActive());
        m_bed.server().stop();
        // The api was active when the server stopped, so both polls meet the lost server
        // themselves and have to ask for the deactivation.
        QVERIFY(scripts(*api, at(1, 0, 0, 0), at(2, 0, 0, 0)).deactivates());
        QVERIFY(invoices(*api, at(1, 0, 0, 0), at(2, 0, 0, 0)).deactivates());
        QVERIFY(!api->tryActivate());
        QVERIFY2(m_bed.server().start(), qPrintable(m_bed.server().errorString()));
        // The polls read again although nothing has activated the api since the failed attempt:
        // they open a connection of their own and do not depend on the active state.
        QCOMPARE(scripts(*api, at(1, 0, 0, 0), at(2, 0, 0, 0)).records().size(), 1);
        QCOMPARE(invoices(*api, at(1, 0, 0, 0), at(2, 0, 0, 0)).records().size(), 1);
        QVERIFY(api->tryActivate());
    }

    // The main thread goes on while a poll works: the worker waits until it
    // has seen the main thread tick.
    void pollLeavesTheMainThreadFree()
    {
        QVERIFY(addScript(1));
        storeConnection();
        const auto api = loaded();
        QSemaphore inside;
        QSemaphore proceed;
        m_bed.hook().setOnStatement([&](const QString &statement) {
            if (statement.contains(QLatin1String("[SScriptId]"))) {
                inside.release();
                // The limit of 30 s lets the worker finish even if the test ends before it
                // releases `proceed`.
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
        // The count is taken after the worker has reached its statement, so earlier ticks do not
        // help. Three more at 10 ms each can come only from an event loop that runs while the poll
        // is held.
        const int before = ticks;
        QVERIFY(tvtest::waitUntil([&] { return ticks >= before + 3; }));
        proceed.release();
        const ScriptPoll result{tvtest::await(std::move(task), 30s)};
        // The hook's lambda refers to the semaphores of this function, so it is removed before
        // they go out of scope.
        m_bed.hook().setOnStatement({});
        QCOMPARE(result.records().size(), 1);
    }
};

// Q_OBJECT stands in a source file here, so the generated moc code is included at the very end,
// where the class is fully defined.
TV_TEST_MAIN(TestPosWorks)
#include "tst_posworks.moc"
