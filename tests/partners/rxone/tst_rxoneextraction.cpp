// The RxOne analytics extraction against a throwaway MariaDB holding its two
// databases. Catches statements that drift, patients limited by the window,
// a script window that loses its ends, values that are not written as text
// or under the wrong key, files that keep an earlier extraction's rows or do
// not parse, a wrong or missing completion signal, and a busy partner that
// leaves the upload waiting or empties the file the last extraction wrote.
#include "backend/settings/SettingsStore.h"
#include "backend/settings/StringCipher.h"
#include "integration/contract/IntegrationApi.h"
#include "partners/dbframe/PollWorker.h"
#include "partners/rxone/RxOneApi.h"
#include "partners/rxone/RxOneSql.h"
#include "tests/support/Await.h"
#include "tests/support/JsonArrayFile.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MariaDbPartnerBed.h"
#include "tests/support/TestMain.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>

#include <memory>

using namespace std::chrono_literals;
using tvtest::MssqlOnMariaDb;

namespace {

const QString login = QStringLiteral("rxone");
// The semicolon and the closing brace both have a meaning in ODBC-style connection strings, so a
// password that is put into one without quoting would not log in.
const QString password = QStringLiteral("s3cret;pw}");
const QString token = QStringLiteral("token-7");

// A file that cannot be opened and an empty file both give empty bytes, so a test that compares
// two reads has to make sure first that there is something in the file.
QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The date is the one addScript() writes into its rows, so a test chooses only times of day.
// Changing it in one place alone moves all scripts out of the windows.
QDateTime at(int hour, int minute = 0, int second = 0, int ms = 0)
{
    return QDateTime(QDate(2024, 3, 1), QTime(hour, minute, second, ms));
}

// The kind follows the prefix directly: "Patient" gives rxone_initialBufferPatient.json, and the
// suffix ".gzip" gives the name of its compressed companion. The name is the same for initial and
// later uploads, so one extraction replaces the file of another.
QString fileOf(const QString &kind, const QString &suffix = QStringLiteral(".json"))
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/rxone_initialBuffer")
           + kind + suffix;
}

// The file as Qt reads it; Python's json module must read it too.
std::optional<QJsonArray> parsed(const QString &path)
{
    return tvtest::parsedJsonArrayFile(path);
}

// The program's log lines (info level), without the buffer files' debug
// lines.
QStringList logLines(const tvtest::LogCapture &log)
{
    QStringList lines;
    // A captured line reads category|level|message. Taking everything from the third field on
    // keeps a message whole even if it contains bars itself.
    for (const QString &line : log.lines())
        if (line.startsWith(QLatin1String("default|info|")))
            lines << line.section(QLatin1Char('|'), 2);
    return lines;
}

} // namespace

// One database server serves all tests, while init() empties the settings and the tables before
// each of them. A test adds rows with addScript(), gets a configured integration from loaded(),
// runs one of its hooks through extract() and then compares the file, the signals and the log. The
// buffer files are not removed in between, so a file says something about a test only after that
// test's own extraction.
class TestRxOneExtraction : public QObject
{
    Q_OBJECT

    tvtest::MariaDbPartnerBed m_bed{MssqlOnMariaDb::DropSchema};

    // Unqualified table names resolve to PPROSQL; tables of the other database need their prefix,
    // as in OZRxOneDrug.TPP. The result has to be checked by the caller, or a failed statement
    // shows up only later as wrong rows.
    bool sql(const QString &statement) { return m_bed.server().execute(QStringLiteral("USE PPROSQL;\n") + statement); }

    // The values must be stored before loadSettings() reads them, and again in each test because
    // init() clears the store. The password goes in encrypted. The enabled switch is left unset,
    // since the tests call the hooks directly.
    static std::unique_ptr<RxOneApi> loaded()
    {
        auto settings = tv::settings::open();
        settings->setValue(QStringLiteral("Integration/RxOneServerName"), QStringLiteral("127.0.0.1"));
        settings->setValue(QStringLiteral("Integration/RxOneDatabaseName"), QStringLiteral("PPROSQL"));
        settings->setValue(QStringLiteral("Integration/RxOneUsername"), login);
        settings->setValue(QStringLiteral("Integration/RxOnePassword"), encryptString(password));
        auto api = std::make_unique<RxOneApi>();
        api->loadSettings();
        return api;
    }

