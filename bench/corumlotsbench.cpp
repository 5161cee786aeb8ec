// corumlotsbench [rows] [rounds]
// One script poll of <rows> scripts through CorumLotsApi::getScripts against
// the same rewritten statement run by the mariadb command-line client in
// batch mode with its output discarded, both against one throwaway MariaDB,
// side by side in one run: rows per second and peak memory of each (every
// poll runs in a child process of its own under peakrss), and the main
// thread's worst heartbeat lateness during the poll (goal 50 ms or less).
//
// The program gives a poll up once it has waited for the statement's
// time-out and a grace, 65 s. On a loaded machine a round can take longer:
// the polling child waits as long as the poll takes, so that every round
// gives its figures, and a round whose poll ran past the program's limit is
// marked MISSED, as is the goal of no such round, instead of failing the run.
//
// corumlotsbench poll <port> <rows>: the child that polls (prints
// "rows=<n> poll_ms=<ms> event_ms=<ms> event_cpu_ms=<ms> total_ms=<ms>
// lateness_ms=<ms>").
//
// corumlotsbench extract [rounds] [rows...]: the script extraction of
// CorumLotsApi::extractScriptData into its buffer file against the same
// rewritten statement run by the mariadb client in batch mode (--quick, so
// that it streams too) writing the rows to a file, for 10,000 and 100,000
// rows unless given: rows per second and peak memory of each, side by side
// in one run. Goals: at least 0.5 of the client's rows per second at every
// size, and memory flat - under 16 MB more at the most rows than at the
// fewest. Whether the ODBC driver streams at all is measured first: a
// driver that reads the whole result on execute (MariaDB Connector/ODBC
// before 3.1.17) makes any process's memory grow with the rows, so the
// memory goal is then reported as not measurable, with how much the driver
// itself holds and how much the extraction adds beyond that.
// corumlotsbench extractchild <port>: the child that extracts.
// corumlotsbench driverchild <port>: runs the extraction's statement through
// the same ODBC connection, forward-only, and prints "driver_kb=<n>", the
// growth of its peak memory from before the statement runs to before the
// first row is read.
#include "backend/odbc/QueryTimeout.h"
#include "backend/odbc/WatchedFuture.h"
#include "backend/settings/StringCipher.h"
#include "bench/BenchSupport.h"
#include "bench/Heartbeat.h"
#include "partners/corumlots/CorumLotsApi.h"
#include "partners/corumlots/CorumLotsSql.h"
#include "partners/dbframe/PollWorker.h"
#include <QtConcurrent/QtConcurrentRun>
#include "tests/support/MariaDbPartnerBed.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sys/resource.h>
#include <vector>

using tvbench::median;

