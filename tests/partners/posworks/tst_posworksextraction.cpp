// The PosWorks analytics extraction against a throwaway MariaDB standing in
// for its "POSWORKS" instance, where only the analytics login may read the
// [brantic] views. Catches the wrong login, rows keyed or converted wrongly,
// a file that is not announced (also when empty) or announced with the
// wrong type, and a second extraction that disturbs the file of the one
// holding the partner.
#include "backend/settings/SettingsStore.h"
#include "backend/settings/StringCipher.h"
#include "integration/contract/IntegrationApi.h"
#include "partners/dbframe/PollWorker.h"
#include "partners/posworks/PosWorksApi.h"
#include "tests/support/Await.h"
#include "tests/support/GoldenFile.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MariaDbPartnerBed.h"
#include "tests/support/TestMain.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSemaphore>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QStandardPaths>

#include <memory>

using namespace std::chrono_literals;
using tvtest::MssqlOnMariaDb;

namespace {

// Both passwords hold characters that mean something in a connection string, so a login succeeds
// only if the value is quoted correctly. The log checks below search for the parts before the
// closing brace, "Tolv;pw" and "Bran;pw"; change them together with these constants.
const QString pollPassword = QStringLiteral("Tolv;pw{1}");
const QString analyticsPassword = QStringLiteral("Bran;pw}2");
// Handed to each extraction and expected back unchanged as the last argument of the completion
// signal.
const QString token = QStringLiteral("token-7");

QString key(const char *name)
{
    return QStringLiteral("Integration/") + QLatin1String(name);
}

// The suffix is joined directly to the partner name, so "_initialBufferPatient.json" gives
// ".../posworks_initialBufferPatient.json" in the application's data folder.
QString bufferFile(const char *suffix)
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/posworks")
           + QLatin1String(suffix);
}

// Moments in March 2024, in local time: at(1, 9, 5, 7) is 2024-03-01 09:05:07.000.
QDateTime at(int day, int hour, int minute, int second, int ms = 0)
{
    return QDateTime(QDate(2024, 3, day), QTime(hour, minute, second, ms));
}

// The file as JSON: an array of objects, or an invalid document.
QJsonArray rowsOf(const QString &path)
{
    // A broken file and a finished "[]" both come back as an empty array. A row count above zero
    // therefore proves a good file, but a count of zero proves nothing.
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(tvtest::GoldenFile::read(path).toUtf8(), &error);
    return error.error == QJsonParseError::NoError && document.isArray() ? document.array() : QJsonArray();
}

} // namespace

// Each case fills the shared server, makes a new PosWorksApi with its own settings, runs
// extractions on a pool thread and then judges them by the signals, the buffer file and the log.
// The server and its schema live for the whole run, while init() clears rows, settings and
// statement hooks between cases.
class TestPosWorksExtraction : public QObject
{
    Q_OBJECT

    tvtest::MariaDbPartnerBed m_bed{MssqlOnMariaDb::DropNoLock | MssqlOnMariaDb::AliasEquals
                                        | MssqlOnMariaDb::DropSchema,
                                    QStringLiteral("Integrations")};

    // The USE line makes unqualified table names resolve in brantic, whichever database the
    // connection was on. The statement may be a script of several statements.
    bool sql(const QString &statement) { return m_bed.server().execute(QStringLiteral("USE brantic;\n") + statement); }

    // A patient with every column set; `columns` then changes what the case
    // needs.
    bool addPatient(int id, const QString &columns = QString())
    {
        // The values are positional, so they must follow the column order of the Patient table in
        // the schema script. The id is filled in before `columns` is appended, so a %1 inside
        // `columns` would not be replaced.
        return sql(QStringLiteral(
                       "INSERT INTO Patient VALUES (%1, 'Lee', 'Ann', 'Ms', '1970-01-02', 'F', '0733001122', "
                       "'0412345678', 'ann@mail.org', '1 Main St', 'Brisbane', 'QLD', '4000', 'A', 'IHI-%1', "
                       "'2951234561', '12/2026', 'C-%1', 'DVA-%1', 'Gold', 'E-%1', 'F1', 'W1', 'R1', "
                       "'2024-02-01 08:00:00', 'N', 'Dr Ng');\n")
                       .arg(id)
                   + columns);
    }

