// Fred Dispense on copies of a Fred data folder, read through the stand-in
// for the FoxPro driver (the project's DBF reader into SQLite). Catches a
// data folder found or stored wrongly, settings that do not write or signal
// as the dialog relies on, a connection test that logs or decides wrongly,
// a driver probe that believes the wrong output, scripts mapped into the
// wrong fields or lost from the window, stale table copies, and failures
// that report success.
#include "backend/settings/SettingsStore.h"
#include "network/Manager.h"
#include "partners/dbframe/PartnerSqlHook.h"
#include "partners/fred/FoxProDriverProbe.h"
#include "partners/dbframe/PollThreads.h"
#include "partners/fred/FredApi.h"
#include "partners/fred/FredConnection.h"
#include "partners/fred/FredDataFolder.h"
#include "tests/support/Await.h"
#include "tests/support/BusTerminal.h"
#include "tests/support/DbfWriter.h"
#include "tests/support/FredFolder.h"
#include "tests/support/HungFile.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PartnerQueryTimeout.h"
#include "tests/support/RecordingSqlHook.h"
#include "tests/support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>
#include <optional>

using namespace std::chrono_literals;

namespace {

// Tests that only poll read this fixture folder in place. Tests that remove, rewrite or block a
// table work on a copy in a temporary folder, so that the fixture stays the same for the others.
const QString dataDir = QStringLiteral(TV_TEST_DATA_DIR "/fred");
const QString pathKey = QStringLiteral("Integration/fredApiPath");

// Outcome of one poll. An empty optional means that the poll gave no result in the time allowed.
// Otherwise index 1 of the variant carries the records. The tests below expect index 0 for an
// invalid date or a time-out, and index 2 for a missing folder or a query that cannot be prepared.
struct Poll {
    std::optional<IntegrationApi::ScriptsResult> result;

    // The records arrive as raw pointers and belong to this struct, so anything taken from
    // records() or record() dies with the Poll. Do not copy a Poll: both copies would delete the
    // same records. Returning a freshly built one from poll() makes no copy.
    ~Poll()
    {
        if (result && result->index() == 1)
            qDeleteAll(std::get<1>(*result).prescriptions);
    }
    // Gives an empty list for a failed or unfinished poll, so ids() and record() need no check of
    // their own. The list holds the same pointers and passes on no ownership.
    QList<IntegrationItem *> records() const
    {
        return result && result->index() == 1 ? std::get<1>(*result).prescriptions : QList<IntegrationItem *>();
    }
    // Keeps the order in which the records came, so comparing with a list also checks the sorting
    // of the query.
    QStringList ids() const
    {
        QStringList ids;
        for (const IntegrationItem *item : records())
            ids << item->integrationSourceID();
        return ids;
    }
    // Returns nullptr when the poll failed or has no such id. Callers check this with QVERIFY
    // before they use the record.
    const IntegrationItem *record(const QString &id) const
    {
        for (const IntegrationItem *item : records())
            if (item->integrationSourceID() == id)
                return item;
        return nullptr;
    }
};

// A local Fred folder whose configuration table holds one row, or none.
bool writeConfsys(const QString &folder, const std::optional<std::pair<QString, QString>> &row)
{
    // The folder may not exist yet below the temporary directory; mkpath also creates the missing
    // parents.
    QDir().mkpath(folder + QStringLiteral("/DBFS"));
    tvtest::DbfWriter writer;
    writer.addField(QStringLiteral("ctermid"), 'C', 20);
    writer.addField(QStringLiteral("csysdbpath"), 'C', 60);
    // Without a row the file still gets both fields but no records, which is the "empty table"
    // case and differs from having no file at all.
    if (row)
        writer.addRecord({row->first, row->second});
    return writer.write(folder + QStringLiteral("/DBFS/CONFSYS.DBF"));
}

// The year is fixed at 2024, so at(3, 1, 9, 5) is 1 March 2024, 09:05, local time.
QDateTime at(int month, int day, int hour, int minute)
{
    return QDateTime(QDate(2024, month, day), QTime(hour, minute));
}

} // namespace

// Qt Test runs the slots in the order they are declared, with init() and cleanup() around each
// data row. A slot ending in _data feeds the slot of the same name. The order matters here,
// because the first test expects the first poll number and the first connection number of the
// process.
class TestFredApi : public QObject
{
    Q_OBJECT

    std::shared_ptr<tvtest::RecordingSqlHook> m_hook = std::make_shared<tvtest::RecordingSqlHook>();
    // A member and not a local, so that cleanup() can drop it before the network manager, also
    // when a failed check has left the test function early.
    std::unique_ptr<tvtest::BusTerminal> m_terminal;

