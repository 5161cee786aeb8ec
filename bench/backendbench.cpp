// What the register backend's way of queueing scripts costs: the same
// PostgreSQL routine fed 10,000 items through the backend (the statement
// prepared once per call, the connection reopened for every call) and
// through a bare loop over one prepared statement on one open connection.
// The rounds alternate which of the two goes first.
//
// Goal: all items in one call reach at least 0.8 of the bare loop's items
// per second (the median of the rounds' ratios, each round measuring both
// side by side). The exit code is 3 when the goal is missed.
//
// backendbench [items] [rounds]
#include "tests/support/Await.h"
#include "tests/support/PostgresODBCAdapter.h"
#include "tests/support/PostgresRegister.h"
#include "tests/support/TestEnvironment.h"
#include "backend/db/Backend.h"
#include "backend/db/DbStatus.h"
#include "backend/db/rdbms/BackendConnection.h"
#include "backend/db/rdbms/DBPoolExecutor.h"
#include "backend/db/rdbms/ODBCBuilder.h"
#include "backend/db/rdbms/ODBCConnectionManager.h"
#include "backend/db/rdbms/RdbmsImpl.h"
#include "integration/records/IntegrationItem.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>
#include <cstdio>
#include <vector>

using PostgresBackend = db::Backend<
    db::rdbms::RdbmsImpl,
    db::rdbms::DBPoolExecutor<db::rdbms::ODBCConnectionManager<db::rdbms::ODBCBuilder<tvtest::PostgresODBCAdapter>>>>;

namespace {

std::vector<std::unique_ptr<IntegrationItem>> makeItems(int count)
{
    std::vector<std::unique_ptr<IntegrationItem>> items;
    items.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        const QString n = QString::number(i);
        auto item = std::make_unique<IntegrationItem>(
            QStringLiteral("bench-") + n, QStringLiteral("First") + n, QStringLiteral("Last") + n, QDate(1970, 1, 1).addDays(i),
            QStringLiteral("F"), QStringLiteral("1 Main St"), QStringLiteral("Brisbane"), QStringLiteral("4000"),
            QStringLiteral("QLD"), QStringLiteral("p@example.org"), QStringLiteral("0731234567"), QStringLiteral("0412345678"),
            QStringLiteral("2951234561"), QStringLiteral("1"), QStringLiteral("Ann"), QStringLiteral("Lee"), QStringLiteral("F"),
            QStringLiteral("1234567"), QStringLiteral("MED0001234567"), QStringLiteral("Clinic"), QStringLiteral("5 Rd"),
            QStringLiteral("Toowong"), QStringLiteral("QLD"), QStringLiteral("4066"), QStringLiteral("0733334444"),
            QStringLiteral("ann@clinic.org"), QStringLiteral("Pat"), QStringLiteral("Chen"), QStringLiteral("PHA0009876543"),
            QStringLiteral("M"), QDate(1985, 6, 1), QStringLiteral("pat@pharmacy.org"), QStringLiteral("0755556666"),
            QStringLiteral("0499998888"), QStringLiteral("0711112222"), 1,
            QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9, 42)).addSecs(i), QStringLiteral("AMOXICILLIN 500MG CAP"),
            QStringLiteral("12345678"), 1.0 + i % 7, QStringLiteral("S-") + n);
        item->setProductName(QStringLiteral("Amoxil"));
        items.push_back(std::move(item));
    }
    return items;
}

QList<IntegrationItem *> raw(const std::vector<std::unique_ptr<IntegrationItem>> &items, std::size_t from, std::size_t to)
{
    QList<IntegrationItem *> list;
    for (std::size_t i = from; i < to; ++i)
        list << items[i].get();
    return list;
}

// The backend, with the items handed over in batches of `batch`.
double throughBackend(const std::vector<std::unique_ptr<IntegrationItem>> &items, std::size_t batch)
{
    PostgresBackend backend;
    QElapsedTimer timer;
    timer.start();
    for (std::size_t from = 0; from < items.size(); from += batch) {
        const auto result = tvtest::await(
            backend.addIntegrationItem(raw(items, from, std::min(items.size(), from + batch)), false, db::Cancel::fresh()),
            std::chrono::minutes(10));
        if (!result || !result->has_value()) {
            std::fprintf(stderr, "backend run failed: %s\n", result ? qPrintable(result->error()) : "timed out");
            std::exit(1);
        }
    }
    return double(items.size()) * 1000.0 / double(std::max<qint64>(1, timer.elapsed()));
}

