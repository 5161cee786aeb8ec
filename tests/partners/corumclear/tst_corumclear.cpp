// Corum Clear against a real database and stand-ins for Corum's ClearConnect
// program: a throwaway MariaDB holds the view Tolvane.Prescriptions, reached
// through the production driver choice and connection string; shell scripts
// answer as ClearConnect would, slowly or not at all. Catches replies read
// wrongly or cut short, details applied in the wrong order or not stored,
// waits beyond their budget, a connection test that reports the wrong
// outcome or pulls a poll's connection away, rows mapped into the wrong
// fields, a window compared or a time read in the wrong zone, and failures
// that hang, lose records or report success.
#include "backend/settings/SettingsStore.h"
#include "backend/settings/StringCipher.h"
#include "integration/contract/IntegrationApi.h"
#include "partners/corumclear/ClearConnect.h"
#include "partners/corumclear/CorumClearApi.h"
#include "partners/corumclear/CorumClearSql.h"
#include "tests/support/Await.h"
#include "tests/support/FakePrograms.h"
#include "tests/support/GoldenFile.h"
#include "tests/support/LocalZone.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MariaDbPartnerBed.h"
#include "tests/support/ScriptsPoll.h"
#include "tests/support/TestMain.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QTimeZone>
#include <QTimer>

#include <functional>
#include <memory>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using corumclear::ClearConnect;
using Poll = tvtest::ScriptsPoll;

namespace {

// What the user typed: a password the connection string must quote to keep
// it one password.
const QString login = QStringLiteral("clear");
// In an ODBC connection string a semicolon ends an unquoted value and a closing brace ends a
// braced one, so this value needs the braces and the doubled brace inside them. The "bad login"
// row below relies on the part before the semicolon.
const QString password = QStringLiteral("s3cret;pw}");
// What ClearConnect answers: a password with further "=" in it.
const QString replyLogin = QStringLiteral("connect");
// Must stay equal to the Password value in fullReply. Splitting that part at its last "=" or at
// each "=" would lose some of these characters.
const QString replyPassword = QStringLiteral("pw=x==");
// initTestCase() creates a MariaDB login from replyLogin and replyPassword, so a change to the
// text here has to be made there too, or the tests that log in with the reply will fail. The final
// semicolon leaves an empty last part that must not become a pair.
const QByteArray fullReply = "User ID=connect;Password=pw=x==;Data Source=127.0.0.1;database=Tolvane;";

QString key(const char *name)
{
    return QStringLiteral("Integration/") + QLatin1String(name);
}

// The windows are local date-times; the test runs east of UTC.
QDateTime local(int day, int hour, int minute = 0)
{
    // Without a zone argument QDateTime takes these digits as local time, so the moment depends on
    // the process's zone at the time of the call. At ten hours ahead of UTC, local(1, 10) is 00:00
    // UTC on 1 March.
    return QDateTime(QDate(2024, 3, day), QTime(hour, minute));
}

// Rebuilds the start of the log lines a poll writes, so that tests can compare those lines whole.
// An invalid date-time prints as an empty string, which is how the lines for an invalid window
// look.
QString callText(const QDateTime &from, const QDateTime &to)
{
    return QStringLiteral("CorumClearApi::getScripts(") + from.toString(Qt::TextDate) + QStringLiteral(", ")
           + to.toString(Qt::TextDate) + QLatin1Char(')');
}

// The record has getters, not properties.
QVariant field(const IntegrationItem &item, const QByteArray &name)
{
    // The keys are the field names used by the rows of rowsBecomeRecords_data(). The table is
    // built on the first call and kept, and a field that a row is to check needs an entry here.
    static const QHash<QByteArray, std::function<QVariant(const IntegrationItem &)>> getters{
        {"integrationSourceID", [](const IntegrationItem &i) { return QVariant(i.integrationSourceID()); }},
        {"scriptNumber", [](const IntegrationItem &i) { return QVariant(i.scriptNumber()); }},
        {"patientFirstName", [](const IntegrationItem &i) { return QVariant(i.patientFirstName()); }},
        {"patientLastName", [](const IntegrationItem &i) { return QVariant(i.patientLastName()); }},
        {"patientDateOfBirth", [](const IntegrationItem &i) { return QVariant(i.patientDateOfBirth()); }},
        {"patientPostCode", [](const IntegrationItem &i) { return QVariant(i.patientPostCode()); }},
        {"patientState", [](const IntegrationItem &i) { return QVariant(i.patientState()); }},
        {"patientAddress", [](const IntegrationItem &i) { return QVariant(i.patientAddress()); }},
        {"patientCity", [](const IntegrationItem &i) { return QVariant(i.patientCity()); }},
        {"patientEmail", [](const IntegrationItem &i) { return QVariant(i.patientEmail()); }},
        {"patientPhoneNumber", [](const IntegrationItem &i) { return QVariant(i.patientPhoneNumber()); }},
        {"patientMobileNumber", [](const IntegrationItem &i) { return QVariant(i.patientMobileNumber()); }},
        {"patientMedicareNumber", [](const IntegrationItem &i) { return QVariant(i.patientMedicareNumber()); }},
        {"patientMedicareCardPosition", [](const IntegrationItem &i) { return QVariant(i.patientMedicareCardPosition()); }},
        {"patientSex", [](const IntegrationItem &i) { return QVariant(i.patientSex()); }},
        {"doctorPrescriberNumber", [](const IntegrationItem &i) { return QVariant(i.doctorPrescriberNumber()); }},
        {"doctorLastName", [](const IntegrationItem &i) { return QVariant(i.doctorLastName()); }},
        {"doctorFirstName", [](const IntegrationItem &i) { return QVariant(i.doctorFirstName()); }},
        {"doctorAddress", [](const IntegrationItem &i) { return QVariant(i.doctorAddress()); }},
        {"doctorCity", [](const IntegrationItem &i) { return QVariant(i.doctorCity()); }},
        {"doctorPostCode", [](const IntegrationItem &i) { return QVariant(i.doctorPostCode()); }},
        {"doctorState", [](const IntegrationItem &i) { return QVariant(i.doctorState()); }},
        {"doctorEmail", [](const IntegrationItem &i) { return QVariant(i.doctorEmail()); }},
        {"doctorWorkPhone", [](const IntegrationItem &i) { return QVariant(i.doctorWorkPhone()); }},
        {"doctorSex", [](const IntegrationItem &i) { return QVariant(i.doctorSex()); }},
        {"doctorAhpra", [](const IntegrationItem &i) { return QVariant(i.doctorAhpra()); }},
        {"doctorClinicName", [](const IntegrationItem &i) { return QVariant(i.doctorClinicName()); }},
        {"pharmacistFirstName", [](const IntegrationItem &i) { return QVariant(i.pharmacistFirstName()); }},
        {"pharmacistLastName", [](const IntegrationItem &i) { return QVariant(i.pharmacistLastName()); }},
        {"pharmacistAhpra", [](const IntegrationItem &i) { return QVariant(i.pharmacistAhpra()); }},
        {"pharmacistDateOfBirth", [](const IntegrationItem &i) { return QVariant(i.pharmacistDateOfBirth()); }},
        {"pharmacistEmail", [](const IntegrationItem &i) { return QVariant(i.pharmacistEmail()); }},
        {"pharmacistMobileNumber", [](const IntegrationItem &i) { return QVariant(i.pharmacistMobileNumber()); }},
        {"pharmacistWorkPhoneNumber", [](const IntegrationItem &i) { return QVariant(i.pharmacistWorkPhoneNumber()); }},
        {"pharmacistHomePhoneNumber", [](const IntegrationItem &i) { return QVariant(i.pharmacistHomePhoneNumber()); }},
        {"pharmacistSex", [](const IntegrationItem &i) { return QVariant(i.pharmacistSex()); }},
        {"pharmacistRole", [](const IntegrationItem &i) { return QVariant(i.pharmacistRole()); }},
        {"matchName", [](const IntegrationItem &i) { return QVariant(i.matchName()); }},
        {"productName", [](const IntegrationItem &i) { return QVariant(i.productName()); }},
        {"drugTPP", [](const IntegrationItem &i) { return QVariant(i.drugTPP()); }},
        {"isS8", [](const IntegrationItem &i) { return QVariant(i.isS8()); }},
        // As the SQL register writes it, the digits in the record's own
        // zone: date-times compare as moments, whatever zone they are in.
        {"dispensedDate", [](const IntegrationItem &i) {
             return QVariant(i.dispensedDate().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss:zzz")));
         }},
        {"isOwing", [](const IntegrationItem &i) { return QVariant(i.isOwing()); }},
        {"isDeferred", [](const IntegrationItem &i) { return QVariant(i.isDeferred()); }},
        {"isDeleted", [](const IntegrationItem &i) { return QVariant(i.isDeleted()); }},
        {"quantity", [](const IntegrationItem &i) { return QVariant(i.quantity()); }},
    };
    // An unknown name gives an invalid QVariant, which equals no expected value. A misspelled
    // field in a data row therefore fails its test instead of passing unnoticed.
    const auto getter = getters.constFind(name);
    return getter == getters.constEnd() ? QVariant() : (*getter)(item);
}

} // namespace

// The tests share one MariaDB server and one set of fake programs, and init() resets the rows, the
// settings and the statement hook before each test or data row. A test typically adds rows, stores
// the connection, builds an api with make() or loaded() and then polls or runs the connection
// test. Details come from the settings until a fake ClearConnect replies with others.
class TestCorumClear : public QObject
{
    Q_OBJECT

