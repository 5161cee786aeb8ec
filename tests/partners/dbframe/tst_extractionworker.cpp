// The database partners' shared extraction step against a throwaway
// MariaDB. Catches rows keyed or converted wrongly, a file that is not one
// JSON array (also when empty), a file announced twice or announced though
// unfinished, early ends that report nothing (the upload would wait for a
// file that never comes), a connection lost mid-read taken for the end of
// the rows, and a connection or mutex left behind.
#include "integration/contract/IntegrationApi.h"
#include "partners/dbframe/ExtractionWorker.h"
#include "partners/dbframe/PartnerConnection.h"
#include "partners/dbframe/PollWorker.h"
#include "tests/support/Await.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MariaDbPartnerBed.h"
#include "tests/support/PostgresCluster.h"
#include "tests/support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <csignal>
#include <sys/resource.h>

using namespace std::chrono_literals;

namespace {

// The account that initTestCase() creates on the server and that job() puts into the connection
// string, so a wrong login comes only from a test that passes another secret.
const QString login = QStringLiteral("frame");
// Must not occur by chance in an ordinary log line: earlyEnds() searches every captured line for
// this text, so a value as short as the partner's identifier would make it fail.
const QString password = QStringLiteral("frame-secret");
// Starts each of the partner's log lines. The tests put it unescaped behind "^" in a regular
// expression to pick those lines out, so it must hold no characters special to one.
const QString call = QStringLiteral("Partner::extract");
// The name under which Qt registers the connection, not a connection string. The tests look it up
// after a run to see that the connection was removed.
const QString connection = QStringLiteral("FRAME DRIVER");
// The aliases mix upper and lower case, and Name is selected twice, so six columns must give five
// keys. ORDER BY fixes the order of the rows, which the tests compare exactly.
const QString itemsStatement = QStringLiteral(
    "SELECT [Id] AS [itemId], [Name] AS [Name], [Stamp] AS [stamp], [Amount] AS [Amount], [Count] AS [Count], "
    "[Name] AS [Name] FROM [Items] ORDER BY [Id]");

// The least that makes IntegrationApi concrete. The tests watch the signals it inherits, and the
// identifier comes back as an argument of both the complete and the failed signal.
class Partner : public IntegrationApi
{
public:
    bool testConnection() override { return true; }
    bool tryActivate() override { return true; }
    QString identifier() const override { return QStringLiteral("frame"); }
};

// Filled by position, so the order has to match the struct's fields. Each text directly follows
// the call text in a log line, which makes the leading spaces part of what is expected; the open
// and execute texts end where the driver's error is appended.
const dbframe::ExtractionTexts texts{
    QStringLiteral("     TIME OUT"),
    QStringLiteral("     START"),
    QStringLiteral("     FAILED: Unable to open database - "),
    QStringLiteral("     FAILED: Unable to prepare query"),
    QStringLiteral("     FAILED: Failed to execute query: "),
    QStringLiteral("     COMPLETE"),
};

// A file that cannot be opened gives the same empty array as an empty file, so an expected content
// such as "[" does not match in either case.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Python's json module as a second, independent reader.
bool pythonParses(const QString &path)
{
    QProcess python;
    // After -c the next argument becomes sys.argv[1], so the path reaches Python as it is, without
    // any quoting. A parse error raises an exception, and Python then exits with a code other than
    // 0.
    python.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"), QStringLiteral("import json,sys; json.load(open(sys.argv[1]))"), path});
    // The exit code means something only after a normal exit, so the status is checked first. A
    // python3 that does not start, or takes over a minute, counts as not parsed.
    return python.waitForFinished(60000) && python.exitStatus() == QProcess::NormalExit && python.exitCode() == 0;
}

// Files may grow only to `bytes` while it exists; a larger write fails
// (EFBIG) instead of raising SIGXFSZ.
class FileSizeLimit
{
public:
    // The limit holds for the whole process and therefore also for the pool thread that writes the
    // file. Keep the object's scope down to the extraction itself.
    explicit FileSizeLimit(rlim_t bytes)
    {
        // The signal's default action would end the test process. It stays ignored after the
        // destructor has run; only the limit is put back.
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_previous);
        rlimit limit = m_previous;
        // Only the soft limit is lowered. The hard one stays as it was, so the destructor may
        // raise the soft limit again without special rights.
        limit.rlim_cur = bytes;
        m_set = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &m_previous); }
    bool isSet() const { return m_set; }

