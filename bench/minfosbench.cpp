// What the product cache costs a Minfos script poll: one poll of 1,000
// scripts through the Minfos integration against a fake Minfos pharmacy whose
// every reply takes 20 ms, once with a cold product cache and once with the
// cache prebuilt from the whole product table at start, side by side in
// every round (the rounds alternate which goes first). The scripts name
// their products by product code, so on a cold cache every product is a
// synchronous fetch (made on the caches' own thread).
//
// Per poll: wall time, the requests the fake received, the synchronous
// product fetches among them, and the main thread's stalls as a 10 ms
// heartbeat sees them (its worst lateness, and the sum of its lateness).
// For the prebuilt side also the prebuild itself: its wall time, requests
// and stalls (the start's connection probe, a synchronous call, included).
//
// Goal: no poll stalls the main thread more than 50 ms, cold or prebuilt
// (the worst lateness of all rounds). The exit code is 3 when it is missed.
//
// minfosbench [scripts] [products] [latency-ms] [rounds]
#include "bench/BenchSupport.h"
#include "bench/Heartbeat.h"
#include "minfos/MinfosApi.h"
#include "minfos/ServiceProvider.h"
#include "tests/support/Await.h"
#include "tests/support/FakeMinfosPharmacy.h"
#include "tests/support/FakeSoapServer.h"
#include "tests/support/MinfosReplies.h"
#include "tests/support/TestEnvironment.h"
#include "backend/settings/SettingsStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QSettings>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace std::chrono_literals;

using tvbench::median;

namespace {

struct PollRun {
    qint64 wallMs = 0;
    qsizetype requests = 0;
    qsizetype syncFetches = 0;
    qint64 worstStallMs = 0;
    qint64 totalStallMs = 0;
    double eventMs = 0;
    double eventCpuMs = 0;
    qsizetype records = 0;
    qint64 prebuildMs = 0;
    qsizetype prebuildRequests = 0;
    qint64 prebuildWorstStallMs = 0;
    qint64 prebuildTotalStallMs = 0;
};

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "minfosbench: %s\n", what);
    std::exit(1);
}

PollRun onePoll(const tvtest::FakeMinfosPharmacy &pharmacy, bool prebuilt)
{
    tvtest::FakeSoapServer server;
    pharmacy.serve(server);
    auto settings = tv::settings::open();
    settings->clear();
    settings->setValue(QStringLiteral("Integration/minfosEnabled"), true);
    settings->setValue(QStringLiteral("Integration/minfosUrlString"), server.baseUrl());
    settings->setValue(QStringLiteral("Integration/MinfosPrebuildCache"), prebuilt);

    PollRun run;
    MinfosApi api;
    QElapsedTimer clock;
    tvbench::Heartbeat heartbeat;
    heartbeat.start();
    clock.start();
    api.loadSettings();
    if (!tvbench::runUntil([&] { return api.isActive(); }, 10min))
        fail("Minfos did not become active");
    heartbeat.stop();
    if (prebuilt) {
        run.prebuildMs = clock.elapsed();
        run.prebuildRequests = server.requests().size();
        run.prebuildWorstStallMs = heartbeat.worst();
        run.prebuildTotalStallMs = heartbeat.total();
    }
    server.clearRequests();

    heartbeat.start();
    clock.restart();
    const QDateTime to = QDateTime::currentDateTime();
    auto result = tvtest::await(api.getScripts({to.addSecs(-3600), to}), 30min);
    run.wallMs = clock.elapsed();
    heartbeat.stop();
    if (!result || result->index() != 1)
        fail("the poll failed");
    const auto &records = std::get<1>(*result).prescriptions;
    run.records = records.size();
    for (IntegrationItem *record : records)
        if (record->drugTPP().isEmpty() || record->drugTPP() == QLatin1String("INVALID TPP"))
            fail("a script lacks its TPP");
    qDeleteAll(records);

    const auto requests = server.requests();
    run.requests = requests.size();
    for (const auto &request : requests)
        if (request.soapAction == tvtest::minfosAction::getProducts && tvtest::requestedNumbers(request).size() == 1)
            ++run.syncFetches;
    run.worstStallMs = heartbeat.worst();
    run.totalStallMs = heartbeat.total();
    run.eventMs = heartbeat.longestEvent();
    run.eventCpuMs = heartbeat.longestEventCpu();
    return run;
}