// The same routine, statement prepared once, connection opened once.
double bareLoop(const std::vector<std::unique_ptr<IntegrationItem>> &items, const QString &connectionString)
{
    double rate = 0;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), QStringLiteral("bare"));
        db.setDatabaseName(connectionString);
        if (!db.open()) {
            std::fprintf(stderr, "bare loop cannot connect: %s\n", qPrintable(db.lastError().text()));
            std::exit(1);
        }
        QSqlQuery q(db);
        QString marks = QStringLiteral("?");
        for (int i = 1; i < 49; ++i)
            marks += QStringLiteral(",?");
        q.prepare(QStringLiteral("{CALL AddToIntegrationQueue(%1)}").arg(marks));
        QElapsedTimer timer;
        timer.start();
        for (const auto &item : items) {
            const QVariantList values{
                item->integrationSourceID(), item->patientFirstName(), item->patientLastName(),
                item->patientDateOfBirth().toString(QStringLiteral("yyyy-MM-dd")), item->patientSex(), item->patientAddress(),
                item->patientCity(), item->patientPostCode(), item->patientState(), item->patientEmail(),
                item->patientPhoneNumber(), item->patientMobileNumber(), item->patientMedicareNumber(),
                item->patientMedicareCardPosition(), item->doctorFirstName(), item->doctorLastName(), item->doctorSex(),
                item->doctorPrescriberNumber(), item->doctorAhpra(), item->doctorClinicName(), item->doctorAddress(),
                item->doctorCity(), item->doctorState(), item->doctorPostCode(), item->doctorWorkPhone(), item->doctorEmail(),
                item->pharmacistFirstName(), item->pharmacistLastName(), item->pharmacistAhpra(), item->pharmacistSex(),
                item->pharmacistDateOfBirth().toString(QStringLiteral("yyyy-MM-dd")), item->pharmacistEmail(),
                item->pharmacistHomePhoneNumber(), item->pharmacistMobileNumber(), item->pharmacistWorkPhoneNumber(),
                item->pharmacistRole(), item->dispensedDate().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss:zzz")),
                item->productName(), item->matchName(), item->drugTPP(), item->quantity(), item->scriptNumber(),
                item->isOwing(), item->isDeferred(), item->isDeleted(), item->isS8(), false};
            q.bindValue(0, 0, QSql::Out);
            q.bindValue(1, QString(100, QChar(u'\0')), QSql::Out);
            for (int i = 0; i < values.size(); ++i)
                q.bindValue(i + 2, values[i]);
            if (!q.exec()) {
                std::fprintf(stderr, "bare loop failed: %s\n", qPrintable(q.lastError().text()));
                std::exit(1);
            }
        }
        rate = double(items.size()) * 1000.0 / double(std::max<qint64>(1, timer.elapsed()));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bare"));
    return rate;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    tvtest::TestEnvironment environment;
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 10000;
    const int rounds = argc > 2 ? QByteArray(argv[2]).toInt() : 3;

    tvtest::PostgresRegister server;
    if (!server.start()) {
        std::fprintf(stderr, "cannot start PostgreSQL: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    db::rdbms::backendConnectionString = server.connectionString();
    db::rdbms::backendAdapter = std::make_shared<tvtest::PostgresODBCAdapter>();
    db::currentDbStatus = std::make_unique<db::DbStatus>();
    QLoggingCategory::setFilterRules(QStringLiteral("tv.backend.debug=false\nqt.sql.*=false"));

    const auto items = makeItems(count);
    std::vector<double> oneCall, batches, bare;
    auto truncate = [&] { server.sql(QStringLiteral("TRUNCATE received_scripts;")); };
    for (int round = 0; round < rounds; ++round) {
        if (round % 2 == 0) {
            truncate();
            bare.push_back(bareLoop(items, server.connectionString()));
            truncate();
            oneCall.push_back(throughBackend(items, items.size()));
        } else {
            truncate();
            oneCall.push_back(throughBackend(items, items.size()));
            truncate();
            bare.push_back(bareLoop(items, server.connectionString()));
        }
        truncate();
        batches.push_back(throughBackend(items, 50));
        std::printf("round %d: bare %.0f/s, backend one call %.0f/s, backend in calls of 50 %.0f/s\n", round + 1,
                    bare.back(), oneCall.back(), batches.back());
        std::fflush(stdout);
    }
    const double b = median(bare), o = median(oneCall), s = median(batches);
    std::vector<double> ratios;
    for (std::size_t i = 0; i < bare.size(); ++i)
        ratios.push_back(oneCall[i] / bare[i]);
    const double ratio = median(ratios);
    const bool met = ratio >= 0.8;
    std::printf("\n%d items, median of %d rounds (items per second):\n", count, rounds);
    std::printf("  bare loop, one prepared statement, one open connection: %8.0f\n", b);
    std::printf("  backend, all items in one call:                         %8.0f  (%.2f of bare)\n", o, o / b);
    std::printf("  median of the rounds' ratios one call / bare: %.2f (goal >= 0.80: %s)\n", ratio, met ? "met" : "MISSED");
    std::printf("  backend, calls of 50 items (connection reopened per call): %5.0f  (%.2f of bare)\n", s, s / b);
    db::currentDbStatus.reset();
    return met ? 0 : 3;
}