    // Builds an API the way a start with stored settings does: both keys must be written before
    // loadSettings() reads them. When enabled, the connection test runs and logs inside this call,
    // so a LogCapture made earlier sees its lines and one made later does not.
    static std::unique_ptr<FredApi> fredAt(const QString &path, bool enabled = true)
    {
        auto settings = tv::settings::open();
        settings->setValue(pathKey, path);
        settings->setValue(QStringLiteral("Integration/fredApiEnabled"), enabled);
        auto api = std::make_unique<FredApi>();
        api->loadSettings();
        return api;
    }

    // The 60 seconds are only an upper limit. If they pass, the Poll holds no result and the
    // checks on it fail instead of the run hanging.
    static Poll poll(FredApi &api, const QDateTime &from, const QDateTime &to)
    {
        return Poll{tvtest::await(api.getScripts({from, to}), 60s)};
    }

private Q_SLOTS:
    // One hook serves the whole process and records the statements and connection names that the
    // tests look at. It is taken out again once the last test is done.
    void initTestCase() { dbframe::PartnerSqlHook::install(m_hook); }
    void cleanupTestCase() { dbframe::PartnerSqlHook::install(nullptr); }

    void init()
    {
        // A path left by an earlier test would be used as it is, and detectsTheFredFolder() would
        // then never see a detection stored.
        tv::settings::open()->clear();
        // Statement counts, such as the single one expected in the first test, must cover the
        // current test only.
        m_hook->reset();
    }

    void cleanup()
    {
        // The terminal goes before the manager, the reverse of the order in which
        // busAnswerFollowsActivation() sets them up.
        m_terminal.reset();
        network::currentManager.reset();
    }

    // Runs first: the process's first poll. A poll that ends before it
    // connects numbers its prefix but takes no connection number.
    void pollsNumberPrefixAndConnectionApart()
    {
        QTemporaryDir dir;
        const auto missing = fredAt(dir.filePath(QStringLiteral("nothing")));
        // Made after fredAt(), so that the lines of the connection test are not among those
        // compared below.
        tvtest::LogCapture log;
        Poll refused = poll(*missing, at(3, 1, 0, 0), at(3, 2, 0, 0));
        // A folder that does not exist ends the poll with index 2, before any statement is built.
        QVERIFY(refused.result && refused.result->index() == 2);
        QCOMPARE(log.messages(QStringLiteral("default")),
                 (QStringList{"getScriptsCo #1:    START", "getScriptsCo #1:    FAILED: Invalid Fred Directory"}));
        QVERIFY(m_hook->statements().isEmpty()); // no connection was made

        const auto api = fredAt(dataDir);
        // The second fredAt() has logged its own connection test; only the lines of the poll
        // should remain.
        log.clear();
        const Poll result = poll(*api, at(3, 1, 9, 5), at(3, 2, 14, 0));
        QCOMPARE(result.ids(), (QStringList{"fred-1", "fred-2", "fred-3"}));
        QCOMPARE(log.messages(QStringLiteral("default")),
                 (QStringList{"getScriptsCo #2:    START", "getScriptsCo #2:    COMPLETE"}));
        // The whole window is read with one statement.
        QCOMPARE(m_hook->statements().size(), 1);
        // This is the second poll but the first connection: prefix #2 goes with FRED DRIVER_1. A
        // shared counter would give _2 here.
        QVERIFY(m_hook->connections().contains(QStringLiteral("FRED DRIVER_1")));
        // The times of day are dropped: 09:05 on 1 March becomes {^2024/03/01} and 14:00 on 2
        // March becomes {^2024/03/02}. Both ends are inclusive.
        QVERIFY(m_hook->statements().first().endsWith(
            QLatin1String("WHERE sdispdate >= {^2024/03/01} AND sdispdate <= {^2024/03/02} ORDER BY srxno")));
        // The poll must take its named connection out of Qt's registry once it has ended, or the
        // names would pile up with every poll.
        QVERIFY(!QSqlDatabase::contains(QStringLiteral("FRED DRIVER_1")));
    }

