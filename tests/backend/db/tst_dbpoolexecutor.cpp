// The SQL Server executor: one private worker thread, one connection per
// thread with its time-outs, the trace lines, failures and shutdown, against
// a real PostgreSQL server through psqlODBC.
#include "tests/support/Await.h"
#include "tests/support/HangUpServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PostgresODBCAdapter.h"
#include "tests/support/PostgresRegister.h"
#include "tests/support/TestMain.h"
#include "backend/db/DbStatus.h"
#include "backend/db/rdbms/BackendConnection.h"
#include "backend/db/rdbms/DBPoolExecutor.h"
#include "backend/db/rdbms/ODBCBuilder.h"
#include "backend/db/rdbms/ODBCConnectionManager.h"
#include "backend/odbc/QueryTimeout.h"

#include <QCoro/QCoroTimer>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSqlDatabase>
#include <QThread>

#include <atomic>
#include <vector>
#include <optional>
#include <stdexcept>

using namespace std::chrono_literals;
using Manager = db::rdbms::ODBCConnectionManager<db::rdbms::ODBCBuilder<tvtest::PostgresODBCAdapter>>;
using Executor = db::rdbms::DBPoolExecutor<Manager>;
using db::rdbms::SqlQuery;

namespace {

// Operations that report what they see on the worker thread.
struct Probe {
    // Has to be set before look() is queued, because look() dereferences it on the worker. Tests
    // that run just the other operations leave it null.
    Manager *manager = nullptr;
    // Atomic because the worker counts operations in and out here while the test thread polls it
    // to learn that an operation has really started.
    std::atomic<int> running{0};
    std::atomic<int> mostAtOnce{0};

    // Holds copies of what the worker saw, so the test thread can compare them after the
    // connection is closed or even removed.
    struct Seen {
        Qt::HANDLE thread = nullptr;
        bool open = false;
        QString connectionName;
        QString options;
        // Empty when the manager keeps no entry for that connection name, which is different from
        // an entry whose value is 0.
        std::optional<int> marker;
    };

    // Counts itself in, sleeps, counts itself out, then reads the connection's state. The reading
    // happens here because a QSqlDatabase connection belongs to the thread that created it.
    Seen look(int sleepMs, SqlQuery &q)
    {
        const int now = ++running;
        int most = mostAtOnce;
        // Raises the maximum without a lock. A failed exchange reloads most, so the body stays
        // empty: with now = 2 and most = 1 it stores 2, but if another thread has stored 3
        // meanwhile, most becomes 3 and the loop ends.
        while (now > most && !mostAtOnce.compare_exchange_weak(most, now)) {
        }
        // The sleep lies between the increment and the decrement, so operations that overlap would
        // see each other in the count.
        QThread::msleep(std::uint32_t(sleepMs));
        --running;
        const QString name = manager->connectionName();
        return Seen{QThread::currentThreadId(), q.db.isOpen(), name, q.db.connectOptions(), manager->marker(name)};
    }

    // Appends to the test's own list without a lock. That holds because the operations run one
    // after another and the test reads the list after awaiting them.
    int order(int n, QList<int> *log, SqlQuery &)
    {
        log->append(n);
        return n;
    }

    // The size of the returned array is what the trace lines report as "#Entries", so count = 152
    // must show up there as 152.
    QJsonArray rows(int count, SqlQuery &)
    {
        QJsonArray array;
        for (int i = 0; i < count; ++i)
            array.append(i);
        return array;
    }

    int fail(SqlQuery &) { throw std::runtime_error("operation failed"); }

    // Holds the worker until the gate opens.
    int waitAtGate(QSemaphore *gate, SqlQuery &)
    {
        // Tells the test thread that the worker is now occupied, so whatever is queued from here
        // on has to wait.
        ++running;
        // Bounded to 30 s, so a test that fails before releasing the gate does not block the
        // worker for good. The outcome is ignored: the operation returns 1 either way.
        gate->tryAcquire(1, 30000);
        --running;
        return 1;
    }

