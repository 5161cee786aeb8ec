// The backend status object: what it signals and when, and the version check
// that asks the active backend.
#include "tests/support/Await.h"
#include "tests/backend/db/FakeDb.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestMain.h"
#include "backend/db/DbStatus.h"

#include <QCoro/QCoroQmlTask>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QThread>

using namespace std::chrono_literals;

namespace {
// The names of the status signals in the order they arrive.
struct SignalLog {
    // Holds one short word per signal, so that a whole sequence can be compared with a single
    // list.
    QStringList names;
    // The status is both sender and context object, so the connections end with it. The lambdas
    // keep this, so the log has to stay at its address for as long as the status may signal.
    explicit SignalLog(db::DbStatus *status)
    {
        QObject::connect(status, &db::DbStatus::dbVersionChanged, status, [this] { names << QStringLiteral("version"); });
        QObject::connect(status, &db::DbStatus::dbAuthorizedChanged, status, [this] { names << QStringLiteral("authorized"); });
        QObject::connect(status, &db::DbStatus::dbAuthorizationMessagedChanged, status,
                         [this] { names << QStringLiteral("message"); });
        QObject::connect(status, &db::DbStatus::dbAuthorizationDetailChanged, status,
                         [this] { names << QStringLiteral("detail"); });
    }
};
}