    // A script of patient `id` by doctor `id`, dispensed by pharmacist `id`.
    bool addScript(int id, const QString &dispensed, const QString &columns = QString())
    {
        // The patient is not inserted here: call addPatient() with the same id too. Script names
        // its columns and leaves the others, such as the quantity, unset. The first arg() fills
        // each %1 with the id, the second fills %2 with the dispensed time.
        return sql(QStringLiteral(
                       "INSERT INTO Doctor VALUES (%1, 'Ng', 'Sam', '1234567', 'HPII-%1', '0733334444', "
                       "'0733335555', 'sam@clinic.org', '5 Rd', 'Toowong', 'QLD', '4066', '2024-01-01 00:00:00');\n"
                       "INSERT INTO Pharmacist VALUES (%1, 'Pat', 'Chen', '9 Ln', 'Ascot', '4007', 'QLD', "
                       "'0733336666', '0499888777', 'pat@pharmacy.org', 'PHA-%1');\n"
                       "INSERT INTO Script ([ScriptId], [PatientId], [PrescriberId], [TPP], [DispensedDate], "
                       "[Schedule], [DispenserId]) VALUES (%1, %1, %1, 'TPP-%1', '%2', 'S4', %1);\n")
                       .arg(id)
                       .arg(dispensed)
                   + columns);
    }

    // The passwords are read once, when the integration is made.
    static std::unique_ptr<PosWorksApi> made(const QString &analyticsSecret = analyticsPassword)
    {
        // These values have to be stored before the PosWorksApi is constructed. The poll password
        // is set as well, so that an extraction using the wrong login would really connect and
        // then fail on the brantic views.
        auto settings = tv::settings::open();
        settings->setValue(key("PosWorksServerName"), QStringLiteral("127.0.0.1"));
        settings->setValue(key("PosWorksPollPassword"), encryptString(pollPassword));
        settings->setValue(key("PosWorksAnalyticsPassword"), encryptString(analyticsSecret));
        auto api = std::make_unique<PosWorksApi>();
        api->loadSettings();
        return api;
    }

    // On a pool thread, as the handler's analytics job runs it.
    static QCoro::Task<bool> extraction(PosWorksApi *api, const QString &fileType, const QDateTime &from,
                                        const QDateTime &to)
    {
        // The strings and dates are captured by copy because the job can still be running after
        // this function has returned. `api` is captured as a plain pointer, so the caller must
        // keep the object alive until the task is done.
        return dbframe::PollWorker::onPool([api, fileType, from, to] {
            // A file type other than "patient" runs the script extraction.
            if (fileType == QLatin1String("patient"))
                api->extractPatientData(from, to, true, nullptr, token);
            else
                api->extractScriptData(from, to, true, nullptr, token);
            // Says only that the job ran to its end. Whether the extraction succeeded is told by
            // the signals alone.
            return true;
        });
    }

    static bool extract(PosWorksApi &api, const QString &fileType, const QDateTime &from, const QDateTime &to)
    {
        // True if the job ended within 60 seconds, also when the extraction itself failed.
        return tvtest::await(extraction(&api, fileType, from, to), 60s).has_value();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The server has to be up before any login or database can be created on it.
        QVERIFY2(m_bed.start(), qPrintable(m_bed.errorString()));
        // Both logins get Integrations, the database named in the connection string, but only
        // Brantic gets brantic as well.
        tvtest::MariaDbServer &server = m_bed.server();
        // The poll login may not read [brantic]: an extraction through it
        // fails.
        QVERIFY2(server.createDatabase(QStringLiteral("Integrations"), QStringLiteral("Tolvane"), pollPassword)
                     && server.createDatabase(QStringLiteral("Integrations"), QStringLiteral("Brantic"),
                                              analyticsPassword)
                     && server.createDatabase(QStringLiteral("brantic"), QStringLiteral("Brantic"),
                                              analyticsPassword),
                 qPrintable(server.errorString()));
        // Loaded last, since sql() starts with "USE brantic" and so needs that database to exist.
        QVERIFY2(sql(tvtest::GoldenFile::read(QStringLiteral(TV_TEST_DATA_DIR "/posworks/brantic_mariadb.sql"))),
                 qPrintable(server.errorString()));
    }