    // Sets the status from the worker thread; the test then checks that the values have arrived by
    // the time its await returns.
    bool reportStatus(SqlQuery &)
    {
        db::DbStatus::applyFromBackend(42, QStringLiteral("from the worker"), true);
        return true;
    }

    // A statement through the watched calls that sleeps in the server.
    QString sleepInServer(SqlQuery &q)
    {
        // Goes through prepare() and exec() of SqlQuery itself, not of its inner query as
        // selectOne() does. The 5 s sleep is longer than the 3 s time-out that the destruction
        // test sets.
        if (!q.prepare(QStringLiteral("SELECT pg_sleep(5)")) || !q.exec())
            return QStringLiteral("failed");
        return QStringLiteral("slept");
    }

    QString selectOne(SqlQuery &q)
    {
        if (!q.query.exec(QStringLiteral("SELECT 'one'")) || !q.query.next())
            return QStringLiteral("failed");
        return q.query.value(0).toString();
    }
};

} // namespace

class TestDbPoolExecutor : public QObject
{
    Q_OBJECT

    tvtest::PostgresRegister m_register;

    // Both settings are process-wide, so a test that wants another server calls this before it
    // builds its executor or manager.
    void useServer(const QString &connectionString)
    {
        db::rdbms::backendConnectionString = connectionString;
        db::rdbms::backendAdapter = std::make_shared<tvtest::PostgresODBCAdapter>();
    }

