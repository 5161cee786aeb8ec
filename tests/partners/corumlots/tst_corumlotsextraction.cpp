// The Corum LOTS analytics extraction against a throwaway MariaDB standing
// in for its SQL Server. Catches statements that drift, keys that go
// missing when a join finds nothing, a window that loses its ends, patients
// limited by the window, files that do not parse, a wrong completion
// signal, and a busy partner that leaves the upload waiting.
#include "backend/settings/SettingsStore.h"
#include "backend/settings/StringCipher.h"
#include "integration/contract/IntegrationApi.h"
#include "partners/corumlots/CorumLotsApi.h"
#include "partners/corumlots/CorumLotsSql.h"
#include "partners/dbframe/PollWorker.h"
#include "tests/support/Await.h"
#include "tests/support/GoldenFile.h"
#include "tests/support/JsonArrayFile.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MariaDbPartnerBed.h"
#include "tests/support/TestMain.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QStandardPaths>

#include <memory>

using namespace std::chrono_literals;
using tvtest::MssqlOnMariaDb;

namespace {

const QString login = QStringLiteral("lots");
// The semicolon and the closing brace are delimiters in ODBC-style connection strings. The same
// value goes to the server account and into the settings, so a login works only if the code under
// test carries both characters through unchanged.
const QString password = QStringLiteral("s3cret;pw}");
// Start of the log lines that the two patient tests expect. They compare whole lines, so a change
// in this text or in the spaces after it shows up as a failure.
const QString patientCall = QStringLiteral("CorumLotsApi::extractPatientData");

// A file that cannot be opened gives an empty array, which differs from the two bytes of an empty
// JSON array, so a missing file cannot pass as an extraction without rows.
QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// All times built here fall on one fixed day, so at(9) to at(10) is the hour from 09:00:00 to
// 10:00:00 on 1 March 2024 and the inserted rows can be placed around it by hand.
QDateTime at(int hour, int minute = 0, int second = 0)
{
    return QDateTime(QDate(2024, 3, 1), QTime(hour, minute, second));
}

// The upper-cased aliases of a statement's outer select list, in order.
QStringList keysOf(const QString &statement)
{
    // With the multiline option the caret matches at the start of each line. Only an alias in the
    // first column counts; indented ones, as in a nested select, are passed over. The layout of
    // the statement therefore matters to the key count.
    static const QRegularExpression alias(QStringLiteral(R"(^\[(\w+)\] = )"), QRegularExpression::MultilineOption);
    QStringList keys;
    for (auto it = alias.globalMatch(statement); it.hasNext();) {
        const QString key = it.next().captured(1).toUpper();
        // Upper-casing comes first, so two aliases that differ only in case count as one key:
        // [Abc] and [ABC] both give ABC, listed once at its first place.
        if (!keys.contains(key))
            keys.append(key);
    }
    return keys;
}

// The file as Qt reads it; Python's json module must read it too.
QJsonArray parsed(const QString &path)
{
    // No parsed result turns into an empty array. Tests that expect rows then fail on the size,
    // but a test that expects none must also look at the raw bytes.
    return tvtest::parsedJsonArrayFile(path).value_or(QJsonArray());
}

} // namespace

// The slots share one server and one set of translation hooks, while each test that extracts
// builds its own CorumLotsApi with loaded(). The usual course is to insert rows, attach the signal
// spies, run extract() and then compare file, signals and log. The bed is asked to deal with
// NOLOCK hints and "[alias] = value" columns, which MariaDB does not accept as SQL Server does.
class TestCorumLotsExtraction : public QObject
{
    Q_OBJECT

    tvtest::MariaDbPartnerBed m_bed{MssqlOnMariaDb::DropNoLock | MssqlOnMariaDb::AliasEquals};

    // The database is selected in the same batch, so callers can use bare table names and pass
    // several statements separated by semicolons.
    bool sql(const QString &statement) { return m_bed.server().execute(QStringLiteral("USE Tolvane;\n") + statement); }

    // Call this inside a test, not earlier: init() clears the settings store, and the values have
    // to be in place before loadSettings() reads them.
    static std::unique_ptr<CorumLotsApi> loaded()
    {
        auto settings = tv::settings::open();
        settings->setValue(QStringLiteral("Integration/CorumLotsServerName"), QStringLiteral("127.0.0.1"));
        settings->setValue(QStringLiteral("Integration/CorumLotsDatabaseName"), QStringLiteral("Tolvane"));
        settings->setValue(QStringLiteral("Integration/CorumLotsUsername"), login);
        // The store receives the encrypted form, whereas initTestCase() gave the server the plain
        // one. Storing the plain text here would no longer match what loadSettings() has to
        // decrypt.
        settings->setValue(QStringLiteral("Integration/CorumLotsPassword"), encryptString(password));
        auto api = std::make_unique<CorumLotsApi>();
        api->loadSettings();
        return api;
    }

