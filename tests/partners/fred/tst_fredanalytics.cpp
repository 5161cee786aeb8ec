// Fred Dispense's drug code tables and analytics extraction on copies of a
// Fred data folder, through the DBF stand-in for the FoxPro driver. Both
// read through the integration's own connection under its partner mutex.
// Catches keys trimmed on the wrong side, a table read again on every
// lookup or never again after a failure, lookups answering from a folder
// that was left, a reader seeing a half-filled table (under ASan), window
// ends on the wrong side, values that are not text or NULL that is not "",
// a patient listed twice, and early ends that touch another run's file or
// leave the upload waiting.
#include "backend/settings/SettingsStore.h"
#include "integration/contract/IntegrationApi.h"
#include "partners/dbframe/PartnerSqlHook.h"
#include "partners/fred/FredApi.h"
#include "tests/support/DbfWriter.h"
#include "tests/support/FredFolder.h"
#include "tests/support/GoldenFile.h"
#include "tests/support/JsonArrayFile.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingSqlHook.h"
#include "tests/support/TestMain.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFuture>
#include <QJsonObject>
#include <QMutex>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtConcurrent>

#include <atomic>
#include <memory>

namespace {

const QString dataDir = QStringLiteral(TV_TEST_DATA_DIR "/fred");
// Handed to each extraction and expected back as the last argument of writeToFileComplete.
const QString token = QStringLiteral("token-7");

// A copy of the analytics fixture as the Fred folder <root>/<name>.
QString copyFred(const QString &root, const QString &name = QStringLiteral("Fred"))
{
    return tvtest::copyFredFolder(dataDir + QStringLiteral("/analytics/DBFS"), root, name);
}

// Turns a row's table word into one of the four lookups, with the answer as text. A word that is
// none of the first three means pack size, whose not-found answer is "1" rather than "".
QString lookUp(FredApi &api, const QString &table, const QString &key)
{
    if (table == QLatin1String("barcode"))
        return api.fredDrugCodeForBarcode(key);
    if (table == QLatin1String("tpp"))
        return api.tppForFredDrugCode(key);
    if (table == QLatin1String("schedule"))
        return api.drugScheduleForFredDrugCode(key);
    return QString::number(api.packSizeForFredDrugCode(key));
}

// Gives the full path, for Script a file named fred_initialBufferScript.json. The name holds
// neither a date nor a run, so extractions of one kind share a file, in initial and later uploads
// alike.
QString fileOf(const QString &kind, const QString &suffix = QStringLiteral(".json"))
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/fred_initialBuffer")
           + kind + suffix;
}

// A file that cannot be opened reads as empty. The callers compare with text that is not empty, so
// a missing file fails them.
QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QDateTime at(int month, int day, int hour, int minute = 0)
{
    return QDateTime(QDate(2024, month, day), QTime(hour, minute));
}

// Gives the first match in file order, or an empty object, whose values are undefined and equal to
// no string. Where a key value has two rows, as script 1 has, a check through this sees the
// earlier one alone.
const QJsonObject rowOf(const QJsonArray &objects, const QString &key, const QString &value)
{
    for (const QJsonValue &object : objects)
        if (object.toObject().value(key) == value)
            return object.toObject();
    return {};
}

} // namespace

// The tests drive a FredApi over a copied folder and watch it from three sides: the answers and
// files it gives, the lines it logs, and the statements recorded by m_hook. The hook, installed
// once for the whole run, can also stop a statement on a named table until release is called; an
// extraction stopped there goes on holding the partner mutex, which is how the tests make another
// caller time out.
class TestFredAnalytics : public QObject
{
    Q_OBJECT

    std::shared_ptr<tvtest::RecordingSqlHook> m_hook = std::make_shared<tvtest::RecordingSqlHook>();

    // The path has to be in the settings before loadSettings reads it. init clears the settings,
    // so each test that needs an API makes its own.
    static std::unique_ptr<FredApi> fredAt(const QString &path)
    {
        tv::settings::open()->setValue(QStringLiteral("Integration/fredApiPath"), path);
        auto api = std::make_unique<FredApi>();
        api->loadSettings();
        return api;
    }