namespace {

const QString login = QStringLiteral("lots");
const QString password = QStringLiteral("bench-secret");
const QDateTime from(QDate(2024, 3, 1), QTime(0, 0));
const QDateTime to(QDate(2024, 3, 31), QTime(23, 59, 59));
const auto rules = tvtest::MssqlOnMariaDb::DropNoLock | tvtest::MssqlOnMariaDb::AliasEquals;

// How long the program waits for a poll before it gives it up.
const std::chrono::milliseconds programPollLimit = odbc::callerLimit(odbc::defaultQueryTimeout);
// The polling child's statement time-out, far past the program's, and how
// long any child may run: its poll's limit and a minute to start and end.
constexpr std::chrono::seconds childQueryTimeout{600};
const std::chrono::milliseconds childLimit = odbc::callerLimit(childQueryTimeout) + std::chrono::minutes(1);

long peakKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The child's private ODBC catalogue with MariaDB's driver under the SQL
// Server driver's name, as the tests have it.
bool withSqlServerDriver(tvtest::OdbcTestConfig &odbc)
{
    if (odbc.isValid() && odbc.addDriver(tvtest::MariaDbPartnerBed::sqlServerDriverName(),
                                         tvtest::MariaDbServer::odbcDriverPath()))
        return true;
    std::fprintf(stderr, "no ODBC catalogue: %s\n", qPrintable(odbc.errorString()));
    return false;
}

int poll(quint16 port, int expected)
{
    tvtest::OdbcTestConfig odbc;
    if (!withSqlServerDriver(odbc))
        return 2;
    dbframe::PartnerSqlHook::install(std::make_shared<tvtest::MssqlOnMariaDb>(port, rules));
    dbframe::PollWorker::setQueryTimeout(childQueryTimeout);
    CorumLotsApi api;
    api.start(QStringLiteral("127.0.0.1"), QStringLiteral("Tolvane"), login, password);

    tvbench::Heartbeat heartbeat;
    int rows = -1;
    qint64 pollMs = -1;
    auto run = [&]() -> QCoro::Task<> {
        QElapsedTimer took;
        took.start();
        auto result = co_await api.getScripts({from, to});
        pollMs = took.elapsed();
        if (result.index() == 1) {
            rows = int(std::get<1>(result).prescriptions.size());
            qDeleteAll(std::get<1>(result).prescriptions);
        }
        QCoreApplication::quit();
    };
    heartbeat.start();
    auto task = run();
    QCoreApplication::exec();
    heartbeat.stop();
    std::printf("rows=%d poll_ms=%lld event_ms=%.0f event_cpu_ms=%.0f total_ms=%lld lateness_ms=%lld\n", rows,
                static_cast<long long>(pollMs), heartbeat.longestEvent(), heartbeat.longestEventCpu(),
                static_cast<long long>(heartbeat.total()), static_cast<long long>(heartbeat.worst()));
    return rows == expected ? 0 : 1;
}

// The statement reads its product data from the database Lots by name.
std::shared_ptr<tvtest::MssqlOnMariaDb> extractionHook(quint16 port)
{
    auto hook = std::make_shared<tvtest::MssqlOnMariaDb>(port, rules);
    hook->mapName(QStringLiteral("[Lots].[Tolvane]."), QStringLiteral("[Tolvane]."));
    return hook;
}

int extractChild(quint16 port)
{
    tvtest::OdbcTestConfig odbc;
    if (!withSqlServerDriver(odbc))
        return 2;
    dbframe::PartnerSqlHook::install(extractionHook(port));
    CorumLotsApi api;
    api.start(QStringLiteral("127.0.0.1"), QStringLiteral("Tolvane"), login, password);
    bool finished = false;
    QObject::connect(&api, &IntegrationApi::writeToFileComplete, [&finished] { finished = true; });
    // On a pool thread, as the handler runs it.
    QtConcurrent::run([&api] { api.extractScriptData(from, to, true, nullptr, QStringLiteral("bench")); })
        .waitForFinished();
    return finished ? 0 : 1;
}

// What the ODBC driver holds of the result before the first row is read.
int driverChild(quint16 port)
{
    tvtest::OdbcTestConfig odbc;
    if (!withSqlServerDriver(odbc))
        return 2;
    dbframe::PartnerSqlHook::install(extractionHook(port));
    const QString connection = QStringLiteral("DRIVER={%1};Server=127.0.0.1;Database=Tolvane;UID=%2;PWD=%3;")
                                   .arg(tvtest::MariaDbPartnerBed::sqlServerDriverName(), login, password);
    int status = 1;
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), QStringLiteral("probe"));
        database.setDatabaseName(dbframe::PartnerSqlHook::rewriteConnectionString(connection));
        if (database.open()) {
            QSqlQuery query(database);
            query.setForwardOnly(true);
            const QString statement = dbframe::PartnerSqlHook::rewriteStatement(
                dbframe::PollWorker::fillWindow(corumlots::scriptsExtractionStatement, from, to));
            const long before = peakKb();
            if (query.prepare(statement) && query.exec()) {
                std::printf("driver_kb=%ld\n", peakKb() - before);
                status = 0;
            } else {
                std::fprintf(stderr, "driverchild: %s\n", qPrintable(query.lastError().text()));
            }
        } else {
            std::fprintf(stderr, "driverchild: %s\n", qPrintable(database.lastError().text()));
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("probe"));
    return status;
}

