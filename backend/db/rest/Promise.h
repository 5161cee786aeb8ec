#pragma once

#include <QByteArray>
#include <QString>

#include <coroutine>

namespace db::rest {

// The outcome of one cloud request, shared by its future, the request's
// handlers and the operation that awaits it.
template<typename T>
struct Promise {
    int errorType = 0;        // a QNetworkReply::NetworkError
    int httpStatus = 200;     // the worker's HTTP status
    QString errorText;        // the worker's own error text
    QByteArray body;          // the worker's reply bytes
    std::coroutine_handle<> continuation;
    T value{};                // the parsed reply model
};

} // namespace db::rest