    // On a pool thread, as the handler's analytics job runs them.
    static QFuture<void> extract(FredApi &api, const QString &kind, const QDateTime &from, const QDateTime &to,
                                 bool isInitialUpload)
    {
        // The API is captured by reference and has to outlive the future; the other arguments are
        // copied. A kind other than Patient runs the script extraction.
        return QtConcurrent::run([&api, kind, from, to, isInitialUpload] {
            if (kind == QLatin1String("Patient"))
                api.extractPatientData(from, to, isInitialUpload, nullptr, token);
            else
                api.extractScriptData(from, to, isInitialUpload, nullptr, token);
        });
    }

    // Waits up to a minute with the event loop running, so the test's thread goes on handling
    // events. False means that the extraction has not ended.
    static bool finished(QFuture<void> &future)
    {
        return QTest::qWaitFor([&future] { return future.isFinished(); }, 60000);
    }

    static QStringList linesAfter(const tvtest::LogCapture &log, const QString &prefix)
    {
        QStringList lines;
        for (const QString &line : log.messages(QStringLiteral("default")))
            if (line.startsWith(prefix))
                lines << line.mid(prefix.size());
        return lines;
    }

private Q_SLOTS:
    // The hook goes in before the first FredApi is made. The data folder is created here because
    // busyExtractionLeavesItsFile writes a file into it by itself, before its extractions start.
    void initTestCase()
    {
        dbframe::PartnerSqlHook::install(m_hook);
        QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    }
    void cleanupTestCase() { dbframe::PartnerSqlHook::install(nullptr); }

    // Runs before each data row too, so the recorded statements start from nought and no Fred path
    // is left over from the row before.
    void init()
    {
        tv::settings::open()->clear();
        m_hook->reset();
    }