    // Asks the server itself how many sessions the user "pharmacy" has. This is the user in the
    // tested connection string, so a count of 0 means that the executor's connections are closed.
    int backendConnections()
    {
        return m_register.value(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE usename = 'pharmacy'")).toInt();
    }

private Q_SLOTS:
    // One server serves the whole run. If it does not start, Qt Test skips the test functions
    // after this failure.
    void initTestCase()
    {
        QVERIFY2(m_register.start(), qPrintable(m_register.errorString()));
    }

    // Runs before each test function and each data row, so a connection string changed by one test
    // does not leak into the next, and the status starts from its defaults.
    void init()
    {
        useServer(m_register.connectionString());
        db::currentDbStatus = std::make_unique<db::DbStatus>();
    }

    void cleanup()
    {
        db::currentDbStatus.reset();
    }

    void operationsRunOneAtATimeOnOneWorker()
    {
        Executor executor;
        Probe probe;
        probe.manager = &executor.connectionManager();

        std::vector<QCoro::Task<Probe::Seen>> tasks;
        // A QCoro task starts as soon as it is created, so four operations are under way before
        // the first is awaited. Without that overlap the check on mostAtOnce would prove nothing.
        for (int i = 0; i < 4; ++i)
            tasks.push_back(executor.exec(QStringLiteral("look"), db::Cancel::fresh(), &probe, &Probe::look, 30));
        QList<Probe::Seen> seen;
        for (auto &task : tasks) {
            auto result = tvtest::await(std::move(task));
            QVERIFY(result);
            QCOMPARE(QThread::currentThread(), QCoreApplication::instance()->thread()); // the caller resumes on its own thread
            seen << *result;
        }
        // Four operations of 30 ms each were outstanding together; a second worker would have
        // pushed this to 2 or more.
        QCOMPARE(probe.mostAtOnce.load(), 1);
        for (const auto &s : seen) {
            QCOMPARE(s.thread, seen.first().thread);
            QVERIFY(s.thread != QThread::currentThreadId());
            QVERIFY(s.open);
            QCOMPARE(s.connectionName, seen.first().connectionName);
        }
        // The name is checked from both ends: the connection string in front, and the id of the
        // worker, not of the test thread, in parentheses at the end.
        QVERIFY(seen.first().connectionName.startsWith(m_register.connectionString() + QStringLiteral(" (")));
        QVERIFY(seen.first().connectionName.endsWith(
            QStringLiteral(" (%1)").arg(quintptr(seen.first().thread))));

        // Started back to back, they run in the order they were started.
        QList<int> order;
        std::vector<QCoro::Task<int>> ordered;
        for (int i = 0; i < 5; ++i)
            ordered.push_back(executor.exec(QStringLiteral("order"), db::Cancel::fresh(), &probe, &Probe::order, i, &order));
        // Checks that the optional holds a value, not what the value is, so operation 0 passes
        // although it returns 0.
        for (auto &task : ordered)
            QVERIFY(tvtest::await(std::move(task)));
        QCOMPARE(order, (QList<int>{0, 1, 2, 3, 4}));
    }

    // Uses one executor three times in a row, since the time-outs depend on how often its
    // connection has been used before.
    void timeoutsAreRaisedOnTheSecondUse()
    {
        Executor executor;
        Probe probe;
        probe.manager = &executor.connectionManager();
        QStringList options;
        QList<std::optional<int>> markers;
        for (int i = 0; i < 3; ++i) {
            auto seen = tvtest::await(executor.exec(QStringLiteral("look"), db::Cancel::fresh(), &probe, &Probe::look, 0));
            QVERIFY(seen);
            QVERIFY(seen->open);
            options << seen->options;
            markers << seen->marker;
        }
        const QString oneSecond = QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=1;SQL_ATTR_CONNECTION_TIMEOUT=1");
        const QString tenSeconds = QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=10;SQL_ATTR_CONNECTION_TIMEOUT=10");
        // The first use runs with 1 s and marker 0. The second finds the marker, raises both
        // time-outs to 10 s and sets it to 1. The third shows that nothing changes after that.
        QCOMPARE(options, (QStringList{oneSecond, tenSeconds, tenSeconds}));
        QCOMPARE(markers, (QList<std::optional<int>>{0, 1, 1}));
    }

    // The lines are compared by position, so the capture is created before the first operation,
    // and the executor is new so that its connection is announced exactly here.
    void traceLines()
    {
        Executor executor;
        Probe probe;
        tvtest::LogCapture capture;
        QVERIFY(tvtest::await(executor.exec(QStringLiteral("extractProducts"), db::Cancel::fresh(), &probe, &Probe::rows, 152)));
        QVERIFY(tvtest::await(executor.exec(QStringLiteral("extractProducts"), db::Cancel::fresh(), &probe, &Probe::rows, 0)));
        const QStringList lines = capture.messages();
        // Guards the indexing below: a failed check leaves the function and prints the lines that
        // were captured.
        QVERIFY2(lines.size() >= 5, qPrintable(lines.join(u'\n')));
        QCOMPARE(lines[0], QStringLiteral("extractProducts -> DBPoolExecutor::exec Started"));
        QCOMPARE(lines[1], QStringLiteral("extractProducts -> DBPoolExecutor::exec -> DBPoolExecutor::_exec Started"));
        QVERIFY(lines[2].startsWith(QStringLiteral("makeQuery New ODBC connection added: ")));
        // The connection name is the connection string, but never with its password.
        QVERIFY2(!lines[2].contains(m_register.password()), qPrintable(lines[2]));
        // Shows that the rest of the connection string is still in the line, so the missing
        // password is not merely the result of an empty name.
        QVERIFY(lines[2].contains(QStringLiteral("UID=pharmacy;")));
        QCOMPARE(lines[3],
                 QStringLiteral("extractProducts -> DBPoolExecutor::exec -> DBPoolExecutor::_exec Finished #Entries: 152"));
        QCOMPARE(lines[4], QStringLiteral("extractProducts -> DBPoolExecutor::exec Finished #Entries: 152"));
        // A second operation reuses the connection: no new one is announced.
        QCOMPARE(lines.mid(5),
                 (QStringList{"extractProducts -> DBPoolExecutor::exec Started",
                              "extractProducts -> DBPoolExecutor::exec -> DBPoolExecutor::_exec Started",
                              "extractProducts -> DBPoolExecutor::exec -> DBPoolExecutor::_exec Finished #Entries: 0",
                              "extractProducts -> DBPoolExecutor::exec Finished #Entries: 0"}));
    }

    void connectionIsClosedAfterEveryOperation()
    {
        Executor executor;
        Probe probe;
        auto value = tvtest::await(executor.exec(QStringLiteral("selectOne"), db::Cancel::fresh(), &probe, &Probe::selectOne));
        QVERIFY(value);
        QCOMPARE(*value, QStringLiteral("one"));
        // Polled, because the server may still list a session for a moment after the client has
        // disconnected.
        QVERIFY(tvtest::waitUntil([&] { return backendConnections() == 0; }, 5s));
    }

    void exceptionReachesTheCallerAndTheConnectionStillCloses()
    {
        Executor executor;
        Probe probe;
        tvtest::LogCapture capture;
        bool caught = false;
        try {
            // The exception is thrown on the worker and has to come out of the await on this
            // thread, with its type and text intact.
            tvtest::await(executor.exec(QStringLiteral("fail"), db::Cancel::fresh(), &probe, &Probe::fail));
        } catch (const std::runtime_error &e) {
            caught = QByteArray(e.what()) == "operation failed";
        }
        QVERIFY(caught);
        // Neither the outer nor the inner trace level may report "Finished" for an operation that
        // threw.
        QVERIFY(capture.messages().filter(QStringLiteral("Finished")).isEmpty());
        QVERIFY(tvtest::waitUntil([&] { return backendConnections() == 0; }, 5s));
        // The executor is still usable afterwards.
        QCOMPARE(tvtest::await(executor.exec(QStringLiteral("selectOne"), db::Cancel::fresh(), &probe, &Probe::selectOne))
                     .value_or(QString()),
                 QStringLiteral("one"));
    }

    void unreachableServer()
    {
        // A server that hangs up at once: each connection attempt is counted.
        tvtest::HangUpServer dead;
        QVERIFY(dead.isListening());
        useServer(QStringLiteral("DRIVER={PostgreSQL Unicode};Server=127.0.0.1;Port=%1;Database=register;UID=nobody;PWD=none;")
                      .arg(dead.serverPort()));
        Executor executor;
        Probe probe;
        probe.manager = &executor.connectionManager();
        tvtest::LogCapture capture;
        QList<int> attempts;
        QList<int> errorLines;
        for (int i = 0; i < 3; ++i) {
            // Log and counter are cleared in each round, so the numbers below belong to one use
            // and are not running totals.
            capture.clear();
            dead.connections = 0;
            auto seen = tvtest::await(executor.exec(QStringLiteral("look"), db::Cancel::fresh(), &probe, &Probe::look, 0));
            // A failed connection is not a failed operation: look() still runs and returns a
            // value, but finds the connection closed.
            QVERIFY(seen);
            QVERIFY(!seen->open);
            attempts << dead.connections;
            errorLines << int(capture.messages().filter(QStringLiteral("makeQuery Error:")).size());
        }
        // The first use tries once; later ones fetch the connection (which
        // tries to open it) and try again.
        QCOMPARE(attempts, (QList<int>{1, 2, 2}));
        // One error line per use, even where two attempts were made: the attempt made while
        // fetching the connection adds no line of its own.
        QCOMPARE(errorLines, (QList<int>{1, 1, 1}));

        // Refused outright, the failure path is the same.
        useServer(tvtest::PostgresRegister::unreachableConnectionString());
        Executor refused;
        // The new executor has its own manager. Left pointing at the first one, the probe would
        // look up names and markers in the wrong place.
        probe.manager = &refused.connectionManager();
        capture.clear();
        auto seen = tvtest::await(refused.exec(QStringLiteral("look"), db::Cancel::fresh(), &probe, &Probe::look, 0));
        QVERIFY(seen && !seen->open);
        QVERIFY(capture.messages().filter(QStringLiteral("makeQuery Error:")).first().contains(QStringLiteral("refused")));
    }

    void statusValuesLandBeforeTheCallerResumes()
    {
        Executor executor;
        Probe probe;
        // Repeated because the order of two threads is at stake: a status that lands late might
        // still pass a single round. The reset keeps the values of the previous round from passing
        // for new ones.
        for (int i = 0; i < 25; ++i) {
            db::currentDbStatus->reset();
            auto done = tvtest::await(executor.exec(QStringLiteral("authorize"), db::Cancel::fresh(), &probe, &Probe::reportStatus));
            QVERIFY(done);
            QCOMPARE(db::currentDbStatus->dbVersion(), 42);
            QCOMPARE(db::currentDbStatus->dbAuthorizationMessage(), QStringLiteral("from the worker"));
            QCOMPARE(db::currentDbStatus->dbAuthorized(), true);
        }
    }

    // The name is the connection string, a blank and the thread id in
    // parentheses, whatever the string holds: "%1" or "%2" in a password or
    // a database name are just characters.
    void connectionNameIsTheStringAndTheThread_data()
    {
        QTest::addColumn<QString>("connectionString");
        QTest::newRow("plain") << QStringLiteral("DRIVER={PostgreSQL Unicode};Database=register;PWD=secret;");
        // Catches a name built with chained arg() calls. In "%1 (%2)" the string goes in first and
        // brings its own %1; the thread id would then replace that one, inside the password, and
        // leave "(%2)" at the end.
        QTest::newRow("%1 in the password") << QStringLiteral("DRIVER={PostgreSQL Unicode};Database=register;PWD=a%1b;");
        QTest::newRow("%2 in the database name") << QStringLiteral("DRIVER={PostgreSQL Unicode};Database=reg%2;PWD=s;");
        // Mixes a lone percent sign, doubled ones and "%L1", which QString also treats as a place
        // marker.
        QTest::newRow("% in both") << QStringLiteral("DRIVER={PostgreSQL Unicode};Database=50%off%2;PWD=%1%%L1;");
    }

    // Needs no server and no executor: the manager is asked on the test thread, so the name
    // carries this thread's id.
    void connectionNameIsTheStringAndTheThread()
    {
        QFETCH(QString, connectionString);
        useServer(connectionString);
        const Manager manager;
        // The expected text is joined with +, not with arg(), so place markers in the string
        // cannot alter it.
        QCOMPARE(manager.connectionName(),
                 connectionString + QStringLiteral(" (") + QString::number(quintptr(QThread::currentThreadId()))
                     + QStringLiteral(")"));
    }

    // A connection of the same name made by somebody else is theirs: used as
    // found, its options left alone, and never removed by the manager.
    void aConnectionMadeElsewhereIsUsedAsFound()
    {
        // Used directly on the test thread, so the name computed here is the one makeQuery() will
        // look for. Held by pointer so that it can be destroyed halfway through the test.
        auto manager = std::make_unique<Manager>();
        const QString name = manager->connectionName();
        const QString options = QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=7");
        {
            // The handle lives in its own block because Qt expects no QSqlDatabase object of a
            // connection to be left when removeDatabase() is called.
            QSqlDatabase theirs = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), name);
            theirs.setDatabaseName(m_register.connectionString());
            theirs.setConnectOptions(options);
        }
        // Runs on every way out, including a failed check, so the connection does not stay
        // registered for later tests.
        auto removeTheirs = qScopeGuard([&] { QSqlDatabase::removeDatabase(name); });
        tvtest::LogCapture capture;
        // Two rounds, because the second use is where the manager raises the time-outs of a
        // connection of its own.
        for (int use = 0; use < 2; ++use) {
            SqlQuery q = manager->makeQuery();
            QVERIFY(q.db.isOpen());
            QVERIFY(q.query.exec(QStringLiteral("SELECT 1")));
            QCOMPARE(q.db.connectOptions(), options);
            // Closed so that the next use has to open it again, which is when connect options take
            // effect.
            q.db.close();
        }
        // A connection of the manager's own would have marker 0 or 1 by now; no entry means that
        // it was not taken over.
        QCOMPARE(manager->marker(name), std::nullopt);
        QVERIFY(capture.messages().filter(QStringLiteral("New ODBC connection added")).isEmpty());
        manager.reset();
        QVERIFY(QSqlDatabase::contains(name));
        // Passing false fetches the connection without opening it; the options are all that
        // matters here.
        QCOMPARE(QSqlDatabase::database(name, false).connectOptions(), options);
    }

    // The connections are removed on the worker thread that made and used
    // them, also when the executor is deleted on another thread.
    void connectionsAreRemovedOnTheirOwnThread()
    {
        // Provides the two calls the executor makes on its manager and notes which thread each one
        // arrives on. It is a template argument, so no base class is needed.
        struct RecordingManager {
            QHash<QString, int> connections;
            QThread *madeOn = nullptr;
            // Points to a variable of the test, because the manager itself is destroyed with the
            // executor and could not be asked afterwards.
            QThread **removedOn = nullptr;

            SqlQuery makeQuery()
            {
                madeOn = QThread::currentThread();
                // Qt's connection registry is shared by the whole process, so the thread id keeps
                // the name apart from those of other live threads.
                const QString name = QStringLiteral("recording-%1").arg(quintptr(QThread::currentThreadId()));
                if (!connections.contains(name)) {
                    QSqlDatabase::addDatabase(QStringLiteral("QODBC"), name);
                    connections.insert(name, 0);
                }
                QSqlDatabase db = QSqlDatabase::database(name, false);
                return SqlQuery{QSqlQuery(db), db, nullptr};
            }
            void removeConnections()
            {
                *removedOn = QThread::currentThread();
                for (auto it = connections.cbegin(); it != connections.cend(); ++it)
                    QSqlDatabase::removeDatabase(it.key());
                // Emptied so that a second call would find nothing left to remove.
                connections.clear();
            }
        };
        struct Noop {
            int run(SqlQuery &) { return 1; }
        };

        // A new executor and worker in each round, as a removal on the wrong thread could depend
        // on how the shutdown happens to be timed.
        for (int round = 0; round < 20; ++round) {
            QThread *removedOn = nullptr;
            auto executor = std::make_unique<db::rdbms::DBPoolExecutor<RecordingManager>>();
            // Set before the first operation and well before the shutdown, since
            // removeConnections() writes through it unchecked.
            executor->connectionManager().removedOn = &removedOn;
            Noop noop;
            QCOMPARE(tvtest::await(executor->exec(QStringLiteral("run"), db::Cancel::fresh(), &noop, &Noop::run)),
                     std::optional<int>(1));
            // Read before the reset, because the manager goes away with the executor.
            QThread *worker = executor->connectionManager().madeOn;
            QVERIFY(worker && worker != QThread::currentThread());
            executor.reset();
            // Compared as addresses: the worker's thread object is gone by now.
            QCOMPARE(quintptr(removedOn), quintptr(worker));
        }
    }

    // A token cancelled while its operation waits in the queue: the caller
    // stops waiting, and the operation is never run.
    void cancelledWhileQueuedIsNeverRun()
    {
        Executor executor;
        Probe probe;
        QSemaphore gate;
        // Occupies the single worker, so the next operation can do nothing but queue.
        auto held = executor.exec(QStringLiteral("gate"), db::Cancel::fresh(), &probe, &Probe::waitAtGate, &gate);
        const db::Cancel cancel = db::Cancel::fresh();
        QList<int> order;
        auto queued = executor.exec(QStringLiteral("order"), cancel, &probe, &Probe::order, 1, &order);
        // Once the gate operation is counted in, "order" is certainly still waiting, and the
        // cancellation hits it in the queue.
        QVERIFY(tvtest::waitUntil([&] { return probe.running.load() == 1; }, 5s));
        tvtest::LogCapture capture;
        cancel.cancel();
        // The result is a default value of 0, not an empty optional and not the 1 that order()
        // would return. It has to arrive within 5 s, while the worker is still held at the gate.
        QCOMPARE(tvtest::await(std::move(queued), 5s), std::optional<int>(0));
        QVERIFY(capture.messages().contains(QStringLiteral("order -> DBPoolExecutor::exec Cancelled")));
        gate.release();
        QCOMPARE(tvtest::await(std::move(held)), std::optional<int>(1));
        // Once the worker is free, what was queued behind the slow operation
        // has had its turn: the cancelled one did nothing.
        QCOMPARE(tvtest::await(executor.exec(QStringLiteral("order"), db::Cancel::fresh(), &probe, &Probe::order, 2, &order)),
                 std::optional<int>(2));
        // The log holds 2 alone; a 1 in front of it would mean that the cancelled operation had
        // run after all.
        QCOMPARE(order, QList<int>{2});
    }

    // An operation given up inside the driver holds the worker until the
    // driver lets go, which a stopped server never does; deleting the
    // executor meanwhile (a backend replaced, the program ending) must not
    // wait on it.
    void destructionLeavesAnOperationHeldByAStoppedServer()
    {
        // psqlODBC has the server keep the statement time-out: the server is
        // stopped well within it.
        db::rdbms::backendQueryTimeout = 3s;
        const auto restore = qScopeGuard([] { db::rdbms::backendQueryTimeout = odbc::defaultQueryTimeout; });
        tvtest::PostgresCluster &server = m_register.cluster();
        // Resumes the server if a check fails while it is paused; after a normal run this is
        // simply a second call.
        const auto resume = qScopeGuard([&server] { server.resume(); });
        auto executor = std::make_unique<Executor>();
        Probe probe;
        auto task = executor->exec(QStringLiteral("sleep"), db::Cancel::fresh(), &probe, &Probe::sleepInServer);
        // Waits until the server reports the sleep, so that the pause hits a statement already in
        // progress and not the connecting.
        QVERIFY(tvtest::waitUntil([this] {
            return m_register.value(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE wait_event = 'PgSleep'"))
                   == u"1";
        }));
        QVERIFY(server.pause());
        tvtest::LogCapture capture;
        // With a 3 s query time-out the executor gives up after 6000 ms, as the log line below
        // says; 30 s leaves ample room for that.
        const auto result = tvtest::await(std::move(task), 30s);
        QVERIFY(result);
        QCOMPARE(*result, QString()); // given up: the empty value, not the operation's own
        QVERIFY(capture.messages().contains(
            QStringLiteral("sleep -> DBPoolExecutor::exec Timed out: no answer from the database within 6000 ms")));

        QElapsedTimer timer;
        timer.start();
        executor.reset();
        // The server is still paused here, so a destructor that waited for the operation would go
        // past the 5 s.
        QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(capture.messages().contains(
            QStringLiteral("DBPoolExecutor operation still held by a database that does not answer; left behind")));
        QVERIFY(server.resume());
        // Once the server runs again, the operation left behind can end and close its connection.
        // Waiting for that keeps it from reaching into the next test.
        QVERIFY(tvtest::waitUntil([&] { return backendConnections() == 0; }, 20s));
    }

    // The counterpart to the stopped server: an operation that is making progress is waited for,
    // and its connection is removed before the destructor returns.
    void destructionWaitsForTheRunningOperation()
    {
        auto executor = std::make_unique<Executor>();
        Probe probe;
        probe.manager = &executor->connectionManager();
        QString name;
        {
            // A first use creates the connection and reveals its name, so that its removal can be
            // checked later.
            auto warmUp = tvtest::await(executor->exec(QStringLiteral("look"), db::Cancel::fresh(), &probe, &Probe::look, 0));
            QVERIFY(warmUp);
            name = warmUp->connectionName;
        }
        QVERIFY(QSqlDatabase::contains(name));

        auto slow = executor->exec(QStringLiteral("look"), db::Cancel::fresh(), &probe, &Probe::look, 400);
        // Makes sure that the operation has started; destroying the executor earlier would test a
        // queued operation instead.
        QVERIFY(tvtest::waitUntil([&] { return probe.running.load() == 1; }, 5s));
        QElapsedTimer timer;
        timer.start();
        executor.reset();
        // The operation sleeps 400 ms, but some of that may pass before the timer starts. The
        // limit of 250 ms allows 150 ms for noticing the start.
        QVERIFY(timer.elapsed() >= 250);
        // look() counts itself out after its sleep, so 0 shows that the operation got past it and
        // was not abandoned.
        QCOMPARE(probe.running.load(), 0);
        QVERIFY(!QSqlDatabase::contains(name));
        // The waiting caller still gets its result.
        auto result = tvtest::await(std::move(slow));
        // The task is awaited after its executor is gone, so the result must not depend on the
        // executor still existing.
        QVERIFY(result);
        QVERIFY(result->open);
    }
};

TV_TEST_MAIN(TestDbPoolExecutor)
#include "tst_dbpoolexecutor.moc"