    // "detected" is what detectFredPath() returns, "stored" what loadSettings() then writes under
    // the key. They differ only where detection returns nothing.
    void detectsTheFredFolder_data()
    {
        QTest::addColumn<bool>("tables");
        QTest::addColumn<QString>("ctermid"); // "-": an empty table
        QTest::addColumn<QString>("csysdbpath");
        QTest::addColumn<QString>("detected");
        QTest::addColumn<QString>("stored");
        // The blanks around the terminal name are trimmed before comparing, and the ending "/dbfs"
        // is cut off: \\server\Fred/dbfs becomes \\server\Fred.
        QTest::newRow("terminal padded with blanks")
            << true << "  TERMINAL  " << "\\\\server\\Fred/dbfs" << "\\\\server\\Fred" << "\\\\server\\Fred";
        // The terminal name is compared with its case, so "terminal" is no match and the fallback
        // folder is the answer.
        QTest::newRow("lower-case terminal") << true << "terminal" << "\\\\server\\Fred/dbfs"
                                             << "C:/FredHealth/Fred" << "C:/FredHealth/Fred";
        // The row matches, but only a lower-case "/dbfs" is cut off, so this path comes back
        // whole.
        QTest::newRow("/DBFS in capitals kept") << true << "TERMINAL" << "\\\\server\\Fred/DBFS"
                                                << "\\\\server\\Fred/DBFS" << "\\\\server\\Fred/DBFS";
        // The table can be read but has no row to match, which leads to the same fallback as a
        // wrong terminal.
        QTest::newRow("empty table") << true << "-" << "" << "C:/FredHealth/Fred" << "C:/FredHealth/Fred";
        // Without a table, detection returns an empty string and loadSettings() stores the default
        // path, written with backslashes. The fallback of the rows above has forward slashes and
        // is stored that way.
        QTest::newRow("no readable tables") << false << "" << "" << "" << "C:\\FredHealth\\Fred";
    }

    void detectsTheFredFolder()
    {
        QFETCH(bool, tables);
        QFETCH(QString, ctermid);
        QFETCH(QString, csysdbpath);
        QFETCH(QString, detected);
        QFETCH(QString, stored);
        QTemporaryDir dir;
        // Stands in for the local installation that detection reads. The expected fallback is
        // still C:/FredHealth/Fred, so that answer is a fixed path and not the folder that was
        // searched.
        const QString local = dir.filePath(QStringLiteral("FredHealth/Fred"));
        if (tables) {
            std::optional<std::pair<QString, QString>> row;
            if (ctermid != QLatin1String("-"))
                row = std::pair{ctermid, csysdbpath};
            QVERIFY(writeConfsys(local, row));
        }
        FredEnvironment environment;
        environment.localFolder = local;
        FredApi api(environment, nullptr);
        tvtest::LogCapture log;
        QCOMPARE(api.detectFredPath(), detected);
        // Detection opens a connection of its own and must remove it, whichever way it ended.
        QVERIFY(!QSqlDatabase::contains(QStringLiteral("FRED DRIVER LOCAL")));
        // No key is stored at this point, so this call runs detection and writes the outcome.
        api.loadSettings();
        QCOMPARE(tv::settings::open()->value(pathKey).toString(), stored);
        QCOMPARE(api.path(), stored);
        QVERIFY(log.messages(QStringLiteral("default")).isEmpty()); // disabled, and detection logs nothing

        // A key once stored is used as it is.
        QVERIFY(writeConfsys(local, std::pair{QStringLiteral("TERMINAL"), QStringLiteral("\\\\other")}));
        // The local table now names \\other for a matching terminal. If a second detection ran,
        // the path would change to that; the old value shows that the stored key wins.
        FredApi again(environment, nullptr);
        again.loadSettings();
        QCOMPARE(again.path(), stored);
    }

    // Every write of the path writes the key and signals twice, also an
    // unchanged one; a folder-dialog URL is stored as its local path.
    void pathWritesAndSignalsEveryTime()
    {
        QTemporaryDir dir;
        QVERIFY(!tvtest::copyFredFolder(dataDir + QStringLiteral("/DBFS"), dir.path()).isEmpty());
        FredApi api;
        QSignalSpy pathChanged(&api, &FredApi::pathChanged);
        QSignalSpy validChanged(&api, &FredApi::pathValidChanged);
        api.setPath(QStringLiteral("D:\\Fred"));
        // The folder does not exist here, so the path is accepted and stored but reported as not
        // valid.
        QVERIFY(!api.pathValid());
        auto settings = tv::settings::open();
        // Removing the key behind the API's back makes the second write visible: the key can only
        // return if setPath() writes even though the path is the same.
        settings->remove(pathKey);
        api.setPath(QStringLiteral("D:\\Fred"));
        QCOMPARE(settings->value(pathKey).toString(), QStringLiteral("D:\\Fred"));
        QCOMPARE(pathChanged.count(), 2);
        QCOMPARE(validChanged.count(), 2);

        const QString fred = dir.filePath(QStringLiteral("Fred"));
        api.setPath(QUrl::fromLocalFile(fred).toString());
        QCOMPARE(api.path(), QDir::toNativeSeparators(fred));
        QVERIFY(api.pathValid()); // DBFS/script.dbf in other cases
        // A trailing separator is kept: the table is looked for after two.
        QCOMPARE(FredDataFolder::scriptTable(QStringLiteral("D:\\Fred\\")), QStringLiteral("D:\\Fred\\\\DBFS\\SCRIPT.DBF"));
        // The path now ends in a separator and the table name begins with one. The doubled
        // separator must still lead to the table on disk.
        api.setPath(fred + QStringLiteral("\\"));
        QVERIFY(api.pathValid());
    }