    // No rewriting: the view and the statements run on MariaDB unchanged.
    tvtest::MariaDbPartnerBed m_bed{{}};
    // Several tests write a program of the same name, such as Recorder.exe, and
    // startStoresThenTests() expects no recorded arguments straight after writing it. A record
    // surviving from an earlier test would break that check.
    tvtest::FakePrograms m_programs;

    // The USE line lets statements name PrescriptionRows without its database, and it needs
    // Tolvane to exist already. These statements go to the server directly and do not show up in
    // the hook's list, which windowIsComparedInUtc() relies on when it expects a single entry
    // after adding its rows.
    bool sql(const QString &statement) { return m_bed.server().execute(QStringLiteral("USE Tolvane;\n") + statement); }

    // Stored the way the settings dialog leaves them.
    static void storeConnection(const QString &server = QStringLiteral("127.0.0.1"), const QString &secret = password,
                                bool enabled = true)
    {
        // With enabled false, loadSettings() takes over the details without asking ClearConnect or
        // testing the connection, and polls still work. Tests that examine log lines or statements
        // use this so that what they see comes from their own calls. With enabled true, loading
        // runs both steps at once.
        auto settings = tv::settings::open();
        settings->setValue(key("CorumClearServerName"), server);
        settings->setValue(key("CorumClearDatabaseName"), QStringLiteral("Tolvane"));
        settings->setValue(key("CorumClearUsername"), login);
        settings->setValue(key("CorumClearPassword"), encryptString(secret));
        settings->setValue(key("CorumClearEnabled"), enabled);
    }

    // An integration whose ClearConnect is the given program (by default
    // none is installed, so the stored settings count).
    std::unique_ptr<CorumClearApi> make(const QString &program = {}, std::chrono::milliseconds timeout = 30s)
    {
        // The replacement has to be in place before loadSettings(), setEnabled() with start(), or
        // testConnection() is called, because those are the calls that can run the program.
        auto api = std::make_unique<CorumClearApi>();
        api->setClearConnect(ClearConnect(program.isEmpty() ? m_programs.missing() : program, timeout));
        return api;
    }

    std::unique_ptr<CorumClearApi> loaded(const QString &program = {})
    {
        // The program is set before loading, since loading enabled settings runs it immediately.
        // The time-out is make()'s default of 30 seconds.
        auto api = make(program);
        api->loadSettings();
        return api;
    }

    static Poll poll(CorumClearApi &api, const QDateTime &from, const QDateTime &to)
    {
        // The tests below tell outcomes apart by the alternative held in the result: index 0 for
        // an invalid window or a partner that stayed busy, 1 for a completed poll, even one
        // without records, and 2 for a database that failed to open, prepare or execute.
        return Poll(tvtest::await(api.getScripts({from, to}), 30s));
    }

    // One row of the view, dispensed at 00:30 UTC on 1 March 2024 (10:30
    // local), then the assignments.
    static QString scriptRow(const QString &number, const QString &assignments = {})
    {
        // The INSERT has no column list, so the values must stay in the column order of
        // PrescriptionRows in schema_mariadb.sql. A column added or moved there has to be followed
        // here.
        QString statement = QStringLiteral(
            "INSERT INTO PrescriptionRows VALUES ('%1', 'Ann', 'Lee', '1970-01-02', '4000', 'QLD', '1 Main St', "
            "'Brisbane', 'ann@mail.org', '0733331111', '07', '33331111', '2951234561', '1', 'F', 'PC123', 'PV9', "
            "'Ng', 'Sam', '5 Rd', 'Toowong', '4066', 'QLD', 'sam@clinic.org', '07', '0733334444', 'M', 'Pat', "
            "'Chen', 'PHA0009876543', '1980-05-06', 'pat@pharm.org', '0733335555', '1000', 'Amoxil 500', 'label', "
            "'capsule', 'CTPP-1', 'TPP-1', '4', '2024-03-01 00:30:00', '1 tds', 0, 0, 0, 0, 20.5);\n");
        // The row is inserted with its defaults first and then changed, so a test names just the
        // columns it cares about. The WHERE clause looks for the inserted number, which is why the
        // assignments may even change ScriptNumber itself.
        if (!assignments.isEmpty())
            statement += QStringLiteral("UPDATE PrescriptionRows SET %2 WHERE ScriptNumber = '%1';\n");
        // The assignments go in before the number, and each replacement covers all occurrences, so
        // the number reaches both the INSERT and the WHERE clause. A "%1" written inside the
        // assignments would be replaced by the number as well.
        return statement.replace(QStringLiteral("%2"), assignments).replace(QStringLiteral("%1"), number);
    }

    bool addScript(const QString &number, const QString &assignments = {})
    {
        // False means the server refused the statement, for instance because an assignment names a
        // column that does not exist. Callers check it, or a test could run against a row that was
        // never changed.
        return sql(scriptRow(number, assignments));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_programs.isValid());
        QVERIFY2(m_bed.start(), qPrintable(m_bed.errorString()));
        // Two logins are given access to the same database: the one a user types and the one
        // ClearConnect replies with. Both can open it, so the tests compare usernames and
        // passwords to see which was used. Both must exist before the schema is loaded, because
        // sql() starts by switching to Tolvane.
        QVERIFY2(m_bed.server().createDatabase(QStringLiteral("Tolvane"), login, password),
                 qPrintable(m_bed.server().errorString()));
        QVERIFY2(m_bed.server().createDatabase(QStringLiteral("Tolvane"), replyLogin, replyPassword),
                 qPrintable(m_bed.server().errorString()));
        QVERIFY2(sql(tvtest::GoldenFile::read(QStringLiteral(TV_TEST_DATA_DIR "/corumclear/schema_mariadb.sql"))),
                 qPrintable(m_bed.server().errorString()));
    }