void print(const char *name, const PollRun &run)
{
    std::printf("  %-9s poll %7lld ms, %5lld requests (%4lld synchronous product fetches), worst stall %6lld ms, "
                "stalls in total %6lld ms, longest event %.0f ms (%.0f ms CPU)",
                name, static_cast<long long>(run.wallMs), static_cast<long long>(run.requests),
                static_cast<long long>(run.syncFetches), static_cast<long long>(run.worstStallMs),
                static_cast<long long>(run.totalStallMs), run.eventMs, run.eventCpuMs);
    if (run.prebuildRequests > 0)
        std::printf("; prebuild %lld ms, %lld requests, worst stall %lld ms, stalls in total %lld ms",
                    static_cast<long long>(run.prebuildMs), static_cast<long long>(run.prebuildRequests),
                    static_cast<long long>(run.prebuildWorstStallMs), static_cast<long long>(run.prebuildTotalStallMs));
    std::printf("\n");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    tvtest::TestEnvironment environment;
    tvbench::TimedApplication app(argc, argv);
    const int scripts = argc > 1 ? QByteArray(argv[1]).toInt() : 1000;
    const int products = argc > 2 ? QByteArray(argv[2]).toInt() : scripts;
    const int latency = argc > 3 ? QByteArray(argv[3]).toInt() : 20;
    const int rounds = argc > 4 ? QByteArray(argv[4]).toInt() : 3;

    auto pharmacy = tvtest::FakeMinfosPharmacy::withScripts(scripts, products);
    pharmacy.latency = std::chrono::milliseconds(latency);

    std::vector<double> coldWall, warmWall, coldWorst, warmWorst, coldTotal, warmTotal, perMiss, prebuildWall;
    std::vector<double> coldRequests, warmRequests, prebuildRequests, prebuildWorst, prebuildTotal;
    qsizetype misses = 0;
    qint64 worstStall = 0;
    double longestEvent = 0;
    double longestEventCpu = 0;
    for (int round = 0; round < rounds; ++round) {
        std::printf("round %d:\n", round + 1);
        PollRun cold, warm;
        if (round % 2 == 0) {
            cold = onePoll(pharmacy, false);
            print("cold", cold);
            warm = onePoll(pharmacy, true);
            print("prebuilt", warm);
        } else {
            warm = onePoll(pharmacy, true);
            print("prebuilt", warm);
            cold = onePoll(pharmacy, false);
            print("cold", cold);
        }
        if (cold.records != scripts || warm.records != scripts)
            fail("a poll did not bring every script");
        misses = cold.syncFetches;
        coldWall.push_back(double(cold.wallMs));
        warmWall.push_back(double(warm.wallMs));
        coldWorst.push_back(double(cold.worstStallMs));
        warmWorst.push_back(double(warm.worstStallMs));
        coldTotal.push_back(double(cold.totalStallMs));
        warmTotal.push_back(double(warm.totalStallMs));
        coldRequests.push_back(double(cold.requests));
        warmRequests.push_back(double(warm.requests));
        prebuildWall.push_back(double(warm.prebuildMs));
        prebuildRequests.push_back(double(warm.prebuildRequests));
        prebuildWorst.push_back(double(warm.prebuildWorstStallMs));
        prebuildTotal.push_back(double(warm.prebuildTotalStallMs));
        worstStall = std::max({worstStall, cold.worstStallMs, warm.worstStallMs});
        longestEvent = std::max({longestEvent, cold.eventMs, warm.eventMs});
        longestEventCpu = std::max({longestEventCpu, cold.eventCpuMs, warm.eventCpuMs});
        if (cold.syncFetches > 0)
            perMiss.push_back(double(cold.totalStallMs) / double(cold.syncFetches));
    }

    std::printf("\n%d scripts of %d products, %d ms per Minfos reply, median of %d rounds:\n", scripts, products,
                latency, rounds);
    std::printf("                       wall time   requests   worst stall   stalls in total\n");
    std::printf("  cold cache          %8.0f ms  %9.0f  %9.0f ms  %12.0f ms\n", median(coldWall), median(coldRequests),
                median(coldWorst), median(coldTotal));
    std::printf("  prebuilt cache      %8.0f ms  %9.0f  %9.0f ms  %12.0f ms\n", median(warmWall), median(warmRequests),
                median(warmWorst), median(warmTotal));
    std::printf("  (the prebuild       %8.0f ms  %9.0f  %9.0f ms  %12.0f ms  at start-up, the integration "
                "inactive meanwhile)\n",
                median(prebuildWall), median(prebuildRequests), median(prebuildWorst), median(prebuildTotal));
    std::printf("  cold/prebuilt wall time ratio %.1f\n", median(coldWall) / std::max(1.0, median(warmWall)));
    std::printf("  synchronous product fetches (cold): %lld, the main thread's stalls %.1f ms per fetch\n",
                static_cast<long long>(misses), median(perMiss));
    const bool met = worstStall <= 50;
    std::printf("  main thread during the polls: longest event %.0f ms (%.0f ms CPU) of all rounds\n",
                longestEvent, longestEventCpu);
    std::printf("  main thread during the polls: worst stall %lld ms of all rounds (goal 50 ms or less: %s)\n",
                static_cast<long long>(worstStall), met ? "met" : "MISSED");
    return met ? 0 : 3;
}