    using Hook = void (IntegrationApi::*)(QDateTime, QDateTime, bool, QNetworkAccessManager *, QString);

    // On a pool thread, as the handler's analytics job calls it.
    static bool extract(RxOneApi &api, Hook hook, const QDateTime &from, const QDateTime &to,
                        bool isInitialUpload = true)
    {
        // Hook points to a member of the base class, so the call goes through an IntegrationApi
        // pointer and virtual dispatch picks the RxOne override.
        IntegrationApi *target = &api;
        // True means only that the hook returned within 60 seconds, not that it wrote a file: an
        // extraction that gives up on a busy partner returns true here too. The job holds a bare
        // pointer to the integration, so the caller's object has to outlive it.
        return tvtest::await(dbframe::PollWorker::onPool([target, hook, from, to, isInitialUpload] {
                                 (target->*hook)(from, to, isInitialUpload, nullptr, token);
                                 return true;
                             }),
                             60s)
            .has_value();
    }

    // A patient with a script modified at the given time, its doctor,
    // pharmacist, drug, stock and TPP; %1 is the id.
    bool addScript(int id, const QString &modified)
    {
        // The inserts name no columns, so the values must keep the number and order of the columns
        // in schema_mariadb.sql. One id is used as the key in every table, which ties each script
        // to its own rows: script 3 belongs with "Stock 3" and "TPP-3", and a wrong join shows in
        // the values. The fax number is NULL on purpose for patientsWholeTable().
        return sql(QStringLiteral(
                       "INSERT INTO Person VALUES (%1, 'Ann', 'Lee', 12, '1 Main St', 'Braddon', 'Canberra', 8, "
                       "'2612', '0262345678', NULL, '0412345678', 'ann@mail.org', '1970-01-02', '29512345611', 2);\n"
                       "INSERT INTO Doctor VALUES (%1, 'Sam', 'Ng', 3, '5 Rd', 'Toowong', 'Brisbane', '4066', 3, "
                       "'0733334444', NULL, NULL, 'sam@clinic.org', '1234567', 'MED0001234567', 'Clinic');\n"
                       "INSERT INTO Staff VALUES (%1, 'Pat', 'Chen', 'PHA0009876543', NULL, NULL, NULL, NULL, NULL, "
                       "NULL, 8, NULL, 'pat@pharm.org', NULL, NULL);\n"
                       "INSERT INTO Drug VALUES (%1, %1, '8');\n"
                       "INSERT INTO Stock VALUES (%1, 'Stock %1', 20);\n"
                       "INSERT INTO OZRxOneDrug.TPP VALUES (%1, 'TPP-%1');\n"
                       "INSERT INTO Script VALUES (%1, 'N-%1', %1, %1, %1, %1, 'Drug %1', 12, '2024-03-01 14:35:00', "
                       "NULL, 0, 0, 0, 0, '1435', 0, '2024-03-01 %2');\n")
                       .replace(QStringLiteral("%1"), QString::number(id))
                       .replace(QStringLiteral("%2"), modified));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(m_bed.start(), qPrintable(m_bed.errorString()));
        // Both databases have to exist before the schema is loaded, because the tests use tables
        // in each of them.
        for (const char *database : {"PPROSQL", "OZRxOneDrug"})
            QVERIFY2(m_bed.server().createDatabase(QLatin1String(database), login, password),
                     qPrintable(m_bed.server().errorString()));
        QVERIFY2(sql(QString::fromUtf8(readBytes(QStringLiteral(TV_TEST_DATA_DIR "/rxone/schema_mariadb.sql")))),
                 qPrintable(m_bed.server().errorString()));
    }

    void init()
    {
        tv::settings::open()->clear();
        // This runs before every data row as well, so each row can insert the ids 1 and 2 again.
        QVERIFY(sql(QStringLiteral("DELETE FROM Script; DELETE FROM Person; DELETE FROM Doctor; DELETE FROM Staff; "
                                   "DELETE FROM Drug; DELETE FROM Stock; DELETE FROM OZRxOneDrug.TPP;")));
    }