    using Hook = void (IntegrationApi::*)(QDateTime, QDateTime, bool, QNetworkAccessManager *, QString);

    // On a pool thread, as the handler's analytics job calls it.
    static bool extract(CorumLotsApi &api, Hook hook, const QDateTime &from, const QDateTime &to)
    {
        // The job keeps only this raw pointer, so the api must stay alive until the job has ended.
        // The base type is needed because the hooks are member pointers of IntegrationApi.
        IntegrationApi *target = &api;
        // The hooks return nothing, so a true result means only that the call came back within 60
        // seconds. An extraction that failed or timed out also gives true; its outcome has to be
        // read from the signals, the log and the file.
        return tvtest::await(dbframe::PollWorker::onPool([target, hook, from, to] {
                                 (target->*hook)(from, to, true, nullptr, QStringLiteral("token-7"));
                                 return true;
                             }),
                             60s)
            .has_value();
    }

    // The kind is part of the name, so "Patient" gives corumlots_initialBufferPatient.json. The
    // path is the same in every test, and a later extraction meets the file an earlier one left.
    static QString fileOf(const QString &kind)
    {
        return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/corumlots_initialBuffer")
               + kind + QStringLiteral(".json");
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The order matters: the server must run before anything is created on it, and the
        // database must exist before sql() can select it. If a step fails, Qt Test runs none of
        // the test functions.
        QVERIFY2(m_bed.start(), qPrintable(m_bed.errorString()));
        // The product data are read from the database Lots by name.
        m_bed.hook().mapName(QStringLiteral("[Lots].[Tolvane]."), QStringLiteral("[Tolvane]."));
        QVERIFY2(m_bed.server().createDatabase(QStringLiteral("Tolvane"), login, password),
                 qPrintable(m_bed.server().errorString()));
        // The three scripts are joined into one batch and run in this order, with the schema ahead
        // of the others.
        QVERIFY2(sql(tvtest::GoldenFile::read(QStringLiteral(TV_TEST_DATA_DIR "/corumlots/schema_mariadb.sql"))
                     + tvtest::GoldenFile::read(QStringLiteral(TV_TEST_DATA_DIR "/corumlots/invoices_mariadb.sql"))
                     + tvtest::GoldenFile::read(QStringLiteral(TV_TEST_DATA_DIR "/corumlots/extraction_mariadb.sql"))),
                 qPrintable(m_bed.server().errorString()));
    }

    // Qt Test calls this before each test function and again before each data row, so both rows of
    // emptyExtractionsFinish() start with empty tables.
    void init()
    {
        tv::settings::open()->clear();
        QVERIFY(sql(QStringLiteral("DELETE FROM Script; DELETE FROM Person; DELETE FROM Doctor; DELETE FROM Staff; "
                                   "DELETE FROM Drug; DELETE FROM Stock; DELETE FROM AMTData; DELETE FROM eScript;")));
        // The hooks belong to the shared bed and outlive a test.
        // prepareFailureNamesTheExtraction() leaves its failure set, and without this reset later
        // patient extractions would fail too.
        m_bed.hook().failPreparing({});
        m_bed.hook().failExecuting({});
    }

    void statementsAreGolden_data()
    {
        QTest::addColumn<QString>("statement");
        QTest::addColumn<QString>("golden");
        QTest::addColumn<int>("keys");
        // The numbers are distinct keys after upper-casing, as keysOf() counts them. A column
        // added to or removed from a statement needs both this number and the golden file changed.
        QTest::newRow("patients") << corumlots::patientsExtractionStatement << "patientextraction.sql" << 25;
        QTest::newRow("scripts") << corumlots::scriptsExtractionStatement << "scriptextraction.sql" << 117;
    }

    void statementsAreGolden()
    {
        QFETCH(QString, statement);
        QFETCH(QString, golden);
        QCOMPARE(statement, tvtest::GoldenFile::read(QStringLiteral(TV_TEST_DATA_DIR "/corumlots/") + golden));
        // QTEST compares with the column of the current data row, which was declared as int; the
        // cast gives the size that same type.
        QTEST(int(keysOf(statement).size()), "keys");
    }