    void init()
    {
        // Settings left by the previous row, such as a configured access code or an enabled
        // switch, would otherwise change what the next api loads.
        tv::settings::open()->clear();
        // One row outside every window keeps the view from being empty.
        QVERIFY(sql(QStringLiteral("DELETE FROM PrescriptionRows;\n") + scriptRow(QStringLiteral("C-0"))
                    + QStringLiteral("UPDATE PrescriptionRows SET DDateTime = '2023-01-01 00:00:00';")));
        // An empty text switches a forced failure off. Without this, a row that made a statement
        // fail would make the same statement fail in the tests after it.
        m_bed.hook().failPreparing({});
        m_bed.hook().failExecuting({});
        // Callbacks set by the tests hold references to local variables. A test that stops at a
        // failed check never reaches its own reset, so the callback is dropped here before the
        // next test can trigger it.
        m_bed.hook().setOnStatement({});
        // Tests that expect no statements, or exactly one, count from this point.
        m_bed.hook().clearStatements();
    }

    // The statements are the partner's contract, byte for byte.
    void statementsAreGolden_data()
    {
        QTest::addColumn<QString>("statement");
        QTest::addColumn<QString>("golden");
        QTest::newRow("scripts") << corumclear::scriptsStatement << QStringLiteral("scripts.sql");
        QTest::newRow("connection test") << corumclear::testStatement << QStringLiteral("test.sql");
    }

    void statementsAreGolden()
    {
        QFETCH(QString, statement);
        QFETCH(QString, golden);
        // The difference is empty when the statement matches its golden file. Otherwise it becomes
        // the failure message, so a mismatch shows what changed.
        const QString diff = tvtest::GoldenFile::diff(statement, QStringLiteral(TV_TEST_DATA_DIR "/corumclear/") + golden);
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
    }

    // ClearConnect's reply as pairs: read whole, split at the first "=" of
    // each part, keys exactly as written. No reply at all is logged.
    void clearConnectReply_data()
    {
        // An empty body stands for a program that is not installed, so a script that prints
        // nothing needs some other text, such as "exit 0". The pairs are empty wherever no usable
        // reply is expected, and the test then also expects the failure line.
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<QVariantMap>("pairs");
        const QVariantMap four{{"User ID", "connect"}, {"Password", "pw=x=="}, {"Data Source", "127.0.0.1"},
                               {"database", "Tolvane"}};
        const auto writes = &tvtest::FakePrograms::writes;
        QTest::newRow("four keys") << writes(fullReply) << 30000 << four;
        // Neither keys nor parts are trimmed or folded to one case: " Password" keeps its leading
        // blank, "Data Source " its trailing one, and Database and DATABASE remain two separate
        // keys. Six parts give six pairs.
        QTest::newRow("other case and blanks")
            << writes("user id=a; Password=b;Data Source =c;Database=d;DATABASE=e;Server=f") << 30000
            << QVariantMap{{"user id", "a"}, {" Password", "b"}, {"Data Source ", "c"}, {"Database", "d"},
                           {"DATABASE", "e"}, {"Server", "f"}};
        // Of the four parts, "junk" has no "=" and the one between the two semicolons is empty.
        // Both are dropped without spoiling the pairs around them.
        QTest::newRow("part without =") << writes("User ID=a;junk;;Password=b") << 30000
                                        << QVariantMap{{"User ID", "a"}, {"Password", "b"}};
        QTest::newRow("further = kept") << writes("Password=pw==;User ID=a=b") << 30000
                                        << QVariantMap{{"Password", "pw=="}, {"User ID", "a=b"}};
        // A key with nothing after "=" still counts as a pair. The map is not empty, so the reply
        // is not logged as a failure.
        QTest::newRow("empty value") << writes("Password=") << 30000 << QVariantMap{{"Password", ""}};
        // What follows the last semicolon is just the line break. It holds no "=", so it adds no
        // pair.
        QTest::newRow("line break after last ;") << writes("User ID=a;database=Tolvane;\r\n") << 30000
                                                 << QVariantMap{{"User ID", "a"}, {"database", "Tolvane"}};
        // Here the line break directly follows the value and must be taken off, or the database
        // name would carry it into the connection string.
        QTest::newRow("line break ends the value") << writes("User ID=a;database=Tolvane\r\n") << 30000
                                                   << QVariantMap{{"User ID", "a"}, {"database", "Tolvane"}};
        QTest::newRow("later pair replaces") << writes("User ID=a;User ID=b") << 30000
                                             << QVariantMap{{"User ID", "b"}};
        // The pauses fall inside the word "Password" and inside the address. A reader that took
        // the first bytes to arrive as the whole reply would get the user and a stray "Pass", so
        // the output has to be collected until the program ends.
        QTest::newRow("written in pieces")
            << writes("User ID=connect;Pass") + "\nsleep 0.3\n" + writes("word=pw=x==;Data Source=127.") + "\nsleep 0.3\n"
                   + writes("0.0.1;database=Tolvane;")
            << 30000 << four;
        // A clean exit without output is treated like any other missing reply: no pairs and a
        // logged failure.
        QTest::newRow("ends without a word") << QByteArray("exit 0") << 30000 << QVariantMap();
        // With exec the shell turns into sleep instead of starting it as a child. Ending the
        // process then leaves nothing behind that still holds the output pipe open.
        QTest::newRow("silent") << QByteArray("exec sleep 60") << 300 << QVariantMap();
        // By the time-out the output already holds a complete user and the first part of a
        // password. It must be thrown away as a whole, because applying it would store a shortened
        // password.
        QTest::newRow("cut short by the time-out") << writes("User ID=connect;Password=pw") + "\nexec sleep 60" << 300
                                                   << QVariantMap();
        // The time-out of 90 seconds lies above the 30 seconds the test allows, so a fetch that
        // waits for a program that never started fails the clock check.
        QTest::newRow("missing") << QByteArray() << 90000 << QVariantMap();
    }