// Rows in an extraction's file (one SSCRIPTID key each) or in the client's
// output (a line each, after the heading).
qsizetype rowsIn(const QString &path, bool json)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    qsizetype rows = json ? 0 : -1;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        if (!json || line.trimmed().startsWith("\"SSCRIPTID\":"))
            ++rows;
    }
    return rows;
}

struct Figures {
    double wall = 0;
    long rssKb = 0;
    long lateness = -1;
    long totalLateness = -1;
    long event = -1;
    long eventCpu = -1;
    long pollMs = -1;
};

// The driver's own hold on a result of the fixture's rows (see driverChild).
long driverKb(quint16 port)
{
    QProcess process;
    process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("driverchild"), QString::number(port)});
    if (!process.waitForFinished(600000) || process.exitCode() != 0)
        return -1;
    return QString::fromLatin1(process.readAllStandardOutput()).section(QLatin1String("driver_kb="), 1).trimmed().toLong();
}

bool measure(const QString &peakrss, const QStringList &command, Figures *figures, const QString &output = {})
{
    QProcess process;
    process.start(peakrss, (output.isEmpty() ? QStringList{} : QStringList{QStringLiteral("-o"), output})
                               + QStringList{QStringLiteral("--")} + command);
    if (!process.waitForFinished(int(childLimit.count()))) {
        std::fprintf(stderr, "%s still running after %lld s\n", qPrintable(command.first()),
                     static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(childLimit).count()));
        return false;
    }
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());
    const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
    const QString line = err.section(QLatin1Char('\n'), -2, -2).trimmed();
    if (!line.startsWith(QLatin1String("wall=")) || !line.endsWith(QLatin1String("exit=0"))) {
        std::fprintf(stderr, "%s failed: %s\n%s\n", qPrintable(command.first()), qPrintable(line), qPrintable(err.right(2000)));
        return false;
    }
    figures->wall = line.section(QLatin1Char(' '), 0, 0).section(QLatin1Char('='), 1).toDouble();
    figures->rssKb = line.section(QLatin1String("maxrss_kb="), 1).section(QLatin1Char(' '), 0, 0).toLong();
    if (out.contains(QLatin1String("lateness_ms=")))
        figures->lateness = out.section(QLatin1String("lateness_ms="), 1).trimmed().toLong();
    if (out.contains(QLatin1String("event_ms="))) {
        figures->event = out.section(QLatin1String("event_ms="), 1).section(QLatin1Char(' '), 0, 0).toLong();
        figures->eventCpu = out.section(QLatin1String("event_cpu_ms="), 1).section(QLatin1Char(' '), 0, 0).toLong();
    }
    if (out.contains(QLatin1String("poll_ms=")))
        figures->pollMs = out.section(QLatin1String("poll_ms="), 1).section(QLatin1Char(' '), 0, 0).toLong();
    if (out.contains(QLatin1String("total_ms=")))
        figures->totalLateness = out.section(QLatin1String("total_ms="), 1).section(QLatin1Char(' '), 0, 0).toLong();
    return true;
}