private:
    rlimit m_previous{};
    bool m_set = false;
};

} // namespace

// One server, one table, one pair of files and one mutex serve all the tests. init() clears the
// rows, the driver hooks and the JSON file before each test and each data row, while a test that
// takes the mutex must give it back itself.
class TestExtractionWorker : public QObject
{
    Q_OBJECT

    tvtest::MariaDbPartnerBed m_bed{{}};
    QTemporaryDir m_dir;
    Partner m_partner;
    // Jobs carry plain pointers to these two files, so they have to outlive every extraction.
    // Their names are set in initTestCase(), once the temporary directory is known to exist.
    QFile m_json;
    QFile m_gzip;
    // Each job shares this mutex. The tests keep their own hold on it to play a busy partner, or
    // to try it afterwards and see that the extraction let go.
    std::shared_ptr<QMutex> m_mutex = std::make_shared<QMutex>();

    // Selects the database in every call, so the statements can name their tables alone and depend
    // on no earlier call.
    bool sql(const QString &statement) { return m_bed.server().execute(QStringLiteral("USE Frame;\n") + statement); }

    // Builds a new job on each call, but always with the same files, mutex and end time. That is
    // why a test can take job().to as the value expected in the signal. Passing another secret
    // gives a login that the server refuses.
    dbframe::ExtractionJob job(const QString &statement = itemsStatement, const QString &secret = password)
    {
        // Filled by position, like the texts. The three-argument arg() replaces all places in one
        // pass, so a percent sign within a value is not taken for a placeholder.
        return dbframe::ExtractionJob{
            m_mutex,
            {connection,
             QStringLiteral("DRIVER={%1};Server=127.0.0.1;Database=Frame;UID=%2;PWD=%3;")
                 .arg(tvtest::MariaDbPartnerBed::sqlServerDriverName(), login, secret),
             dbframe::PartnerConnection::connectOptions()},
            call,
            statement,
            texts,
            QStringLiteral("script"),
            &m_json,
            &m_gzip,
            QDateTime(QDate(2024, 3, 31), QTime(23, 59, 59, 999)),
            true,
            QStringLiteral("token-1"),
        };
    }

    // On a pool thread, as the handler's analytics job runs it.
    std::optional<bool> extract(const dbframe::ExtractionJob &job)
    {
        // The lambda copies this pointer and the job, so the pool thread does not depend on the
        // reference passed in. The result is empty if the run has not ended within 60 seconds; a
        // hang therefore matches neither the expected true nor the expected false.
        Partner *partner = &m_partner;
        return tvtest::await(
            dbframe::PollWorker::onPool([partner, job] { return dbframe::ExtractionWorker::run(*partner, job); }),
            60s);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_json.setFileName(m_dir.filePath(QStringLiteral("frame_initialBufferScript.json")));
        m_gzip.setFileName(m_dir.filePath(QStringLiteral("frame_initialBufferScript.gzip")));
        QVERIFY2(m_bed.start(), qPrintable(m_bed.errorString()));
        QVERIFY2(m_bed.server().createDatabase(QStringLiteral("Frame"), login, password),
                 qPrintable(m_bed.server().errorString()));
        // DATETIME(3) keeps the milliseconds that rowsBecomeObjects() compares; a plain DATETIME
        // would drop them.
        QVERIFY2(sql(QStringLiteral("CREATE TABLE [Items] ([Id] INT PRIMARY KEY, [Name] VARCHAR(50), "
                                    "[Stamp] DATETIME(3), [Amount] DECIMAL(10, 2), [Count] INT);")),
                 qPrintable(m_bed.server().errorString()));
    }

