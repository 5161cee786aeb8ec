#pragma once

#include "cloud/bcloud/PXC_HttpRequestWorker.h"
#include "cloud/bcloud/PXC_Post_incoming_invoice_200_response.h"
#include "cloud/bcloud/PXC_Post_incoming_invoice_request.h"
#include "cloud/bcloud/PXC_Post_incoming_prescription_request.h"
#include "cloud/runtime/ApiConfiguration.h"
#include "cloud/runtime/OptionalParam.h"

#include <QNetworkReply>
#include <QObject>
#include <QString>

namespace bcloud {

using restruntime::OptionalParam;
using restruntime::ServerConfiguration;
using restruntime::ServerVariable;

// The cloud integration API: scripts to "/incoming/prescriptions", invoices
// to "/incoming/invoices". Each operation starts one request worker and
// returns; the reply comes back through the operation's signals - two on
// success (Signal, SignalFull), four on failure (E, EFull, Error, ErrorFull) -
// and allPendingRequestsCompleted follows once the last worker is gone.
// Lives on the thread that made it; the workers are its children.
class PXC_IntegrationApi : public QObject, public restruntime::ApiConfiguration
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit PXC_IntegrationApi(int timeOut = 0);
    ~PXC_IntegrationApi() override;

    void initializeServerConfigs();

    virtual void postIncomingInvoice(const OptionalParam<PXC_Post_incoming_invoice_request> &pxc_post_incoming_invoice_request =
                                         OptionalParam<PXC_Post_incoming_invoice_request>());
    virtual void postIncomingPrescription(
        const OptionalParam<PXC_Post_incoming_prescription_request> &pxc_post_incoming_prescription_request =
            OptionalParam<PXC_Post_incoming_prescription_request>());
    // The same operations with the body as ready JSON text, the request
    // model's as it would write it; sent as it is, without a copy.
    void postIncomingInvoice(const QByteArray &body);
    void postIncomingPrescription(const QByteArray &body);

Q_SIGNALS:
    void postIncomingInvoiceSignal(bcloud::PXC_Post_incoming_invoice_200_response summary);
    void postIncomingPrescriptionSignal(bcloud::PXC_Post_incoming_invoice_200_response summary);

    void postIncomingInvoiceSignalFull(bcloud::PXC_HttpRequestWorker *worker,
                                       bcloud::PXC_Post_incoming_invoice_200_response summary);
    void postIncomingPrescriptionSignalFull(bcloud::PXC_HttpRequestWorker *worker,
                                            bcloud::PXC_Post_incoming_invoice_200_response summary);

    void postIncomingInvoiceSignalE(bcloud::PXC_Post_incoming_invoice_200_response summary,
                                    QNetworkReply::NetworkError error_type, QString error_str);
    void postIncomingInvoiceSignalError(bcloud::PXC_Post_incoming_invoice_200_response summary,
                                        QNetworkReply::NetworkError error_type, QString error_str);
    void postIncomingPrescriptionSignalE(bcloud::PXC_Post_incoming_invoice_200_response summary,
                                         QNetworkReply::NetworkError error_type, QString error_str);
    void postIncomingPrescriptionSignalError(bcloud::PXC_Post_incoming_invoice_200_response summary,
                                             QNetworkReply::NetworkError error_type, QString error_str);

    void postIncomingInvoiceSignalEFull(bcloud::PXC_HttpRequestWorker *worker, QNetworkReply::NetworkError error_type,
                                        QString error_str);
    void postIncomingInvoiceSignalErrorFull(bcloud::PXC_HttpRequestWorker *worker,
                                            QNetworkReply::NetworkError error_type, QString error_str);
    void postIncomingPrescriptionSignalEFull(bcloud::PXC_HttpRequestWorker *worker,
                                             QNetworkReply::NetworkError error_type, QString error_str);
    void postIncomingPrescriptionSignalErrorFull(bcloud::PXC_HttpRequestWorker *worker,
                                                 QNetworkReply::NetworkError error_type, QString error_str);

    void abortRequestsSignal();
    void allPendingRequestsCompleted();

public Q_SLOTS:
    void tokenAvailable();

private:
    // Starts one POST of the body (when there is one) to the operation's
    // server followed by the path.
    PXC_HttpRequestWorker *post(const QString &operation, const QString &path, const QByteArray *body);
    void postIncomingInvoiceCallback(restruntime::HttpRequestWorker *worker);
    void postIncomingPrescriptionCallback(restruntime::HttpRequestWorker *worker);
};

} // namespace bcloud