// <rows> scripts, each with its own patient, doctor, pharmacist, drug,
// stock, product data and electronic-script row.
bool fillFixture(tvtest::MariaDbServer &server, int rows)
{
    QString sql = QStringLiteral("DROP DATABASE IF EXISTS Tolvane; CREATE DATABASE Tolvane; USE Tolvane;\n");
    for (const char *name : {"schema_mariadb.sql", "invoices_mariadb.sql", "extraction_mariadb.sql"}) {
        QFile file(QStringLiteral(TV_SOURCE_DIR "/tests/data/corumlots/") + QLatin1String(name));
        if (!file.open(QIODevice::ReadOnly))
            return false;
        sql += QString::fromUtf8(file.readAll());
    }
    sql += QStringLiteral(
               "INSERT INTO Person (PersonId, FirstName, LastName, BirthDate, Gender, Address, Suburb, PostCode, State, "
               "PhoneNumber, MedicareNo) SELECT seq, 'Ann', 'Lee', '1970-01-02', 'F', '1 Main St', "
               "'Brisbane', '4000', 'QLD', '0412345678', '29512345611' FROM seq_1_to_%1;\n"
               "INSERT INTO Doctor (DoctorID, FirstName, LastName, Address, Suburb, PostCode, PhoneNumber, FaxNumber, "
               "EMail, PrescriberID) SELECT seq, 'Sam', 'Ng', '5 Rd', 'Toowong', '4066', "
               "'0733334444', '', 'sam@clinic.org', '1234567' FROM seq_1_to_%1;\n"
               "INSERT INTO Staff (StaffID, FirstName, LastName, AHPRA) SELECT seq, 'Pat', 'Chen', 'PHA0009876543' "
               "FROM seq_1_to_%1;\n"
               "INSERT INTO Drug (DrugID, Schedule) SELECT seq, '4' FROM seq_1_to_%1;\n"
               "INSERT INTO Stock (StockID, UPI, ProductID) SELECT seq, seq * 1000, CONCAT('P-', seq) FROM seq_1_to_%1;\n"
               "INSERT INTO AMTData (UPI, TPPConceptID, TPPDescription) SELECT seq * 1000, CONCAT('TPP-', seq), 'desc' "
               "FROM seq_1_to_%1;\n"
               "INSERT INTO Script (ScriptID, ScriptNumber, PersonId, DoctorID, StaffID, DrugID, DateTimeDispensed, "
               "OriginalDrugName, Quantity, Phoned, Reg24, Deferred, Deleted) SELECT seq, CONCAT('N-', seq), seq, seq, "
               "seq, seq, '2024-03-10 10:00:00', 'Amoxil 500mg capsules', 20, 0, 0, 0, 0 FROM seq_1_to_%1;\n")
               .arg(rows);
    sql += QStringLiteral(
                   "UPDATE Script SET Instructions = 'Take one capsule three times a day', PatientPrice = 7.3, "
                   "RepeatsTotal = '5', RepeatsLeft = '4';\n"
                   "INSERT INTO eScript (ScriptID, SCID, LastUpdated, Status) SELECT seq, CONCAT('SC-', seq), "
                   "'2024-03-10 10:00:00.042', 'Dispensed' FROM seq_1_to_%1;\n")
                   .arg(rows);
    return server.execute(sql);
}

