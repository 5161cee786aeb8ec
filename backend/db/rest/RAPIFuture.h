#pragma once

#include "backend/db/rest/Promise.h"

#include <memory>
#include <tuple>

namespace db::rest {

// Awaiting it always suspends; the request's completion handler resumes the
// awaiting coroutine, which then gets the reply model, the error type, the
// HTTP status, the error text and the body, in that order.
template<typename T>
class RAPIFuture
{
public:
    explicit RAPIFuture(std::shared_ptr<Promise<T>> promise)
        : m_promise(std::move(promise))
    {
    }

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> awaiting) noexcept { m_promise->continuation = awaiting; }
    std::tuple<T, int, int, QString, QByteArray> await_resume() const
    {
        return {m_promise->value, m_promise->errorType, m_promise->httpStatus, m_promise->errorText, m_promise->body};
    }

private:
    std::shared_ptr<Promise<T>> m_promise;
};

} // namespace db::rest
