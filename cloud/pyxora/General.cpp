/*
 * Keeps an access token current through log-in, refresh and log-out requests that run as jobs at
 * the head of the serial queue. The public calls only queue a job; when its turn comes, run builds
 * a fresh API object, connects the handlers and sends. Token replies go through takeToken, which
 * replaces the stored token or reports a failure. The end of the request calls requestCompleted,
 * which lets the queue go on. A timer started by the constructor queues the refreshes until a
 * successful log-out or retire stops it.
 */
#include "cloud/pyxora/General.h"

#include "cloud/pyxora/ApiFactory.h"
#include "cloud/pyxora/RequestLog.h"

#include <QDebug>
#include <QPointer>
#include <QTimer>

namespace PyxoraCloud {

// The refresh interval is kept as an int of milliseconds: five minutes becomes 300000, and the
// largest value that fits is a little under 25 days.
General::General(const QString &baseUrl, int timeout, const QString &version, int maxRetries,
                 std::chrono::milliseconds refreshInterval)
    : QObject(nullptr)
    , baseUrl(baseUrl)
    , version(version)
    , timeout(timeout)
    , maxRetries(maxRetries)
    , refreshTimer(new QTimer(this))
    , refreshInterval(int(refreshInterval.count()))
{
    connect(refreshTimer, &QTimer::timeout, this, [this] {
        refresh();
        // The restart does not wait for the reply, so a failed refresh does not end the cycle.
        // Without this-> the name would mean the constructor's parameter, which the lambda does
        // not capture.
        refreshTimer->start(this->refreshInterval);
    });
    if (!refreshTimer->isActive())
        refreshTimer->start(this->refreshInterval);
}

General::~General() = default;

bool General::isRefreshActive() const
{
    return refreshTimer->isActive();
}

// Stops only the timer; jobs already queued still run.
void General::retire()
{
    refreshTimer->stop();
}

void General::authorise(const PYXC_LoginRequest &request)
{
    qDebug() << "PyxoraCloud::General::authorise";
    // A request without a name keeps the stored credentials, which is how a repeat after a
    // rejected request logs in again with an empty PYXC_LoginRequest.
    if (request.is_name_Set())
        credentials = request;
    if (credentials.isValid())
        enqueueFront(job(Job::Login));
    else
        qInfo() << "PyxoraCloud::General::authorise" << ": Username, Password or key is not set";
}

void General::refresh()
{
    qDebug() << "PyxoraCloud::General::refresh";
    enqueueFront(job(Job::Refresh));
}

void General::unauthorise()
{
    qDebug() << "PyxoraCloud::General::unauthorise";
    enqueueFront(job(Job::Logout));
}

// The results are string literals, so the handlers in run can keep the bare pointer after run has
// returned.
const char *General::tagOf(Job kind)
{
    switch (kind) {
    case Job::Login:
        return "PyxoraCloud::General::authorise";
    case Job::Refresh:
        return "PyxoraCloud::General::refresh";
    case Job::Logout:
        break;
    }
    return "PyxoraCloud::General::unauthorise";
}

std::function<void()> General::job(Job kind)
{
    // The job, and the handlers of its request, hold the state while they
    // may still touch it.
    return [keep = weak_from_this().lock(), self = QPointer<General>(this), kind] {
        // This can be null only if no shared pointer owned the state when the job was made. No
        // request is sent then, so the job itself must report completion for the queue to go on.
        if (!self) {
            Dispatcher::instance()->requestCompleted();
            return;
        }
        self->run(kind);
    };
}

// Returns true once the token is stored. On false the failure signal has already been emitted, so
// the caller just returns and each reply is reported once.
bool General::takeToken(Job kind, PYXC_HttpRequestWorker *worker, const QString &newToken)
{
    if (!newToken.isEmpty()) {
        token = newToken;
        return true;
    }
    // A reply without a token would leave every later request unauthorised:
    // a failure, and the token in hand stays.
    const QNetworkReply::NetworkError error_type = QNetworkReply::UnknownContentError;
    const QString error_str = QStringLiteral("The reply holds no access token");
    logRequestError(tagOf(kind), worker, error_type, error_str);
    if (kind == Job::Login)
        Q_EMIT authorisationCompletedE(worker, error_type, error_str);
    else
        Q_EMIT refreshCompletedE(worker, error_type, error_str);
    return false;
}

void General::run(Job kind)
{
    const char *tag = tagOf(kind);
    PYXC_AuthenticationApi *api = makeAuthenticationApi();
    // The handlers hold this reference, so the state lives at least until the API object is
    // deleted and its connections go with it.
    const auto keep = weak_from_this().lock();
    const QPointer<General> self(this);
    using Worker = PYXC_HttpRequestWorker;
    using Error = QNetworkReply::NetworkError;

    switch (kind) {
    case Job::Login:
        connect(api, &PYXC_AuthenticationApi::loginSignalFull, api,
                [keep, self, tag](Worker *worker, const PYXC_LoginResponse &summary) {
                    if (!self || !self->takeToken(Job::Login, worker, summary.getAccessToken()))
                        return;
                    qDebug() << tag << "-> OK";
                    Q_EMIT self->authorisationCompletedOK(self->token);
                });
        connect(api, &PYXC_AuthenticationApi::loginSignalEFull, api,
                [keep, self, tag](Worker *worker, Error error_type, const QString &error_str) {
                    logRequestError(tag, worker, error_type, error_str);
                    if (self)
                        Q_EMIT self->authorisationCompletedE(worker, error_type, error_str);
                });
        break;
    case Job::Refresh:
        connect(api, &PYXC_AuthenticationApi::refreshSignalFull, api,
                [keep, self, tag](Worker *worker, const PYXC_LoginResponse &summary) {
                    if (!self || !self->takeToken(Job::Refresh, worker, summary.getAccessToken()))
                        return;
                    qDebug() << tag << "-> OK";
                    Q_EMIT self->refreshCompletedOK();
                });
        connect(api, &PYXC_AuthenticationApi::refreshSignalEFull, api,
                [keep, self, tag](Worker *worker, Error error_type, const QString &error_str) {
                    logRequestError(tag, worker, error_type, error_str);
                    if (self)
                        Q_EMIT self->refreshCompletedE(worker, error_type, error_str);
                });
        break;
    case Job::Logout:
        connect(api, &PYXC_AuthenticationApi::logoutSignal, api, [keep, self, tag](const QString &) {
            if (!self)
                return;
            // Refreshing ends only when the log-out succeeds; after a failed one the timer keeps
            // running.
            if (self->refreshTimer->isActive())
                self->refreshTimer->stop();
            qDebug() << tag << "-> OK";
            Q_EMIT self->unauthorisationCompletedOK();
        });
        connect(api, &PYXC_AuthenticationApi::logoutSignalEFull, api,
                [keep, self, tag](Worker *worker, Error error_type, const QString &error_str) {
                    logRequestError(tag, worker, error_type, error_str);
                    if (self)
                        Q_EMIT self->unauthorisationCompletedE(worker, error_type, error_str);
                });
        break;
    }
    connect(api, &PYXC_AuthenticationApi::allPendingRequestsCompleted, api, [keep, tag, api] {
        qDebug() << tag << "-> Completed";
        Dispatcher::instance()->requestCompleted();
        api->deleteLater();
    });

    // Sending comes last, when the result and completion handlers are all in place.
    switch (kind) {
    case Job::Login:
        // The job carries only its kind, so it logs in with the credentials stored now, not those
        // stored when it was queued.
        api->login(credentials);
        break;
    case Job::Refresh:
        api->refresh();
        break;
    case Job::Logout:
        api->logout();
        break;
    }
}

} // namespace PyxoraCloud
