// Numbered scripts and invoices from five partners (Corum LOTS on MariaDB,
// Compound Direct on a fake HTTPS tenant, Z Software's invoices on its fake
// server, Minfos's scripts on a fake SOAP pharmacy, a test integration)
// through the integration handler, while servers stop or stand still
// (SIGSTOP) in the middle of a poll, the cloud and Compound Direct fail in
// every way they can (an answer short of its records and a window one and a
// half times over the page cap among them), Z leaves an order out of its
// reply, Z and Minfos name a record they never return, the terminals'
// websocket drops, the buffer folder turns read-only under an extraction,
// Corum LOTS and the test integration void a script the register has and
// take the void back, the test integration returns copies of a script that
// differ, and the register stores part of a batch and fails it (the cloud:
// stores a posting and its answer is lost), a change among those, and a
// terminal asks over the bus for a window from behind the mark (ending
// behind it, at now, or at the end of the day) whose hand-off the register
// fails, and the test integration leaves out of its next reads, unnamed, a
// script a read from the mark or a terminal's window returned and the
// register failed in that read's hand-off, until it shows it again; every
// kind of fault at least once: afterwards no number is lost
// (those never returned are never registered, and the marks passed them
// once they were given up, the only records given up), no record holds
// another's fields, every record holds the content its partner last
// returned, every field of it and every flag and field of its hand-offs
// (each that does not is named), every record a posting carries is a
// delivery, the records took 1.05 deliveries at most on average and none
// more than 5 (the sends their partners' changes called for, the re-sends
// of failed hand-offs and the sends the terminals asked for left out), no
// mark passed an unread record, every failure is in the log (the over-cap
// window's splits too) and every upload is whole. A failure names the seed;
// TV_LEDGER_SEED replays it.
#include "tests/support/LedgerRun.h"
#include "tests/support/TestMain.h"

#include <QtTest/QTest>

using tvtest::LedgerRun;

class TestLedgerRun : public QObject
{
    Q_OBJECT

    LedgerRun m_run;
    quint64 m_seed = 0;

    LedgerRun::Options options(LedgerRun::Register kind) const
    {
        LedgerRun::Options options;
        options.registerKind = kind;
        options.seed = m_seed;
        options.everyFault = true;
        return options;
    }

    void runOn(LedgerRun::Register kind)
    {
        const LedgerRun::Report report = m_run.run(options(kind));
        QStringList faults;
        for (auto it = report.faults.cbegin(); it != report.faults.cend(); ++it)
            faults << QStringLiteral("%1 x%2").arg(it.key()).arg(it.value());
        QStringList longest;
        for (auto it = report.longestToStoreMs.cbegin(); it != report.longestToStoreMs.cend(); ++it)
            longest << QStringLiteral("%1 %2 ms").arg(it.key()).arg(it.value());
        qInfo().noquote() << QStringLiteral("ledger seed %1: %2 entered, %3 stored, %14 differing at the end (%4 "
                                            "deliveries, %15 of them sends a change called for, %16 re-sends of "
                                            "what a hand-off the register failed had stored and %18 sends a "
                                            "terminal asked for; at most %5 of one "
                                            "without those, %17 a record), caught up in %6 ms, worst stall %7 ms, peak memory %8 MB, "
                                            "%9 s in all, longest from entry to storage %10 ms (%11; %12), faults: %13")
                                 .arg(m_seed)
                                 .arg(report.emitted)
                                 .arg(report.stored)
                                 .arg(report.deliveries)
                                 .arg(report.mostDeliveries)
                                 .arg(report.catchUp.count())
                                 .arg(report.worstLateness.count())
                                 .arg(report.peakMemoryKb / 1024)
                                 .arg(report.elapsed.count() / 1000)
                                 .arg(report.longestToStore.count())
                                 .arg(report.longestRecord, longest.join(QStringLiteral(", ")),
                                      faults.join(QStringLiteral(", ")))
                                 .arg(report.differing)
                                 .arg(report.changeDeliveries)
                                 .arg(report.lostResends)
                                 .arg(report.perRecord, 0, 'f', 3)
                                 .arg(report.askedDeliveries);
        QVERIFY2(report.problems.isEmpty(),
                 qPrintable(QStringLiteral("seed %1 (replay with TV_LEDGER_SEED=%1):\n").arg(m_seed)
                            + report.problems.join(u'\n')));
        QVERIFY2(report.perRecordMet,
                 qPrintable(QStringLiteral("seed %1: %2 deliveries a record, %3 of one at most; the goals are %4 and %5")
                                .arg(m_seed)
                                .arg(report.perRecord, 0, 'f', 3)
                                .arg(report.mostDeliveries)
                                .arg(tvtest::LedgerJudge::perRecordGoal)
                                .arg(tvtest::LedgerJudge::mostDeliveriesGoal)));
        QVERIFY2(report.emitted > 0, qPrintable(QStringLiteral("seed %1: nothing entered").arg(m_seed)));
        QVERIFY2(!report.faults.isEmpty(), qPrintable(QStringLiteral("seed %1: no fault injected").arg(m_seed)));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A run ends by its own bounds, however loaded the machine, and
        // names what it met; QtTest's watchdog must not end it first.
        const qint64 watchdogMs = qEnvironmentVariableIntValue("QTEST_FUNCTION_TIMEOUT");
        for (const LedgerRun::Register kind : {LedgerRun::Register::Sql, LedgerRun::Register::Rest}) {
            const qint64 longestMs = LedgerRun::longestRun(options(kind)).count();
            QVERIFY2(watchdogMs > longestMs,
                     qPrintable(QStringLiteral("QTEST_FUNCTION_TIMEOUT is %1 ms, a run may take %2 ms by its own bounds")
                                    .arg(watchdogMs)
                                    .arg(longestMs)));
        }
        m_seed = LedgerRun::seedFromEnvironment();
        qInfo().noquote() << QStringLiteral("ledger seed %1 (replay with TV_LEDGER_SEED=%1)").arg(m_seed);
        QVERIFY2(m_run.start(), qPrintable(m_run.errorString()));
    }

    void sqlRegister() { runOn(LedgerRun::Register::Sql); }

    void cloudRegister() { runOn(LedgerRun::Register::Rest); }
};

TV_TEST_MAIN(TestLedgerRun)
#include "tst_ledgerrun.moc"