int compareExtraction(const QStringList &args)
{
    const int rounds = args.size() > 2 ? args[2].toInt() : 3;
    QList<int> sizes;
    for (qsizetype i = 3; i < args.size(); ++i)
        sizes.append(args[i].toInt());
    if (sizes.isEmpty())
        sizes = {10000, 100000};
    const QString peakrss = QCoreApplication::applicationDirPath() + QStringLiteral("/peakrss");

    tvtest::MariaDbPartnerBed bed(rules);
    if (!bed.start() || !bed.server().createDatabase(QStringLiteral("Tolvane"), login, password)) {
        std::fprintf(stderr, "no MariaDB: %s\n", qPrintable(bed.errorString() + bed.server().errorString()));
        return 2;
    }
    const auto hook = extractionHook(bed.server().port());
    QTemporaryDir dir;
    const QString sqlFile = dir.filePath(QStringLiteral("statement.sql"));
    const QString clientOutput = dir.filePath(QStringLiteral("client.tsv"));
    {
        QFile file(sqlFile);
        if (!file.open(QIODevice::WriteOnly))
            return 2;
        file.write(hook->rewrite(dbframe::PollWorker::fillWindow(corumlots::scriptsExtractionStatement, from, to))
                       .toUtf8());
    }
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath(QStringLiteral("config"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath(QStringLiteral("data"))));
    qputenv("QT_MESSAGE_PATTERN", "%{message}");
    qputenv("SQL", QFile::encodeName(sqlFile));
    qputenv("OUT", QFile::encodeName(clientOutput));
    // The child is this program: its application-data folder is ours.
    const QString bufferFile = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                               + QStringLiteral("/corumlots_initialBufferScript.json");
    const QStringList ours{QCoreApplication::applicationFilePath(), QStringLiteral("extractchild"),
                           QString::number(bed.server().port())};
    const QStringList client =
        QStringList{QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                    QStringLiteral("exec \"$0\" \"$@\" --batch --quick --database=Tolvane < \"$SQL\" > \"$OUT\""),
                    tvtest::MariaDbServer::clientPath()}
        + bed.server().clientArguments();

    std::printf("\nCorum LOTS script extraction into the buffer file, %d rounds (medians; whole processes, "
                "start-up included):\n", rounds);
    std::printf("  %8s  %28s  %28s  %s\n", "rows", "extractScriptData", "mariadb --batch --quick", "ratio (rows/s, memory)");
    bool ratesMet = true;
    struct Size {
        int rows;
        double oursMb;
        double driverMb;
    };
    std::vector<Size> measured;
    for (const int rows : sizes) {
        if (!fillFixture(bed.server(), rows)) {
            std::fprintf(stderr, "fixture failed: %s\n", qPrintable(bed.server().errorString()));
            return 2;
        }
        const long driver = driverKb(bed.server().port());
        if (driver < 0) {
            std::fprintf(stderr, "the driver probe failed\n");
            return 1;
        }
        std::vector<double> oursRate, clientRate, oursRss, clientRss;
        for (int round = 1; round <= rounds; ++round) {
            Figures a, b;
            const bool oursFirst = round % 2 == 1;
            for (int turn = 0; turn < 2; ++turn) {
                const bool isOurs = (turn == 0) == oursFirst;
                if (!measure(peakrss, isOurs ? ours : client, isOurs ? &a : &b))
                    return 1;
                const qsizetype written = rowsIn(isOurs ? bufferFile : clientOutput, isOurs);
                if (written != rows) {
                    std::fprintf(stderr, "%s wrote %lld rows, not %d\n", isOurs ? "extractScriptData" : "mariadb",
                                 static_cast<long long>(written), rows);
                    return 1;
                }
                QFile::remove(isOurs ? bufferFile : clientOutput);
            }
            oursRate.push_back(rows / a.wall);
            clientRate.push_back(rows / b.wall);
            oursRss.push_back(a.rssKb / 1024.0);
            clientRss.push_back(b.rssKb / 1024.0);
            std::fprintf(stderr, "  %d rows, round %d: extractScriptData %.2f s %.1f MB, mariadb %.2f s %.1f MB\n", rows,
                         round, a.wall, a.rssKb / 1024.0, b.wall, b.rssKb / 1024.0);
        }
        const double rate = median(oursRate) / median(clientRate);
        std::printf("  %8d  %12.0f rows/s %7.1f MB  %12.0f rows/s %7.1f MB  %.2f, %.2f\n", rows, median(oursRate),
                    median(oursRss), median(clientRate), median(clientRss), rate, median(oursRss) / median(clientRss));
        std::printf("            speed %.2f of the client's rows per second (goal >= 0.50: %s); the driver holds "
                    "%.1f MB of the result before the first row is read\n",
                    rate, rate >= 0.5 ? "met" : "MISSED", driver / 1024.0);
        std::fflush(stdout);
        ratesMet = ratesMet && rate >= 0.5;
        measured.push_back({rows, median(oursRss), driver / 1024.0});
    }
    bool memoryMet = true;
    if (measured.size() >= 2) {
        const auto [fewest, most] = std::minmax_element(measured.begin(), measured.end(),
                                                        [](const Size &a, const Size &b) { return a.rows < b.rows; });
        const double growth = most->oursMb - fewest->oursMb;
        const double driverGrowth = most->driverMb - fewest->driverMb;
        if (driverGrowth >= 16) {
            // The driver's cache alone grows past the goal: no figure of the
            // process can show whether the extraction itself stays flat.
            std::printf("  memory from %d to %d rows: not measurable with this ODBC driver - it reads the whole "
                        "result on execute (+%.1f MB before the first row is read), so every process's memory grows "
                        "with the rows; the extraction's own growth beyond the driver's: %.1f MB\n",
                        fewest->rows, most->rows, driverGrowth, growth - driverGrowth);
        } else {
            memoryMet = growth < 16;
            std::printf("  memory from %d to %d rows: +%.1f MB (goal < 16 MB: %s)\n", fewest->rows, most->rows, growth,
                        memoryMet ? "met" : "MISSED");
        }
    }
    return ratesMet && memoryMet ? 0 : 3;
}

} // namespace

