// The poll worker's own steps, against a real database and the partners'
// poll threads: a connection lost while the rows still come ends the poll as
// a failed run, handing on none of them, and a poll queued while its
// partner's call is given up inside the driver fails at once, without
// asking the partner, instead of waiting behind it until no thread came.
#include "partners/dbframe/PollThreads.h"
#include "partners/dbframe/PollWorker.h"
#include "tests/support/Await.h"
#include "tests/support/LogCapture.h"
#include "tests/support/OdbcTestConfig.h"
#include "tests/support/PartnerQueryTimeout.h"
#include "tests/support/PoolHold.h"
#include "tests/support/PostgresCluster.h"
#include "tests/support/TestMain.h"

#include <QMutex>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSqlDatabase>
#include <QThreadPool>

#include <atomic>
#include <memory>
#include <optional>

using namespace std::chrono_literals;
using dbframe::PollWorker;

class TestPollWorker : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The server ends the connection while the rows still come (a cursor
    // hands them over a hundred at a time, as a driver that streams does):
    // the loop over the rows ends as at the last row, and the poll fails
    // with the driver's text as a failed run does, so the caller drops the
    // rows taken and asks for the partner to be deactivated. No count and no
    // completion is logged, and the connection goes.
    void aConnectionLostWhileTheRowsComeFailsThePoll()
    {
        tvtest::PostgresCluster postgres;
        QVERIFY2(postgres.start(), qPrintable(postgres.errorString()));
        const QDateTime from(QDate(2026, 3, 2), QTime(9, 0));
        const QDateTime to = from.addSecs(300);
        dbframe::PollJob job;
        job.partnerMutex = std::make_shared<QMutex>();
        job.config = {QStringLiteral("POLL LOST MID-READ"),
                      QStringLiteral("DRIVER={%1};Server=127.0.0.1;Port=%2;Database=postgres;UID=%3;PWD=%4;"
                                     "UseDeclareFetch=1;Fetch=100;")
                          .arg(tvtest::OdbcTestConfig::postgresDriverName())
                          .arg(postgres.port())
                          .arg(postgres.user(), postgres.superuserPassword()),
                      QString()};
        job.callText = PollWorker::callText(QStringLiteral("PollTest::getScripts"), from, to);
        job.statement = QStringLiteral("SELECT n, CASE WHEN n = 3000 THEN pg_terminate_backend(pg_backend_pid()) END "
                                       "FROM generate_series(1, 5000) AS n");
        job.from = from;
        job.to = to;
        job.texts.start = QStringLiteral("     START");
        job.texts.executeFailed = QStringLiteral("     FAILED: Failed to execute query: ");
        job.texts.added = QStringLiteral("     ADDED %1");
        job.texts.complete = QStringLiteral("     COMPLETE");
        tvtest::LogCapture log;
        qsizetype rows = 0;

        const PollWorker::End end = PollWorker::run(job, [&rows](const dbframe::PartnerRow &) { ++rows; });

        QVERIFY(end == PollWorker::End::Deactivate);
        QVERIFY2(rows > 0 && rows < 5000, qPrintable(QString::number(rows)));
        const QStringList lines = log.messages(QStringLiteral("default"));
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0], job.callText + job.texts.start);
        const QString failed = job.callText + job.texts.executeFailed;
        QVERIFY2(lines[1].startsWith(failed) && lines[1].size() > failed.size(), qPrintable(lines[1]));
        QVERIFY(!QSqlDatabase::contains(job.config.connectionName));
    }

    // Every poll thread taken, one of them by a partner's call that does not
    // come back from the driver (a server that stopped answering), and the
    // partner's next poll queued behind them. Once the call is given up, the
    // queued poll fails at once, saying the partner's previous call is still
    // in its driver: it neither waits for a thread until its own limit nor,
    // once one is free, asks the partner.
    void aPollQueuedWhileItsPartnersCallIsGivenUpFailsAtOnce()
    {
        const auto restore = tvtest::partnerQueryTimeout(1s);
        QThreadPool *const pool = dbframe::PollThreads::pool();
        const PollWorker::Partner partner{QStringLiteral("scripts"), QStringLiteral("a server that stands still")};
        auto inside = std::make_shared<QSemaphore>();
        auto answer = std::make_shared<QSemaphore>();
        auto askedAgain = std::make_shared<std::atomic_bool>(false);
        tvtest::LogCapture log;
        {
            // All threads but one held, and that one left for the call.
            const tvtest::PoolHold others(pool, dbframe::PollThreads::count - 1);
            QVERIFY(others.held());
            pool->setMaxThreadCount(dbframe::PollThreads::count);
            const auto answered = qScopeGuard([answer] { answer->release(); });
            auto first = PollWorker::onPool(partner, QStringLiteral("first"), [inside, answer] {
                const bool ok = PollWorker::inDriver([&] {
                    inside->release();
                    return answer->tryAcquire(1, 60000);
                });
                return ok ? std::optional<int>(1) : std::optional<int>();
            });
            QVERIFY(tvtest::waitUntil([&] { return inside->available() == 1; }));
            // Half the limit on, so that the call is given up well before
            // the poll queued now has waited its limit for a thread.
            QTest::qWait(1000);
            auto second = PollWorker::onPool(partner, QStringLiteral("second"), [askedAgain] {
                askedAgain->store(true);
                return std::optional<int>(2);
            });

            const auto firstEnd = tvtest::await(std::move(first), 30s);
            QVERIFY2(firstEnd, "the call that stood still was not given up");
            QVERIFY(!firstEnd->has_value());
            const auto secondEnd = tvtest::await(std::move(second), 30s);
            QVERIFY2(secondEnd, "the queued poll did not end");
            QVERIFY(!secondEnd->has_value());
            QCOMPARE(log.messages(QStringLiteral("default")),
                     (QStringList{QStringLiteral("first: no answer from the partner database within 2000 ms"),
                                  QStringLiteral("second    NOT STARTED: the partner's previous call is still in its "
                                                 "driver, given up for want of an answer; the partner was not asked")}));
        }
        // The hold has waited for the pool: the queued work, taken up at last,
        // did nothing.
        QVERIFY(!askedAgain->load());
    }
};

TV_TEST_MAIN(TestPollWorker)
#include "tst_pollworker.moc"
