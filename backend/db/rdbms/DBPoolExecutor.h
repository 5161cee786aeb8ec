#pragma once

#include "backend/db/rdbms/SqlQuery.h"
#include "backend/db/BackendLog.h"
#include "backend/db/Cancel.h"

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QFutureWatcher>
#include <QScopeGuard>
#include <QUnhandledException>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <coroutine>
#include <functional>
#include <memory>
#include <type_traits>

namespace db::rdbms {

namespace detail {

// Suspends until the future has finished and resumes from the caller's event
// loop, also when the work is already done: the worker posts the status
// values it found to the main thread before it finishes, and resuming only
// through the event queue lets those values land before the caller goes on.
template<typename T>
struct FutureFinished {
    QFuture<T> future;
    std::unique_ptr<QFutureWatcher<T>> watcher;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        watcher = std::make_unique<QFutureWatcher<T>>();
        QObject::connect(watcher.get(), &QFutureWatcherBase::finished, watcher.get(), [handle] { handle.resume(); });
        watcher->setFuture(future);
    }
    // The watcher is still emitting when the caller resumes; let the event
    // loop delete it.
    void await_resume() { watcher.release()->deleteLater(); }
};

} // namespace detail

// Runs every operation of the SQL Server backend on a private pool of one
// thread, whose idle thread never expires, so all operations of a backend
// run one at a time on the same thread and the same connection. The caller
// is suspended, never blocked.
template<typename ConnectionManager>
class DBPoolExecutor
{
public:
    DBPoolExecutor()
        : m_pool(std::make_unique<QThreadPool>())
        , m_connections(std::make_unique<ConnectionManager>())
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
        if (!m_pool->waitForDone(30000)) {
            qCWarning(lcBackend).noquote() << "DBPoolExecutor" << "operation still running after 30000 ms; waiting";
            m_pool->waitForDone();
        }
        m_connections.reset();
        m_pool.reset();
    }

    DBPoolExecutor(const DBPoolExecutor &) = delete;
    DBPoolExecutor &operator=(const DBPoolExecutor &) = delete;

    template<typename Impl, typename Operation, typename... Args>
    using Result = std::invoke_result_t<Operation, Impl *, const std::decay_t<Args> &..., SqlQuery &>;

    template<typename Impl, typename Operation, typename... Args>
    QCoro::Task<Result<Impl, Operation, Args...>> exec(QString name, [[maybe_unused]] Cancel cancel, Impl *impl, Operation operation,
                                                       Args... args)
    {
        using R = Result<Impl, Operation, Args...>;
        name += log::poolExec;
        log::started(name);

        // The token stays here: nothing in the work consults it.
        QFuture<R> future = QtConcurrent::run(
            m_pool.get(),
            [connections = m_connections.get(), workerName = name, impl, operation,
             ... arguments = std::move(args)]() mutable -> R {
                workerName += log::poolWorker;
                log::started(workerName);
                SqlQuery query = connections->makeQuery();
                // The connection is closed after every operation, also when it throws.
                auto closeConnection = qScopeGuard([&query] { query.db.close(); });
                R result = std::invoke(operation, impl, std::as_const(arguments)..., query);
                closeConnection.dismiss();
                query.db.close();
                log::finished(workerName, result);
                return result;
            });

        co_await detail::FutureFinished<R>{future, {}};
        // Nothing of the executor is touched from here on: the backend may have
        // been replaced and deleted while the caller waited.
        R result = takeResult(future);
        log::finished(name, result);
        co_return result;
    }

    ConnectionManager &connectionManager() { return *m_connections; }

private:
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
};

} // namespace db::rdbms
