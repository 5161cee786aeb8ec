#pragma once

#include "backend/db/BackendLog.h"
#include "backend/db/Cancel.h"
#include "backend/db/GivenUp.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <type_traits>

namespace db::rest {

namespace detail {
template<typename T>
struct TaskValue;
template<typename T>
struct TaskValue<QCoro::Task<T>> {
    using type = T;
};
} // namespace detail

// The cloud backend's operations are coroutines already: they run on the
// caller's thread and wait on network replies there, each bounded by its
// request's time-outs. A token cancelled before the call keeps the
// operation from being sent at all.
class RestExecutor
{
public:
    template<typename Impl, typename Operation, typename... Args>
    using Result = typename detail::TaskValue<std::invoke_result_t<Operation, Impl *, std::remove_reference_t<Args> &...>>::type;

    // The arguments are moved into this coroutine's frame, and the operation
    // gets references to them there: they stay alive until the operation has
    // finished, however often it suspends before it reads them. (The caller's
    // own arguments are gone once the caller returns its task.)
    template<typename Impl, typename Operation, typename... Args>
    QCoro::Task<Result<Impl, Operation, Args...>> exec(QString name, Cancel cancel, Impl *impl, Operation operation,
                                                       Args... args)
    {
        using R = Result<Impl, Operation, Args...>;
        name += log::restExec;
        log::started(name);
        if (cancel.isCancelled()) {
            log::gaveUp(name, QStringLiteral("Cancelled before it started"));
            co_return givenUpResult<R>(QStringLiteral("Cancelled before it started"));
        }
        auto result = co_await std::invoke(operation, impl, args...);
        log::finished(name, result);
        co_return result;
    }
};

} // namespace db::rest