    void statementsAreGolden_data()
    {
        QTest::addColumn<QString>("statement");
        QTest::addColumn<QString>("golden");
        QTest::newRow("patients") << rxone::patientExtractionStatement << "extract_patients.sql";
        QTest::newRow("scripts") << rxone::scriptExtractionStatement << "extract_scripts.sql";
    }

    void statementsAreGolden()
    {
        QFETCH(QString, statement);
        QFETCH(QString, golden);
        // The comparison is exact, white space and line ends included, so an intended change to a
        // statement has to be made in the golden file too. A golden file that cannot be read
        // compares as empty text and fails.
        QCOMPARE(statement, QString::fromUtf8(readBytes(QStringLiteral(TV_TEST_DATA_DIR "/rxone/") + golden)));
    }

    // Every patient, whatever the window and the kind of upload, every value
    // as text under its column's upper-cased name.
    void patientsWholeTable_data()
    {
        QTest::addColumn<QDateTime>("from");
        QTest::addColumn<QDateTime>("to");
        QTest::addColumn<bool>("isInitialUpload");
        QTest::newRow("a day, initial") << at(0) << at(23) << true;
        QTest::newRow("a day, later") << at(0) << at(23) << false;
        // This window ends before the patients' date of birth and before every script, so a filter
        // on any of these dates would leave the file without patients.
        QTest::newRow("a window before anyone") << QDateTime(QDate(1950, 1, 1), QTime(0, 0))
                                                << QDateTime(QDate(1950, 1, 2), QTime(0, 0)) << true;
    }

    void patientsWholeTable()
    {
        QFETCH(QDateTime, from);
        QFETCH(QDateTime, to);
        QFETCH(bool, isInitialUpload);
        QVERIFY(addScript(1, QStringLiteral("12:00:00")));
        QVERIFY(addScript(2, QStringLiteral("12:00:00")));
        // Script 2 now lies outside the one-day windows. If patients were chosen through their
        // scripts, patient 2 would be missing there.
        QVERIFY(sql(QStringLiteral("UPDATE Script SET ScriptDateModified = '2000-01-01' WHERE ScriptID = 2;")));
        const auto api = loaded();
        QSignalSpy complete(api.get(), &IntegrationApi::writeToFileComplete);
        tvtest::LogCapture log;
        QVERIFY(extract(*api, &IntegrationApi::extractPatientData, from, to, isInitialUpload));

        const auto patients = parsed(fileOf(QStringLiteral("Patient")));
        QVERIFY(patients);
        QCOMPARE(tvtest::sortedValuesOf(*patients, QStringLiteral("PERSONID")), (QStringList{"1", "2"}));
        // Either patient may come first. The fields checked below hold the same values in both
        // rows, so the order does not matter.
        const QJsonObject ann = patients->first().toObject();
        QCOMPARE(ann.size(), 16); // every column of Person
        for (const QJsonValue &value : ann)
            QVERIFY(value.isString());
        QCOMPARE(ann[QStringLiteral("TITLEID")], QJsonValue(QStringLiteral("12")));
        // NULL is written as an empty string under its key. A missing key would read as undefined
        // and a JSON null as null, and both would fail here.
        QCOMPARE(ann[QStringLiteral("FAXNUMBER")], QJsonValue(QString()));
        QCOMPARE(ann[QStringLiteral("SUBURB")], QJsonValue(QStringLiteral("Braddon")));

        QCOMPARE(complete.count(), 1);
        const QList<QVariant> signal = complete.first();
        QCOMPARE(signal[0].toString(), fileOf(QStringLiteral("Patient")));
        QCOMPARE(signal[1].toString(), fileOf(QStringLiteral("Patient"), QStringLiteral(".gzip")));
        QCOMPARE(signal[2].toDateTime(), to);
        QCOMPARE(signal[3].toBool(), isInitialUpload);
        QCOMPARE(signal[4].toString(), QStringLiteral("patient"));
        QCOMPARE(signal[5].toString(), QStringLiteral("rxone"));
        QCOMPARE(signal[6].toString(), token);
        // The patient call is logged by its bare name, without the window, unlike the script call
        // in scriptsInTheWindow().
        const QString call = QStringLiteral("RxOneApi::extractPatientData");
        QCOMPARE(logLines(log), (QStringList{call + "     START", call + "     COMPLETE"}));
    }

