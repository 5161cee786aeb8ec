#pragma once

#include "backend/db/rest/Client.h"
#include "backend/db/rest/RAPIFuture.h"
#include "cloud/bcloud/PXC_IntegrationApi.h"

#include <QObject>
#include <QString>

namespace db::rest {

// Turns one call of the cloud integration API into a job on the serial
// queue and hands back a future of its reply. Each call gets an API object
// of its own, configured from the process-wide values of the REST backend
// and deleted (later) once its request has completed. Main thread only.
class ApiIntegration : public QObject, public Client
{
    Q_OBJECT
public:
    using Reply = bcloud::PXC_Post_incoming_invoice_200_response;

    explicit ApiIntegration(QObject *parent = nullptr);
    ~ApiIntegration() override;

    // The token carries its "Bearer " scheme word, as it is stored.
    RAPIFuture<Reply> postIncomingInvoice(QString token,
                                          bcloud::OptionalParam<bcloud::PXC_Post_incoming_invoice_request> request);
    RAPIFuture<Reply> postIncomingPrescription(
        QString token, bcloud::OptionalParam<bcloud::PXC_Post_incoming_prescription_request> request);
    // The same with the body as ready JSON bytes (see PostingBody), which
    // the job shares instead of holding a model of every item.
    RAPIFuture<Reply> postIncomingInvoice(QString token, QByteArray body);
    RAPIFuture<Reply> postIncomingPrescription(QString token, QByteArray body);
};

} // namespace db::rest