    // Every patient, whatever the window, each with all 25 keys as text.
    void patientsWholeTable()
    {
        // The second patient has nothing but an id. It shows that a NULL column is written as an
        // empty string, neither left out nor written as a JSON null.
        QVERIFY(sql(QStringLiteral(
            "INSERT INTO Person (PersonId, FirstName, LastName, BirthDate, MedicareExpiryDate, CardExpiryDate, Email) "
            "VALUES (1, 'Ann', 'Lee', '1970-01-02', '2026-05-31', NULL, 'ann@example.org'), "
            "(2, NULL, NULL, NULL, NULL, NULL, NULL);")));
        const auto api = loaded();
        QSignalSpy complete(api.get(), &IntegrationApi::writeToFileComplete);
        tvtest::LogCapture log;
        // A window in which nobody was born or dispensed to.
        const QDateTime to = QDateTime(QDate(1990, 1, 1), QTime(0, 0));
        QVERIFY(extract(*api, &IntegrationApi::extractPatientData, QDateTime(QDate(1980, 1, 1), QTime(0, 0)), to));

        const QJsonArray patients = parsed(fileOf(QStringLiteral("Patient")));
        QCOMPARE(patients.size(), 2);
        const QStringList keys = keysOf(corumlots::patientsExtractionStatement);
        for (const QJsonValue &value : patients) {
            const QJsonObject patient = value.toObject();
            const QStringList present = patient.keys();
            // Compared as sets because QJsonObject sorts its keys, so the order of the select list
            // is lost once the file is parsed.
            QCOMPARE(QSet<QString>(present.cbegin(), present.cend()), QSet<QString>(keys.cbegin(), keys.cend()));
            for (const QJsonValue &field : patient)
                QVERIFY(field.isString());
        }
        // The same key twice in one object would still parse.
        QCOMPARE(tvtest::GoldenFile::read(fileOf(QStringLiteral("Patient"))).count(QStringLiteral("\"PMEDICAREEXPIRYDATE\"")),
                 2);
        // The test does not rely on the order of the two rows and finds Ann by her id, which is
        // text in the file like every other value.
        const QJsonObject ann = patients[0].toObject()[QStringLiteral("PPATIENTID")] == QStringLiteral("1")
                                    ? patients[0].toObject()
                                    : patients[1].toObject();
        QCOMPARE(ann[QStringLiteral("PFIRSTNAME")].toString(), QStringLiteral("Ann"));
        QCOMPARE(ann[QStringLiteral("PDOB")].toString(), QStringLiteral("1970-01-02"));
        QCOMPARE(ann[QStringLiteral("PMEDICAREEXPIRYDATE")].toString(), QStringLiteral("2026-05-31"));
        // toString() would give an empty string for an absent key as well; the comparison of key
        // sets above is what proves the key is there.
        QCOMPARE(ann[QStringLiteral("PCARDEXPIRYDATE")].toString(), QString());
        QCOMPARE(ann[QStringLiteral("PEMAIL")].toString(), QStringLiteral("ann@example.org"));

        QCOMPARE(complete.size(), 1);
        // All seven arguments are checked in order: the JSON path, the same path ending in .gzip,
        // the end of the window, the flag and the kind, then the partner and the token. The flag
        // and the token are the ones extract() passed in.
        QCOMPARE(complete[0],
                 (QVariantList{QVariant(fileOf(QStringLiteral("Patient"))),
                               QVariant(fileOf(QStringLiteral("Patient")).replace(QStringLiteral(".json"),
                                                                                 QStringLiteral(".gzip"))),
                               QVariant(to), QVariant(true), QVariant(QStringLiteral("patient")),
                               QVariant(QStringLiteral("corumlots")), QVariant(QStringLiteral("token-7"))}));
        // The whole filtered list is compared, so an additional line from CorumLotsApi fails the
        // test just as a missing one does.
        QCOMPARE(log.messages(QStringLiteral("default")).filter(QRegularExpression(QStringLiteral("^CorumLotsApi"))),
                 QStringList({patientCall + "     START", patientCall + "     COMPLETE"}));
        // Connection names are global to the process in Qt, so one left registered would still be
        // there for the next extraction.
        QVERIFY(!QSqlDatabase::contains(CorumLotsApi::connectionName()));
    }

