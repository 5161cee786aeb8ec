// What one poll costs end to end: a scripted integration finds 10,000
// scripts, the integration handler hands them to the register backend
// (the production SQL Server operations, running on a throwaway PostgreSQL
// register) and sends the outcome to a terminal on the websocket bus. Side
// by side, in every round, the bare loop that feeds the same routine over
// one open connection and one prepared statement. The rounds alternate
// which goes first.
//
// Meanwhile a 10 ms heartbeat timer runs on the main thread; its worst
// lateness during the poll is the longest the main thread stalled.
//
// Goal: the main thread never stalls more than 50 ms (the worst lateness
// of all rounds; each round also prints the sum of its lateness). The exit
// code is 3 when the goal is missed.
//
// handlerbench [items] [rounds]
#include "bench/Heartbeat.h"
#include "bench/RegisterBench.h"
#include "integration/handler/IntegrationHandler.h"
#include "tests/support/Await.h"
#include "tests/support/BusTerminal.h"
#include "tests/support/PostgresODBCAdapter.h"
#include "tests/support/PostgresRegister.h"
#include "tests/support/ScriptedIntegration.h"
#include "tests/support/TestEnvironment.h"
#include "backend/db/Backend.h"
#include "backend/db/DbStatus.h"
#include "backend/db/rdbms/BackendConnection.h"
#include "backend/db/rdbms/DBPoolExecutor.h"
#include "backend/db/rdbms/ODBCBuilder.h"
#include "backend/db/rdbms/ODBCConnectionManager.h"
#include "backend/db/rdbms/RdbmsImpl.h"
#include "network/Manager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTimer>

#include <algorithm>
#include <cstdio>

using PostgresBackend = db::Backend<
    db::rdbms::RdbmsImpl,
    db::rdbms::DBPoolExecutor<db::rdbms::ODBCConnectionManager<db::rdbms::ODBCBuilder<tvtest::PostgresODBCAdapter>>>>;

namespace {

struct PollRun {
    double rate = 0;      // items per second
    qint64 worstLate = 0; // milliseconds
    qint64 totalLate = 0; // milliseconds
    double event = 0;     // milliseconds, the longest event handled
    double eventCpu = 0;  // milliseconds of CPU it took
    int heartbeats = 0;
};

PollRun onePoll(IntegrationHandler &handler, tvtest::ScriptedIntegration &integration, tvtest::BusTerminal &terminal,
                int count, int round)
{
    // Scripts the register has not had from this handler: the same ones
    // again, unchanged, would not go again.
    auto owned = tvbench::makeItems(count, QStringLiteral("bench-r%1-").arg(round));
    QList<IntegrationItem *> items;
    for (auto &item : owned)
        items << item.release();
    integration.scriptAnswers.enqueue([items] { return IntegrationApi::ScriptsResult{tip::ScriptsCompleteResult{items}}; });
    const int outcomesBefore = int(terminal.messages(network::DataType::PrescriptionUpdate).size());

    tvbench::Heartbeat heartbeat;
    heartbeat.start();
    QElapsedTimer timer;
    timer.start();
    const QDateTime now = QDateTime::currentDateTime();
    const auto done = tvtest::await(handler.pollPrescriptions(now.addSecs(-60), now, false), std::chrono::minutes(10));
    const qint64 elapsed = timer.elapsed();
    heartbeat.stop();
    if (!done) {
        std::fprintf(stderr, "the poll did not finish\n");
        std::exit(1);
    }
    if (!terminal.waitFor(network::DataType::PrescriptionUpdate, outcomesBefore + 1)) {
        std::fprintf(stderr, "the outcome did not reach the terminal\n");
        std::exit(1);
    }
    return {double(count) * 1000.0 / double(std::max<qint64>(1, elapsed)), heartbeat.worst(), heartbeat.total(),
            heartbeat.longestEvent(), heartbeat.longestEventCpu(), heartbeat.beats()};
}

} // namespace

int main(int argc, char *argv[])
{
    tvtest::TestEnvironment environment;
    tvbench::TimedApplication app(argc, argv);
    const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 10000;
    const int rounds = argc > 2 ? QByteArray(argv[2]).toInt() : 3;

    tvtest::PostgresRegister server;
    tvbench::useThrowawayRegister(server);
    db::currentDb = std::make_unique<PostgresBackend>();

    network::currentManager = std::make_unique<network::Manager>();
    tvtest::BusTerminal terminal;
    if (!terminal.start()) {
        std::fprintf(stderr, "cannot connect the bus to the terminal\n");
        return 1;
    }

    IntegrationHandler::Setup setup;
    setup.makeIntegrations = [](IntegrationHandler *handler) {
        return QList<IntegrationHandler::Published>{
            {QStringLiteral("BenchApi"), new tvtest::ScriptedIntegration(QStringLiteral("bench"), handler)}};
    };
    setup.connectionsCount = [] { return 0; };
    IntegrationHandler handler(nullptr, nullptr, setup);
    auto *integration = qobject_cast<tvtest::ScriptedIntegration *>(handler.integrations().value(QStringLiteral("bench")).data());
    integration->switchOn();

    const auto bareItems = tvbench::makeItems(count);
    std::vector<double> polls, bare, ratios;
    qint64 worstLate = 0;
    double longestEvent = 0;
    double longestEventCpu = 0;
    auto truncate = [&] { server.sql(QStringLiteral("TRUNCATE received_scripts;")); };
    for (int round = 0; round < rounds; ++round) {
        PollRun poll;
        double loop = 0;
        if (round % 2 == 0) {
            truncate();
            loop = tvbench::bareLoop(bareItems, server.connectionString());
            truncate();
            poll = onePoll(handler, *integration, terminal, count, round);
        } else {
            truncate();
            poll = onePoll(handler, *integration, terminal, count, round);
            truncate();
            loop = tvbench::bareLoop(bareItems, server.connectionString());
        }
        polls.push_back(poll.rate);
        bare.push_back(loop);
        ratios.push_back(poll.rate / loop);
        worstLate = std::max(worstLate, poll.worstLate);
        longestEvent = std::max(longestEvent, poll.event);
        longestEventCpu = std::max(longestEventCpu, poll.eventCpu);
        std::printf("round %d: bare loop %.0f/s, one poll through the handler %.0f/s (%.2f of bare), "
                    "heartbeat worst lateness %lld ms, %lld ms in all, over %d beats; longest event %.0f ms "
                    "(%.0f ms CPU)\n",
                    round + 1, loop, poll.rate, poll.rate / loop, static_cast<long long>(poll.worstLate),
                    static_cast<long long>(poll.totalLate), poll.heartbeats, poll.event, poll.eventCpu);
        std::fflush(stdout);
    }
    const bool met = worstLate <= 50;
    std::printf("\n%d scripts, median of %d rounds (items per second):\n", count, rounds);
    std::printf("  bare loop, one prepared statement, one open connection: %8.0f\n", tvbench::median(bare));
    std::printf("  one poll through the handler, end to end:               %8.0f  (median ratio %.2f of bare)\n",
                tvbench::median(polls), tvbench::median(ratios));
    std::printf("  main thread: longest event %.0f ms (%.0f ms CPU) of all rounds\n", longestEvent,
                longestEventCpu);
    std::printf("  main thread: worst heartbeat lateness %lld ms (goal 50 ms or less: %s)\n",
                static_cast<long long>(worstLate), met ? "met" : "MISSED");
    db::currentDb.reset();
    db::currentDbStatus.reset();
    return met ? 0 : 3;
}