    // Runs before each case and each data row, so that a case which stopped halfway leaves nothing
    // behind for the next.
    void init()
    {
        tv::settings::open()->clear();
        // Script goes first because its rows refer to the patients, doctors and pharmacists.
        QVERIFY(sql(QStringLiteral("DELETE FROM Script; DELETE FROM Patient; DELETE FROM Doctor; "
                                   "DELETE FROM Pharmacist;")));
        m_bed.hook().failPreparing({});
        m_bed.hook().failExecuting({});
        // The callback set by secondExtractionLeavesTheFirstAlone() refers to local variables of
        // that case, and a failed check there returns before the case removes it.
        m_bed.hook().setOnStatement({});
        // Lets a case count its own statements from zero.
        m_bed.hook().clearStatements();
    }

    // Every patient, one object per row under the upper-cased aliases, every
    // value a string; announced once as a "patient" file.
    void patientsAreCopied()
    {
        // The NULL title is there to show how a missing value is written to the file.
        QVERIFY(addPatient(42, QStringLiteral("UPDATE Patient SET Title = NULL WHERE PatientId = 42;")));
        QVERIFY(addPatient(7));
        const auto api = made();
        QSignalSpy complete(api.get(), &IntegrationApi::dataExtractionComplete);
        QSignalSpy failed(api.get(), &IntegrationApi::dataExtractionFailed);
        tvtest::LogCapture log;
        // The odd milliseconds show that the end of the window reaches the signal without being
        // rounded.
        const QDateTime to = at(31, 23, 59, 59, 999);
        QVERIFY(extract(*api, QStringLiteral("patient"), at(1, 0, 0, 0), to));
        // Waiting for either signal lets a failed extraction show up at once as a failure instead
        // of as a timeout.
        QVERIFY(tvtest::waitUntil([&] { return complete.size() + failed.size() > 0; }));
        QCOMPARE(failed.size(), 0);
        QCOMPARE(complete.size(), 1);
        // In order: the JSON file, its gzip file, the end of the window, the flag passed to the
        // extraction, the file type, the partner and the token.
        QCOMPARE(complete[0], (QVariantList{bufferFile("_initialBufferPatient.json"),
                                            bufferFile("_initialBufferPatient.gzip"), to, true,
                                            QStringLiteral("patient"), QStringLiteral("posworks"), token}));

        const QJsonArray rows = rowsOf(bufferFile("_initialBufferPatient.json"));
        QCOMPARE(rows.size(), 2);
        QJsonObject patient;
        // The patient is looked up by id because the order of the rows is not part of what is
        // checked here. If it is missing, `patient` stays empty and the size check below fails
        // with 0.
        for (const QJsonValue &row : rows)
            if (row.toObject().value(QStringLiteral("PPATIENTID")) == QJsonValue(QStringLiteral("42")))
                patient = row.toObject();
        // One key for each of the 27 values that addPatient() inserts; the NULL title keeps its
        // key too.
        QCOMPARE(patient.size(), 27);
        // An empty JSON string, not a JSON null. A missing key would give an undefined value and
        // fail as well.
        QCOMPARE(patient.value(QStringLiteral("PTITLE")), QJsonValue(QString()));
        QCOMPARE(patient.value(QStringLiteral("PDVACOLOUR")), QJsonValue(QStringLiteral("Gold")));
        QCOMPARE(patient.value(QStringLiteral("PDVANUMBER")), QJsonValue(QStringLiteral("DVA-42")));
        QCOMPARE(patient.value(QStringLiteral("PPREFERREDPRESCRIBER")), QJsonValue(QStringLiteral("Dr Ng")));
        QCOMPARE(patient.value(QStringLiteral("PDATEOFBIRTH")), QJsonValue(QStringLiteral("1970-01-02")));

        const QString call = QStringLiteral("PosWorksApi::extractPatientData(") + to.toString(Qt::TextDate) + ")";
        // Exactly these two lines in this order, so an additional PosWorksApi line, such as a
        // failure, breaks the comparison.
        QCOMPARE(log.messages(QStringLiteral("default")).filter(QLatin1String("PosWorksApi::")),
                 (QStringList{call + "     START", call + "     COMPLETE"}));
        // Through the analytics login, whose password is never logged.
        QCOMPARE(m_bed.hook().connectionStrings().size(), 1);
        // The password is wrapped in braces and its own closing brace is doubled, so Bran;pw}2
        // becomes {Bran;pw}}2}. Without the braces the semicolon would end the value after "Bran".
        QVERIFY(m_bed.hook().connectionStrings().first().endsWith(
            QStringLiteral("Server=127.0.0.1\\POSWORKS;Database=Integrations;UID=Brantic;PWD={Bran;pw}}2};")));
        // The text searched for stops before the closing brace, so it finds a password in its
        // plain form as well as in its quoted form.
        for (const QString &line : log.lines())
            QVERIFY2(!line.contains(QLatin1String("Bran;pw")) && !line.contains(QLatin1String("Tolv;pw")),
                     qPrintable(line));
        // The extraction must remove its named connection when it is done, or it would stay
        // registered after the pool job that opened it.
        QVERIFY(!QSqlDatabase::contains(PosWorksApi::connectionName()));
    }