    void enablingWritesAndSignalsEveryTime()
    {
        FredApi api;
        QSignalSpy enabled(&api, &IntegrationApi::enabledChanged);
        auto settings = tv::settings::open();
        api.setEnabled(true);
        // As with the path, the key is removed between two equal calls, so its return proves that
        // the second call wrote it.
        settings->remove(QStringLiteral("Integration/fredApiEnabled"));
        api.setEnabled(true);
        QCOMPARE(settings->value(QStringLiteral("Integration/fredApiEnabled")), QVariant(true));
        QCOMPARE(enabled.count(), 2);
    }

    void connectionTestLogsWhatItFinds_data()
    {
        QTest::addColumn<bool>("present");
        QTest::newRow("script table present") << true;
        QTest::newRow("script table missing") << false;
    }

    void connectionTestLogsWhatItFinds()
    {
        QFETCH(bool, present);
        QTemporaryDir dir;
        QVERIFY(!tvtest::copyFredFolder(dataDir + QStringLiteral("/DBFS"), dir.path()).isEmpty());
        // Only the script table goes; the other tables stay. Its presence alone decides between
        // active and inactive in this test.
        if (!present)
            QVERIFY(QFile::remove(dir.filePath(QStringLiteral("Fred/DBFS/script.dbf"))));
        // Must exist before fredAt(), because the lines compared below are logged while the
        // settings load.
        tvtest::LogCapture log;
        const auto api = fredAt(dir.filePath(QStringLiteral("Fred")));
        QCOMPARE(api->isActive(), present);
        const QStringList lines = log.messages(QStringLiteral("default"));
        QStringList expected{"------------------------", "TESTING FRED INTEGRATION",
                             QStringLiteral("Database file script.dbf exists: ") + (present ? "true" : "false")};
        // The two times depend on the copied file, so these entries end in ": " and serve as
        // prefixes in the loop below.
        if (present)
            expected << "  script.dbf last modified on: " << "  script.dbf last read on: ";
        expected << "    TESTING COMPLETE    " << "------------------------";
        // The activation line follows the closing rule of the test block and appears only when the
        // test succeeded.
        if (present)
            expected << "FRED integration activated";
        // The loop indexes both lists by the same number, so their sizes must match first.
        QCOMPARE(lines.size(), expected.size());
        for (qsizetype i = 0; i < lines.size(); ++i) {
            // For a prefix entry, something must follow the colon, but its text is not compared.
            // "Database file script.dbf exists: true" does not end in ": " and is compared in
            // full.
            if (expected[i].endsWith(QLatin1String(": ")))
                QVERIFY2(lines[i].startsWith(expected[i]) && lines[i].size() > expected[i].size(), qPrintable(lines[i]));
            else
                QCOMPARE(lines[i], expected[i]);
        }
        // The settings dialog is told which file was not there, as the
        // folder was given.
        QCOMPARE(api->error(), present ? QString()
                                       : QStringLiteral("Database file script.dbf exists: false (no file %1)")
                                             .arg(dir.filePath(QStringLiteral("Fred")) + QStringLiteral("\\DBFS\\SCRIPT.DBF")));
        // Putting the table back and calling start() runs the test again on the same object: it
        // becomes active and the earlier error is cleared.
        if (!present) {
            QVERIFY(QFile::copy(dataDir + QStringLiteral("/DBFS/script.dbf"), dir.filePath(QStringLiteral("Fred/DBFS/script.dbf"))));
            api->start();
            QVERIFY(api->isActive());
            QCOMPARE(api->error(), QString());
        }
    }

    // Enabled but inactive answers "false"; start() activates once the
    // folder is there.
    void busAnswerFollowsActivation()
    {
        // The manager is in place before the terminal starts and before the API exists.
        network::currentManager = std::make_unique<network::Manager>();
        m_terminal = std::make_unique<tvtest::BusTerminal>();
        QVERIFY(m_terminal->start());
        QTemporaryDir dir;
        // The folder has not been copied yet, so the API is enabled by its setting but fails its
        // connection test.
        const auto api = fredAt(dir.filePath(QStringLiteral("Fred")));
        QVERIFY(api->isEnabled());
        QVERIFY(!api->isActive());
        m_terminal->say(network::DataType::FredIsEnabled, QString());
        // The first answer must be in before the folder appears and start() is called. Otherwise
        // the question might be answered after activation, with "true".
        QVERIFY(m_terminal->waitFor(network::DataType::FredEnabled));
        QVERIFY(!tvtest::copyFredFolder(dataDir + QStringLiteral("/DBFS"), dir.path()).isEmpty());
        api->start();
        QVERIFY(api->isActive());
        m_terminal->say(network::DataType::FredIsEnabled, QString());
        // The terminal keeps all the messages it got, so the wait is for two in total: the "false"
        // from before and the new one.
        QVERIFY(m_terminal->waitFor(network::DataType::FredEnabled, 2));
        QCOMPARE(m_terminal->messages(network::DataType::FredEnabled), (QStringList{"false", "true"}));
    }