    void clearConnectReply()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, timeoutMs);
        QFETCH(QVariantMap, pairs);
        const QString program = body.isEmpty() ? m_programs.missing()
                                               : m_programs.write(QStringLiteral("ClearConnect.exe"), body);
        QVERIFY(!program.isEmpty());
        const auto api = make(program, std::chrono::milliseconds(timeoutMs));
        tvtest::LogCapture log;
        QElapsedTimer clock;
        clock.start();
        const QMap<QString, QString> details = api->fetchClearConnectDetails();
        // Far less than the fakes sleep, and than the missing program's
        // time-out: neither silence nor a missing program is waited out.
        QVERIFY2(clock.elapsed() < 30000, qPrintable(QString::number(clock.elapsed())));

        // Copied into a QVariantMap because QCOMPARE needs both sides to have the same type as the
        // data column.
        QVariantMap actual;
        for (auto it = details.cbegin(); it != details.cend(); ++it)
            actual.insert(it.key(), it.value());
        QCOMPARE(actual, pairs);
        QStringList expected{QStringLiteral("Fetching Corum Clear details from ") + program};
        if (pairs.isEmpty())
            expected << QStringLiteral("Could not fetch details from") + program;
        // The whole list is compared, so a successful fetch must log the first line and nothing
        // more in this category, and a failed one exactly two lines.
        QCOMPARE(log.messages(QStringLiteral("default")), expected);
    }

    // ClearConnect's output is capped: one byte over gives no pairs and a
    // line naming the cap, and a program still writing is ended at once
    // rather than waited for; what it writes to its error output is not
    // kept, so any amount of it leaves the reply alone.
    void clearConnectOutputIsCapped_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("read");
        // fullReply is 71 bytes long, so 129 semicolons bring it to 200. They add empty parts,
        // which are dropped, and leave the pairs as they were. The 200 has to match the cap given
        // to ClearConnect in the test and the number in the expected message.
        const QByteArray atCap = fullReply + QByteArray(200 - fullReply.size(), ';');
        const auto writes = &tvtest::FakePrograms::writes;
        QTest::newRow("at the cap") << writes(atCap) << true;
        QTest::newRow("one byte over") << writes(atCap + ';') << false;
        // The reply is already too long while the program goes on running. The fetch must end it
        // there, since waiting for its exit would last until the 30 second time-out.
        QTest::newRow("one byte over, still running") << writes(atCap + ';') + "\nexec sleep 60" << false;
        // 100000 bytes exceed the cap of 200 and also the usual 64 KiB of a Linux pipe. If they
        // counted towards the cap, or if nobody drained them, the reply written afterwards would
        // be refused or never arrive.
        QTest::newRow("error output beyond the cap")
            << "head -c 100000 /dev/zero >&2\n" + writes(fullReply) << true;
    }

    void clearConnectOutputIsCapped()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, read);
        const QString program = m_programs.write(QStringLiteral("ClearConnect.exe"), body);
        QVERIFY(!program.isEmpty());
        // Built directly instead of through make(), because the cap is the third constructor
        // argument and make() leaves it at its default.
        const ClearConnect clearConnect(program, 30s, 200);
        tvtest::LogCapture log;
        QElapsedTimer clock;
        clock.start();
        const QMap<QString, QString> details = clearConnect.fetch(QStringLiteral("code"));
        // 20 seconds is below the 30 second time-out, so this fails when an oversized reply is
        // noticed only after the time-out has run out.
        QVERIFY2(clock.elapsed() < 20000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(details.value(QStringLiteral("Password")), read ? QStringLiteral("pw=x==") : QString());
        QCOMPARE(details.isEmpty(), !read);
        if (!read)
            QCOMPARE(log.messages(QStringLiteral("default")).last(),
                     QStringLiteral("Could not fetch details from") + program
                         + QStringLiteral(": its output is larger than the cap of 200 bytes"));
    }

    // ClearConnect is given exactly one argument: the access code, built in
    // or configured, which no log line shows.
    void accessCodeIsTheOneArgument_data()
    {
        QTest::addColumn<QString>("configured");
        QTest::newRow("built in") << QString();
        QTest::newRow("configured") << QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
    }

    void accessCodeIsTheOneArgument()
    {
        QFETCH(QString, configured);
        // An empty column leaves the setting absent, which is the case in which the built-in code
        // has to be used.
        if (!configured.isEmpty())
            tv::settings::open()->setValue(key("CorumClearAccessCode"), configured);
        const QString program = m_programs.write(QStringLiteral("Recorder.exe"), tvtest::FakePrograms::writes(fullReply));
        storeConnection();
        tvtest::LogCapture log;
        // The connection was stored as enabled, so loading already runs the recorder once. Its
        // reply holds a working login, and the check for an active integration shows that the
        // reply was used.
        const auto api = loaded(program);
        QVERIFY2(api->isActive(), qPrintable(api->error()));
        const auto arguments = m_programs.arguments(QStringLiteral("Recorder.exe"));
        // The result is empty when the program was never run, so this must be checked before it is
        // dereferenced.
        QVERIFY(arguments);
        QCOMPARE(arguments->size(), 1);
        const QString code = arguments->first();
        // The built-in code is checked for its shape alone, uppercase hexadecimal in groups of 8,
        // 4, 4, 4 and 12, so the test need not repeat it. A configured code must arrive unchanged.
        if (configured.isEmpty())
            QVERIFY2(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"))
                         .match(code)
                         .hasMatch(),
                     qPrintable(code));
        else
            QCOMPARE(code, configured);
        for (const QString &line : log.lines())
            QVERIFY2(!line.contains(code), qPrintable(line));
    }

    // The four keys call the setters in the order User ID, Password, Data
    // Source, database, which write the settings (the password enciphered)
    // before the database is opened; any other key is ignored. A reply equal
    // to what is stored writes nothing and signals nothing.
    void replyReplacesTheDetails_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QList<QByteArray>>("changes");
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("database");
        // Stored: the typed login, on a server that does not answer, for
        // another database.
        QTest::newRow("four keys") << fullReply
                                   << QList<QByteArray>{"username", "password", "serverName", "databaseName"}
                                   << replyLogin << replyPassword << "127.0.0.1" << "Tolvane";
        QTest::newRow("other keys only")
            << QByteArray("user id=connect; Password=pw=x==;Data Source =127.0.0.2;DATABASE=Elsewhere;Server=127.0.0.3;\r\n")
            << QList<QByteArray>{} << login << password << "127.0.0.2" << "Other";
    }

    void replyReplacesTheDetails()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QList<QByteArray>, changes);
        QFETCH(QString, username);
        QFETCH(QString, secret);
        QFETCH(QString, server);
        QFETCH(QString, database);
        // Stored as disabled so that loadSettings() does not yet ask ClearConnect. The reply is
        // then fetched for the first time by testConnection(), after the signals have been
        // connected.
        storeConnection(QStringLiteral("127.0.0.2"), password, false);
        tv::settings::open()->setValue(key("CorumClearDatabaseName"), QStringLiteral("Other"));
        const auto api = make(m_programs.write(QStringLiteral("ClearConnect.exe"), tvtest::FakePrograms::writes(reply)));
        api->loadSettings();
        QList<QByteArray> emitted;
        // Makes one slot per signal. The name is copied as a pointer to a string literal, which
        // outlives the connection, while all slots append to the same list, so the list shows the
        // order in which the setters ran.
        const auto record = [&emitted](const char *name) { return [&emitted, name] { emitted << name; }; };
        connect(api.get(), &CorumClearApi::serverNameChanged, this, record("serverName"));
        connect(api.get(), &CorumClearApi::databaseNameChanged, this, record("databaseName"));
        connect(api.get(), &CorumClearApi::usernameChanged, this, record("username"));
        connect(api.get(), &CorumClearApi::passwordChanged, this, record("password"));
        auto settings = tv::settings::open();
        QStringList storedAtTest;
        // Copies the stored settings whenever a statement is seen, so the list holds what was on
        // file when the connection test's query ran. Settings written after the test would be
        // missing from it. It stays empty if the database never opens.
        m_bed.hook().setOnStatement([&](const QString &) {
            storedAtTest = QStringList{settings->value(key("CorumClearUsername")).toString(),
                                       settings->value(key("CorumClearPassword")).toString(),
                                       settings->value(key("CorumClearServerName")).toString(),
                                       settings->value(key("CorumClearDatabaseName")).toString()};
        });

        const bool passed = api->testConnection();
        m_bed.hook().setOnStatement({});
        QCOMPARE(emitted, changes);
        QCOMPARE(api->username(), username);
        QCOMPARE(api->password(), secret);
        QCOMPARE(api->serverName(), server);
        QCOMPARE(api->databaseName(), database);
        QCOMPARE(passed, server == QLatin1String("127.0.0.1"));
        if (!passed)
            return; // the server of the stored settings does not answer
        QCOMPARE(storedAtTest.size(), 4);
        QCOMPARE(storedAtTest[0], username);
        // Guards against a password stored in the clear. The next check shows that the stored text
        // still deciphers to the one in the reply.
        QVERIFY(storedAtTest[1] != secret);
        QCOMPARE(decryptString(storedAtTest[1]), secret);
        QCOMPARE(storedAtTest[2], server);
        QCOMPARE(storedAtTest[3], database);

        // The same reply again: nothing changes, so nothing is written over
        // what the file now holds.
        settings->setValue(key("CorumClearUsername"), QStringLiteral("edited"));
        settings->setValue(key("CorumClearPassword"), QStringLiteral("edited"));
        emitted.clear();
        // The login succeeds although the file now says "edited", because the test uses the
        // details the object holds and the reply matches those. A setter that stored without
        // comparing first would overwrite the two markers checked below.
        QVERIFY2(api->testConnection(), qPrintable(api->error()));
        QCOMPARE(emitted, QList<QByteArray>{});
        QCOMPARE(settings->value(key("CorumClearUsername")).toString(), QStringLiteral("edited"));
        QCOMPARE(settings->value(key("CorumClearPassword")).toString(), QStringLiteral("edited"));
    }

    // start() while disabled stores what was typed and runs neither
    // ClearConnect nor the test; while enabled ClearConnect's answer
    // replaces what was just typed before the database is opened.
    void startStoresThenTests()
    {
        const QString program = m_programs.write(QStringLiteral("Recorder.exe"), tvtest::FakePrograms::writes(fullReply));
        const auto api = make(program);
        // Nothing was loaded and init() emptied the settings, so the integration is still disabled
        // here. The typed server and database do not exist, which does no harm as long as no
        // connection is attempted.
        api->start(QStringLiteral("127.0.0.9"), QStringLiteral("Typed"), QStringLiteral("typed"), password);
        QVERIFY(!m_programs.arguments(QStringLiteral("Recorder.exe")));
        QVERIFY(m_bed.hook().statements().isEmpty());
        QVERIFY(!api->isActive());
        auto settings = tv::settings::open();
        QCOMPARE(settings->value(key("CorumClearServerName")).toString(), QStringLiteral("127.0.0.9"));
        QCOMPARE(settings->value(key("CorumClearDatabaseName")).toString(), QStringLiteral("Typed"));
        QCOMPARE(settings->value(key("CorumClearUsername")).toString(), QStringLiteral("typed"));
        QCOMPARE(decryptString(settings->value(key("CorumClearPassword")).toString()), password);

        api->setEnabled(true);
        tvtest::LogCapture log;
        // The same typed values are passed again, and they could not connect: no such server,
        // database or user was set up. Becoming active therefore shows that all four were replaced
        // by the reply before the database was opened.
        api->start(QStringLiteral("127.0.0.9"), QStringLiteral("Typed"), QStringLiteral("typed"), password);
        QVERIFY(m_programs.arguments(QStringLiteral("Recorder.exe")));
        QVERIFY2(api->isActive(), qPrintable(api->error()));
        QCOMPARE(api->serverName(), QStringLiteral("127.0.0.1"));
        QCOMPARE(api->username(), replyLogin);
        QCOMPARE(api->password(), replyPassword);
        QCOMPARE(settings->value(key("CorumClearServerName")).toString(), QStringLiteral("127.0.0.1"));
        QVERIFY(log.messages(QStringLiteral("default")).contains(QStringLiteral("Corum Clear integration activated")));
    }

    // Scripts are wanted from construction on; loading writes back what it
    // read, stores no poll switch and, while disabled, asks ClearConnect
    // nothing.
    void loadSettingsWritesBackWithoutSwitchKeys()
    {
        storeConnection(QStringLiteral("127.0.0.1"), password, false);
        const QString program = m_programs.write(QStringLiteral("Recorder.exe"), tvtest::FakePrograms::writes(fullReply));
        const auto api = make(program);
        // Checked before loadSettings(), so these are the values the constructor sets and not ones
        // read from the settings.
        QVERIFY(api->isPrescriptionsEnabled());
        QVERIFY(!api->isInvoicesEnabled());
        api->loadSettings();
        QCOMPARE(api->serverName(), QStringLiteral("127.0.0.1"));
        QCOMPARE(api->username(), login);
        QCOMPARE(api->password(), password);
        QVERIFY(!api->isActive());
        QVERIFY(!m_programs.arguments(QStringLiteral("Recorder.exe")));
        QVERIFY(m_bed.hook().statements().isEmpty());
        auto settings = tv::settings::open();
        // Looks for the switch names anywhere in the key, so that a poll switch stored under any
        // prefix is caught.
        for (const QString &name : settings->allKeys())
            QVERIFY2(!name.contains(QLatin1String("PrescriptionsEnabled")) && !name.contains(QLatin1String("InvoicesEnabled")),
                     qPrintable(name));

        settings->setValue(key("CorumClearEnabled"), true);
        // A second object loads the same settings, now enabled, and so runs ClearConnect and the
        // connection test while loading. Since no poll switch was stored, prescriptions must still
        // be on afterwards.
        const auto enabled = loaded(program);
        QVERIFY2(enabled->isActive(), qPrintable(enabled->error()));
        QVERIFY(enabled->isPrescriptionsEnabled());
    }

    void connectionTestOutcomes_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QString>("failPreparing");
        QTest::addColumn<QString>("failExecuting");
        QTest::addColumn<bool>("emptyView");
        QTest::addColumn<QString>("error"); // the whole text, or its start when it ends in ": "
        // A piece of the connection test's statement, by which the hook picks the statement to
        // fail. An empty text in these columns forces no failure.
        const QString count = QStringLiteral("COUNT(*)");
        QTest::newRow("passes with a typed ; in the password") << "127.0.0.1" << password << "" << "" << false << "";
        QTest::newRow("server unreachable") << "127.0.0.2" << password << "" << "" << false
                                            << "Database failed to open, error: ";
        // This is the real password up to its semicolon. A connection string that failed to quote
        // the password would send exactly this, so the server must refuse it for the passing row
        // above to prove anything.
        QTest::newRow("bad login") << "127.0.0.1" << "s3cret" << "" << "" << false << "Database failed to open, error: ";
        QTest::newRow("prepare fails") << "127.0.0.1" << password << count << "" << false
                                       << "Unable to prepare query: SELECT * FROM Tolvane.Prescriptions";
        QTest::newRow("execute fails") << "127.0.0.1" << password << "" << count << false
                                       << "Test query failed, error: ";
        // Here even the row that init() leaves in the table is deleted. The query succeeds, and
        // finding no rows is still reported as an error.
        QTest::newRow("view empty") << "127.0.0.1" << password << "" << "" << true
                                    << "Tolvane.Prescriptions is empty in Corum Clear";
    }

    void connectionTestOutcomes()
    {
        QFETCH(QString, server);
        QFETCH(QString, secret);
        QFETCH(QString, failPreparing);
        QFETCH(QString, failExecuting);
        QFETCH(bool, emptyView);
        QFETCH(QString, error);
        storeConnection(QStringLiteral("127.0.0.1"), password, false);
        // No ClearConnect is installed here, so the details passed to start() are the ones the
        // connection is opened with.
        const auto api = make();
        api->loadSettings();
        api->setEnabled(true);
        // A failing test first, so that a passing row must clear the error.
        api->start(QStringLiteral("127.0.0.1"), QStringLiteral("Tolvane"), login, QStringLiteral("wrong"));
        QVERIFY(!api->isActive());
        QVERIFY(!api->error().isEmpty());

        // Set after the first start(), so that the forced failure hits just the second one, whose
        // outcome the row describes.
        m_bed.hook().failPreparing(failPreparing);
        m_bed.hook().failExecuting(failExecuting);
        if (emptyView)
            QVERIFY(sql(QStringLiteral("DELETE FROM PrescriptionRows;")));
        QSignalSpy errorChanged(api.get(), &CorumClearApi::errorChanged);
        tvtest::LogCapture log;
        api->start(server, QStringLiteral("Tolvane"), login, secret);
        // One start() may signal one change of the error, also in the passing row, where the
        // change is the error being cleared. Clearing the old text and then setting a new one as
        // two separate changes would count two.
        QCOMPARE(errorChanged.count(), 1);
        QCOMPARE(api->isActive(), error.isEmpty());
        // The database's own message follows the colon and varies between versions and drivers.
        // The start is compared, and something must follow it.
        if (error.endsWith(QLatin1String(": ")))
            QVERIFY2(api->error().startsWith(error) && api->error().size() > error.size(), qPrintable(api->error()));
        else
            QCOMPARE(api->error(), error);
        const QStringList debug = log.messages(QStringLiteral("default")).filter(QStringLiteral("CorumClearApi::testConnection"));
        QCOMPARE(debug, error.isEmpty() ? QStringList() : QStringList{QStringLiteral("CorumClearApi::testConnection ") + api->error()});
        // The named connection has to be gone from Qt's registry once the test is over, whatever
        // its outcome.
        QVERIFY(!QSqlDatabase::contains(CorumClearApi::connectionName()));
        // No password ever reaches a log line or the error.
        for (const QString &line : log.lines())
            QVERIFY2(!line.contains(secret), qPrintable(line));
        QVERIFY(!api->error().contains(secret));
    }

    // Every row becomes one record with the fields its columns give, taken
    // as read, and the fixed ones.
    void rowsBecomeRecords_data()
    {
        QTest::addColumn<QString>("assignments"); // to the row's defaults
        QTest::addColumn<QVariantMap>("fields");  // the record's, by getter
        // Several values are derived: the source ID is "corum-clear-" and the script number, a
        // phone number starting with 07 leaves the mobile field empty, and 00:30 UTC becomes 10:30
        // at ten hours ahead. The product name fills both matchName and productName. Every getter
        // in the table above is covered by this row.
        QTest::newRow("defaults") << QString() << QVariantMap{
            {"integrationSourceID", "corum-clear-C-1"}, {"scriptNumber", "C-1"},
            {"patientFirstName", "Ann"}, {"patientLastName", "Lee"}, {"patientDateOfBirth", QDate(1970, 1, 2)},
            {"patientPostCode", "4000"}, {"patientState", "QLD"}, {"patientAddress", "1 Main St"},
            {"patientCity", "Brisbane"}, {"patientEmail", "ann@mail.org"}, {"patientPhoneNumber", "0733331111"},
            {"patientMobileNumber", ""}, {"patientMedicareNumber", "2951234561"}, {"patientMedicareCardPosition", "1"},
            {"patientSex", "F"}, {"doctorPrescriberNumber", "PC123"}, {"doctorLastName", "Ng"},
            {"doctorFirstName", "Sam"}, {"doctorAddress", "5 Rd"}, {"doctorCity", "Toowong"},
            {"doctorPostCode", "4066"}, {"doctorState", "QLD"}, {"doctorEmail", "sam@clinic.org"},
            {"doctorWorkPhone", "0733334444"}, {"doctorSex", "M"}, {"doctorAhpra", ""}, {"doctorClinicName", ""},
            {"pharmacistFirstName", "Pat"}, {"pharmacistLastName", "Chen"}, {"pharmacistAhpra", "PHA0009876543"},
            {"pharmacistDateOfBirth", QDate(1980, 5, 6)}, {"pharmacistEmail", "pat@pharm.org"},
            {"pharmacistWorkPhoneNumber", "0733335555"}, {"pharmacistMobileNumber", ""},
            {"pharmacistHomePhoneNumber", ""}, {"pharmacistSex", ""}, {"pharmacistRole", 2},
            {"matchName", "Amoxil 500"}, {"productName", "Amoxil 500"}, {"drugTPP", "TPP-1"}, {"isS8", false},
            {"dispensedDate", "2024-03-01 10:30:00:000"}, {"isOwing", false},
            {"isDeferred", false}, {"isDeleted", false}, {"quantity", 20.5}};
        QTest::newRow("blanks kept") << "ScriptNumber = ' C-1 ', Givennames = ' Ann ', TPP = 'TPP-1 '"
                                     << QVariantMap{{"integrationSourceID", "corum-clear- C-1 "},
                                                    {"scriptNumber", " C-1 "},
                                                    {"patientFirstName", " Ann "},
                                                    {"drugTPP", "TPP-1 "}};
        QTest::newRow("phone 03") << "Phone = '0398765432'"
                                  << QVariantMap{{"patientPhoneNumber", "0398765432"}, {"patientMobileNumber", ""}};
        // The leading "04" sends the number to the mobile field and leaves the other one empty, so
        // the same number never appears in both.
        QTest::newRow("phone 04") << "Phone = '0412345678'"
                                  << QVariantMap{{"patientMobileNumber", "0412345678"}, {"patientPhoneNumber", ""}};
        // The number begins with a blank, so its first two characters are not "04". It is kept
        // untrimmed and lands in the ordinary phone field.
        QTest::newRow("phone blank 04") << "Phone = ' 0412345678'"
                                        << QVariantMap{{"patientPhoneNumber", " 0412345678"}, {"patientMobileNumber", ""}};
        QTest::newRow("pharmacist phone 04")
            << "PharmacistPhone = '0498765432'"
            << QVariantMap{{"pharmacistMobileNumber", "0498765432"}, {"pharmacistWorkPhoneNumber", ""},
                           {"pharmacistHomePhoneNumber", ""}};
        QTest::newRow("schedule 8") << "Schedule = '8'" << QVariantMap{{"isS8", true}};
        // What decides is that the text starts with "8". Together the rows fix this: "8" and "8
        // (CD)" count, while "S8", " 8" and the default "4" do not.
        QTest::newRow("schedule 8 and more") << "Schedule = '8 (CD)'" << QVariantMap{{"isS8", true}};
        QTest::newRow("schedule S8") << "Schedule = 'S8'" << QVariantMap{{"isS8", false}};
        QTest::newRow("schedule blank 8") << "Schedule = ' 8'" << QVariantMap{{"isS8", false}};
        QTest::newRow("flags 1") << "Owing = 1, Deferred = 1, Cancelled = 1"
                                 << QVariantMap{{"isOwing", true}, {"isDeferred", true}, {"isDeleted", true}};
        // The view keeps UTC; the records carry the pharmacy's time.
        QTest::newRow("dispensed before 10:00, the day before in UTC")
            << "DDateTime = '2024-02-29 23:30:00'" << QVariantMap{{"dispensedDate", "2024-03-01 09:30:00:000"}};
        // The 250 milliseconds must survive the way through the driver and the zone change. The
        // expected text has a colon before them because field() formats the time that way.
        QTest::newRow("fraction of a second kept")
            << "DDateTime = '2024-03-01 08:15:00.250'" << QVariantMap{{"dispensedDate", "2024-03-01 18:15:00:250"}};
        // A NULL flag reads as false and must not make the row fail or disappear.
        QTest::newRow("flags NULL") << "Owing = NULL, Deferred = NULL, Cancelled = NULL"
                                    << QVariantMap{{"isOwing", false}, {"isDeferred", false}, {"isDeleted", false}};
    }

    void rowsBecomeRecords()
    {
        QFETCH(QString, assignments);
        QFETCH(QVariantMap, fields);
        QVERIFY2(addScript(QStringLiteral("C-1"), assignments), qPrintable(m_bed.server().errorString()));
        storeConnection(QStringLiteral("127.0.0.1"), password, false);
        const auto api = loaded();
        // The window runs from 14:00 UTC on 29 February to 14:00 UTC on 1 March. That covers each
        // dispensing time used in the rows and leaves out the 2023 row from init(), so exactly one
        // record is expected.
        const Poll result = poll(*api, local(1, 0), local(2, 0));
        QCOMPARE(result.records().size(), 1);
        // Just the fields a row names are compared, so the other rows list what their assignments
        // change and leave the rest to "defaults".
        for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
            const QVariant actual = field(*result.records().first(), it.key().toLatin1());
            QVERIFY2(actual == it.value(), qPrintable(QStringLiteral("%1: %2 is not %3")
                                                          .arg(it.key(), actual.toString(), it.value().toString())));
        }
    }

    // The view's UTC is a moment, also on the days the pharmacy's clock
    // changes: UTC digits just after the hour the clock skips in spring
    // (Sydney's 02:00 to 03:00 on the first Sunday of October), and in the
    // hour it names twice in autumn, are read as that UTC moment.
    void dispensedTimesKeepTheirMomentAcrossTheClockChanges_data()
    {
        QTest::addColumn<QString>("utc");     // DDateTime as the view keeps it
        QTest::addColumn<QByteArray>("zone"); // the pharmacy's, with its daylight-saving rule
        // In the spring row Sydney is already eleven hours ahead, as its clocks moved at 16:00 UTC
        // the evening before: 03:30 becomes 14:30. Reading the digits as local time first would
        // apply the wrong offset if the change were not allowed for.
        QTest::addColumn<QString>("local");
        // UTC digits in the hour the pharmacy's clock skips in spring are
        // not tested: Qt's ODBC layer gives the view's digits as a local
        // wall time, and in that hour they do not exist locally, so they are
        // moved on by the hour before the program can read them as UTC (a
        // limitation the README states).
        QTest::newRow("Sydney going forward, UTC digits after the hour skipped")
            << u"2024-10-06 03:30:00"_s << QByteArray(tvtest::sydneyZone) << u"2024-10-06 14:30:00:000"_s;
        // Sydney is back to ten hours ahead by then, the change having come at 16:00 UTC on 6
        // April, so 02:30 becomes 12:30. As local digits 02:30 happens twice that day, which is
        // what makes this row hard to read correctly.
        QTest::newRow("Sydney going back, UTC digits in the hour repeated")
            << u"2024-04-07 02:30:00"_s << QByteArray(tvtest::sydneyZone) << u"2024-04-07 12:30:00:000"_s;
    }

    void dispensedTimesKeepTheirMomentAcrossTheClockChanges()
    {
        QFETCH(QString, utc);
        QFETCH(QByteArray, zone);
        QFETCH(QString, local);
        // The zone has to be switched before the api polls and must stay switched while the
        // results are compared, so this object is kept to the end of the test.
        const auto restore = tvtest::localZone(zone);
        QVERIFY2(addScript(QStringLiteral("C-1"), QStringLiteral("DDateTime = '%1'").arg(utc)),
                 qPrintable(m_bed.server().errorString()));
        storeConnection(QStringLiteral("127.0.0.1"), password, false);
        const auto api = loaded();
        // Characters 0 to 9 are the date and those from 11 on the time, with the blank between
        // them skipped. Building the moment directly in UTC gives a reference that does not depend
        // on the local zone.
        const QDateTime dispensed(QDate::fromString(utc.left(10), u"yyyy-MM-dd"), QTime::fromString(utc.mid(11), u"hh:mm:ss"),
                                  QTimeZone::UTC);
        // A day on either side is wide enough that a time misread by an hour still falls inside
        // the window. The error then shows up in the comparisons below and not as a missing
        // record.
        const Poll result = poll(*api, dispensed.addDays(-1).toLocalTime(), dispensed.addDays(1).toLocalTime());
        QCOMPARE(result.records().size(), 1);
        const QDateTime given = result.records().first()->dispensedDate();
        // Compares the moment, whatever zone the record uses. The next check looks at the digits,
        // which must be those on the pharmacy's clock.
        QCOMPARE(given.toUTC(), dispensed);
        QCOMPARE(given.toString(u"yyyy-MM-dd hh:mm:ss:zzz"), local);
    }

    // The local window is compared with DDateTime in UTC, both ends
    // included; the rows come in ScriptNumber order.
    void windowIsComparedInUtc()
    {
        // The window from 10:00 to 12:00 local is 00:00 to 02:00 UTC. C-3 and C-4 lie exactly on
        // its ends and count, C-9 and C-5 miss it by one millisecond, and C-6 would be found only
        // if the local digits were compared as they stand.
        const QList<std::pair<QString, QString>> rows{
            {"C-9", "2024-02-29 23:59:59.999"}, {"C-3", "2024-03-01 00:00:00"}, {"C-2", "2024-03-01 01:00:00"},
            {"C-4", "2024-03-01 02:00:00"},     {"C-5", "2024-03-01 02:00:00.001"},
            {"C-6", "2024-03-01 10:30:00"}, // the window's local times read as UTC
        };
        for (const auto &[number, dispensed] : rows)
            QVERIFY(addScript(number, QStringLiteral("DDateTime = '%1'").arg(dispensed)));
        storeConnection(QStringLiteral("127.0.0.1"), password, false);
        const auto api = loaded();
        const Poll result = poll(*api, local(1, 10), local(1, 12));
        // C-2 was dispensed after C-3 but comes first, which shows that the order follows the
        // number and not the time.
        QCOMPARE(result.sourceIds(), (QStringList{"corum-clear-C-2", "corum-clear-C-3", "corum-clear-C-4"}));
        // One poll runs one statement. In particular it does not run the connection test's query
        // first.
        QCOMPARE(m_bed.hook().statements(), QStringList{corumclear::scriptsStatement});
    }

    void emptyWindowCompletes()
    {
        storeConnection(QStringLiteral("127.0.0.1"), password, false);
        const auto api = loaded();
        tvtest::LogCapture log;
        const Poll result = poll(*api, local(5, 0), local(6, 0));
        // A window without scripts is a completed poll with an empty list, which a caller can tell
        // from a failure by the index.
        QVERIFY(result.result && result.result->index() == 1);
        QVERIFY(result.records().isEmpty());
        const QString call = callText(local(5, 0), local(6, 0));
        QCOMPARE(log.messages(QStringLiteral("default")), (QStringList{call + "    START", call + "    COMPLETE"}));
    }

    // Failures end with the partner's outcome and line, never with part of
    // the window; an invalid end fails before the database is opened.
    void pollFailures_data()
    {
        QTest::addColumn<QString>("secret");
        QTest::addColumn<bool>("validFrom");
        QTest::addColumn<bool>("validTo");
        QTest::addColumn<QString>("failPreparing");
        QTest::addColumn<QString>("failExecuting");
        QTest::addColumn<int>("outcome"); // the result's alternative
        QTest::addColumn<QString>("line");
        // Part of the scripts statement that the hook uses to pick it out for the two forced
        // failures.
        const QString select = QStringLiteral("ScriptNumber ASC");
        // The wrong password shows that the invalid window stops the poll
        // before the open would fail.
        QTest::newRow("invalid from") << "wrong" << false << true << "" << "" << 0 << "    FAILED: Invalid fromDate";
        QTest::newRow("invalid to") << "wrong" << true << false << "" << "" << 0 << "    FAILED: Invalid toDate";
        QTest::newRow("bad login") << "wrong" << true << true << "" << "" << 2 << "    FAILED: Database Failed to open - ";
        QTest::newRow("prepare fails") << password << true << true << select << "" << 2
                                       << "    FAILED: Unable to prepare query: ";
        QTest::newRow("execute fails") << password << true << true << "" << select << 2
                                       << "    FAILED: Failed to execute statement - ";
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
        // A script inside the window makes sure there is something that could be returned by
        // mistake when the poll fails.
        QVERIFY(addScript(QStringLiteral("C-1")));
        storeConnection(QStringLiteral("127.0.0.1"), secret, false);
        // The integration is stored as disabled, so a wrong password goes unnoticed while loading
        // and first matters when the poll opens the database.
        const auto api = loaded();
        m_bed.hook().failPreparing(failPreparing);
        m_bed.hook().failExecuting(failExecuting);
        tvtest::LogCapture log;
        const QDateTime from = validFrom ? local(1, 0) : QDateTime();
        const QDateTime to = validTo ? local(2, 0) : QDateTime();
        const Poll result = poll(*api, from, to);
        QVERIFY(result.result);
        QCOMPARE(int(result.result->index()), outcome);
        const QString call = callText(from, to);
        const QStringList lines = log.messages(QStringLiteral("default"));
        // A start line and one failure line are expected, also for an invalid window, so each poll
        // in the log has an end.
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0], call + "    START");
        // Lines ending in " - " are followed by the database's own message, so the start is
        // compared and something must come after it. The others, including the one for a failed
        // prepare, are compared whole.
        if (line.endsWith(QLatin1String(" - ")))
            QVERIFY2(lines[1].startsWith(call + line) && lines[1].size() > (call + line).size(), qPrintable(lines[1]));
        else
            QCOMPARE(lines[1], call + line);
        for (const QString &any : log.lines())
            QVERIFY2(!any.contains(secret), qPrintable(any));
    }

    // A worker that cannot have the partner mutex within 1000 ms gives up.
    void busyPartnerTimesOut()
    {
        storeConnection(QStringLiteral("127.0.0.1"), password, false);
        const auto api = loaded();
        tvtest::LogCapture log;
        Poll result;
        {
            // The mutex is held for the whole wait, and the poll works on another thread, so it
            // cannot get the lock. The 30 seconds poll() allows are far more than the 1000 ms
            // after which the worker gives up.
            const QMutexLocker held(&api->partnerMutex());
            result = poll(*api, local(1, 0), local(2, 0));
        }
        QVERIFY(result.result && result.result->index() == 0);
        // A worker that never got the mutex logs this single line and no start line, and the check
        // below shows that it ran no statement.
        QCOMPARE(log.messages(QStringLiteral("default")), QStringList{callText(local(1, 0), local(2, 0)) + " TIMED OUT"});
        QVERIFY(m_bed.hook().statements().isEmpty());
    }

    // A connection test while a worker uses the partner connection neither
    // fails nor pulls the worker's connection away.
    void testLeavesARunningPollAlone()
    {
        QVERIFY(addScript(QStringLiteral("C-1")));
        QVERIFY(addScript(QStringLiteral("C-2")));
        storeConnection(QStringLiteral("127.0.0.1"), password, false);
        const auto api = loaded();
        QSemaphore inside;
        QSemaphore proceed;
        // Stops the worker in the middle of its poll: it reports through "inside" and then waits
        // for "proceed", for at most 30 seconds so that a failed test cannot hang it forever. The
        // statement is compared because the connection test's own query passes through the same
        // hook, and waiting there would block the thread that has to release "proceed".
        m_bed.hook().setOnStatement([&](const QString &statement) {
            if (statement == corumclear::scriptsStatement) {
                inside.release();
                proceed.tryAcquire(1, 30000);
            }
        });
        auto task = api->getScripts({local(1, 0), local(2, 0)});
        QVERIFY(tvtest::waitUntil([&] { return inside.available() == 1; }));
        // The worker now holds the partner connection, so the test has to use a connection of its
        // own, whose name is checked at the end. The result is kept and verified later, because
        // leaving the function here would leave the worker waiting.
        const bool passed = api->testConnection();
        proceed.release();
        const Poll result{tvtest::await(std::move(task), 30s)};
        // The callback refers to the two semaphores, which end with this function, so it is
        // removed once the poll is done.
        m_bed.hook().setOnStatement({});
        QVERIFY2(passed, qPrintable(api->error()));
        QCOMPARE(result.sourceIds(), (QStringList{"corum-clear-C-1", "corum-clear-C-2"}));
        // The extra connection must be removed again after the test that needed it.
        QVERIFY(!QSqlDatabase::contains(CorumClearApi::busyTestConnectionName()));
    }

    // A silent ClearConnect holds the main thread for its time-out and the
    // database's connect time-outs, not for as long as it stays silent.
    void silentClearConnectBlocksOnlyItsBudget()
    {
        storeConnection();
        const auto api = make(m_programs.write(QStringLiteral("Silent.exe"), "exec sleep 60"), 300ms);
        QElapsedTimer clock;
        clock.start();
        qint64 last = 0;
        qint64 longestGap = 0;
        QTimer heartbeat;
        heartbeat.setInterval(20);
        // Each tick measures the time since the one before. A blocked main thread cannot deliver
        // ticks, so the longest gap is the longest time it was held.
        connect(&heartbeat, &QTimer::timeout, this, [&] {
            longestGap = qMax(longestGap, clock.elapsed() - last);
            last = clock.elapsed();
        });
        heartbeat.start();
        // Waits for the first tick, so that the timer is known to be running before the blocking
        // call starts.
        QVERIFY(tvtest::waitUntil([&] { return last > 0; }));
        // Loading runs from the event loop, between two ticks of the heartbeat, so that the time
        // it blocks appears as a gap.
        QTimer::singleShot(0, this, [&] { api->loadSettings(); });
        QVERIFY(tvtest::waitUntil([&] { return api->isActive(); }, 60s));
        // The gap caused by loading is not recorded until the next tick, so one more must arrive
        // before longestGap can be judged.
        const qint64 seen = last;
        QVERIFY(tvtest::waitUntil([&] { return last > seen; }));
        // 20 seconds leaves room for the 300 ms time-out and the database connection, yet stays
        // well below the 60 seconds the silent program would sleep.
        QVERIFY2(longestGap < 20000, qPrintable(QString::number(longestGap)));
        QCOMPARE(api->username(), login); // the stored details were used
    }
};

TV_TEST_MAIN(TestCorumClear)
#include "tst_corumclear.moc"