    // The scripts of the window, both ends included, in script id order,
    // each with its patient, doctor and pharmacist: 95 keys, the ten
    // pharmacist keys empty where no pharmacist is known.
    void scriptsOfTheWindowAreCopied()
    {
        // Inserted in the order 4, 2, 1, 3 around the window from 09:05:07.000 to 17:30:00.000.
        // Script 4 lies exactly on the start and script 2 exactly on the end; 1 is a millisecond
        // too early and 3 a millisecond too late. Expected are 2 and then 4, which is neither the
        // insertion order nor the order of dispensing.
        for (int id = 1; id <= 4; ++id)
            QVERIFY(addPatient(id));
        QVERIFY(addScript(4, QStringLiteral("2024-03-01 09:05:07")));
        QVERIFY(addScript(2, QStringLiteral("2024-03-01 17:30:00"),
                          QStringLiteral("UPDATE Script SET DispenserId = NULL WHERE ScriptId = 2;")));
        QVERIFY(addScript(1, QStringLiteral("2024-03-01 09:05:06.999")));
        // This holds only while the column keeps milliseconds: cut to 17:30:00, the script would
        // fall inside the window.
        QVERIFY(addScript(3, QStringLiteral("2024-03-01 17:30:00.001")));
        const auto api = made();
        QSignalSpy complete(api.get(), &IntegrationApi::dataExtractionComplete);
        const QDateTime from = at(1, 9, 5, 7);
        const QDateTime to = at(1, 17, 30, 0);
        QVERIFY(extract(*api, QStringLiteral("script"), from, to));
        QVERIFY(tvtest::waitUntil([&] { return complete.size() > 0; }));
        QCOMPARE(complete[0][0].toString(), bufferFile("_initialBufferScript.json"));
        QCOMPARE(complete[0][1].toString(), bufferFile("_initialBufferScript.gzip"));
        QCOMPARE(complete[0][4].toString(), QStringLiteral("script"));

        const QJsonArray rows = rowsOf(bufferFile("_initialBufferScript.json"));
        QCOMPARE(rows.size(), 2);
        const QJsonObject withoutPharmacist = rows[0].toObject();
        const QJsonObject withPharmacist = rows[1].toObject();
        QCOMPARE(withoutPharmacist.value(QStringLiteral("SSCRIPTID")), QJsonValue(QStringLiteral("2")));
        QCOMPARE(withPharmacist.value(QStringLiteral("SSCRIPTID")), QJsonValue(QStringLiteral("4")));
        QCOMPARE(withPharmacist.size(), 95);
        // A script without a pharmacist must still appear, with its full set of keys.
        QCOMPARE(withoutPharmacist.size(), 95);
        // Patient, doctor and pharmacist have the different postcodes 4000, 4066 and 4007, so a
        // value taken from the wrong table is noticed.
        QCOMPARE(withPharmacist.value(QStringLiteral("PHPOSTCODE")), QJsonValue(QStringLiteral("4007")));
        QCOMPARE(withPharmacist.value(QStringLiteral("PHAHPRANUMBER")), QJsonValue(QStringLiteral("PHA-4")));
        QCOMPARE(withPharmacist.value(QStringLiteral("PDVACOLOUR")), QJsonValue(QStringLiteral("Gold")));
        QCOMPARE(withPharmacist.value(QStringLiteral("PDVANUMBER")), QJsonValue(QStringLiteral("DVA-4")));
        QCOMPARE(withPharmacist.value(QStringLiteral("DHPII")), QJsonValue(QStringLiteral("HPII-4")));
        QCOMPARE(withPharmacist.value(QStringLiteral("STPP")), QJsonValue(QStringLiteral("TPP-4")));
        // addScript() never sets a quantity, so this is a NULL written as an empty string.
        QCOMPARE(withPharmacist.value(QStringLiteral("SQUANTITY")), QJsonValue(QString()));
        for (const QString &name : withoutPharmacist.keys()) {
            if (name.startsWith(QLatin1String("PH")))
                QCOMPARE(withoutPharmacist.value(name), QJsonValue(QString()));
        }
        QCOMPARE(m_bed.hook().statements().size(), 1);
        // The start of the window stands in the statement as text, with a colon before the
        // milliseconds, a form that SQL Server accepts.
        QVERIFY(m_bed.hook().statements().first().contains(QLatin1String(">= '2024-03-01 09:05:07:000'")));
    }