// Apart from the first test, which uses a local object, the tests install a status in the global
// db::currentDbStatus, because the backends and applyFromBackend() reach it there.
class TestDbStatus : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this after each test function and each data row. The backend goes before the
    // status that it writes to.
    void cleanup()
    {
        db::currentDb.reset();
        db::currentDbStatus.reset();
    }

    void freshInstanceIsReset()
    {
        // Zero means that no version is known yet; a failed check is stored as -1 in the tests
        // below.
        db::DbStatus status;
        QCOMPARE(status.dbVersion(), 0);
        QCOMPARE(status.dbAuthorized(), false);
        QCOMPARE(status.dbAuthorizationMessage(), QString());
        QCOMPARE(status.dbAuthorizationDetail(), QString());
    }

    void signalOrder_data()
    {
        // The change travels as a callable, so one test body serves all rows. Each lambda is
        // wrapped in std::function by hand because Qt Test matches the exact type of a value
        // against its column.
        QTest::addColumn<std::function<void(db::DbStatus &)>>("change");
        QTest::addColumn<QStringList>("expected");
        // The setter signals on each call, even when the value stays the same: 5 and 5 again give
        // two signals.
        QTest::newRow("same version twice") << std::function<void(db::DbStatus &)>([](db::DbStatus &s) {
            s.setDbVersion(5);
            s.setDbVersion(5);
        }) << QStringList{"version", "version"};
        // A fresh status already holds the reset values, yet three signals come. The detail is
        // empty before and after, and its signal stays out.
        QTest::newRow("reset of reset values") << std::function<void(db::DbStatus &)>([](db::DbStatus &s) { s.reset(); })
                                               << QStringList{"version", "authorized", "message"};
        QTest::newRow("set") << std::function<void(db::DbStatus &)>(
            [](db::DbStatus &s) { s.set(-1, false, QStringLiteral("Invalid SQL connection settings detected.")); })
                             << QStringList{"version", "authorized", "message"};
        // The message is empty already, so this row shows that its setter signals without
        // comparing.
        QTest::newRow("unchanged message") << std::function<void(db::DbStatus &)>(
            [](db::DbStatus &s) { s.setDbAuthorizationMessage(QString()); }) << QStringList{"message"};
        QTest::newRow("through the meta-object, as QML writes") << std::function<void(db::DbStatus &)>(
            [](db::DbStatus &s) {
                // setProperty() finds the property by name and calls its writer, so the signals
                // follow the order of these two calls.
                s.setProperty("dbAuthorized", true);
                s.setProperty("dbVersion", 3);
            }) << QStringList{"authorized", "version"};
        // applyFromBackend() is static and finds the status through the global, which is why the
        // argument is unused. On the main thread it takes effect before it returns. Unlike set(),
        // it signals the message before the authorisation.
        QTest::newRow("as a backend on the main thread applies it") << std::function<void(db::DbStatus &)>(
            [](db::DbStatus &) { db::DbStatus::applyFromBackend(4, QStringLiteral("ok"), true); })
                                                                   << QStringList{"version", "message", "authorized"};
        // The cause is in place before the message that it explains.
        QTest::newRow("a failure with its cause") << std::function<void(db::DbStatus &)>([](db::DbStatus &s) {
            s.set(-1, false, QStringLiteral("Authorize: Integration query could not be prepared"),
                  QStringLiteral("Can't open lib 'SQL Server' : file not found"));
        }) << QStringList{"version", "authorized", "detail", "message"};
        // With a cause the order is version, detail, message, authorized: whoever reacts to the
        // last signal finds the other three values in place.
        QTest::newRow("a backend's failure with its cause") << std::function<void(db::DbStatus &)>([](db::DbStatus &) {
            db::DbStatus::applyFromBackend(-1, QStringLiteral("Authorize: Integration query could not be prepared"),
                                           false, QStringLiteral("Connection refused"));
        }) << QStringList{"version", "detail", "message", "authorized"};
        // A new check must not show the last failure's cause.
        QTest::newRow("reset drops the cause") << std::function<void(db::DbStatus &)>([](db::DbStatus &s) {
            s.set(-1, false, QStringLiteral("failed"), QStringLiteral("cause"));
            s.reset();
            // The names alone do not show that the detail is empty again. A leftover cause would
            // add a ninth signal, "version", to the expected eight and fail the comparison.
            if (!s.dbAuthorizationDetail().isEmpty())
                s.setDbVersion(99);
        }) << QStringList{"version", "authorized", "detail", "message", "version", "authorized", "detail", "message"};
    }

    void signalOrder()
    {
        QFETCH(std::function<void(db::DbStatus &)>, change);
        QFETCH(QStringList, expected);
        // The status has to be the global one, since the applyFromBackend() rows write there and
        // not to the reference they are given.
        db::currentDbStatus = std::make_unique<db::DbStatus>();
        SignalLog log(db::currentDbStatus.get());
        change(*db::currentDbStatus);
        QCOMPARE(log.names, expected);
    }

    void valuesFromAWorkerArriveOnTheMainThreadInOrder()
    {
        db::currentDbStatus = std::make_unique<db::DbStatus>();
        QStringList seen;
        QList<QThread *> threads;
        auto *status = db::currentDbStatus.get();
        auto record = [&](const QString &what) {
            seen << what;
            threads << QThread::currentThread();
        };
        // Each handler reads the value while its signal is delivered, so the list shows the order
        // and also what a listener sees at that moment.
        connect(status, &db::DbStatus::dbVersionChanged, this, [&] { record(QString::number(status->dbVersion())); });
        connect(status, &db::DbStatus::dbAuthorizationMessagedChanged, this,
                [&] { record(status->dbAuthorizationMessage()); });
        connect(status, &db::DbStatus::dbAuthorizedChanged, this,
                [&] { record(status->dbAuthorized() ? QStringLiteral("yes") : QStringLiteral("no")); });

        connect(status, &db::DbStatus::dbAuthorizationDetailChanged, this, [&] { record(status->dbAuthorizationDetail()); });

        // The worker makes the one call and ends; what it hands over is left for the main thread's
        // event loop.
        QThread *worker = QThread::create(
            [] { db::DbStatus::applyFromBackend(-1, QStringLiteral("not prepared"), false, QStringLiteral("no driver")); });
        worker->start();
        // wait() blocks this thread without running its event loop, so the handed-over values
        // cannot have arrived when the next check looks.
        QVERIFY(worker->wait(10000));
        delete worker;
        QVERIFY(seen.isEmpty()); // nothing is written from the worker itself
        QVERIFY(tvtest::waitUntil([&] { return seen.size() == 4; }));
        // The order is the same as for a call on the main thread: version, detail, message,
        // authorized.
        QCOMPARE(seen, (QStringList{"-1", "no driver", "not prepared", "no"}));
        for (QThread *thread : threads)
            QCOMPARE(thread, QThread::currentThread());
    }

    void checkVersionCoAsksTheBackendAndLogs()
    {
        db::currentDbStatus = std::make_unique<db::DbStatus>();
        auto fake = std::make_unique<FakeDb>();
        // The sleep makes the coroutine really suspend, so the check has to wait for the backend
        // instead of getting its answer at once.
        fake->onAuthorize = []() -> QCoro::Task<bool> {
            co_await QCoro::sleepFor(5ms);
            db::currentDbStatus->setDbVersion(9);
            db::currentDbStatus->setDbAuthorizationMessage(QStringLiteral("Tolvane Integration is up to date."));
            db::currentDbStatus->setDbAuthorized(true);
            co_return true;
        };
        db::currentDb = std::move(fake);

        // Capturing starts right before the check, so the comparison below can demand exactly one
        // line.
        tvtest::LogCapture capture;
        const auto result = tvtest::await(db::currentDbStatus->checkVersionCo());
        // An empty optional means that the task did not finish in time, which is different from a
        // finished check that answers false.
        QVERIFY(result.has_value());
        QCOMPARE(*result, true);
        QCOMPARE(capture.messages(),
                 QStringList{"checkVersionCo dbAuthorized: true dbAuthorizationMessage: Tolvane Integration is up to date."});
    }

    void checkVersionResetsFirstAndResolvesForQml()
    {
        db::currentDbStatus = std::make_unique<db::DbStatus>();
        // Old values differ from the reset ones, so the drop from 17 to 0 is visible.
        db::currentDbStatus->set(17, true, QStringLiteral("old"));
        auto fake = std::make_unique<FakeDb>();
        // A value that no step of the check produces, so it would show that the backend was never
        // asked.
        int versionWhenAsked = -99;
        fake->onAuthorize = [&versionWhenAsked]() -> QCoro::Task<bool> {
            versionWhenAsked = db::currentDbStatus->dbVersion();
            co_await QCoro::sleepFor(5ms);
            db::currentDbStatus->set(-1, false, QStringLiteral("nope"));
            co_return false;
        };
        db::currentDb = std::move(fake);

        // The task runs up to its first suspension inside this call. Without any event loop turn,
        // the status is already reset to 0 and the backend has been asked, in that order.
        QCoro::QmlTask task = db::currentDbStatus->checkVersion();
        QCOMPARE(db::currentDbStatus->dbVersion(), 0);
        QCOMPARE(versionWhenAsked, 0);
        // The listener carries the interim value until the task is done, then the result as a
        // QVariant. The test owns it.
        std::unique_ptr<QCoro::QmlTaskListener> listener(task.await(QStringLiteral("pending")));
        QCOMPARE(listener->value(), QVariant(QStringLiteral("pending")));
        QVERIFY(tvtest::waitUntil([&] { return listener->value() == QVariant(false); }));
        QCOMPARE(db::currentDbStatus->dbVersion(), -1);
    }

    void checkVersionWithoutBackendFailsQuietly()
    {
        db::currentDbStatus = std::make_unique<db::DbStatus>();
        // Qt Test fails the function if this warning does not arrive, so the line checks the
        // message as well as keeping it out of the output.
        QTest::ignoreMessage(QtWarningMsg, "checkVersionCo no backend installed");
        const auto result = tvtest::await(db::currentDbStatus->checkVersionCo());
        QVERIFY(result.has_value());
        QCOMPARE(*result, false);
    }
};

TV_TEST_MAIN(TestDbStatus)
#include "tst_dbstatus.moc"