    // Only output naming the driver and "32-bit" counts.
    void driverProbeBelievesOnlyA32BitDriver_data()
    {
        QTest::addColumn<QString>("script"); // empty: no program at all
        QTest::addColumn<bool>("installed");
        QTest::newRow("32-bit driver") << "echo 'Name : Microsoft Visual FoxPro Driver'; echo 'Platform : 32-bit'" << true;
        // Names the driver but not "32-bit", so the name alone is not enough.
        QTest::newRow("64-bit only") << "echo 'Name : Microsoft Visual FoxPro Driver'; echo 'Platform : 64-bit'" << false;
        QTest::newRow("silent") << "exit 0" << false;
        // Holds both texts, but only standard output is read.
        QTest::newRow("driver on standard error") << "echo 'Microsoft Visual FoxPro Driver 32-bit' >&2" << false;
        // The test writes no file for this row. A program that cannot be started counts as no
        // driver, not as an error.
        QTest::newRow("missing program") << "" << false;
    }

    void driverProbeBelievesOnlyA32BitDriver()
    {
        QFETCH(QString, script);
        QFETCH(bool, installed);
        QTemporaryDir dir;
        // A shell script takes the place of the real program. It ignores the arguments and prints
        // what the row tells it to.
        QString program = dir.filePath(QStringLiteral("powershell"));
        if (!script.isEmpty()) {
            QFile file(program);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("#!/bin/sh\n" + script.toUtf8() + "\n");
            // Closing writes out the buffered text. The system may also refuse to run a file that
            // is still open for writing.
            file.close();
            // A newly created file is not executable, and without this right every row would fail
            // like the missing program.
            QVERIFY(file.setPermissions(file.permissions() | QFile::ExeOwner));
        }
        QCOMPARE(FoxProDriverProbe::run(program, FoxProDriverProbe::arguments(), 5000ms), installed);
    }

    // Off Windows the invokable starts nothing at all.
    void noProbeOffWindows()
    {
        QTemporaryDir dir;
        // The script creates this file as its first act, so its absence proves that the program
        // was never started.
        const QString marker = dir.filePath(QStringLiteral("started"));
        const QString program = dir.filePath(QStringLiteral("powershell"));
        QFile file(program);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The output would pass the probe. If the script were run, the answer would be true, so
        // the test cannot pass by way of unsuitable output.
        file.write("#!/bin/sh\ntouch '" + marker.toUtf8() + "'\necho 'Microsoft Visual FoxPro Driver 32-bit'\n");
        file.close();
        QVERIFY(file.setPermissions(file.permissions() | QFile::ExeOwner));
        FredEnvironment environment;
        environment.probeProgram = program;
        FredApi api(environment, nullptr);
        QVERIFY(!api.foxProDriverInstalled());
        QVERIFY(!QFile::exists(marker));
    }

