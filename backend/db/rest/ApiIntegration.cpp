/*
 * Each posting makes its own API object, connects the handlers that fill a shared promise, and
 * queues a job that sends the request when its turn comes. The caller gets a future on that
 * promise straight away. When the request ends, the success or error handler stores the outcome
 * first; the completion handler then frees the queue and wakes the coroutine that awaits the
 * future. Both kinds of posting share one reply type, which lets a single watch function serve
 * them all.
 */
#include "backend/db/rest/ApiIntegration.h"

#include "backend/db/BackendLog.h"
#include "backend/db/rest/NetworkAccessManager.h"

#include <QDebug>

#include <limits>
#include <utility>

namespace db::rest {

namespace {

// Reply headers as the error line shows them: credentials never appear.
QMap<QString, QString> loggableHeaders(QMap<QString, QString> headers)
{
    // Compared with the lower-cased header name, so an entry added here has to be in lower case or
    // it will not match.
    static const QStringList secret{QStringLiteral("authorization"), QStringLiteral("proxy-authorization"),
                                    QStringLiteral("cookie"), QStringLiteral("set-cookie"),
                                    QStringLiteral("www-authenticate"), QStringLiteral("proxy-authenticate")};
    // The map was taken by value, so masking changes this copy and leaves the worker's own headers
    // as they were.
    for (auto it = headers.begin(); it != headers.end(); ++it)
        if (secret.contains(it.key().toLower()))
            *it = QStringLiteral("***");
    return headers;
}

// Reads the process-wide values at the time of the posting, not when the queued job runs: a
// request that waits in the queue keeps the address, limits and manager it was made with.
bcloud::PXC_IntegrationApi *makeApi()
{
    // The setting is unsigned but the API takes an int. 60000 passes unchanged, while 3000000000
    // would not fit and is cut to 2147483647.
    const quint32 timeout = std::min<quint32>(requestTimeout, quint32(std::numeric_limits<int>::max()));
    auto *api = new bcloud::PXC_IntegrationApi(int(timeout));
    api->setDeadline(requestDeadline);
    api->setMaxResponseSize(maxReplyBytes);
    api->setNewServerForAllOperations(QUrl(baseUrl), serverDescription, {});
    // A raw pointer: the API object does not own the manager, which is why a replaced manager has
    // to outlive the requests already queued.
    api->setNetworkAccessManager(networkAccessManager.get());
    api->enableResponseCompression();
    return api;
}

using Reply = ApiIntegration::Reply;
using FullSignal = void (bcloud::PXC_IntegrationApi::*)(bcloud::PXC_HttpRequestWorker *, Reply);
using ErrorSignal = void (bcloud::PXC_IntegrationApi::*)(bcloud::PXC_HttpRequestWorker *, QNetworkReply::NetworkError,
                                                         QString);

// Connects the three handlers of one request; the completion handler lets
// the queue go on, releases the API object and resumes the awaiting
// operation, which by then finds the promise filled.
std::shared_ptr<Promise<Reply>> watch(bcloud::PXC_IntegrationApi *api, const QString &name, FullSignal success,
                                      ErrorSignal failure)
{
    // The handlers and the future share ownership, so the promise stays valid even if the caller
    // drops the future before the reply arrives.
    auto promise = std::make_shared<Promise<Reply>>();
    // Used for both outcomes, so that the status, error text and body are available after a
    // failure too.
    const auto fill = [promise](const bcloud::PXC_HttpRequestWorker *worker) {
        promise->errorType = worker->error_type;
        promise->httpStatus = worker->getHttpResponseCode();
        promise->errorText = worker->error_str;
        promise->body = worker->response;
    };
    // With api as the context object, the connection ends when api is deleted, so no handler runs
    // for a deleted request.
    QObject::connect(api, success, api, [name, promise, fill](bcloud::PXC_HttpRequestWorker *worker, const Reply &summary) {
        qCDebug(lcBackend).noquote() << "operator ()" << name << "-> OK";
        promise->value = summary;
        fill(worker);
    });
    // Leaves the promise's value default-constructed, so whoever awaits the reply has to look at
    // the error type and status before trusting the model.
    QObject::connect(api, failure, api,
                     [name, fill](bcloud::PXC_HttpRequestWorker *worker, QNetworkReply::NetworkError error_type,
                                  const QString &error_str) {
                         qCDebug(lcBackend).noquote()
                             << "operator ()" << name << "-> Error" << "ErrorType:" << error_type << "ErrorText:"
                             << error_str << "HttpResponseCode:" << worker->getHttpResponseCode()
                             << "ResponseHeaders:" << loggableHeaders(worker->getResponseHeaders());
                         fill(worker);
                     });
    // The queue is released before the coroutine resumes, so a posting made by the resumed code
    // finds this request already reported as finished. Deletion is deferred because this handler
    // still runs inside a signal of api. The exchange empties the stored handle first, so it
    // cannot be resumed twice; an empty handle means that nobody awaits the future, and nothing is
    // resumed.
    QObject::connect(api, &bcloud::PXC_IntegrationApi::allPendingRequestsCompleted, api, [name, promise, api] {
        qCDebug(lcBackend).noquote() << "operator ()" << name << "-> Completed";
        Dispatcher::instance()->requestCompleted();
        api->deleteLater();
        if (auto continuation = std::exchange(promise->continuation, {}))
            continuation.resume();
    });
    return promise;
}

} // namespace

ApiIntegration::ApiIntegration(QObject *parent)
    : QObject(parent)
{
}

ApiIntegration::~ApiIntegration() = default;

RAPIFuture<Reply> ApiIntegration::postIncomingInvoice(QString token,
                                                      bcloud::OptionalParam<bcloud::PXC_Post_incoming_invoice_request> request)
{
    const QString name = QStringLiteral("db::rest::ApiIntegration::postIncomingInvoice");
    qCDebug(lcBackend).noquote() << "postIncomingInvoice" << name;
    bcloud::PXC_IntegrationApi *api = makeApi();
    // Connected before the job is queued, so that no signal of the request can be missed.
    auto promise = watch(api, name, &bcloud::PXC_IntegrationApi::postIncomingInvoiceSignalFull,
                         &bcloud::PXC_IntegrationApi::postIncomingInvoiceSignalErrorFull);
    // Captures by value, because the job may run long after this function has returned.
    enqueue([api, token, request] {
        // The stored token carries the scheme word; the API adds its own.
        api->setBearerToken(QString(token).remove(QStringLiteral("Bearer ")));
        api->postIncomingInvoice(request);
    });
    return RAPIFuture<Reply>(promise);
}

RAPIFuture<Reply> ApiIntegration::postIncomingPrescription(
    QString token, bcloud::OptionalParam<bcloud::PXC_Post_incoming_prescription_request> request)
{
    const QString name = QStringLiteral("db::rest::ApiIntegration::postIncomingPrescription");
    qCDebug(lcBackend).noquote() << "postIncomingPrescription" << name;
    bcloud::PXC_IntegrationApi *api = makeApi();
    auto promise = watch(api, name, &bcloud::PXC_IntegrationApi::postIncomingPrescriptionSignalFull,
                         &bcloud::PXC_IntegrationApi::postIncomingPrescriptionSignalErrorFull);
    enqueue([api, token, request] {
        // Works on a copy, since the captured token is const and remove edits in place: "Bearer
        // abc" is sent as "abc".
        api->setBearerToken(QString(token).remove(QStringLiteral("Bearer ")));
        api->postIncomingPrescription(request);
    });
    return RAPIFuture<Reply>(promise);
}

// Differs from the model overload only in what the job carries; handlers, queueing and reply are
// the same, so callers can treat both futures alike.
RAPIFuture<Reply> ApiIntegration::postIncomingInvoice(QString token, QByteArray body)
{
    const QString name = QStringLiteral("db::rest::ApiIntegration::postIncomingInvoice");
    qCDebug(lcBackend).noquote() << "postIncomingInvoice" << name;
    bcloud::PXC_IntegrationApi *api = makeApi();
    auto promise = watch(api, name, &bcloud::PXC_IntegrationApi::postIncomingInvoiceSignalFull,
                         &bcloud::PXC_IntegrationApi::postIncomingInvoiceSignalErrorFull);
    // The bytes move into the job, and QByteArray shares its data when copied, so copying the job
    // does not duplicate a large body.
    enqueue([api, token, body = std::move(body)] {
        api->setBearerToken(QString(token).remove(QStringLiteral("Bearer ")));
        api->postIncomingInvoice(body);
    });
    return RAPIFuture<Reply>(promise);
}

RAPIFuture<Reply> ApiIntegration::postIncomingPrescription(QString token, QByteArray body)
{
    const QString name = QStringLiteral("db::rest::ApiIntegration::postIncomingPrescription");
    qCDebug(lcBackend).noquote() << "postIncomingPrescription" << name;
    bcloud::PXC_IntegrationApi *api = makeApi();
    auto promise = watch(api, name, &bcloud::PXC_IntegrationApi::postIncomingPrescriptionSignalFull,
                         &bcloud::PXC_IntegrationApi::postIncomingPrescriptionSignalErrorFull);
    enqueue([api, token, body = std::move(body)] {
        api->setBearerToken(QString(token).remove(QStringLiteral("Bearer ")));
        api->postIncomingPrescription(body);
    });
    return RAPIFuture<Reply>(promise);
}

} // namespace db::rest
