// What the register backend's way of queueing scripts and invoices costs:
// the same PostgreSQL routine fed 10,000 items through the backend (the
// statement prepared once per call, the connection reopened for every call)
// and through a bare loop over one prepared statement on one open
// connection; scripts first, then invoices of one to five lines. The rounds
// alternate which of the two goes first.
//
// Goal, for scripts and for invoices: all items in one call reach at least
// 0.8 of the bare loop's items per second (the median of the rounds'
// ratios, each round measuring both side by side). The exit code is 3 when
// a goal is missed.
//
// backendbench [items] [rounds]
#include "bench/RegisterBench.h"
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
#include "integration/records/IntegrationInvoiceItem.h"
#include "integration/records/IntegrationItem.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using PostgresBackend = db::Backend<
    db::rdbms::RdbmsImpl,
    db::rdbms::DBPoolExecutor<db::rdbms::ODBCConnectionManager<db::rdbms::ODBCBuilder<tvtest::PostgresODBCAdapter>>>>;

using tvbench::bareLoop;
using tvbench::makeItems;
using tvbench::median;

namespace {

template<typename Item>
QList<Item *> raw(const std::vector<std::unique_ptr<Item>> &items, std::size_t from, std::size_t to)
{
    QList<Item *> list;
    for (std::size_t i = from; i < to; ++i)
        list << items[i].get();
    return list;
}

QCoro::Task<db::Db::AddResult> add(PostgresBackend &backend, QList<IntegrationItem *> items)
{
    return backend.addIntegrationItem(std::move(items), false, db::Cancel::fresh());
}

QCoro::Task<db::Db::AddResult> add(PostgresBackend &backend, QList<IntegrationInvoiceItem *> invoices)
{
    return backend.addIntegrationInvoiceItem(std::move(invoices), false, db::Cancel::fresh());
}

// The backend, with the items handed over in batches of `batch`.
template<typename Item>
double throughBackend(const std::vector<std::unique_ptr<Item>> &items, std::size_t batch)
{
    PostgresBackend backend;
    QElapsedTimer timer;
    timer.start();
    for (std::size_t from = 0; from < items.size(); from += batch) {
        const auto result =
            tvtest::await(add(backend, raw(items, from, std::min(items.size(), from + batch))), std::chrono::minutes(10));
        if (!result || !result->has_value()) {
            std::fprintf(stderr, "backend run failed: %s\n", result ? qPrintable(result->error()) : "timed out");
            std::exit(1);
        }
    }
    return double(items.size()) * 1000.0 / double(std::max<qint64>(1, timer.elapsed()));
}

// The rounds of one kind; whether its goal was met.
template<typename Item>
bool compare(const char *kind, const std::vector<std::unique_ptr<Item>> &items, tvtest::PostgresRegister &server,
             const QString &table, int rounds)
{
    std::vector<double> oneCall, batches, bare;
    auto truncate = [&] { server.sql(QStringLiteral("TRUNCATE %1;").arg(table)); };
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
        std::printf("%s, round %d: bare %.0f/s, backend one call %.0f/s, backend in calls of 50 %.0f/s\n", kind,
                    round + 1, bare.back(), oneCall.back(), batches.back());
        std::fflush(stdout);
    }
    const double b = median(bare), o = median(oneCall), s = median(batches);
    std::vector<double> ratios;
    for (std::size_t i = 0; i < bare.size(); ++i)
        ratios.push_back(oneCall[i] / bare[i]);
    const double ratio = median(ratios);
    const bool met = ratio >= 0.8;
    std::printf("\n%zu %s, median of %d rounds (items per second):\n", items.size(), kind, rounds);
    std::printf("  bare loop, one prepared statement, one open connection: %8.0f\n", b);
    std::printf("  backend, all items in one call:                         %8.0f  (%.2f of bare)\n", o, o / b);
    std::printf("  median of the rounds' ratios one call / bare: %.2f (goal >= 0.80: %s)\n", ratio, met ? "met" : "MISSED");
    std::printf("  backend, calls of 50 items (connection reopened per call): %5.0f  (%.2f of bare)\n\n", s, s / b);
    std::fflush(stdout);
    return met;
}

} // namespace

int main(int argc, char *argv[])
{
    tvtest::TestEnvironment environment;
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 10000;
    const int rounds = argc > 2 ? QByteArray(argv[2]).toInt() : 3;

    tvtest::PostgresRegister server;
    tvbench::useThrowawayRegister(server);

    const bool scripts = compare("scripts", makeItems(count), server, QStringLiteral("received_scripts"), rounds);
    const bool invoices =
        compare("invoices", tvbench::makeInvoices(count), server, QStringLiteral("received_invoices"), rounds);
    db::currentDbStatus.reset();
    return scripts && invoices ? 0 : 3;
}