    // Every script of the fixture folder carries one edge case.
    void scriptsBecomeRecords_data()
    {
        // Each row names one record, one getter and the value expected from it. QVariant lets
        // strings, dates, numbers and flags share a table. A new field name also needs a branch in
        // scriptsBecomeRecords().
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("srxno trimmed") << "fred-1" << "scriptNumber" << QVariant("1");
        QTest::newRow("first name trimmed") << "fred-1" << "patientFirstName" << QVariant("Ann");
        QTest::newRow("birth date") << "fred-1" << "patientDateOfBirth" << QVariant(QDate(1970, 1, 2));
        QTest::newRow("psex M") << "fred-1" << "patientSex" << QVariant("Male");
        // The letter is matched with its case: "m" is neither "M" nor "F" and gives an empty text.
        QTest::newRow("psex m") << "fred-2" << "patientSex" << QVariant("");
        QTest::newRow("psex F") << "fred-3" << "patientSex" << QVariant("Female");
        // One source number goes into one of two fields, decided by its start: 04 fills the
        // mobile, 03 the phone. The other field stays empty, as the next rows check.
        QTest::newRow("04 is a mobile") << "fred-1" << "patientMobileNumber" << QVariant("0412 345 678");
        QTest::newRow("04 is no phone") << "fred-1" << "patientPhoneNumber" << QVariant("");
        QTest::newRow("03 is a phone") << "fred-2" << "patientPhoneNumber" << QVariant("03 9555 1234");
        QTest::newRow("03 is no mobile") << "fred-2" << "patientMobileNumber" << QVariant("");
        QTest::newRow("medicare 11: number") << "fred-1" << "patientMedicareNumber" << QVariant("2951234561");
        QTest::newRow("medicare 11: position") << "fred-1" << "patientMedicareCardPosition" << QVariant("1");
        // With ten digits the number is kept whole and its last digit is also the card position:
        // 2951234563 gives 3. The number from an eleven-digit entry has ten digits as well.
        QTest::newRow("medicare 10: number") << "fred-2" << "patientMedicareNumber" << QVariant("2951234563");
        QTest::newRow("medicare 10: position") << "fred-2" << "patientMedicareCardPosition" << QVariant("3");
        QTest::newRow("medicare empty: number") << "fred-3" << "patientMedicareNumber" << QVariant("");
        QTest::newRow("medicare empty: position") << "fred-3" << "patientMedicareCardPosition" << QVariant("");
        QTest::newRow("doctor row: first") << "fred-1" << "doctorFirstName" << QVariant("Sam");
        QTest::newRow("doctor row: phone") << "fred-1" << "doctorWorkPhone" << QVariant("07 3333 4444");
        // Here the name is taken from a single text: the title is dropped and the rest split into
        // first and last name. With "Dr" alone nothing is left, and both names are empty.
        QTest::newRow("Dr Jane Citizen: first") << "fred-2" << "doctorFirstName" << QVariant("Jane");
        QTest::newRow("Dr Jane Citizen: last") << "fred-2" << "doctorLastName" << QVariant("Citizen");
        QTest::newRow("Dr alone: first") << "fred-3" << "doctorFirstName" << QVariant("");
        QTest::newRow("Dr alone: last") << "fred-3" << "doctorLastName" << QVariant("");
        QTest::newRow("prescriber number") << "fred-1" << "doctorPrescriberNumber" << QVariant("1234567");
        // A prescriber number of 0 means that there is none, so the field stays empty.
        QTest::newRow("prescriber 0") << "fred-2" << "doctorPrescriberNumber" << QVariant("");
        // The status is one letter that drives three flags: O sets owing, X deleted and D
        // deferred. The rows also check that a letter does not set a flag of another.
        QTest::newRow("status O owes") << "fred-1" << "isOwing" << QVariant(true);
        QTest::newRow("status X: not owing") << "fred-2" << "isOwing" << QVariant(false);
        QTest::newRow("status X deleted") << "fred-2" << "isDeleted" << QVariant(true);
        QTest::newRow("status D deferred") << "fred-3" << "isDeferred" << QVariant(true);
        QTest::newRow("status O: not deferred") << "fred-1" << "isDeferred" << QVariant(false);
        QTest::newRow("schedule 8") << "fred-1" << "isS8" << QVariant(true);
        QTest::newRow("schedule 8A from drugpriv") << "fred-2" << "isS8" << QVariant(true);
        QTest::newRow("schedule blank 8") << "fred-3" << "isS8" << QVariant(false);
        QTest::newRow("TPP") << "fred-1" << "drugTPP" << QVariant("TPP-S8");
        QTest::newRow("no TPP") << "fred-2" << "drugTPP" << QVariant("");
        QTest::newRow("drug code") << "fred-1" << "matchName" << QVariant("S8DRUG");
        // The expected text has 158 characters and contains an é, so both a memo that is cut short
        // and one decoded with the wrong character set would show.
        QTest::newRow("memo product name") << "fred-1" << "productName"
                                           << QVariant(QStringLiteral("Oxycodone 5 mg tablets, café strength ")
                                                       + QString(120, QLatin1Char('x')));
        // The fraction must survive the way from the table through the query into the record.
        QTest::newRow("quantity") << "fred-1" << "quantity" << QVariant(20.5);
        QTest::newRow("dispensed") << "fred-2" << "dispensedDate" << QVariant(at(3, 2, 0, 0));
        QTest::newRow("pharmacist") << "fred-1" << "pharmacistLastName" << QVariant("Chen");
        QTest::newRow("pharmacist AHPRA") << "fred-1" << "pharmacistAhpra" << QVariant("PHA0001234567");
        QTest::newRow("pharmacist role") << "fred-1" << "pharmacistRole" << QVariant(2);
        QTest::newRow("email") << "fred-1" << "patientEmail" << QVariant("ann@mail.au");
    }

