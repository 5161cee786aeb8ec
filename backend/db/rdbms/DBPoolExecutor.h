#pragma once

#include "backend/db/rdbms/BackendConnection.h"
#include "backend/db/rdbms/SqlQuery.h"
#include "backend/db/BackendLog.h"
#include "backend/db/Cancel.h"
#include "backend/db/GivenUp.h"
#include "backend/odbc/DriverWatch.h"
#include "backend/odbc/WatchedFuture.h"

#include <QCoro/QCoroTask>
#include <QDeadlineTimer>
#include <QFuture>
#include <QScopeGuard>
#include <QUnhandledException>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>
#include <type_traits>

namespace db::rdbms {

// Runs every operation of the SQL Server backend on a private pool of one
// thread, whose idle thread never expires, so all operations of a backend
// run one at a time on the same thread and the same connection. The caller
// is suspended, never blocked.
//
// Every statement carries the statement time-out (backendQueryTimeout, as
// it was when the executor was made), and the caller stops waiting once a
// statement has been in the driver for that long and a grace besides, or
// its token is cancelled: the operation then answers as a failed one
// (givenUpResult), and its late end is dropped. Operations queued behind
// one given up that way are given up too: the worker thread is held until
// the driver lets go.
template<typename ConnectionManager>
class DBPoolExecutor
{
public:
    DBPoolExecutor()
        : m_pool(std::make_unique<QThreadPool>())
        , m_connections(std::make_unique<ConnectionManager>())
        , m_held(std::make_shared<odbc::DriverWatch::Held>())
        , m_queryTimeout(backendQueryTimeout)
    {
        m_pool->setMaxThreadCount(1);
        m_pool->setExpiryTimeout(-1);
    }

    ~DBPoolExecutor()
    {
        // Connections are removed on the thread that made and used them, by a
        // last job behind every queued and running operation: once the pool
        // has been waited for, that thread is gone (waitForDone ends the
        // pool's threads), and a connection must not be removed under work
        // that still uses it.
        m_pool->start([connections = m_connections.get()] { connections->removeConnections(); });
        const QDeadlineTimer deadline(30000);
        while (!m_pool->waitForDone(100)) {
            // A statement given up on sits in a driver that may never let
            // go: waiting for it could hold the program's end for ever. The
            // pool and the connections are left to it instead.
            if (m_held->count.load() > 0) {
                qCWarning(lcBackend).noquote() << "DBPoolExecutor"
                                               << "operation still held by a database that does not answer; left behind";
                (void)m_pool.release();
                (void)m_connections.release();
                return;
            }
            if (deadline.hasExpired()) {
                qCWarning(lcBackend).noquote() << "DBPoolExecutor" << "operation still running after 30000 ms; waiting";
                m_pool->waitForDone();
                break;
            }
        }
        m_connections.reset();
        m_pool.reset();
    }

    DBPoolExecutor(const DBPoolExecutor &) = delete;
    DBPoolExecutor &operator=(const DBPoolExecutor &) = delete;

    template<typename Impl, typename Operation, typename... Args>
    using Result = std::invoke_result_t<Operation, Impl *, const std::decay_t<Args> &..., SqlQuery &>;

    template<typename Impl, typename Operation, typename... Args>
    QCoro::Task<Result<Impl, Operation, Args...>> exec(QString name, Cancel cancel, Impl *impl, Operation operation,
                                                       Args... args)
    {
        using R = Result<Impl, Operation, Args...>;
        name += log::poolExec;
        log::started(name);
        if (cancel.isCancelled()) {
            log::gaveUp(name, QStringLiteral("Cancelled before it started"));
            co_return givenUpResult<R>(QStringLiteral("Cancelled before it started"));
        }

        // The token stays on the caller's side, which consults it; the
        // worker learns of a cancel through the watch.
        auto watch = std::make_shared<odbc::DriverWatch>(m_held);
        const std::chrono::seconds queryTimeout = m_queryTimeout;
        QFuture<R> future = QtConcurrent::run(
            m_pool.get(),
            [connections = m_connections.get(), workerName = name, impl, operation, watch, queryTimeout,
             ... arguments = std::move(args)]() mutable -> R {
                // Given up while queued: the caller has gone on, and what it
                // handed over may be gone too.
                if (!watch->begin())
                    return givenUpResult<R>(QString());
                workerName += log::poolWorker;
                log::started(workerName);
                watch->enterDriver();
                SqlQuery query = connections->makeQuery();
                const bool stillWanted = watch->leaveDriver();
                // The connection is closed after every operation, also when it throws.
                auto closeConnection = qScopeGuard([&query] { query.db.close(); });
                if (!stillWanted)
                    return givenUpResult<R>(QString());
                query.watch = watch;
                query.queryTimeout = queryTimeout;
                R result = std::invoke(operation, impl, std::as_const(arguments)..., query);
                closeConnection.dismiss();
                query.db.close();
                log::finished(workerName, result);
                return result;
            });

        const std::chrono::milliseconds limit = odbc::callerLimit(queryTimeout);
        const odbc::GaveUp gaveUp = co_await odbc::WatchedFuture<R>{
            future, watch, limit, std::chrono::milliseconds(0), [cancel] { return cancel.isCancelled(); }};
        // Nothing of the executor is touched from here on: the backend may have
        // been replaced and deleted while the caller waited.
        if (gaveUp != odbc::GaveUp::None) {
            cancel.cancel();
            const QString reason = gaveUpText(gaveUp, limit);
            log::gaveUp(name, reason);
            co_return givenUpResult<R>(reason);
        }
        R result = takeResult(future);
        log::finished(name, result);
        co_return result;
    }


    ConnectionManager &connectionManager() { return *m_connections; }
    // An operation given up inside the driver still holds the worker thread.
    bool isHeld() const { return m_held->count.load() > 0; }

private:
    static QString gaveUpText(odbc::GaveUp reason, std::chrono::milliseconds limit)
    {
        switch (reason) {
        case odbc::GaveUp::NoAnswer:
        case odbc::GaveUp::NotStarted:
            return QStringLiteral("Timed out: no answer from the database within %1 ms").arg(limit.count());
        case odbc::GaveUp::WorkerHeld:
            return QStringLiteral("Timed out: the database connection is held by an operation that got no answer");
        case odbc::GaveUp::Cancelled:
        case odbc::GaveUp::None:
            break;
        }
        return QStringLiteral("Cancelled");
    }

    // An exception that escaped the work reaches the caller as itself, not
    // wrapped by QtConcurrent.
    template<typename R>
    static R takeResult(QFuture<R> &future)
    {
        try {
            return future.result();
        } catch (const QUnhandledException &wrapped) {
            if (wrapped.exception())
                std::rethrow_exception(wrapped.exception());
            throw;
        }
    }

    std::unique_ptr<QThreadPool> m_pool;
    std::unique_ptr<ConnectionManager> m_connections;
    std::shared_ptr<odbc::DriverWatch::Held> m_held;
    std::chrono::seconds m_queryTimeout;
};

} // namespace db::rdbms
