#pragma once

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QTimer>
#include <QtTest/QTest>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

namespace tvtest {

using namespace std::chrono_literals;

// A bounded wait for a coroutine: runs the event loop until the task finishes
// or the time is up. A hung await gives an empty optional (the test then fails)
// instead of hanging the whole run. The task's state lives on the heap so a
// task that finishes after the time-out touches nothing of this frame.
template<typename T>
struct AwaitState {
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;
    QEventLoop *loop = nullptr;
};

template<>
struct AwaitState<void> {
    bool done = false;
    std::optional<bool> value;
    std::exception_ptr error;
    QEventLoop *loop = nullptr;
};

template<typename T>
using AwaitResult = std::conditional_t<std::is_void_v<T>, bool, T>;

template<typename T>
std::optional<AwaitResult<T>> await(QCoro::Task<T> task, std::chrono::milliseconds timeout = 20s)
{
    auto state = std::make_shared<AwaitState<T>>();
    auto runner = [](QCoro::Task<T> t, std::shared_ptr<AwaitState<T>> s) -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(t);
                s->value = true;
            } else {
                s->value.emplace(co_await std::move(t));
            }
        } catch (...) {
            s->error = std::current_exception();
        }
        s->done = true;
        if (s->loop)
            s->loop->quit();
    };
    auto running = runner(std::move(task), state);
    if (!state->done) {
        QEventLoop loop;
        state->loop = &loop;
        QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
        loop.exec();
        state->loop = nullptr;
    }
    if (!state->done)
        return std::nullopt;
    if (state->error)
        std::rethrow_exception(state->error);
    return std::move(state->value);
}

// Runs the event loop until the condition holds or the time is up.
template<typename Predicate>
bool waitUntil(Predicate &&condition, std::chrono::milliseconds timeout = 20s)
{
    return QTest::qWaitFor(std::forward<Predicate>(condition), timeout);
}

} // namespace tvtest
