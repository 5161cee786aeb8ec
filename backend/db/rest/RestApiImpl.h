#pragma once

#include "backend/db/Db.h"
#include "cloud/bcloud/PXC_Invoice.h"
#include "cloud/bcloud/PXC_Prescription.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>

class IntegrationItem;
class IntegrationInvoiceItem;

namespace db::rest {

// The register backend over the cloud integration API. Only the two
// postings talk to the cloud - all items of a call in one JSON body,
// queued behind any other request of this backend; authorize accepts
// without asking, and the extractions are empty.
//
// The operations use no state of the object: a backend replaced while one
// of them waits for the cloud is deleted under it, and the operation still
// runs to its end.
class RestApiImpl
{
public:
    QCoro::Task<bool> authorize();
    // One map per entry of the cloud's reply, in the reply's order, or "(%1) %2".
    QCoro::Task<Db::AddResult> addIntegrationItem(QList<IntegrationItem *> items, bool ignoreRemoved);
    QCoro::Task<Db::AddResult> addIntegrationInvoiceItem(QList<IntegrationInvoiceItem *> items, bool ignoreRemoved);
    QCoro::Task<QJsonObject> extractStats();
    QCoro::Task<QJsonArray> extractProducts();
    QCoro::Task<QJsonArray> extractDrugRegisterEntries(QDateTime from, QDateTime to);

    // An item as the generated request model, field by field. The postings
    // write their bodies straight from the records (PostingBody), to the
    // same bytes as these models give.
    static bcloud::PXC_Prescription toPrescription(const IntegrationItem &item);
    static bcloud::PXC_Invoice toInvoice(const IntegrationInvoiceItem &invoice);
};

} // namespace db::rest