    // Both ends of the window are included; a script whose stock has no
    // AMTData row, or that has no electronic-script row, keeps every key;
    // a product listed twice alike in AMTData gives its script once.
    void scriptsInTheWindow()
    {
        // Scripts 1 and 2 lie exactly on the ends of the window, 3 one second before it and 4 one
        // second after it. Script 1 has two identical AMTData rows, and a plain join would return
        // it twice, giving three rows instead of two. Script 2 leads to a product without an
        // AMTData row and has no eScript row.
        QVERIFY(sql(QStringLiteral(
            "INSERT INTO Person (PersonId, FirstName, LastName) VALUES (1, 'Ann', 'Lee');"
            "INSERT INTO Doctor (DoctorID, FirstName) VALUES (1, 'Sam');"
            "INSERT INTO Staff (StaffID, FirstName) VALUES (1, 'Pat');"
            "INSERT INTO Drug (DrugID, Schedule) VALUES (1, '4'), (2, '8');"
            "INSERT INTO Stock (StockID, UPI, ProductID) VALUES (1, '100', 'P1'), (2, '200', 'P2');"
            "INSERT INTO AMTData (UPI, TPPConceptID, TPPDescription, MPPConceptID, ProductName) VALUES "
            "('100', 'TPP-1', 'Amoxil 500 mg', 'MPP-1', 'Amoxil'), ('100', 'TPP-1', 'Amoxil 500 mg', 'MPP-1', 'Amoxil');"
            "INSERT INTO Script (ScriptID, ScriptNumber, PersonId, DoctorID, StaffID, DrugID, DateTimeDispensed, "
            "Quantity, PatientPrice) VALUES "
            "(1, 'N-1', 1, 1, 1, 1, '2024-03-01 09:00:00', 20, 7.3),"
            "(2, 'N-2', 1, 1, 1, 2, '2024-03-01 10:00:00', 1, NULL),"
            "(3, 'N-0', 1, 1, 1, 1, '2024-03-01 08:59:59', 1, NULL),"
            "(4, 'N-3', 1, 1, 1, 1, '2024-03-01 10:00:01', 1, NULL);"
            "INSERT INTO eScript (ScriptID, SCID, LastUpdated) VALUES (1, 'SC-1', '2024-03-01 09:05:07.042');")));
        const auto api = loaded();
        QSignalSpy complete(api.get(), &IntegrationApi::writeToFileComplete);
        const QDateTime from = at(9);
        const QDateTime to = at(10);
        QVERIFY(extract(*api, &IntegrationApi::extractScriptData, from, to));

        const QJsonArray scripts = parsed(fileOf(QStringLiteral("Script")));
        QCOMPARE(scripts.size(), 2);
        const QStringList keys = keysOf(corumlots::scriptsExtractionStatement);
        for (const QJsonValue &value : scripts) {
            const QJsonObject script = value.toObject();
            const QStringList present = script.keys();
            QCOMPARE(QSet<QString>(present.cbegin(), present.cend()), QSet<QString>(keys.cbegin(), keys.cend()));
            for (const QJsonValue &field : script)
                QVERIFY(field.isString());
        }
        // The checks below go by position, so they also need N-1, dispensed at 09:00, to come
        // before N-2, dispensed at 10:00.
        const QJsonObject first = scripts[0].toObject();
        QCOMPARE(first[QStringLiteral("SSCRIPTNUMBER")].toString(), QStringLiteral("N-1"));
        // Dates with a time are written with a T and three digits of milliseconds, even when these
        // are zero; the eScript time below keeps its .042.
        QCOMPARE(first[QStringLiteral("SDISPENSEDDATE")].toString(), QStringLiteral("2024-03-01T09:00:00.000"));
        QCOMPARE(first[QStringLiteral("SDRUGTPP")].toString(), QStringLiteral("TPP-1"));
        QCOMPARE(first[QStringLiteral("SDRUGMPP")].toString(), QStringLiteral("MPP-1"));
        QCOMPARE(first[QStringLiteral("SPATIENTPRICE")].toString(), QStringLiteral("7.3"));
        QCOMPARE(first[QStringLiteral("ESCID")].toString(), QStringLiteral("SC-1"));
        QCOMPARE(first[QStringLiteral("ELASTUPDATED")].toString(), QStringLiteral("2024-03-01T09:05:07.042"));
        QCOMPARE(first[QStringLiteral("DFIRSTNAME")].toString(), QStringLiteral("Sam"));
        QCOMPARE(first[QStringLiteral("PHFIRSTNAME")].toString(), QStringLiteral("Pat"));
        const QJsonObject second = scripts[1].toObject();
        QCOMPARE(second[QStringLiteral("SSCRIPTNUMBER")].toString(), QStringLiteral("N-2"));
        QCOMPARE(second[QStringLiteral("SSCHEDULE")].toString(), QStringLiteral("8"));
        QCOMPARE(second[QStringLiteral("SDRUGTPP")].toString(), QString());
        QCOMPARE(second[QStringLiteral("ESCID")].toString(), QString());

        QCOMPARE(complete.size(), 1);
        QCOMPARE(complete[0][2].toDateTime(), to);
        QCOMPARE(complete[0][4].toString(), QStringLiteral("script"));
        // The window went in with its milliseconds.
        QVERIFY(m_bed.hook().statements().last().contains(QLatin1String("'2024-03-01 10:00:00:000'")));
    }