    // A view with nothing to copy still gives a finished file, announced.
    void emptyViewsGiveFinishedFiles_data()
    {
        QTest::addColumn<QString>("fileType");
        QTest::addColumn<QString>("suffix");
        QTest::newRow("patient") << "patient" << "_initialBufferPatient.json";
        QTest::newRow("script") << "script" << "_initialBufferScript.json";
    }

    void emptyViewsGiveFinishedFiles()
    {
        QFETCH(QString, fileType);
        QFETCH(QString, suffix);
        const auto api = made();
        QSignalSpy complete(api.get(), &IntegrationApi::dataExtractionComplete);
        QSignalSpy failed(api.get(), &IntegrationApi::dataExtractionFailed);
        QVERIFY(extract(*api, fileType, at(1, 0, 0, 0), at(2, 0, 0, 0)));
        // Nothing was inserted, so this passes only if the signal is sent without a single row.
        QVERIFY(tvtest::waitUntil([&] { return complete.size() + failed.size() > 0; }));
        QCOMPARE(failed.size(), 0);
        QCOMPARE(complete[0][4].toString(), fileType);
        QCOMPARE(complete[0][5].toString(), QStringLiteral("posworks"));
        // The temporary byte array lives until the end of this statement, long enough for
        // bufferFile() to copy the suffix.
        const QString file = bufferFile(suffix.toLatin1().constData());
        // Compared as text, because rowsOf() would return the same empty array for an unreadable
        // file.
        QCOMPARE(tvtest::GoldenFile::read(file).remove(QLatin1Char(' ')), QStringLiteral("[]"));
    }

    // An extraction whose login is refused, or whose statement fails, is
    // reported as failed and never announced.
    void failuresAreReported_data()
    {
        QTest::addColumn<QString>("analyticsSecret");
        QTest::addColumn<QString>("failPreparing");
        QTest::addColumn<QString>("failExecuting");
        QTest::addColumn<QString>("line");
        // The expected lines are only beginnings: this one and the execute case go on with an
        // error text that is not fixed here.
        QTest::newRow("login refused") << "wrong" << "" << "" << "     FAILED: Unable to open database - ";
        QTest::newRow("prepare fails") << analyticsPassword << "[Patient]" << ""
                                       << "     FAILED: Unable to prepare query";
        QTest::newRow("execute fails") << analyticsPassword << "" << "[Patient]"
                                       << "     FAILED: Failed to execute query: ";
    }