int main(int argc, char **argv)
{
    tvbench::TimedApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 4 && args[1] == QLatin1String("poll"))
        return poll(quint16(args[2].toUInt()), args[3].toInt());
    if (args.size() >= 3 && args[1] == QLatin1String("driverchild"))
        return driverChild(quint16(args[2].toUInt()));
    if (args.size() >= 3 && args[1] == QLatin1String("extractchild"))
        return extractChild(quint16(args[2].toUInt()));
    if (args.size() >= 2 && args[1] == QLatin1String("extract"))
        return compareExtraction(args);

    const int rows = args.size() > 1 ? args[1].toInt() : 10000;
    const int rounds = args.size() > 2 ? args[2].toInt() : 5;
    const QString peakrss = QCoreApplication::applicationDirPath() + QStringLiteral("/peakrss");

    tvtest::MariaDbPartnerBed bed(rules);
    if (!bed.start() || !bed.server().createDatabase(QStringLiteral("Tolvane"), login, password)) {
        std::fprintf(stderr, "no MariaDB: %s\n", qPrintable(bed.errorString() + bed.server().errorString()));
        return 2;
    }
    QFile schema(QStringLiteral(TV_SOURCE_DIR "/tests/data/corumlots/schema_mariadb.sql"));
    if (!schema.open(QIODevice::ReadOnly)
        || !bed.server().execute(QStringLiteral("USE Tolvane;\n") + QString::fromUtf8(schema.readAll())
                                 + QStringLiteral(
                                       "INSERT INTO Person SELECT seq, 'Ann', 'Lee', '1970-01-02', 'F', '1 Main St', "
                                       "'Brisbane', '4000', 'QLD', '0412345678', '29512345611' FROM seq_1_to_%1;\n"
                                       "INSERT INTO Doctor SELECT seq, 'Sam', 'Ng', '5 Rd', 'Toowong', '4066', "
                                       "'0733334444', '', 'sam@clinic.org', '1234567' FROM seq_1_to_%1;\n"
                                       "INSERT INTO Staff SELECT seq, 'Pat', 'Chen', 'PHA0009876543' FROM seq_1_to_%1;\n"
                                       "INSERT INTO Drug SELECT seq, '4' FROM seq_1_to_%1;\n"
                                       "INSERT INTO Stock SELECT seq, seq * 1000, CONCAT('P-', seq) FROM seq_1_to_%1;\n"
                                       "INSERT INTO AMTData SELECT seq * 1000, CONCAT('TPP-', seq), 'desc' FROM seq_1_to_%1;\n"
                                       "INSERT INTO Script SELECT seq, CONCAT('N-', seq), seq, seq, seq, seq, "
                                       "'2024-03-10 10:00:00', 'Amoxil 500mg capsules', 20, 0, 0, 0, 0 FROM seq_1_to_%1;\n")
                                       .arg(rows))) {
        std::fprintf(stderr, "fixture failed: %s\n", qPrintable(bed.server().errorString()));
        return 2;
    }
    const QString statement =
        bed.hook().rewrite(dbframe::PollWorker::fillWindow(corumlots::scriptsStatement, from, to));
    QTemporaryDir dir;
    const QString settingsHome = dir.filePath(QStringLiteral("config"));
    const QString sqlFile = dir.filePath(QStringLiteral("statement.sql"));
    {
        QFile file(sqlFile);
        if (!file.open(QIODevice::WriteOnly))
            return 2;
        file.write(statement.toUtf8());
    }
    // The children keep their settings in a folder of their own.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(settingsHome));
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath(QStringLiteral("data"))));
    qputenv("QT_MESSAGE_PATTERN", "%{message}");

    const QStringList ours{QCoreApplication::applicationFilePath(), QStringLiteral("poll"),
                           QString::number(bed.server().port()), QString::number(rows)};
    const QStringList client = QStringList{QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                           QStringLiteral("exec \"$0\" \"$@\" --batch --database=Tolvane < \"$SQL\" > /dev/null"),
                                           tvtest::MariaDbServer::clientPath()}
                               + bed.server().clientArguments();
    qputenv("SQL", QFile::encodeName(sqlFile));

    std::vector<double> oursRate, clientRate, oursRss, clientRss, lateness, totalLateness;
    long longestEvent = 0;
    long longestEventCpu = 0;
    int pastLimit = 0;
    const long long limitSeconds = std::chrono::duration_cast<std::chrono::seconds>(programPollLimit).count();
    std::fprintf(stderr, "corumlotsbench: %d rows, %d rounds\n", rows, rounds);
    for (int round = 1; round <= rounds; ++round) {
        Figures a, b;
        const bool oursFirst = round % 2 == 1;
        for (int turn = 0; turn < 2; ++turn) {
            const bool isOurs = (turn == 0) == oursFirst;
            if (!measure(peakrss, isOurs ? ours : client, isOurs ? &a : &b))
                return 1;
        }
        oursRate.push_back(rows / a.wall);
        clientRate.push_back(rows / b.wall);
        oursRss.push_back(a.rssKb / 1024.0);
        clientRss.push_back(b.rssKb / 1024.0);
        lateness.push_back(double(a.lateness));
        totalLateness.push_back(double(a.totalLateness));
        longestEvent = std::max(longestEvent, a.event);
        longestEventCpu = std::max(longestEventCpu, a.eventCpu);
        QByteArray slow;
        if (a.pollMs > programPollLimit.count()) {
            ++pastLimit;
            slow = QStringLiteral("; the poll took %1 s, past the program's %2 s: MISSED")
                       .arg(a.pollMs / 1000.0, 0, 'f', 1)
                       .arg(limitSeconds)
                       .toUtf8();
        }
        std::fprintf(stderr,
                     "  round %d: getScripts %.2f s %.1f MB (heartbeat late %ld ms at worst, %ld ms in all; longest "
                     "event %ld ms, %ld ms CPU), mariadb %.2f s %.1f MB%s\n",
                     round, a.wall, a.rssKb / 1024.0, a.lateness, a.totalLateness, a.event, a.eventCpu, b.wall,
                     b.rssKb / 1024.0, slow.constData());
    }
    const double worstLate = *std::max_element(lateness.begin(), lateness.end());
    std::printf("\nCorum LOTS script poll of %d rows, %d rounds (medians; whole processes, start-up included):\n", rows,
                rounds);
    std::printf("  CorumLotsApi::getScripts  %9.0f rows/s  peak %6.1f MB\n", median(oursRate), median(oursRss));
    std::printf("  mariadb --batch           %9.0f rows/s  peak %6.1f MB\n", median(clientRate), median(clientRss));
    std::printf("  ratio getScripts/mariadb  %9.2f (rows/s)       %6.2f (peak memory)\n",
                median(oursRate) / median(clientRate), median(oursRss) / median(clientRss));
    std::printf("  main thread: longest event %ld ms (%ld ms CPU) of all rounds\n", longestEvent, longestEventCpu);
    const bool met = worstLate <= 50;
    std::printf("  main thread: worst heartbeat lateness %.0f ms, in all %.0f ms (median) (goal 50 ms or less: %s)\n",
                worstLate, median(totalLateness), met ? "met" : "MISSED");
    std::printf("  polls past the program's limit of %lld s, where it gives a poll up: %d of %d rounds (goal none: %s)\n",
                limitSeconds, pastLimit, rounds, pastLimit == 0 ? "met" : "MISSED");
    return met && pastLimit == 0 ? 0 : 3;
}
