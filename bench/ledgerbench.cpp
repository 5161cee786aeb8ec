// A long ledger run: Corum LOTS on MariaDB, Compound Direct on a fake HTTPS
// tenant, Z Software, Minfos and a test integration keep entering numbered
// records while the
// integration handler polls them into the register (the SQL register on
// PostgreSQL, or the cloud register), with faults injected from a seeded
// generator the whole time, and for longer than the seconds asked while a
// kind of fault is still to be met (terminals asking for older windows
// among them); then the agent catches up and the ledger is
// checked. Prints one line of figures: records entered and stored, records
// whose content in the register is not what their partner last returned,
// deliveries (all; the sends a change at a partner called for, each a
// delivery that brought the register other content of a record than it last
// received; the re-sends of what the register stored in a hand-off it
// then failed, a part of a batch or a posting whose answer was lost, late
// or short; and the sends the terminals' polls asked for),
// deliveries per record not counting those three (on average and at most, as
// the runs before those faults counted them) and whether they met their
// goals (LedgerJudge::perRecordGoal, mostDeliveriesGoal), the kinds of fault
// met of those the run was to meet, and those met not at all, whether and how fast the
// agent caught up, faults by kind, the main thread's longest stall (a 10 ms
// heartbeat's worst lateness, the harness's own pauses left out), the run's
// length and the longest time from a record's entry at its partner to its
// storage, of all records and of each partner's; and, on standard error,
// when the longest stall began and what the main thread was doing in it.
// Peak memory is measured from outside (peakrss).
//
// ledgerbench sql|rest <seconds>|backlog [seed]; exit code 1 when the ledger
// does not hold. "backlog" drains 20,000 scripts and 10,000 invoices that the
// partners entered during an outage, without further faults.
#include "tests/support/LedgerRun.h"
#include "tests/support/TestEnvironment.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    tvtest::TestEnvironment environment;
    QCoreApplication app(argc, argv);
    const bool sql = argc < 2 || QByteArray(argv[1]) != "rest";
    // "backlog": no faults and no new records, but 20,000 scripts and 10,000
    // invoices entered during an outage before the agent starts.
    const bool backlog = argc > 2 && QByteArray(argv[2]) == "backlog";
    const int seconds = backlog ? 0 : argc > 2 ? QByteArray(argv[2]).toInt() : 30;
    const quint64 seed = argc > 3 ? QByteArray(argv[3]).toULongLong() : tvtest::LedgerRun::seedFromEnvironment();

    tvtest::LedgerRun run;
    if (!run.start()) {
        std::fprintf(stderr, "ledgerbench: %s\n", qPrintable(run.errorString()));
        return 1;
    }
    tvtest::LedgerRun::Options options;
    options.registerKind = sql ? tvtest::LedgerRun::Register::Sql : tvtest::LedgerRun::Register::Rest;
    options.seed = seed;
    options.faultPhase = std::chrono::seconds(seconds);
    options.maxEmitted = seconds * 20;
    options.catchUpLimit = std::chrono::seconds(backlog ? 600 : 180);
    // Every kind of fault, however long it takes: a run that met one not at
    // all has not shown what the agent does in it. The backlog drains
    // without faults.
    options.everyFault = !backlog;
    options.checkLog = false;
    options.watchStalls = true;
    // TV_LEDGER_BOUND_MS: how long the agent waits for a record a partner
    // never returns (the run's own default otherwise).
    if (const qint64 bound = qgetenv("TV_LEDGER_BOUND_MS").toLongLong(); bound > 0)
        options.missingItemBound = std::chrono::milliseconds(bound);
    // TV_LEDGER_FAULTS: only these kinds of fault, "|" between them, as the
    // report names them ("a record its partner never returns (Minfos)").
    if (const QString only = qEnvironmentVariable("TV_LEDGER_FAULTS"); !only.isEmpty())
        options.onlyFaults = only.split(u'|');
    if (backlog) {
        options.backlogScripts = 20000;
        options.backlogInvoices = 10000;
    }
    const tvtest::LedgerRun::Report report = run.run(options);

    QStringList faults;
    for (auto it = report.faults.cbegin(); it != report.faults.cend(); ++it)
        faults << QStringLiteral("%1:%2").arg(it.key()).arg(it.value()).replace(u' ', u'_');
    QStringList longest;
    for (auto it = report.longestToStoreMs.cbegin(); it != report.longestToStoreMs.cend(); ++it)
        longest << QStringLiteral("%1:%2").arg(it.key()).arg(it.value()).replace(u' ', u'_');
    QString notMet = report.faultKindsNotMet.join(u',');
    notMet.replace(u' ', u'_');
    std::printf("seed=%llu emitted=%d stored=%d differing=%d deliveries=%d change_sends=%d resends=%d asked_sends=%d "
                "per_record=%.3f/%d per_record_goal=%s fault_kinds=%lld/%lld fault_kinds_goal=%s fault_kinds_not_met=%s "
                "caught_up=%s catch_up_ms=%lld stall_ms=%lld elapsed_ms=%lld longest_ms=%lld "
                "longest_record=%s longest_by_partner=%s faults=%s\n",
                static_cast<unsigned long long>(seed), report.emitted, report.stored, report.differing,
                report.deliveries, report.changeDeliveries, report.lostResends, report.askedDeliveries,
                report.perRecord, report.mostDeliveries,
                report.perRecordMet ? "met" : "MISSED",
                static_cast<long long>(report.faultKinds.size() - report.faultKindsNotMet.size()),
                static_cast<long long>(report.faultKinds.size()), report.faultKindsNotMet.isEmpty() ? "met" : "MISSED",
                notMet.isEmpty() ? "none" : qPrintable(notMet),
                report.caughtUp ? "yes" : "no", static_cast<long long>(report.catchUp.count()),
                static_cast<long long>(report.worstLateness.count()), static_cast<long long>(report.elapsed.count()),
                static_cast<long long>(report.longestToStore.count()),
                qPrintable(QString(report.longestRecord).replace(u' ', u'_')), qPrintable(longest.join(u',')),
                qPrintable(faults.join(u',')));
    // Where the longest stall was: when, and what the main thread was doing.
    std::fprintf(stderr, "stall: longest %lld ms at %s, in:\n",
                 static_cast<long long>(report.worstLateness.count()),
                 qPrintable(report.worstStallAt.toString(QStringLiteral("hh:mm:ss.zzz"))));
    for (const QString &line : report.worstStallWhere)
        std::fprintf(stderr, "stall:     %s\n", qPrintable(line));
    for (const QString &problem : report.problems)
        std::fprintf(stderr, "ledgerbench: seed %llu: %s\n", static_cast<unsigned long long>(seed), qPrintable(problem));
    return report.problems.isEmpty() ? 0 : 1;
}
