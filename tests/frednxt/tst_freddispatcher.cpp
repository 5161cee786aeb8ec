// The Fred NXT job queue: one job at a time, first in first out; a waiting
// job starts on a later turn of the Dispatcher's event loop, never inside
// requestCompleted; and jobs enqueued from pool threads, which run no event
// loop of their own, all start, in order, in the Dispatcher's thread.
#include "tests/support/Await.h"
#include "tests/support/TestMain.h"
#include "frednxt/client/Client.h"
#include "frednxt/client/Dispatcher.h"

#include <QMutex>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>

using namespace std::chrono_literals;
using FredDispensePlus::Dispatcher;

class TestFredDispatcher : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void anIdleQueueStartsAJobAtOnce()
    {
        Dispatcher dispatcher;
        bool ran = false;
        dispatcher.enqueue([&] { ran = true; });
        QVERIFY(ran);
        QVERIFY(dispatcher.isProcessing());
        QCOMPARE(dispatcher.waitingJobs(), 0u);
    }

    void aBusyQueueStartsTheNextJobOnALaterTurn()
    {
        Dispatcher dispatcher;
        QStringList started;
        dispatcher.enqueue([&] { started << QStringLiteral("first"); });
        dispatcher.enqueue([&] { started << QStringLiteral("second"); });
        QCOMPARE(started, QStringList{QStringLiteral("first")});
        QCOMPARE(dispatcher.waitingJobs(), 1u);

        dispatcher.requestCompleted();
        QCOMPARE(started, QStringList{QStringLiteral("first")}); // not inside requestCompleted
        QVERIFY(!dispatcher.isProcessing());
        QVERIFY(tvtest::waitUntil([&] { return started.size() == 2; }, 5s));
        QCOMPARE(started.last(), QStringLiteral("second"));
        QVERIFY(dispatcher.isProcessing());
        QCOMPARE(dispatcher.waitingJobs(), 0u);
    }

    void waitingJobsStartInEnqueueOrderOneAtATime()
    {
        Dispatcher dispatcher;
        QStringList started;
        dispatcher.enqueue([&] { started << QStringLiteral("busy"); });
        for (const char *name : {"a", "b", "c"})
            dispatcher.enqueue([&started, name] { started << QString::fromLatin1(name); });
        QCoreApplication::processEvents();
        QCOMPARE(started, QStringList{QStringLiteral("busy")});
        for (const char *name : {"a", "b", "c"}) {
            dispatcher.requestCompleted();
            QVERIFY(tvtest::waitUntil([&] { return started.last() == QLatin1String(name); }, 5s));
            QCoreApplication::processEvents();
            QCOMPARE(started.last(), QString::fromLatin1(name)); // and nothing after it yet
        }
        QCOMPARE(started.size(), 4);
    }

    void completingWithNothingWaitingLeavesItIdle()
    {
        Dispatcher dispatcher;
        int runs = 0;
        dispatcher.enqueue([&] { ++runs; });
        dispatcher.requestCompleted();
        QCoreApplication::processEvents();
        QVERIFY(!dispatcher.isProcessing());
        QCOMPARE(runs, 1);
        dispatcher.enqueue([&] { ++runs; });
        QCOMPARE(runs, 2);
    }

    void aCompletionFromAnotherThreadStartsTheNextJob()
    {
        Dispatcher dispatcher;
        QStringList started;
        dispatcher.enqueue([&] { started << QStringLiteral("first"); });
        dispatcher.enqueue([&] { started << QStringLiteral("second"); });
        QtConcurrent::run([&dispatcher] { dispatcher.requestCompleted(); }).waitForFinished();
        QVERIFY(tvtest::waitUntil([&] { return started.size() == 2; }, 5s));
    }

    // Pool threads enqueue while others' jobs are in flight; every job
    // completes later from a timer, the way a request does. None overlaps,
    // none is left waiting, and all run in the Dispatcher's own thread, in
    // the order they were enqueued.
    void jobsFromPoolThreadsAllStartInOrder()
    {
        Dispatcher *dispatcher = Dispatcher::instance();
        QVERIFY(dispatcher->thread() != QThread::currentThread());

        QMutex mutex;
        QList<int> enqueued;
        QList<int> started;
        std::atomic<int> inFlight = 0;
        std::atomic<int> overlaps = 0;
        std::atomic<int> foreignThreads = 0;
        constexpr int tasks = 6;
        constexpr int perTask = 4;

        QList<QFuture<void>> futures;
        for (int task = 0; task < tasks; ++task) {
            futures << QtConcurrent::run(QThreadPool::globalInstance(), [&, task] {
                for (int i = 0; i < perTask; ++i) {
                    const int id = task * perTask + i;
                    const QMutexLocker lock(&mutex); // records the real enqueue order
                    enqueued << id;
                    FredDispensePlus::Client::enqueue([&, id] {
                        if (QThread::currentThread() != Dispatcher::instance()->thread())
                            ++foreignThreads;
                        if (++inFlight > 1)
                            ++overlaps;
                        {
                            const QMutexLocker lock(&mutex);
                            started << id;
                        }
                        QTimer::singleShot(2ms, [&] {
                            --inFlight;
                            FredDispensePlus::Client::requestCompleted();
                        });
                    });
                }
            });
        }
        for (QFuture<void> &future : futures)
            future.waitForFinished();

        QVERIFY(tvtest::waitUntil(
            [&] {
                const QMutexLocker lock(&mutex);
                return started.size() == tasks * perTask;
            },
            20s));
        QVERIFY(tvtest::waitUntil([&] { return !dispatcher->isProcessing(); }, 5s));
        const QMutexLocker lock(&mutex);
        QCOMPARE(started, enqueued);
        QCOMPARE(overlaps.load(), 0);
        QCOMPARE(foreignThreads.load(), 0);
        QCOMPARE(dispatcher->waitingJobs(), 0u);
    }
};

TV_TEST_MAIN(TestFredDispatcher)
#include "tst_freddispatcher.moc"
