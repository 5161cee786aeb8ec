// Numbered scripts and invoices from three partners (Corum LOTS on MariaDB,
// Compound Direct on a fake HTTPS tenant, a test integration) through the
// integration handler, while servers stop, the cloud fails in every way it
// can and the terminals' websocket drops: afterwards no number is lost, no
// record holds another's fields, no mark passed an unread record and every
// failure is in the log. A failure names the seed; TV_LEDGER_SEED replays it.
#include "tests/support/LedgerRun.h"
#include "tests/support/TestMain.h"

#include <QtTest/QTest>

using tvtest::LedgerRun;

class TestLedgerRun : public QObject
{
    Q_OBJECT

    LedgerRun m_run;
    quint64 m_seed = 0;

    void runOn(LedgerRun::Register kind)
    {
        LedgerRun::Options options;
        options.registerKind = kind;
        options.seed = m_seed;
        const LedgerRun::Report report = m_run.run(options);
        QStringList faults;
        for (auto it = report.faults.cbegin(); it != report.faults.cend(); ++it)
            faults << QStringLiteral("%1 x%2").arg(it.key()).arg(it.value());
        qInfo().noquote() << QStringLiteral("ledger seed %1: %2 entered, %3 stored (%4 deliveries), faults: %5")
                                 .arg(m_seed)
                                 .arg(report.emitted)
                                 .arg(report.stored)
                                 .arg(report.deliveries)
                                 .arg(faults.join(QStringLiteral(", ")));
        QVERIFY2(report.problems.isEmpty(),
                 qPrintable(QStringLiteral("seed %1 (replay with TV_LEDGER_SEED=%1):\n").arg(m_seed)
                            + report.problems.join(u'\n')));
        QVERIFY2(report.emitted > 0, qPrintable(QStringLiteral("seed %1: nothing entered").arg(m_seed)));
        QVERIFY2(!report.faults.isEmpty(), qPrintable(QStringLiteral("seed %1: no fault injected").arg(m_seed)));
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_seed = LedgerRun::seedFromEnvironment();
        qInfo().noquote() << QStringLiteral("ledger seed %1 (replay with TV_LEDGER_SEED=%1)").arg(m_seed);
        QVERIFY2(m_run.start(), qPrintable(m_run.errorString()));
    }

    void sqlRegister() { runOn(LedgerRun::Register::Sql); }

    void cloudRegister() { runOn(LedgerRun::Register::Rest); }
};

TV_TEST_MAIN(TestLedgerRun)
#include "tst_ledgerrun.moc"