    void failuresAreReported()
    {
        QFETCH(QString, analyticsSecret);
        QFETCH(QString, failPreparing);
        QFETCH(QString, failExecuting);
        QFETCH(QString, line);
        QVERIFY(addPatient(1));
        // The secret has to go in here, as changing the setting afterwards would not reach the
        // finished object.
        const auto api = made(analyticsSecret);
        m_bed.hook().failPreparing(failPreparing);
        m_bed.hook().failExecuting(failExecuting);
        QSignalSpy complete(api.get(), &IntegrationApi::dataExtractionComplete);
        QSignalSpy failed(api.get(), &IntegrationApi::dataExtractionFailed);
        tvtest::LogCapture log;
        const QDateTime to = at(2, 0, 0, 0);
        QVERIFY(extract(*api, QStringLiteral("patient"), at(1, 0, 0, 0), to));
        QVERIFY(tvtest::waitUntil([&] { return failed.size() > 0; }));
        QCOMPARE(complete.size(), 0);
        // The file type is the second argument of the failure signal, but the fifth of the
        // completion signal.
        QCOMPARE(failed[0][1].toString(), QStringLiteral("patient"));
        const QString call = QStringLiteral("PosWorksApi::extractPatientData(") + to.toString(Qt::TextDate) + ")";
        const QStringList lines = log.messages(QStringLiteral("default")).filter(QLatin1String("PosWorksApi::"));
        // A start and one failure: a COMPLETE line or a second report would make it three.
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0], call + "     START");
        QVERIFY2(lines[1].startsWith(call + line), qPrintable(lines[1]));
        for (const QString &any : log.lines())
            QVERIFY2(!any.contains(QLatin1String("Bran;pw")) && !any.contains(QLatin1String("Tolv;pw")),
                     qPrintable(any));
    }

    // A second extraction of the same kind, started while the first holds
    // the partner longer than 1000 ms, gives up and is reported as failed;
    // the first one's file is left alone and the first finishes whole.
    void secondExtractionLeavesTheFirstAlone()
    {
        QVERIFY(addPatient(1));
        QVERIFY(addPatient(2));
        const auto api = made();
        // `inside` tells the test that the first extraction has reached its query, and `proceed`
        // lets that query go on. Together they fix the overlap without relying on timing.
        QSemaphore inside;
        QSemaphore proceed;
        m_bed.hook().setOnStatement([&](const QString &statement) {
            if (statement.contains(QLatin1String("[PatientId]"))) {
                inside.release();
                // The wait is limited to 60 seconds so that a case which fails before releasing it
                // does not block the pool thread forever.
                proceed.tryAcquire(1, 60000);
            }
        });
        QSignalSpy complete(api.get(), &IntegrationApi::dataExtractionComplete);
        QSignalSpy failed(api.get(), &IntegrationApi::dataExtractionFailed);
        tvtest::LogCapture log;
        const QDateTime firstTo = at(2, 0, 0, 0);
        const QDateTime secondTo = at(3, 0, 0, 0);
        // Kept without being awaited, since this job cannot end before `proceed` is released
        // further down.
        auto first = extraction(api.get(), QStringLiteral("patient"), at(1, 0, 0, 0), firstTo);
        QVERIFY(tvtest::waitUntil([&] { return inside.available() == 1; }));
        const QString file = bufferFile("_initialBufferPatient.json");
        // What the file holds while the first extraction is stopped at its query; the second one
        // must not change a byte of it.
        const QString reset = tvtest::GoldenFile::read(file);

        QVERIFY(extract(*api, QStringLiteral("patient"), at(1, 0, 0, 0), secondTo));
        QVERIFY(tvtest::waitUntil([&] { return failed.size() > 0; }));
        // The first extraction is still held here, so a completion could only come from one that
        // ought to have given up.
        QCOMPARE(complete.size(), 0);
        QCOMPARE(tvtest::GoldenFile::read(file), reset);
        const QString secondCall =
            QStringLiteral("PosWorksApi::extractPatientData(") + secondTo.toString(Qt::TextDate) + ")";
        QVERIFY(log.messages(QStringLiteral("default")).contains(secondCall + "     TIME OUT"));

        proceed.release();
        // The task can only be moved, and it has to finish before the semaphores and `api` go out
        // of scope.
        QVERIFY(tvtest::await(std::move(first), 60s));
        // Removed only now that no extraction is running, and before the semaphores it refers to
        // are destroyed.
        m_bed.hook().setOnStatement({});
        QVERIFY(tvtest::waitUntil([&] { return complete.size() > 0; }));
        // Still only the failure of the second extraction; the first adds none.
        QCOMPARE(failed.size(), 1);
        // The two windows end on different days, 2 and 3 March, so this date tells which
        // extraction was announced.
        QCOMPARE(complete[0][2].toDateTime(), firstTo);
        QCOMPARE(rowsOf(file).size(), 2);
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so the generated .moc file has to be included
// below it; without that its meta-object would be missing at link time.
TV_TEST_MAIN(TestPosWorksExtraction)
#include "tst_posworksextraction.moc"