    void scriptsBecomeRecords()
    {
        QFETCH(QString, id);
        QFETCH(QString, field);
        QFETCH(QVariant, expected);
        const auto api = fredAt(dataDir);
        const Poll result = poll(*api, at(3, 1, 0, 0), at(3, 2, 0, 0));
        const IntegrationItem *item = result.record(id);
        QVERIFY(item);
        // Turns the field name of the row into a call of the matching getter. A name without a
        // branch ends in QFAIL, so a misspelt row cannot pass unnoticed.
        const QByteArray f = field.toLatin1();
        QVariant actual;
        if (f == "scriptNumber") actual = item->scriptNumber();
        else if (f == "patientFirstName") actual = item->patientFirstName();
        else if (f == "patientDateOfBirth") actual = item->patientDateOfBirth();
        else if (f == "patientSex") actual = item->patientSex();
        else if (f == "patientMobileNumber") actual = item->patientMobileNumber();
        else if (f == "patientPhoneNumber") actual = item->patientPhoneNumber();
        else if (f == "patientMedicareNumber") actual = item->patientMedicareNumber();
        else if (f == "patientMedicareCardPosition") actual = item->patientMedicareCardPosition();
        else if (f == "patientEmail") actual = item->patientEmail();
        else if (f == "doctorFirstName") actual = item->doctorFirstName();
        else if (f == "doctorLastName") actual = item->doctorLastName();
        else if (f == "doctorWorkPhone") actual = item->doctorWorkPhone();
        else if (f == "doctorPrescriberNumber") actual = item->doctorPrescriberNumber();
        else if (f == "isOwing") actual = item->isOwing();
        else if (f == "isDeleted") actual = item->isDeleted();
        else if (f == "isDeferred") actual = item->isDeferred();
        else if (f == "isS8") actual = item->isS8();
        else if (f == "drugTPP") actual = item->drugTPP();
        else if (f == "matchName") actual = item->matchName();
        else if (f == "productName") actual = item->productName();
        else if (f == "quantity") actual = item->quantity();
        else if (f == "dispensedDate") actual = item->dispensedDate();
        else if (f == "pharmacistLastName") actual = item->pharmacistLastName();
        else if (f == "pharmacistAhpra") actual = item->pharmacistAhpra();
        else if (f == "pharmacistRole") actual = item->pharmacistRole();
        else QFAIL("unknown field");
        QCOMPARE(actual, expected);
    }

    // The window is whole days: from 23:59 to 00:01 the next day gives both
    // days, the deleted record among them; scripts without a patient or
    // pharmacist, and those of other days, are not returned.
    void windowIsWholeDays()
    {
        const auto api = fredAt(dataDir);
        // Only two minutes lie between the two times, yet both dates count in full, because the
        // query compares dates without times.
        const Poll result = poll(*api, at(3, 1, 23, 59), at(3, 2, 0, 1));
        QCOMPARE(result.ids(), (QStringList{"fred-1", "fred-2", "fred-3"}));
        // An equal start and end is not an empty window but the whole of that day.
        const Poll next = poll(*api, at(3, 3, 0, 0), at(3, 3, 0, 0));
        QCOMPARE(next.ids(), QStringList{"fred-4"});
    }

    // "outcome" is the index of the result, and "lines" are the log lines without their numbered
    // prefix. An invalid date ends the poll without a COMPLETE line; a failed prepare logs both
    // FAILED and COMPLETE.
    void pollFailures_data()
    {
        QTest::addColumn<bool>("validFrom");
        QTest::addColumn<bool>("validTo");
        QTest::addColumn<QString>("removeTable");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("invalid from") << false << true << "" << 0
                                      << QStringList{"    START", "    FAILED: Invalid fromDate"};
        QTest::newRow("invalid to") << true << false << "" << 0
                                    << QStringList{"    START", "    FAILED: Invalid toDate"};
        QTest::newRow("a table missing") << true << true << "pharmdet.dbf" << 2
                                         << QStringList{"    START", "    FAILED: Unable to prepare query: FredApi::getScripts()",
                                                        "    COMPLETE"};
        // The .fpt file holds the memo texts of the script table. Without it the query fails as it
        // does for a missing table, instead of giving records with empty texts.
        QTest::newRow("a memo file missing") << true << true << "script.fpt" << 2
                                             << QStringList{"    START", "    FAILED: Unable to prepare query: FredApi::getScripts()",
                                                            "    COMPLETE"};
    }

    void pollFailures()
    {
        QFETCH(bool, validFrom);
        QFETCH(bool, validTo);
        QFETCH(QString, removeTable);
        QFETCH(int, outcome);
        QFETCH(QStringList, lines);
        QTemporaryDir dir;
        QVERIFY(!tvtest::copyFredFolder(dataDir + QStringLiteral("/DBFS"), dir.path()).isEmpty());
        if (!removeTable.isEmpty())
            QVERIFY(QFile::remove(dir.filePath(QStringLiteral("Fred/DBFS/") + removeTable)));
        const auto api = fredAt(dir.filePath(QStringLiteral("Fred")));
        tvtest::LogCapture log;
        m_hook->reset();
        // A default-constructed QDateTime is invalid, which is how a row asks for a bad start or
        // end.
        const Poll result = poll(*api, validFrom ? at(3, 1, 0, 0) : QDateTime(), validTo ? at(3, 2, 0, 0) : QDateTime());
        QVERIFY(result.result);
        QCOMPARE(int(result.result->index()), outcome);
        QStringList messages = log.messages(QStringLiteral("default"));
        // The poll number depends on how many polls ran earlier in the process, so all up to the
        // first colon is cut off: "getScriptsCo #7:    START" becomes "    START". A later colon,
        // as in "FAILED: Invalid toDate", stays.
        for (QString &line : messages)
            line = line.mid(line.indexOf(QLatin1Char(':')) + 1);
        QCOMPARE(messages, lines);
        if (outcome == 0)
            QVERIFY(m_hook->statements().isEmpty()); // no literal was built
    }

