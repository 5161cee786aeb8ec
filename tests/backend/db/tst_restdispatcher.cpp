// The cloud register backend's serial queue: one process-wide instance, and
// the debug lines it writes as jobs come, run and complete.
#include "tests/support/LogCapture.h"
#include "tests/support/TestMain.h"
#include "backend/db/rest/Dispatcher.h"

#include <QLoggingCategory>

// Drives the process-wide queue from outside, handing it lambdas and calling requestCompleted() by
// hand to end each job. A job leaves the queue when it starts, and the next one starts only after
// the running one is reported complete. All slots share the same instance, so each test that
// enqueues must complete every job and wait for isIdle() before it returns. The lambdas also
// capture locals by reference, so none may still be queued by then.
class TestRestDispatcher : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void oneInstanceWithItsOwnName()
    {
        // Without its own meta-object the class would report the name of its base here.
        db::rest::Dispatcher *dispatcher = db::rest::Dispatcher::instance();
        QCOMPARE(db::rest::Dispatcher::instance(), dispatcher);
        QCOMPARE(dispatcher->metaObject()->className(), "db::rest::Dispatcher");
        QVERIFY(!dispatcher->parent());
    }

    void linesOfOneCycle()
    {
        auto *dispatcher = db::rest::Dispatcher::instance();
        QStringList ran;
        tvtest::LogCapture capture;
        dispatcher->enqueue([&] { ran << "a"; });
        dispatcher->enqueue([&] { ran << "b"; });
        dispatcher->enqueue([&] { ran << "c"; });
        // Completes "a", so only "b" may follow. "c" stays queued, which is why the next _process
        // line says size = 2 and the one after it size = 1.
        dispatcher->requestCompleted();
        QTRY_COMPARE(ran, (QStringList{"a", "b"}));
        dispatcher->requestCompleted();
        QTRY_COMPARE(ran.size(), 3);
        dispatcher->requestCompleted();
        QTRY_VERIFY(dispatcher->isIdle());
        // Waiting for the count first lets a line written from the event loop arrive before the
        // exact comparison.
        QTRY_COMPARE(capture.messages().size(), 9);
        QCOMPARE(capture.messages(), (QStringList{
                                         "_process _processing = false size = 1",
                                         "_process _processing = true size = 1",
                                         "_process _processing = true size = 2",
                                         "requestCompleted queue size = 2",
                                         "_process _processing = false size = 2",
                                         "requestCompleted queue size = 1",
                                         "_process _processing = false size = 1",
                                         "requestCompleted queue size = 0",
                                         "_process _processing = false size = 0",
                                     }));
    }

    void silentWithoutDebugOutput()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("tv.backend.debug=false"));
        tvtest::LogCapture capture;
        auto *dispatcher = db::rest::Dispatcher::instance();
        bool ran = false;
        dispatcher->enqueue([&] { ran = true; });
        dispatcher->requestCompleted();
        QTRY_VERIFY(dispatcher->isIdle());
        // Gives calls still queued in the event loop a chance to write a line before the capture
        // is read.
        QCoreApplication::processEvents();
        // The rules are global to the process. They are reset before the checks below because a
        // failing check returns from the slot at once.
        QLoggingCategory::setFilterRules(QString());
        QVERIFY(ran);
        QCOMPARE(capture.lines(), QStringList());
    }
};

TV_TEST_MAIN(TestRestDispatcher)
#include "tst_restdispatcher.moc"
