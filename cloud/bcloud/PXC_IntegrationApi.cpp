/*
 * Turns invoice and prescription bodies into POST requests and their replies into signals. The
 * public overloads reduce their argument to a pointer to JSON bytes and meet in post, which builds
 * the address and headers, wires up a new worker and starts it. When the worker finishes, the
 * callback of its operation reads the reply, schedules the worker's deletion and emits either the
 * success or the failure signals. Both operations share the base class's server settings, default
 * headers and bearer token.
 */
#include "cloud/bcloud/PXC_IntegrationApi.h"

namespace bcloud {

namespace {
// These names select the server in operationUrl and also the callback in post, where any name
// other than the invoice one leads to the prescription callback.
const QString invoiceOperation = QStringLiteral("postIncomingInvoice");
const QString prescriptionOperation = QStringLiteral("postIncomingPrescription");

// The worker's own text, and on failure the reply body after it.
QString errorText(const restruntime::HttpRequestWorker *worker)
{
    if (worker->error_type == QNetworkReply::NoError)
        return worker->error_str;
    // The two-argument form of arg fills both places in one pass, so a "%2" inside the error text
    // is not replaced. An error "Timed out" with the reply "{}" gives "Timed out, {}".
    return QStringLiteral("%1, %2").arg(worker->error_str, QString::fromUtf8(worker->response));
}
} // namespace

PXC_IntegrationApi::PXC_IntegrationApi(int timeOut)
    : QObject(nullptr)
    , restruntime::ApiConfiguration(timeOut)
{
    initializeServerConfigs();
}

PXC_IntegrationApi::~PXC_IntegrationApi() = default;

void PXC_IntegrationApi::initializeServerConfigs()
{
    // The qualified name is needed because this class's own function without arguments hides the
    // base one.
    restruntime::ApiConfiguration::initializeServerConfigs({invoiceOperation, prescriptionOperation});
}

// A null body leaves the input's request_body untouched. The array pointed to may be a local of
// the caller, because the input takes its own shared reference to the bytes before this returns.
PXC_HttpRequestWorker *PXC_IntegrationApi::post(const QString &operation, const QString &path, const QByteArray *body)
{
    const QString fullPath = operationUrl(operation) + path;
    if (!_bearerToken.isEmpty())
        addHeaders(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + _bearerToken);

    auto *worker = new PXC_HttpRequestWorker(this, _manager);
    configure(worker);
    PXC_HttpRequestInput input(fullPath, QStringLiteral("POST"));
    if (body)
        input.request_body = *body; // shared, not copied
    for (auto it = _defaultHeaders.cbegin(); it != _defaultHeaders.cend(); ++it)
        input.headers.insert(it.key(), it.value());

    // Connected before execute, so that the end of the request cannot be missed however soon it
    // comes.
    connect(worker, &restruntime::HttpRequestWorker::on_execution_finished, this,
            operation == invoiceOperation ? &PXC_IntegrationApi::postIncomingInvoiceCallback
                                          : &PXC_IntegrationApi::postIncomingPrescriptionCallback);
    // An abort deletes the workers from the event loop and does not itself call the callbacks, so
    // it emits none of the operation's result signals.
    connect(this, &PXC_IntegrationApi::abortRequestsSignal, worker, &QObject::deleteLater);
    watchWorker(this, worker, [this] { Q_EMIT allPendingRequestsCompleted(); });
    // The input is a local, so the pointer is good only until this function returns.
    worker->execute(&input);
    return worker;
}

void PXC_IntegrationApi::postIncomingInvoice(const OptionalParam<PXC_Post_incoming_invoice_request> &pxc_post_incoming_invoice_request)
{
    QByteArray body;
    if (pxc_post_incoming_invoice_request.hasValue())
        body = pxc_post_incoming_invoice_request.value().asJson().toUtf8();
    post(invoiceOperation, QStringLiteral("/incoming/invoices"),
         pxc_post_incoming_invoice_request.hasValue() ? &body : nullptr);
}

void PXC_IntegrationApi::postIncomingPrescription(
    const OptionalParam<PXC_Post_incoming_prescription_request> &pxc_post_incoming_prescription_request)
{
    QByteArray body;
    if (pxc_post_incoming_prescription_request.hasValue())
        body = pxc_post_incoming_prescription_request.value().asJson().toUtf8();
    post(prescriptionOperation, QStringLiteral("/incoming/prescriptions"),
         pxc_post_incoming_prescription_request.hasValue() ? &body : nullptr);
}

void PXC_IntegrationApi::postIncomingInvoice(const QByteArray &body)
{
    post(invoiceOperation, QStringLiteral("/incoming/invoices"), &body);
}

void PXC_IntegrationApi::postIncomingPrescription(const QByteArray &body)
{
    post(prescriptionOperation, QStringLiteral("/incoming/prescriptions"), &body);
}

void PXC_IntegrationApi::postIncomingInvoiceCallback(restruntime::HttpRequestWorker *base)
{
    // The cast holds because post connects this callback only to workers it made as
    // PXC_HttpRequestWorker.
    auto *worker = static_cast<PXC_HttpRequestWorker *>(base);
    const QNetworkReply::NetworkError error_type = worker->error_type;
    const QString error_str = errorText(worker);
    // The reply is parsed on failure too, since two of the failure signals carry the parsed
    // object.
    const PXC_Post_incoming_invoice_200_response output(QString::fromUtf8(worker->response));
    // Released from the event loop: receivers may still read the worker.
    worker->deleteLater();
    if (error_type == QNetworkReply::NoError) {
        Q_EMIT postIncomingInvoiceSignal(output);
        Q_EMIT postIncomingInvoiceSignalFull(worker, output);
    } else {
        Q_EMIT postIncomingInvoiceSignalE(output, error_type, error_str);
        Q_EMIT postIncomingInvoiceSignalEFull(worker, error_type, error_str);
        Q_EMIT postIncomingInvoiceSignalError(output, error_type, error_str);
        Q_EMIT postIncomingInvoiceSignalErrorFull(worker, error_type, error_str);
    }
}

void PXC_IntegrationApi::postIncomingPrescriptionCallback(restruntime::HttpRequestWorker *base)
{
    auto *worker = static_cast<PXC_HttpRequestWorker *>(base);
    const QNetworkReply::NetworkError error_type = worker->error_type;
    const QString error_str = errorText(worker);
    const PXC_Post_incoming_invoice_200_response output(QString::fromUtf8(worker->response));
    // Deletion is only scheduled here, so directly connected receivers can use the worker during
    // the signals below, but must not keep the pointer for later.
    worker->deleteLater();
    if (error_type == QNetworkReply::NoError) {
        Q_EMIT postIncomingPrescriptionSignal(output);
        Q_EMIT postIncomingPrescriptionSignalFull(worker, output);
    } else {
        Q_EMIT postIncomingPrescriptionSignalE(output, error_type, error_str);
        Q_EMIT postIncomingPrescriptionSignalEFull(worker, error_type, error_str);
        Q_EMIT postIncomingPrescriptionSignalError(output, error_type, error_str);
        Q_EMIT postIncomingPrescriptionSignalErrorFull(worker, error_type, error_str);
    }
}

void PXC_IntegrationApi::tokenAvailable()
{
    resendWithToken();
}

} // namespace bcloud