    void init()
    {
        QVERIFY(sql(QStringLiteral("DELETE FROM [Items];")));
        // A failure that one data row of earlyEnds() asked for would otherwise also hit the tests
        // after it.
        m_bed.hook().failPreparing({});
        m_bed.hook().failExecuting({});
        QFile::remove(m_json.fileName());
        // QFile::remove() does not delete a directory, and the "file cannot be made" row leaves
        // one at this very path. Without this line the next test could not create its file.
        QDir(m_json.fileName()).removeRecursively();
    }

    // Keys are the aliases in upper case, one per alias; every value is
    // text as Qt's variant conversion gives it.
    void rowsBecomeObjects()
    {
        // The first name has outer spaces and quotes, which must be neither trimmed nor left
        // unescaped. The second row is NULL in every column but the key.
        QVERIFY(sql(QStringLiteral("INSERT INTO [Items] VALUES (1, ' Ann \"A\" ', '2024-03-01 09:05:07.042', 12.5, 3),"
                                   "(2, NULL, NULL, NULL, NULL);")));
        // What an earlier extraction left is gone.
        QVERIFY(m_json.open(QIODevice::WriteOnly));
        m_json.write("[{\"OLD\": \"1\"},");
        m_json.close();
        // QSignalSpy connects directly, so a signal emitted on the pool thread during the run is
        // already recorded when extract() returns, without an event loop turning.
        QSignalSpy complete(&m_partner, &IntegrationApi::writeToFileComplete);
        QSignalSpy failed(&m_partner, &IntegrationApi::writeToFileFailed);
        tvtest::LogCapture log;

        QCOMPARE(extract(job()), std::optional<bool>(true));

        const QByteArray bytes = readAll(m_json.fileName());
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString() + "\n" + bytes));
        QVERIFY(pythonParses(m_json.fileName()));
        // The amount is stored as 12.50 but expected as "12.5", the text of a number rather than
        // of the column's scale. A NULL in a text or date column gives "", one in a number column
        // "0".
        const QJsonArray expected{
            QJsonObject{{"ITEMID", "1"}, {"NAME", " Ann \"A\" "}, {"STAMP", "2024-03-01T09:05:07.042"},
                        {"AMOUNT", "12.5"}, {"COUNT", "3"}},
            QJsonObject{{"ITEMID", "2"}, {"NAME", ""}, {"STAMP", ""}, {"AMOUNT", "0"}, {"COUNT", "0"}},
        };
        QCOMPARE(document.array(), expected);

        QCOMPARE(complete.size(), 1);
        QCOMPARE(complete[0], (QVariantList{QVariant(m_json.fileName()), QVariant(m_gzip.fileName()),
                                            QVariant(job().to), QVariant(true), QVariant(QStringLiteral("script")),
                                            QVariant(QStringLiteral("frame")), QVariant(QStringLiteral("token-1"))}));
        QCOMPARE(failed.size(), 0);
        // Comparing the whole list also shows that no failure was logged between start and
        // completion.
        QCOMPARE(log.messages(QStringLiteral("default")).filter(QRegularExpression("^" + call)),
                 QStringList({call + "     START", call + "     COMPLETE"}));
        QVERIFY(!QSqlDatabase::contains(connection));
        QVERIFY(m_mutex->tryLock());
        m_mutex->unlock();
    }

    // The file holds, byte for byte, what appending each row's indented
    // JSON document and a comma gives, with the last comma the closing
    // bracket; also across the pieces in which the rows reach the file.
    void fileIsTheRowsDocuments()
    {
        const int rows = 3000; // several hundred kilobytes of rows
        // seq_1_to_3000 is a virtual table of MariaDB's sequence engine with one row per number.
        // Stamp and Amount are left out and so NULL; row 2, for instance, has the count 14.
        QVERIFY(sql(QStringLiteral("INSERT INTO [Items] ([Id], [Name], [Count]) SELECT seq, CONCAT('row \"', seq, "
                                   "'\" of many'), seq * 7 FROM seq_1_to_%1;").arg(rows)));
        QCOMPARE(extract(job()), std::optional<bool>(true));

        QByteArray expected("[");
        for (int i = 1; i <= rows; ++i) {
            const QJsonObject row{{"ITEMID", QString::number(i)},
                                  {"NAME", QStringLiteral("row \"%1\" of many").arg(i)},
                                  {"STAMP", ""},
                                  {"AMOUNT", "0"},
                                  {"COUNT", QString::number(i * 7)}};
            // QJsonObject keeps its keys sorted, so the order in which they are listed here does
            // not affect the bytes. The indented document ends with a newline, which puts each
            // comma at the start of a line.
            expected += QJsonDocument(row).toJson(QJsonDocument::Indented) + ',';
        }
        // Needs at least one row: with none, the last byte would be the opening bracket and not a
        // comma.
        expected.back() = ']';
        const QByteArray bytes = readAll(m_json.fileName());
        QCOMPARE(bytes.size(), expected.size());
        QVERIFY(bytes == expected);
    }

    // init() has emptied the table. There is no comma to turn into the closing bracket here, so
    // the bracket has to be added, and the file is still announced.
    void emptyResultIsAnEmptyArray()
    {
        QSignalSpy complete(&m_partner, &IntegrationApi::writeToFileComplete);
        QCOMPARE(extract(job()), std::optional<bool>(true));
        QCOMPARE(readAll(m_json.fileName()), QByteArray("[]"));
        QVERIFY(pythonParses(m_json.fileName()));
        QCOMPARE(complete.size(), 1);
        QCOMPARE(complete[0][4].toString(), QStringLiteral("script"));
    }

    void earlyEnds_data()
    {
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QString>("failPreparing");
        QTest::addColumn<QString>("failExecuting");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<bool>("unwritable");
        QTest::addColumn<QStringList>("lines"); // a closing '*' stands for the driver's error
        QTest::addColumn<QByteArray>("file");
        const QString start = call + "     START";
        // The busy partner logs no start line, as the mutex comes before it. The file already
        // holds "[", because this job resets it before waiting for the mutex.
        QTest::newRow("partner busy") << password << "" << "" << true << false
                                      << QStringList{call + "     TIME OUT"} << QByteArray("[");
        QTest::newRow("bad login") << "wrong" << "" << "" << false << false
                                   << QStringList{start, call + "     FAILED: Unable to open database - *"}
                                   << QByteArray("[");
        QTest::newRow("prepare fails") << password << "[Items]" << "" << false << false
                                       << QStringList{start, call + "     FAILED: Unable to prepare query"}
                                       << QByteArray("[");
        QTest::newRow("execute fails") << password << "" << "[Items]" << false << false
                                       << QStringList{start, call + "     FAILED: Failed to execute query: *"}
                                       << QByteArray("[");
        // The run ends before any of the partner's own lines, and the empty file value is not
        // compared, since a directory stands at that path.
        QTest::newRow("file cannot be made") << password << "" << "" << false << true << QStringList{}
                                             << QByteArray();
    }

    void earlyEnds()
    {
        QFETCH(QString, secret);
        QFETCH(QString, failPreparing);
        QFETCH(QString, failExecuting);
        QFETCH(bool, busy);
        QFETCH(bool, unwritable);
        QFETCH(QStringList, lines);
        QFETCH(QByteArray, file);
        // With a row in the table, an extraction that went on past its failure would leave more
        // than "[" in the file.
        QVERIFY(sql(QStringLiteral("INSERT INTO [Items] VALUES (1, 'Ann', NULL, 1, 1);")));
        if (unwritable)
            QVERIFY(QDir().mkpath(m_json.fileName()));
        m_bed.hook().failPreparing(failPreparing);
        m_bed.hook().failExecuting(failExecuting);
        QSignalSpy complete(&m_partner, &IntegrationApi::writeToFileComplete);
        QSignalSpy failed(&m_partner, &IntegrationApi::writeToFileFailed);
        tvtest::LogCapture log;
        std::optional<bool> result;
        {
            // Held through a pointer because only one data row needs it. The inner scope must end
            // before tryLock() below, which would otherwise fail on the test's own lock.
            std::unique_ptr<QMutexLocker<QMutex>> held;
            if (busy)
                held = std::make_unique<QMutexLocker<QMutex>>(m_mutex.get());
            result = extract(job(itemsStatement, secret));
        }
        QCOMPARE(result, std::optional<bool>(false));
        QCOMPARE(complete.size(), 0);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed[0], (QVariantList{QVariant(m_json.fileName()), QVariant(QStringLiteral("script")),
                                          QVariant(QStringLiteral("frame"))}));

        // The partner's own lines; the buffer file's helpers log theirs.
        const QStringList logged = log.messages(QStringLiteral("default")).filter(QRegularExpression("^" + call));
        // Checked before the loop, which indexes both lists with the same counter.
        QVERIFY2(logged.size() == lines.size(), qPrintable(logged.join(QLatin1Char('\n'))));
        for (qsizetype i = 0; i < lines.size(); ++i) {
            QString expected = lines[i];
            if (expected.endsWith(QLatin1Char('*'))) {
                expected.chop(1);
                // The line must be longer than its fixed part, so an empty driver error fails the
                // test.
                QVERIFY2(logged[i].startsWith(expected) && logged[i].size() > expected.size(), qPrintable(logged[i]));
            } else {
                QCOMPARE(logged[i], expected);
            }
        }
        for (const QString &any : log.lines())
            QVERIFY2(!any.contains(password), qPrintable(any));
        if (!unwritable)
            QCOMPARE(readAll(m_json.fileName()), file);
        QVERIFY(!QSqlDatabase::contains(connection));
        QVERIFY(m_mutex->tryLock());
        m_mutex->unlock();
    }

    // A partner that resets its file only under the mutex reports a busy
    // partner but leaves the file, which the extraction holding the mutex
    // may be writing, as it is.
    void busyPartnerLeavesAFileResetUnderLockAlone()
    {
        const QByteArray written("[{\"A\": \"1\"},");
        QFile other(m_json.fileName());
        QVERIFY(other.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(other.write(written), written.size());
        QSignalSpy failed(&m_partner, &IntegrationApi::writeToFileFailed);
        tvtest::LogCapture log;
        dbframe::ExtractionJob busy = job();
        // With the flag unset, the busy case in earlyEnds() finds its file already reset to "[".
        busy.resetUnderLock = true;
        std::optional<bool> result;
        {
            const QMutexLocker held(m_mutex.get());
            result = extract(busy);
        }
        QCOMPARE(result, std::optional<bool>(false));
        QCOMPARE(failed.size(), 1);
        other.close();
        QCOMPARE(readAll(m_json.fileName()), written);
        QCOMPARE(log.messages(QStringLiteral("default")).filter(QRegularExpression("^" + call)),
                 QStringList{call + "     TIME OUT"});
    }

    // The server ends the connection while the rows still come (a cursor
    // hands them over a hundred at a time, as a driver that streams does):
    // the extraction fails with the driver's text, and the file, which
    // holds only the rows before, is not finished.
    void connectionLostMidReadFailsTheExtraction()
    {
        // PostgreSQL is used here because a query can end its own session at a chosen row through
        // pg_terminate_backend().
        tvtest::PostgresCluster postgres;
        QVERIFY2(postgres.start(), qPrintable(postgres.errorString()));
        const QString name = QStringLiteral("LOST MID-READ");
        tvtest::LogCapture log;
        std::optional<bool> copied;
        {
            // The inner scope destroys the query and the database handle before removeDatabase(),
            // which Qt requires to come after the last use of a connection.
            QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), name);
            database.setDatabaseName(
                QStringLiteral("DRIVER={%1};Server=127.0.0.1;Port=%2;Database=postgres;UID=%3;PWD=%4;"
                               "UseDeclareFetch=1;Fetch=100;")
                    .arg(tvtest::OdbcTestConfig::postgresDriverName())
                    .arg(postgres.port())
                    .arg(postgres.user(), postgres.superuserPassword()));
            QVERIFY2(database.open(), qPrintable(database.lastError().text()));
            QSqlQuery query(database);
            query.setForwardOnly(true);
            // Only prepared here; copyRows() executes it. With 100 rows per fetch, the batch that
            // holds row 3000 is the one that breaks, so about 2900 rows can arrive before the
            // loss.
            QVERIFY(query.prepare(QStringLiteral(
                "SELECT n AS itemId, CASE WHEN n = 3000 THEN pg_terminate_backend(pg_backend_pid()) END AS ended "
                "FROM generate_series(1, 5000) AS n")));
            // copyRows() is called without run(), so the test itself puts the file into its
            // starting state. The job supplies the texts and the file, while the rows come from
            // the query opened above.
            QVERIFY(m_partner.resetBufferFile(&m_json));
            copied = dbframe::ExtractionWorker::copyRows(m_partner, job(), query);
        }
        QSqlDatabase::removeDatabase(name);
        m_json.close();
        QCOMPARE(copied, std::optional<bool>(false));
        const QStringList logged = log.messages(QStringLiteral("default")).filter(QRegularExpression("^" + call));
        // A single line: neither a start, which copyRows() does not log, nor a completion.
        QCOMPARE(logged.size(), 1);
        QVERIFY2(logged[0].startsWith(call + "     FAILED: Failed to execute query: ")
                     && logged[0].size() > (call + "     FAILED: Failed to execute query: ").size(),
                 qPrintable(logged[0]));
        const QByteArray bytes = readAll(m_json.fileName());
        // At least one row was written, so the connection was lost during the read and not before
        // it.
        QVERIFY(bytes.startsWith("[{"));
        QVERIFY(!bytes.endsWith(']'));
    }

    // The disk fills while the rows stream in: the rows still to come are
    // not read, and the file is reported, never announced.
    void fileThatFillsUpIsNotAnnounced()
    {
        // Each row takes more than 100 bytes as indented JSON, so 2000 rows come to over 200,000
        // bytes, far beyond the limit of 16,384 set below.
        QVERIFY(sql(QStringLiteral("INSERT INTO [Items] SELECT seq, REPEAT('x', 40), NULL, seq, seq "
                                   "FROM seq_1_to_2000;")));
        QSignalSpy complete(&m_partner, &IntegrationApi::writeToFileComplete);
        QSignalSpy failed(&m_partner, &IntegrationApi::writeToFileFailed);
        tvtest::LogCapture log;
        std::optional<bool> result;
        {
            const FileSizeLimit limit(16 * 1024);
            // Without the limit in force the extraction would simply succeed, and the test would
            // fail for a misleading reason.
            QVERIFY(limit.isSet());
            result = extract(job());
        }
        QCOMPARE(result, std::optional<bool>(false));
        QCOMPARE(complete.size(), 0);
        QCOMPARE(failed.size(), 1);
        QVERIFY(!readAll(m_json.fileName()).endsWith(']'));
        QVERIFY(!log.messages(QStringLiteral("default")).contains(call + "     COMPLETE"));
        QVERIFY(!QSqlDatabase::contains(connection));
    }
};

TV_TEST_MAIN(TestExtractionWorker)
#include "tst_extractionworker.moc"