    // The scripts modified in the window, both ends included, with the
    // aliases of the joined tables as keys.
    void scriptsInTheWindow()
    {
        // The window runs from 09:05:07 to 17:30:00. Scripts 2 and 4 lie exactly on its ends, 1
        // and 5 one second outside, so only 2, 3 and 4 may appear.
        const QStringList times{"09:05:06", "09:05:07", "12:00:00", "17:30:00", "17:30:01"};
        for (int id = 1; id <= times.size(); ++id)
            QVERIFY(addScript(id, times[id - 1]));
        // A script without a pharmacist must stay in the result. Its PHEMAIL is then empty, which
        // is the first of the sorted values below.
        QVERIFY(sql(QStringLiteral("UPDATE Script SET StaffID = NULL WHERE ScriptID = 3;")));
        const auto api = loaded();
        QSignalSpy complete(api.get(), &IntegrationApi::writeToFileComplete);
        tvtest::LogCapture log;
        const QDateTime from = at(9, 5, 7);
        const QDateTime to = at(17, 30);
        QVERIFY(extract(*api, &IntegrationApi::extractScriptData, from, to, false));

        const auto scripts = parsed(fileOf(QStringLiteral("Script")));
        QVERIFY(scripts);
        QCOMPARE(tvtest::sortedValuesOf(*scripts, QStringLiteral("SCRIPTID")), (QStringList{"2", "3", "4"}));
        QCOMPARE(tvtest::sortedValuesOf(*scripts, QStringLiteral("PHEMAIL")), (QStringList{"", "pat@pharm.org", "pat@pharm.org"}));
        // The patient lives in Braddon and the doctor works in Toowong, so this also shows that
        // the two suburbs are not mixed up under one key.
        QCOMPARE(tvtest::sortedValuesOf(*scripts, QStringLiteral("PSUBURB")), (QStringList{"Braddon", "Braddon", "Braddon"}));
        QCOMPARE(tvtest::sortedValuesOf(*scripts, QStringLiteral("TPP")), (QStringList{"TPP-2", "TPP-3", "TPP-4"}));
        QCOMPARE(tvtest::sortedValuesOf(*scripts, QStringLiteral("TRADENAME")), (QStringList{"Stock 2", "Stock 3", "Stock 4"}));
        // Every column of Script and the 46 of the joined tables.
        QCOMPARE(scripts->first().toObject().size(), 17 + 46);
        // The count of 63 would still hold if one column took the place of another, so this key is
        // ruled out by name.
        QVERIFY(!scripts->first().toObject().contains(QStringLiteral("SCHEDULE")));

        QCOMPARE(complete.count(), 1);
        QCOMPARE(complete.first()[2].toDateTime(), to);
        QCOMPARE(complete.first()[3].toBool(), false);
        QCOMPARE(complete.first()[4].toString(), QStringLiteral("script"));
        QCOMPARE(complete.first()[5].toString(), QStringLiteral("rxone"));
        QCOMPARE(complete.first()[6].toString(), token);
        const QString call = dbframe::PollWorker::callText(QStringLiteral("RxOneApi::extractScriptData"), from, to);
        QCOMPARE(logLines(log), (QStringList{call + "     START", call + "     COMPLETE"}));
    }

    // No rows still give a finished, announced file; a second extraction
    // leaves only its own rows.
    void eachExtractionStartsAfresh_data()
    {
        // busyPartnerTimesOut() uses the same rows and fetches this column by its name, so a
        // rename has to be made in both tests.
        QTest::addColumn<bool>("patients");
        QTest::newRow("patients") << true;
        QTest::newRow("scripts") << false;
    }