    // No rows: still a finished file and one completion signal.
    void emptyExtractionsFinish_data()
    {
        QTest::addColumn<bool>("patients");
        QTest::newRow("empty patient table") << true;
        QTest::newRow("no script in the window") << false;
    }

    void emptyExtractionsFinish()
    {
        QFETCH(bool, patients);
        const auto api = loaded();
        QSignalSpy complete(api.get(), &IntegrationApi::writeToFileComplete);
        const QString kind = patients ? QStringLiteral("Patient") : QStringLiteral("Script");
        QVERIFY(extract(*api, patients ? &IntegrationApi::extractPatientData : &IntegrationApi::extractScriptData,
                        at(9), at(10)));
        // The bytes are compared before the parsed form, because parsed() would also give an empty
        // array for a file it could not read. An exact match also shows that nothing remains of a
        // longer file written earlier under the same name.
        QCOMPARE(readBytes(fileOf(kind)), QByteArray("[]"));
        QCOMPARE(parsed(fileOf(kind)), QJsonArray());
        QCOMPARE(complete.size(), 1);
        QCOMPARE(complete[0][2].toDateTime(), at(10));
        QCOMPARE(complete[0][4].toString(), kind.toLower());
        QCOMPARE(complete[0][5].toString(), QStringLiteral("corumlots"));
        QCOMPARE(complete[0][6].toString(), QStringLiteral("token-7"));
    }

    // A poll holds the partner: the extraction gives up and says so, and
    // the handler hears of it instead of waiting for the file.
    void busyPartnerTimesOut()
    {
        const auto api = loaded();
        QSignalSpy complete(api.get(), &IntegrationApi::writeToFileComplete);
        QSignalSpy failed(api.get(), &IntegrationApi::dataExtractionFailed);
        tvtest::LogCapture log;
        {
            // This thread holds the partner's mutex while the extraction runs on a pool thread, so
            // extract() can return only once the extraction stops trying for the lock. The inner
            // block releases the mutex before the wait for the signal.
            const QMutexLocker held(&api->partnerMutex());
            QVERIFY(extract(*api, &IntegrationApi::extractScriptData, at(9), at(10)));
        }
        // The failure signal is given up to 30 seconds because it need not have arrived when
        // extract() returns. Checking for no completion comes afterwards, when the outcome is
        // known.
        QVERIFY(tvtest::waitUntil([&failed] { return failed.size() == 1; }, 30s));
        QCOMPARE(failed[0][0].toString(), fileOf(QStringLiteral("Script")));
        QCOMPARE(failed[0][1].toString(), QStringLiteral("script"));
        QCOMPARE(complete.size(), 0);
        // The one expected line carries the window in its call text. There is no START line,
        // unlike in the runs that get the lock.
        QCOMPARE(log.messages(QStringLiteral("default")).filter(QRegularExpression(QStringLiteral("^CorumLotsApi"))),
                 QStringList{dbframe::PollWorker::callText(QStringLiteral("CorumLotsApi::extractScriptData"), at(9),
                                                           at(10))
                             + "     TIME OUT"});
    }

    void prepareFailureNamesTheExtraction()
    {
        const auto api = loaded();
        // Any statement containing this text fails to prepare; the hint is part of the text, so
        // rewording the table reference in the patient statement means changing it here too.
        m_bed.hook().failPreparing(QStringLiteral("[Tolvane].[Person] WITH (NOLOCK)"));
        QSignalSpy failed(api.get(), &IntegrationApi::writeToFileFailed);
        tvtest::LogCapture log;
        QVERIFY(extract(*api, &IntegrationApi::extractPatientData, at(9), at(10)));
        QCOMPARE(failed.size(), 1);
        // START is logged before the statement is prepared, and FAILED then takes the place of
        // COMPLETE. This failure is reported by writeToFileFailed, while a busy partner is
        // reported by dataExtractionFailed.
        QCOMPARE(log.messages(QStringLiteral("default")).filter(QRegularExpression(QStringLiteral("^CorumLotsApi"))),
                 QStringList({patientCall + "     START",
                              patientCall + "     FAILED: Unable to prepare query: CorumLotsApi::extractPatientData()"}));
    }
};

// The class with Q_OBJECT is defined in a source file, so the moc output has to be included after
// it; without that the meta-object code would be missing at link time.
TV_TEST_MAIN(TestCorumLotsExtraction)
#include "tst_corumlotsextraction.moc"