    // A table whose file does not open, as on a share that stopped
    // answering (the script table's memo file here): the poll ends failed
    // once the partners' statement time-out and its grace have passed, and
    // says so, without asking to be switched off. Once the share answers
    // again a poll reads the window.
    void tablesThatDoNotAnswerFailThePoll()
    {
        QTemporaryDir dir;
        QVERIFY(!tvtest::copyFredFolder(dataDir + QStringLiteral("/DBFS"), dir.path()).isEmpty());
        const auto api = fredAt(dir.filePath(QStringLiteral("Fred")));
        // The shorter time-out lasts as long as this object, so it also applies to the later poll
        // at the end. The 2000 ms in the expected log line are this second plus the grace.
        const auto restore = tvtest::partnerQueryTimeout(1s);
        // Made after fredAt(), so that the API has passed its connection test and is active before
        // the memo file stops opening.
        tvtest::HungFile hung(dir.filePath(QStringLiteral("Fred/DBFS/script.fpt")));
        QVERIFY2(hung.isHung(), qPrintable(hung.errorString()));
        tvtest::LogCapture log;
        // Awaited directly with 30 seconds, far more than the 2 seconds in which the poll should
        // give up. Running into this limit means that the poll itself hung.
        const Poll stuck{tvtest::await(api->getScripts({at(3, 1, 0, 0), at(3, 2, 0, 0)}), 30s)};
        QVERIFY2(stuck.result, "the poll did not end while a table did not open");
        QCOMPARE(int(stuck.result->index()), 0);
        QCOMPARE(log.messages(QStringLiteral("default"))
                     .filter(QStringLiteral("    TIME OUT: no answer from the partner database within 2000 ms"))
                     .size(),
                 1);
        // Once the share answers and the read given up has left it, the
        // folder is polled again.
        QVERIFY2(hung.release(), qPrintable(hung.errorString()));
        // The poll gave up waiting, but its read still occupies a thread of the pool until the
        // file answers. The next poll starts only when no such thread is left.
        QVERIFY(tvtest::waitUntil([] { return dbframe::PollThreads::pool()->activeThreadCount() == 0; }));
        const Poll later = poll(*api, at(3, 1, 0, 0), at(3, 2, 0, 0));
        QCOMPARE(later.ids(), (QStringList{"fred-1", "fred-2", "fred-3"}));
    }

    // A changed table is read again; unchanged ones come from the copies.
    void changedTablesAreReadAgain()
    {
        QTemporaryDir dir;
        QVERIFY(!tvtest::copyFredFolder(dataDir + QStringLiteral("/DBFS"), dir.path()).isEmpty());
        const auto api = fredAt(dir.filePath(QStringLiteral("Fred")));
        {
            // The first poll makes the table copies that the second one must not trust blindly.
            // Both go through the same API object.
            const Poll first = poll(*api, at(3, 1, 0, 0), at(3, 1, 0, 0));
            QVERIFY(first.record(QStringLiteral("fred-1")));
            QCOMPARE(first.record(QStringLiteral("fred-1"))->drugTPP(), QStringLiteral("TPP-S8"));
        }
        const QString drugamt = dir.filePath(QStringLiteral("Fred/DBFS/drugamt.dbf"));
        tvtest::DbfWriter writer;
        writer.addField(QStringLiteral("amtdcode"), 'C', 10);
        writer.addField(QStringLiteral("tpp"), 'C', 20);
        // The code is that of the drug in fred-1, so the new text must turn up in that record if
        // the table is read again.
        writer.addRecord({QStringLiteral("S8DRUG"), QStringLiteral("TPP-NEW")});
        QVERIFY(writer.write(drugamt));
        QFile file(drugamt);
        QVERIFY(file.open(QIODevice::ReadWrite));
        // The rewrite may come so soon after the copy that the modification time hardly differs.
        // Moving it a minute ahead makes the change certain to be seen. The time can only be set
        // on an open file.
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
        file.close();
        const Poll second = poll(*api, at(3, 1, 0, 0), at(3, 1, 0, 0));
        QVERIFY(second.record(QStringLiteral("fred-1")));
        QCOMPARE(second.record(QStringLiteral("fred-1"))->drugTPP(), QStringLiteral("TPP-NEW"));
    }
};

// The class with Q_OBJECT is defined in this source file and not in a header, so the generated
// .moc file has to be included below it.
TV_TEST_MAIN(TestFredApi)
#include "tst_fredapi.moc"