    void eachExtractionStartsAfresh()
    {
        QFETCH(bool, patients);
        const Hook hook = patients ? &IntegrationApi::extractPatientData : &IntegrationApi::extractScriptData;
        const QString file = fileOf(patients ? QStringLiteral("Patient") : QStringLiteral("Script"));
        const QString key = patients ? QStringLiteral("PERSONID") : QStringLiteral("SCRIPTID");
        const auto api = loaded();
        QSignalSpy complete(api.get(), &IntegrationApi::writeToFileComplete);

        // The tables are still empty here. The file must nevertheless be a valid array with no
        // elements, and the signal must come.
        QVERIFY(extract(*api, hook, at(0), at(23)));
        QCOMPARE(complete.count(), 1);
        auto rows = parsed(file);
        QVERIFY(rows);
        QVERIFY(rows->isEmpty());

        QVERIFY(addScript(1, QStringLiteral("10:00:00")));
        QVERIFY(addScript(2, QStringLiteral("11:00:00")));
        QVERIFY(extract(*api, hook, at(0), at(23)));
        rows = parsed(file);
        QVERIFY(rows);
        QCOMPARE(tvtest::sortedValuesOf(*rows, key), (QStringList{"1", "2"}));

        // Both tables lose their first row because the test runs for both kinds: the patient file
        // follows Person, the script file follows Script.
        QVERIFY(sql(QStringLiteral("DELETE FROM Script WHERE ScriptID = 1; DELETE FROM Person WHERE PersonID = 1;")));
        QVERIFY(extract(*api, hook, at(0), at(23)));
        rows = parsed(file);
        QVERIFY(rows);
        // Appending to the earlier file would leave row 1 in it, and overwriting without
        // shortening it could leave text behind the closing bracket.
        QCOMPARE(tvtest::sortedValuesOf(*rows, key), QStringList{"2"});
        QCOMPARE(complete.count(), 3);
    }

    // A poll holding the partner for more than a second: the extraction
    // gives up, announces nothing and reports the failure instead, so the
    // upload request does not wait for a file that never comes. The file
    // the last extraction finished is left as it was: whoever holds the
    // partner may be writing it.
    void busyPartnerTimesOut_data() { eachExtractionStartsAfresh_data(); }
    void busyPartnerTimesOut()
    {
        QFETCH(bool, patients);
        const Hook hook = patients ? &IntegrationApi::extractPatientData : &IntegrationApi::extractScriptData;
        const QString kind = patients ? QStringLiteral("Patient") : QStringLiteral("Script");
        const QString operation = patients ? QStringLiteral("RxOneApi::extractPatientData")
                                           : dbframe::PollWorker::callText(QStringLiteral("RxOneApi::extractScriptData"),
                                                                           at(0), at(23));
        QVERIFY(addScript(1, QStringLiteral("10:00:00")));
        const auto api = loaded();
        QVERIFY(extract(*api, hook, at(0), at(23)));
        const QByteArray previous = readBytes(fileOf(kind));
        // One row in the file proves that the bytes kept above are real content, so the last
        // comparison cannot pass on two empty reads.
        QVERIFY(parsed(fileOf(kind)).value_or(QJsonArray()).size() == 1);

        QSignalSpy complete(api.get(), &IntegrationApi::writeToFileComplete);
        QSignalSpy failed(api.get(), &IntegrationApi::writeToFileFailed);
        // Statements of the first extraction are dropped, so that the check for an empty list
        // below speaks only of the blocked one.
        m_bed.hook().clearStatements();
        tvtest::LogCapture log;
        {
            // The lock is held by this thread while the hook runs on a pool thread. extract()
            // returns only when the hook has given up or its own wait has ended, so the lock
            // covers the whole attempt.
            const QMutexLocker held(&api->partnerMutex());
            QVERIFY(extract(*api, hook, at(0), at(23)));
        }
        QCOMPARE(complete.count(), 0);
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.first()[0].toString(), fileOf(kind));
        QCOMPARE(failed.first()[2].toString(), QStringLiteral("rxone"));
        // The timeout is the only line: START is absent because the partner was never acquired.
        QCOMPARE(logLines(log), QStringList{operation + QStringLiteral("     TIME OUT")});
        QVERIFY(m_bed.hook().statements().isEmpty());
        QCOMPARE(readBytes(fileOf(kind)), previous);
    }
};

// The class with Q_OBJECT is defined in this source file, so the moc output is included below it.
// That include has to follow the file's name if it changes.
TV_TEST_MAIN(TestRxOneExtraction)
#include "tst_rxoneextraction.moc"
