// The serial request queue that each REST client owns: one request in
// flight at a time, the next started from the event loop after the last one
// reported, front-queued jobs first.
#include "tests/support/TestMain.h"
#include "cloud/runtime/SerialDispatcher.h"

#include <QStringList>

namespace {
// A client's queue that offers the front of the line, as the analytics one does.
class FrontQueue final : public restruntime::SerialDispatcher
{
public:
    using SerialDispatcher::enqueueFront;
    QStringList lines;

protected:
    void logProcess(bool processing, std::size_t size) const override
    {
        const_cast<FrontQueue *>(this)->lines << QStringLiteral("process %1 %2").arg(processing).arg(size);
    }
    void logRequestCompleted(std::size_t size) const override
    {
        const_cast<FrontQueue *>(this)->lines << QStringLiteral("completed %1").arg(size);
    }
};
} // namespace

class TestSerialDispatcher : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void oneRequestAtATime()
    {
        FrontQueue queue;
        QStringList started;
        const auto job = [&](const QString &name) { return [&started, name] { started << name; }; };

        queue.enqueue(job(QStringLiteral("a"))); // idle: runs inside enqueue
        QCOMPARE(started, QStringList{"a"});
        queue.enqueue(job(QStringLiteral("b")));
        queue.enqueue(job(QStringLiteral("c")));
        QCoreApplication::processEvents();
        QCOMPARE(started, QStringList{"a"}); // nothing runs until a completes

        queue.requestCompleted();
        QCOMPARE(started, QStringList{"a"}); // not inside the completion handler
        QTRY_COMPARE(started, (QStringList{"a", "b"}));
        QCoreApplication::processEvents();
        QCOMPARE(started, (QStringList{"a", "b"}));
        queue.requestCompleted();
        QTRY_COMPARE(started, (QStringList{"a", "b", "c"}));
        queue.requestCompleted();
        QTRY_VERIFY(queue.isIdle());
        queue.enqueue(job(QStringLiteral("d"))); // idle again: at once
        QCOMPARE(started.last(), QStringLiteral("d"));

        QCOMPARE(queue.lines.mid(0, 4), (QStringList{"process 0 1", "process 1 1", "process 1 2", "completed 2"}));
    }

    void frontJobsGoFirstNewestFirst()
    {
        FrontQueue queue;
        QStringList started;
        const auto job = [&](const QString &name) { return [&started, name] { started << name; }; };
        queue.enqueue(job(QStringLiteral("first")));
        queue.enqueue(job(QStringLiteral("back")));
        queue.enqueueFront(job(QStringLiteral("login")));
        queue.enqueueFront(job(QStringLiteral("refresh")));
        for (int i = 0; i < 3; ++i) {
            queue.requestCompleted();
            QTRY_COMPARE(started.size(), i + 2);
        }
        QCOMPARE(started, (QStringList{"first", "refresh", "login", "back"}));
    }

    // A job that reports while it is being started (a request that fails at
    // once) lets the queue go on all the same.
    void aJobMayCompleteAtOnce()
    {
        FrontQueue queue;
        int runs = 0;
        for (int i = 0; i < 3; ++i)
            queue.enqueue([&] {
                ++runs;
                queue.requestCompleted();
            });
        QTRY_COMPARE(runs, 3);
        QTRY_VERIFY(queue.isIdle());
    }
};

TV_TEST_MAIN(TestSerialDispatcher)
#include "tst_serialdispatcher.moc"