    void lookupsAnswerFromTheirTables_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("logged"); // the debug line, if any
        QTest::newRow("TPP") << "tpp" << "PLAIN" << "TPP-PLAIN" << "";
        QTest::newRow("TPP trimmed on build") << "tpp" << "S8DRUG" << "TPP-S8" << "";
        // Blanks are trimmed from the table's values when it is built, not from the key at lookup,
        // so "PLAIN " misses although PLAIN is there.
        QTest::newRow("TPP: key not trimmed") << "tpp" << "PLAIN " << ""
                                              << "Unable to find TPP for Fred Drug Code: PLAIN ";
        QTest::newRow("barcode right-justified in Fred") << "barcode" << "9300001" << "PLAIN" << "";
        QTest::newRow("barcode with a trailing blank") << "barcode" << "9300001 " << ""
                                                       << "Unable to find Fred Drug Code for Barcode: 9300001 ";
        QTest::newRow("barcode of two codes: the last row") << "barcode" << "9300003" << "S8DRUG" << "";
        QTest::newRow("schedule trimmed") << "schedule" << "S8DRUG" << "8" << "";
        QTest::newRow("schedule not found") << "schedule" << "NONE" << ""
                                            << "Unable to find a drugSchedule for Fred Drug Code: NONE";
        QTest::newRow("pack size") << "packsize" << "PLAIN" << "100" << "";
        // A code that is found with an unusable size gives 0 and logs nothing; a code that is not
        // found gives 1 and a log line.
        QTest::newRow("pack size no number") << "packsize" << "NOPACK" << "0" << "";
        QTest::newRow("pack size not found") << "packsize" << "NONE" << "1"
                                             << "Unable to find a pack size for Fred Drug Code: NONE";
    }

    void lookupsAnswerFromTheirTables()
    {
        QFETCH(QString, table);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        QFETCH(QString, logged);
        QTemporaryDir dir;
        const auto api = fredAt(copyFred(dir.path()));
        tvtest::LogCapture log;
        QCOMPARE(lookUp(*api, table, key), expected);
        // The comparison is with the whole list, so a lookup that succeeds must log no such line
        // and one that misses must log exactly one.
        const QStringList lines = log.lines().filter(QStringLiteral("default|debug|Unable to find"));
        QCOMPARE(lines, logged.isEmpty() ? QStringList() : QStringList{QStringLiteral("default|debug|") + logged});
    }

    // The first lookup reads its Fred table through "FRED DRIVER", made for
    // the read and gone after it; later ones read nothing.
    void firstLookupBuildsLaterOnesReadNothing()
    {
        QTemporaryDir dir;
        const auto api = fredAt(copyFred(dir.path()));
        QCOMPARE(api->tppForFredDrugCode(QStringLiteral("PLAIN")), QStringLiteral("TPP-PLAIN"));
        QCOMPARE(m_hook->statements(), QStringList{QStringLiteral("SELECT amtdcode, tpp FROM drugAMT")});
        QVERIFY(m_hook->connections().contains(QStringLiteral("FRED DRIVER")));
        QVERIFY(!QSqlDatabase::contains(QStringLiteral("FRED DRIVER")));
        QCOMPARE(api->tppForFredDrugCode(QStringLiteral("GEN1")), QStringLiteral("TPP-GEN1"));
        // A code the table lacks is answered from memory as well: the count below stays at 1, so a
        // miss does not make the table be read again.
        QCOMPARE(api->tppForFredDrugCode(QStringLiteral("NONE")), QString());
        QCOMPARE(m_hook->statements().size(), 1);
        // The folder's tables change, but the table was read.
        QVERIFY(QFile::remove(dir.filePath(QStringLiteral("Fred/DBFS/drugamt.dbf"))));
        QCOMPARE(api->tppForFredDrugCode(QStringLiteral("PLAIN")), QStringLiteral("TPP-PLAIN"));
    }

    // The lines column holds what one failed lookup logs; the test expects them twice, as it looks
    // up twice.
    void failedBuildsAreTriedAgain_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("change"); // "empty <table>", "remove <file>" or "no folder"
        QTest::addColumn<QString>("notFound");
        QTest::addColumn<QStringList>("lines");
        // Here the statement succeeds and returns no rows. A table without entries counts as not
        // built, so this gives the final line alone.
        QTest::newRow("empty drugapn")
            << "barcode" << "empty drugapn.dbf" << ""
            << QStringList{"default|debug|Failed to build the barcodeToFredDrugCode hash"};
        QTest::newRow("drug table missing")
            << "packsize" << "remove drug.dbf" << "1"
            << QStringList{"default|info|FredApi::buildFredDrugCodeToPackSizeHash Unable to prepare query: SELECT "
                           "dcode, dpacksize FROM drug",
                           "default|debug|Failed to execute statement, error: File drug.dbf does not exist",
                           "default|debug|Failed to build the fredDrugCodeToPackSize hash"};
        QTest::newRow("drugamt missing")
            << "tpp" << "remove drugamt.dbf" << ""
            << QStringList{"default|info|FredApi::buildFredDrugCodeTPPHash Unable to prepare query",
                           "default|debug|Failed to execute statement, error: File drugamt.dbf does not exist",
                           "default|debug|Failed to build the fredDrugCodeTPP hash"};
        QTest::newRow("no folder") << "schedule" << "no folder" << ""
                                   << QStringList{"default|debug|Database failed to open, error: ",
                                                  "default|debug|Failed to build the fredDrugCodeToDrugSchedule hash"};
    }

    // A table that did not fill is read again by the next lookup: every
    // lookup logs its build's failure and answers not found.
    void failedBuildsAreTriedAgain()
    {
        QFETCH(QString, table);
        QFETCH(QString, change);
        QFETCH(QString, notFound);
        QFETCH(QStringList, lines);
        QTemporaryDir dir;
        QString fred = copyFred(dir.path());
        // Takes all after the first blank: "remove drug.dbf" gives drug.dbf. For "no folder" the
        // result is not used.
        const QString file = change.section(QLatin1Char(' '), 1);
        if (change.startsWith(QLatin1String("empty"))) {
            tvtest::DbfWriter writer;
            writer.addField(QStringLiteral("dadcode"), 'C', 10);
            writer.addField(QStringLiteral("daapn"), 'C', 20);
            QVERIFY(writer.write(fred + QStringLiteral("/DBFS/") + file));
        } else if (change.startsWith(QLatin1String("remove"))) {
            QVERIFY(QFile::remove(fred + QStringLiteral("/DBFS/") + file));
        } else {
            fred = dir.filePath(QStringLiteral("nothing"));
        }
        const auto api = fredAt(fred);
        m_hook->reset();
        tvtest::LogCapture log;
        QCOMPARE(lookUp(*api, table, QStringLiteral("PLAIN")), notFound);
        QCOMPARE(lookUp(*api, table, QStringLiteral("PLAIN")), notFound);
        // Keeps all debug lines, and of the info lines those of the build methods. The connection
        // attempt is then dropped and the text after "error: " cut, since the expected rows leave
        // both out.
        QStringList logged = log.lines().filter(QRegularExpression(QStringLiteral("^default\\|(debug\\||info\\|FredApi::build)")));
        logged.removeAll(QStringLiteral("default|debug|FredApi::setupDB: Attempting connection..."));
        for (QString &line : logged) {
            if (line.startsWith(QLatin1String("default|debug|Database failed to open, error: ")))
                line = QStringLiteral("default|debug|Database failed to open, error: ");
        }
        QCOMPARE(logged, lines + lines);
        // Two statements for two lookups show that the second one really read again. Without a
        // folder the database does not open, so no statement gets as far as the hook.
        QCOMPARE(m_hook->statements().size(), change == QLatin1String("no folder") ? 0 : 2);
    }

    // Another folder: the tables are forgotten and read from there, but
    // only when the folder really changed.
    void changedPathForgetsTheTables()
    {
        QTemporaryDir dir;
        const QString first = copyFred(dir.path(), QStringLiteral("First"));
        const QString second = copyFred(dir.path(), QStringLiteral("Second"));
        tvtest::DbfWriter writer;
        writer.addField(QStringLiteral("amtdcode"), 'C', 10);
        writer.addField(QStringLiteral("tpp"), 'C', 20);
        writer.addRecord({QStringLiteral("PLAIN"), QStringLiteral("TPP-SECOND")});
        QVERIFY(writer.write(second + QStringLiteral("/DBFS/drugamt.dbf")));
        const auto api = fredAt(first);
        QCOMPARE(api->tppForFredDrugCode(QStringLiteral("PLAIN")), QStringLiteral("TPP-PLAIN"));
        // This fills a second table from the first folder, so that the change of path has two to
        // forget.
        QCOMPARE(api->packSizeForFredDrugCode(QStringLiteral("PLAIN")), 100);
        api->setPath(second);
        QCOMPARE(api->tppForFredDrugCode(QStringLiteral("PLAIN")), QStringLiteral("TPP-SECOND"));
        m_hook->reset();
        api->setPath(second);
        QCOMPARE(api->tppForFredDrugCode(QStringLiteral("PLAIN")), QStringLiteral("TPP-SECOND"));
        QCOMPARE(api->packSizeForFredDrugCode(QStringLiteral("PLAIN")), 100);
        // One statement proves both halves: the pack sizes were forgotten by the real change and
        // are read now for the first time from the second folder, while setting the same path
        // again kept the TPP table read before the reset.
        QCOMPARE(m_hook->statements(), QStringList{QStringLiteral("SELECT dcode, dpacksize FROM drug")});
    }

    // While an extraction holds the partner mutex a build gives up after a
    // second and leaves its table empty; the next lookup builds it.
    void buildGivesUpWhileAnExtractionRuns()
    {
        QTemporaryDir dir;
        const auto api = fredAt(copyFred(dir.path()));
        // Statements on auditrx are to stop at the hook. The script extraction runs one with the
        // partner mutex held, so it is stuck until release.
        m_hook->reset(QStringLiteral("auditrx"));
        QFuture<void> extraction = extract(*api, QStringLiteral("Script"), at(3, 1, 9), at(3, 2, 9), false);
        QVERIFY(m_hook->waitUntilHeld());
        tvtest::LogCapture log;
        // The lookup runs on this thread and comes back empty after its wait for the mutex. Only
        // then is the extraction released; sooner, the build might get the mutex and succeed.
        QCOMPARE(api->tppForFredDrugCode(QStringLiteral("PLAIN")), QString());
        m_hook->release();
        QVERIFY(finished(extraction));
        const QStringList lines = log.lines().filter(QStringLiteral("FredDrugCodeTPP"), Qt::CaseInsensitive);
        QCOMPARE(lines, (QStringList{"default|info|FredApi::buildFredDrugCodeTPPHash TIMED OUT",
                                     "default|debug|Failed to build the fredDrugCodeTPP hash"}));
        m_hook->reset();
        QCOMPARE(api->tppForFredDrugCode(QStringLiteral("PLAIN")), QStringLiteral("TPP-PLAIN"));
    }

    // Two threads look up all four tables while the main thread keeps
    // switching between two folders holding the same tables, so the tables
    // are forgotten and rebuilt under the readers' feet. Every answer is the
    // fixture's or the not-found result (a build that timed out).
    void concurrentLookupsWhileTablesAreRebuilt()
    {
        QTemporaryDir dir;
        const QString folders[] = {copyFred(dir.path(), QStringLiteral("A")), copyFred(dir.path(), QStringLiteral("B"))};
        const auto api = fredAt(folders[0]);
        std::atomic<bool> stop{false};
        std::atomic<int> wrong{0};
        // Counts the rounds in which all four answers were there. Without it the test would pass
        // if each lookup came back as not found.
        std::atomic<int> found{0};
        std::atomic<int> rounds[2] = {0, 0};
        const auto reader = [&](int index) {
            // index is copied because it is a parameter of the outer lambda and gone when the
            // thread starts; the rest is taken by reference and has to live until the threads have
            // been waited for.
            return QThread::create([&, index] {
                while (!stop) {
                    const QString barcode = api->fredDrugCodeForBarcode(QStringLiteral("9300003"));
                    const QString tpp = api->tppForFredDrugCode(QStringLiteral("GEN1"));
                    const QString schedule = api->drugScheduleForFredDrugCode(QStringLiteral("S8DRUG"));
                    const int packSize = api->packSizeForFredDrugCode(QStringLiteral("PLAIN"));
                    // Each answer may be missing on its own, as the four tables are built apart. A
                    // pack size of 1 is the not-found answer, since PLAIN's is 100.
                    const bool right = (barcode == QLatin1String("S8DRUG") || barcode.isEmpty())
                                       && (tpp == QLatin1String("TPP-GEN1") || tpp.isEmpty())
                                       && (schedule == QLatin1String("8") || schedule.isEmpty())
                                       && (packSize == 100 || packSize == 1);
                    if (!right)
                        ++wrong;
                    if (!barcode.isEmpty() && !tpp.isEmpty() && !schedule.isEmpty() && packSize == 100)
                        ++found;
                    ++rounds[index];
                }
            });
        };
        std::unique_ptr<QThread> threads[] = {std::unique_ptr<QThread>(reader(0)), std::unique_ptr<QThread>(reader(1))};
        for (auto &thread : threads)
            thread->start();
        bool progressed = true;
        for (int change = 1; change <= 40 && progressed; ++change) {
            // The API starts on folder 0 and change starts at 1, so the folder differs from the
            // current one at each step; the same path again would not make the API forget its
            // tables.
            api->setPath(folders[change % 2]);
            const int seen[] = {rounds[0], rounds[1]};
            // Two more rounds per reader are needed: the first to finish may have begun before the
            // change, the second began after it. So each reader has looked up all four tables
            // since this change before the next one comes.
            progressed = QTest::qWaitFor([&] { return rounds[0] >= seen[0] + 2 && rounds[1] >= seen[1] + 2; }, 60000);
        }
        // The threads are stopped and waited for before the other checks, because a failing
        // QVERIFY returns and would destroy what the threads still use.
        stop = true;
        for (auto &thread : threads)
            QVERIFY(thread->wait(QDeadlineTimer(60000)));
        QVERIFY(progressed);
        QCOMPARE(wrong.load(), 0);
        QVERIFY(found > 0);
        QVERIFY(!QSqlDatabase::contains(QStringLiteral("FRED DRIVER")));
    }

    // Audit records from the window's start up to but not including its
    // end; a G script through its generic code; every value a string, NULL
    // as "", under upper-case keys.
    void scriptExtraction()
    {
        QTemporaryDir dir;
        const auto api = fredAt(copyFred(dir.path()));
        QSignalSpy complete(api.get(), &IntegrationApi::writeToFileComplete);
        tvtest::LogCapture log;
        QFuture<void> run = extract(*api, QStringLiteral("Script"), at(3, 1, 9), at(3, 2, 9), false);
        QVERIFY(finished(run));
        const QString statement = m_hook->statements().value(0);
        const QString diff = tvtest::GoldenFile::diff(statement, dataDir + QStringLiteral("/extraction_scripts.sql"));
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
        const QString prefix = QStringLiteral("FredApi::extractScriptData(2024-03-02, patient data)      ");
        QCOMPARE(linesAfter(log, prefix), (QStringList{"Executing query " + statement, "COMPLETE"}));

        QCOMPARE(complete.size(), 1);
        // The arguments are the file, its .gzip name, the end of the window, the initial flag, the
        // kind in lower case, the integration's name and the token given to the extraction.
        QCOMPARE(complete[0], (QVariantList{fileOf("Script"), fileOf("Script", ".gzip"), at(3, 2, 9), false,
                                            "script", "fred", token}));
        const std::optional<QJsonArray> rows = tvtest::parsedJsonArrayFile(fileOf("Script"));
        QVERIFY(rows);
        // There is a row per audit record, not per script, so script 1 is listed twice. The values
        // are sorted because the order of rows is not part of the test.
        QCOMPARE(tvtest::sortedValuesOf(*rows, "SRXNO"), (QStringList{"1", "1", "2"}));
        QCOMPARE(tvtest::sortedValuesOf(*rows, "SDATETIME"),
                 (QStringList{"2024-03-01 09:00:00", "2024-03-01 12:00:00", "2024-03-01 15:30:00"}));
        const QJsonObject generic = rowOf(*rows, "SRXNO", "2");
        QCOMPARE(generic.value("AMTDCODE"), QJsonValue("GEN1"));
        QCOMPARE(generic.value("TPP"), QJsonValue("TPP-GEN1"));
        QCOMPARE(generic.value("SQTY"), QJsonValue("")); // NULL
        const QJsonObject plain = rowOf(*rows, "SRXNO", "1");
        QCOMPARE(plain.value("SQTY"), QJsonValue("20.5"));
        QCOMPARE(plain.value("SDISPDATE"), QJsonValue("2024-03-01"));
        for (const QJsonValue &row : *rows) {
            const QJsonObject object = row.toObject();
            // All rows have the same nine keys, since a NULL column is written as "" and not left
            // out.
            QCOMPARE(object.size(), 9);
            for (auto it = object.begin(); it != object.end(); ++it) {
                QCOMPARE(it.key(), it.key().toUpper());
                QVERIFY2(it.value().isString(), qPrintable(it.key()));
            }
        }
    }

    void patientExtraction_data()
    {
        // The expected lists differ by P2 and P4, which the initial upload takes and the later one
        // leaves out.
        QTest::addColumn<bool>("initial");
        QTest::addColumn<QStringList>("patients");
        QTest::newRow("initial: every patient") << true << QStringList{"P1", "P2", "P3", "P4"};
        // P1 has three audit records in the window, P2 only outside it.
        QTest::newRow("later: audited in the window, once") << false << QStringList{"P1", "P3"};
    }

    void patientExtraction()
    {
        QFETCH(bool, initial);
        QFETCH(QStringList, patients);
        QTemporaryDir dir;
        const auto api = fredAt(copyFred(dir.path()));
        QSignalSpy complete(api.get(), &IntegrationApi::writeToFileComplete);
        QFuture<void> run = extract(*api, QStringLiteral("Patient"), at(3, 1, 9), at(3, 2, 9), initial);
        QVERIFY(finished(run));
        const QString statement = m_hook->statements().value(0);
        if (initial) {
            // The initial upload takes the whole table and does not look at the window, though the
            // same dates are passed in.
            QCOMPARE(statement, QStringLiteral("SELECT * FROM patient"));
        } else {
            const QString diff = tvtest::GoldenFile::diff(statement, dataDir + QStringLiteral("/extraction_patients.sql"));
            QVERIFY2(diff.isEmpty(), qPrintable(diff));
        }
        QCOMPARE(complete.size(), 1);
        QCOMPARE(complete[0].value(3), QVariant(initial));
        QCOMPARE(complete[0].value(4), QVariant("patient"));
        const std::optional<QJsonArray> rows = tvtest::parsedJsonArrayFile(fileOf("Patient"));
        QVERIFY(rows);
        QCOMPARE(tvtest::sortedValuesOf(*rows, "PNUMBER"), patients);
        const QJsonObject ann = rowOf(*rows, "PNUMBER", "P1");
        QCOMPARE(ann.value("PBIRTHDATE"), QJsonValue("1970-01-02"));
        QCOMPARE(ann.value("PRXCNT"), QJsonValue("3"));
        QCOMPARE(ann.value("PCONCVDATE"), QJsonValue("")); // NULL
    }

    void extractionFailures_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("initial");
        QTest::addColumn<bool>("validFrom");
        QTest::addColumn<bool>("validTo");
        QTest::addColumn<QString>("change"); // "no folder", "remove <file>" or ""
        QTest::addColumn<QString>("line");
        // The date is checked even for an initial upload, whose statement has no window in it.
        QTest::newRow("initial upload, invalid from")
            << "Patient" << true << false << true << "" << "FAILED: Invalid fromDate";
        QTest::newRow("invalid to") << "Script" << false << true << false << "" << "FAILED: Invalid toDate";
        QTest::newRow("no Fred folder") << "Script" << false << true << true << "no folder"
                                        << "FAILED: Invalid Fred Directory";
        // The text after the dash is the database's own error and names the file that the audit
        // statement needs.
        QTest::newRow("audit table missing") << "Patient" << false << true << true << "remove auditrx.dbf"
                                             << "FAILED: Unable to prepare query - File auditrx.dbf does not exist";
    }

    // The file is reset, holds "[" only, and is reported, never announced.
    void extractionFailures()
    {
        QFETCH(QString, kind);
        QFETCH(bool, initial);
        QFETCH(bool, validFrom);
        QFETCH(bool, validTo);
        QFETCH(QString, change);
        QFETCH(QString, line);
        QTemporaryDir dir;
        QString fred = copyFred(dir.path());
        if (change == QLatin1String("no folder"))
            fred = dir.filePath(QStringLiteral("nothing"));
        else if (!change.isEmpty())
            QVERIFY(QFile::remove(fred + QStringLiteral("/DBFS/") + change.section(QLatin1Char(' '), 1)));
        const auto api = fredAt(fred);
        QSignalSpy complete(api.get(), &IntegrationApi::writeToFileComplete);
        QSignalSpy failed(api.get(), &IntegrationApi::writeToFileFailed);
        tvtest::LogCapture log;
        // A default QDateTime is invalid, which is how a row's false flag becomes a bad date.
        QFuture<void> run = extract(*api, kind, validFrom ? at(3, 1, 9) : QDateTime(),
                                    validTo ? at(3, 2, 9) : QDateTime(), initial);
        QVERIFY(finished(run));
        // An invalid end date leaves its place in the prefix empty: "FredApi::extractScriptData(,
        // patient data)" and six blanks.
        const QString prefix = QStringLiteral("FredApi::extract%1Data(%2, patient data)      ")
                                   .arg(kind, validTo ? QStringLiteral("2024-03-02") : QString());
        const QStringList lines = linesAfter(log, prefix);
        // The statement is logged before the checks that stop the run, so even an invalid date
        // gives both lines.
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines[0].startsWith(QLatin1String("Executing query SELECT ")));
        QCOMPARE(lines[1], line);
        QCOMPARE(complete.size(), 0);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed[0], (QVariantList{fileOf(kind), kind.toLower(), "fred"}));
        // The opening bracket is written first and the closing one at the end of a good run, so
        // the file of a failed run does not parse as JSON.
        QCOMPARE(readBytes(fileOf(kind)), QByteArray("["));
        QVERIFY(!QSqlDatabase::contains(QStringLiteral("FRED DRIVER")));
    }

    void emptyResultIsAFinishedFile()
    {
        QTemporaryDir dir;
        const auto api = fredAt(copyFred(dir.path()));
        QSignalSpy complete(api.get(), &IntegrationApi::writeToFileComplete);
        // The window lies in January, away from the fixture's audit records, so the statement runs
        // and returns no rows.
        QFuture<void> run = extract(*api, QStringLiteral("Script"), at(1, 1, 0), at(1, 2, 0), false);
        QVERIFY(finished(run));
        // The closing bracket is what tells a run without rows from a failed one, which leaves "["
        // alone.
        QCOMPARE(readBytes(fileOf("Script")), QByteArray("[]"));
        const std::optional<QJsonArray> rows = tvtest::parsedJsonArrayFile(fileOf("Script"));
        QVERIFY(rows && rows->isEmpty());
        QCOMPARE(complete.size(), 1);
        QCOMPARE(complete[0], (QVariantList{fileOf("Script"), fileOf("Script", ".gzip"), at(1, 2, 0), false,
                                            "script", "fred", token}));
    }

    // An extraction that finds the partner mutex held for over a second
    // leaves its file as it was and is reported.
    void busyExtractionLeavesItsFile()
    {
        QTemporaryDir dir;
        const auto api = fredAt(copyFred(dir.path()));
        // Unfinished JSON, like the file of a run still writing: a busy extraction that reset,
        // completed or added to it would change the bytes.
        const QByteArray earlier("[{\"SRXNO\": \"9\"},");
        QFile script(fileOf("Script"));
        QVERIFY(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(script.write(earlier), earlier.size());
        script.close();
        QSignalSpy complete(api.get(), &IntegrationApi::writeToFileComplete);
        QSignalSpy failed(api.get(), &IntegrationApi::writeToFileFailed);
        m_hook->reset(QStringLiteral("auditrx"));
        // This has to be a later upload. The initial one reads just the patient table and would
        // not stop at auditrx.
        QFuture<void> holding = extract(*api, QStringLiteral("Patient"), at(3, 1, 9), at(3, 2, 9), false);
        QVERIFY(m_hook->waitUntilHeld());
        tvtest::LogCapture log;
        QFuture<void> busy = extract(*api, QStringLiteral("Script"), at(3, 1, 9), at(3, 2, 9), false);
        // The second extraction must end while the first is still stopped; with an earlier release
        // the mutex could become free and the script file be written.
        QVERIFY(finished(busy));
        m_hook->release();
        QVERIFY(finished(holding));
        QCOMPARE(readBytes(fileOf("Script")), earlier);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed[0], (QVariantList{fileOf("Script"), "script", "fred"}));
        QCOMPARE(complete.size(), 1); // the patients
        QCOMPARE(complete[0].value(4), QVariant("patient"));
        // There is no "Executing query" line: the wait for the mutex comes before the statement is
        // logged and before the file is touched.
        QCOMPARE(linesAfter(log, QStringLiteral("FredApi::extractScriptData(2024-03-02, patient data)      ")),
                 QStringList{"TIMED OUT"});
    }
};

TV_TEST_MAIN(TestFredAnalytics)
#include "tst_fredanalytics.moc"
