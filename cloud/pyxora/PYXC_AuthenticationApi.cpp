/*
 * Sends the account requests as POSTs and turns each finished exchange into signals. The public
 * operations hand their path, body and callback to post, which starts a worker and returns without
 * waiting. When the worker finishes, the callback copies the outcome out of it, schedules its
 * release and emits either the success or the failure signals. The callbacks share this pattern
 * and differ in how they read the reply body.
 */
#include "cloud/pyxora/PYXC_AuthenticationApi.h"

#include "cloud/pyxora/PYXC_Replies.h"

namespace PyxoraCloud {

namespace {
// An operation's name is used twice, in initializeServerConfigs and in the call that looks up its
// server, so a new operation needs its constant in both places.
const QString loginOperation = QStringLiteral("login");
const QString logoutOperation = QStringLiteral("logout");
const QString hasDataAnalyticsOperation = QStringLiteral("postHasDataAnalytics");
const QString refreshOperation = QStringLiteral("refresh");
// Serves both as the key into the stored API keys and as the header's name; HTTP ignores letter
// case in header names.
const QString authorizationKey = QStringLiteral("authorization");
} // namespace

PYXC_AuthenticationApi::PYXC_AuthenticationApi(int timeOut)
    : QObject(nullptr)
    , restruntime::ApiConfiguration(timeOut)
{
    // Done before a request can be started, so the models are known to the meta-type system by the
    // time a signal carries one through a queued connection.
    registerMetaTypes();
    initializeServerConfigs();
}

PYXC_AuthenticationApi::~PYXC_AuthenticationApi() = default;

void PYXC_AuthenticationApi::initializeServerConfigs()
{
    // The full name is needed because this method hides the base class's method of the same name.
    restruntime::ApiConfiguration::initializeServerConfigs(
        {loginOperation, logoutOperation, hasDataAnalyticsOperation, refreshOperation});
}

void PYXC_AuthenticationApi::post(const QString &operation, const QString &path, const QByteArray &body, bool secured,
                                  Callback callback)
{
    // The two parts are joined as they stand, so the path has to bring its own leading slash.
    const QString fullPath = operationUrl(operation) + path;
    if (secured) {
        // With no key stored the request still goes out, with whatever the default headers already
        // hold.
        if (const auto key = _apiKeys.constFind(authorizationKey); key != _apiKeys.cend())
            addHeaders(authorizationKey, *key);
    }

    auto *worker = new PYXC_HttpRequestWorker(this, _manager);
    configure(worker);
    PYXC_HttpRequestInput input(fullPath, QStringLiteral("POST"));
    // Appending an empty body adds nothing, so the operations that pass none send a POST without
    // content.
    input.request_body.append(body);
    for (auto it = _defaultHeaders.cbegin(); it != _defaultHeaders.cend(); ++it)
        input.headers.insert(it.key(), it.value());

    // The connections are made before execute, so that even an immediate finish reaches the
    // callback. Emitting abortRequestsSignal releases the workers still running.
    connect(worker, &restruntime::HttpRequestWorker::on_execution_finished, this, callback);
    connect(this, &PYXC_AuthenticationApi::abortRequestsSignal, worker, &QObject::deleteLater);
    watchWorker(this, worker, [this] { Q_EMIT allPendingRequestsCompleted(); });
    // The input is a local of this method, so the worker has to take what it needs before execute
    // returns.
    worker->execute(&input);
}

void PYXC_AuthenticationApi::login(const PYXC_LoginRequest &pyxc_login_request)
{
    // The login passes false for secured, since it is the request that obtains the token in the
    // first place.
    post(loginOperation, QStringLiteral("/api/login"), pyxc_login_request.asJson().toUtf8(), false,
         &PYXC_AuthenticationApi::loginCallback);
}

void PYXC_AuthenticationApi::logout()
{
    post(logoutOperation, QStringLiteral("/api/logout"), {}, true, &PYXC_AuthenticationApi::logoutCallback);
}

void PYXC_AuthenticationApi::postHasDataAnalytics()
{
    post(hasDataAnalyticsOperation, QStringLiteral("/api/has-data-analytics"), {}, true,
         &PYXC_AuthenticationApi::postHasDataAnalyticsCallback);
}

void PYXC_AuthenticationApi::refresh()
{
    post(refreshOperation, QStringLiteral("/api/refresh"), {}, true, &PYXC_AuthenticationApi::refreshCallback);
}

// The worker is released from the event loop, so receivers of the signals
// below may still read it.

void PYXC_AuthenticationApi::loginCallback(restruntime::HttpRequestWorker *base)
{
    // The cast holds because post connects these callbacks to workers it has made itself, and
    // those are of this type.
    auto *worker = static_cast<PYXC_HttpRequestWorker *>(base);
    const QNetworkReply::NetworkError error_type = worker->error_type;
    const QString error_str = errorText(worker);
    // Read on failure too, because two of the failure signals carry the summary beside the error.
    const PYXC_LoginResponse output(QString::fromUtf8(worker->response));
    worker->deleteLater();
    if (error_type == QNetworkReply::NoError) {
        Q_EMIT loginSignal(output);
        Q_EMIT loginSignalFull(worker, output);
    } else {
        // One failure sends all four signals, so a receiver connected to more than one of them
        // handles the same failure more than once.
        Q_EMIT loginSignalE(output, error_type, error_str);
        Q_EMIT loginSignalEFull(worker, error_type, error_str);
        Q_EMIT loginSignalError(output, error_type, error_str);
        Q_EMIT loginSignalErrorFull(worker, error_type, error_str);
    }
}

void PYXC_AuthenticationApi::logoutCallback(restruntime::HttpRequestWorker *base)
{
    auto *worker = static_cast<PYXC_HttpRequestWorker *>(base);
    const QNetworkReply::NetworkError error_type = worker->error_type;
    const QString error_str = errorText(worker);
    // The body is passed on as plain text, without being parsed.
    const QString output = QString::fromUtf8(worker->response);
    worker->deleteLater();
    if (error_type == QNetworkReply::NoError) {
        Q_EMIT logoutSignal(output);
        Q_EMIT logoutSignalFull(worker, output);
    } else {
        Q_EMIT logoutSignalE(output, error_type, error_str);
        Q_EMIT logoutSignalEFull(worker, error_type, error_str);
        Q_EMIT logoutSignalError(output, error_type, error_str);
        Q_EMIT logoutSignalErrorFull(worker, error_type, error_str);
    }
}

void PYXC_AuthenticationApi::postHasDataAnalyticsCallback(restruntime::HttpRequestWorker *base)
{
    auto *worker = static_cast<PYXC_HttpRequestWorker *>(base);
    const QNetworkReply::NetworkError error_type = worker->error_type;
    const QString error_str = errorText(worker);
    // A body of "true" or "1" gives true, "false" or "0" gives false. Error text in a failed reply
    // also reads as true, so receivers of the failure signals should go by error_type and not by
    // this value.
    const bool output = truthOf(QString::fromUtf8(worker->response));
    worker->deleteLater();
    if (error_type == QNetworkReply::NoError) {
        Q_EMIT postHasDataAnalyticsSignal(output);
        Q_EMIT postHasDataAnalyticsSignalFull(worker, output);
    } else {
        Q_EMIT postHasDataAnalyticsSignalE(output, error_type, error_str);
        Q_EMIT postHasDataAnalyticsSignalEFull(worker, error_type, error_str);
        Q_EMIT postHasDataAnalyticsSignalError(output, error_type, error_str);
        Q_EMIT postHasDataAnalyticsSignalErrorFull(worker, error_type, error_str);
    }
}

void PYXC_AuthenticationApi::refreshCallback(restruntime::HttpRequestWorker *base)
{
    auto *worker = static_cast<PYXC_HttpRequestWorker *>(base);
    const QNetworkReply::NetworkError error_type = worker->error_type;
    const QString error_str = errorText(worker);
    // A renewal is read into the same model as a login, so a receiver can take the new token from
    // either in the same way.
    const PYXC_LoginResponse output(QString::fromUtf8(worker->response));
    worker->deleteLater();
    if (error_type == QNetworkReply::NoError) {
        Q_EMIT refreshSignal(output);
        Q_EMIT refreshSignalFull(worker, output);
    } else {
        Q_EMIT refreshSignalE(output, error_type, error_str);
        Q_EMIT refreshSignalEFull(worker, error_type, error_str);
        Q_EMIT refreshSignalError(output, error_type, error_str);
        Q_EMIT refreshSignalErrorFull(worker, error_type, error_str);
    }
}

void PYXC_AuthenticationApi::tokenAvailable()
{
    resendWithToken();
}

} // namespace PyxoraCloud
