/*
 * Implements the register operations against the cloud API as coroutines. The two add operations
 * check that an address is known, turn the records into JSON bytes, queue the posting and suspend;
 * once the request has completed they resume and let toResults turn the reply and its error
 * details into the caller's result. The other operations send nothing and finish at once with
 * fixed answers. The address and the token are process-wide values, read when an operation starts.
 */
#include "backend/db/rest/RestApiImpl.h"

#include "backend/db/BackendLog.h"
#include "backend/db/DbStatus.h"
#include "backend/db/rest/ApiIntegration.h"
#include "backend/db/rest/NetworkAccessManager.h"
#include "backend/db/rest/PostingBody.h"
#include "backend/db/rest/bearerToken.h"
#include "backend/db/rest/toResults.h"
#include "integration/records/IntegrationInvoiceItem.h"
#include "integration/records/IntegrationItem.h"

#include <QNetworkReply>

#include <memory>

namespace db::rest {

// Kept with its "Bearer " scheme word, which the queued job removes. Postings take a copy, so a
// token changed later does not affect requests already waiting in the queue.
QString bearerToken;

namespace {

QString scheduleText(bool s8)
{
    return s8 ? QStringLiteral("Schedule 8") : QString();
}

// Until the cloud's backend profile is loaded there is no address to send
// to; the items stay with the caller for the next poll.
Db::AddResult refuseWithoutAddress(const char *operation)
{
    // The text goes to the log and also back to the caller as the error, so a refusal is not
    // mistaken for a posting that added nothing.
    const QString text = QStringLiteral("The cloud API address is not known yet (no backend profile loaded)");
    qCWarning(lcBackend).noquote() << operation << text;
    return std::unexpected(text);
}

} // namespace

// This mapping and writePrescription in PostingBody.cpp describe the same request, so a field
// added, renamed or filled differently in one has to change in the other too. The order of the
// setters carries no meaning here, whereas the writer there depends on its order.
bcloud::PXC_Prescription RestApiImpl::toPrescription(const IntegrationItem &item)
{
    bcloud::PXC_Prescription p;
    p.setSourceId(item.integrationSourceID());
    p.setPatientFirstName(item.patientFirstName());
    p.setPatientLastName(item.patientLastName());
    // Dates are handed over as date values; turning them into text is left to the model.
    p.setPatientDateOfBirth(item.patientDateOfBirth());
    p.setPatientSex(item.patientSex());
    p.setPatientAddress(item.patientAddress());
    p.setPatientCity(item.patientCity());
    p.setPatientPostcode(item.patientPostCode());
    p.setPatientState(item.patientState());
    p.setPatientEmail(item.patientEmail());
    p.setPatientPhoneNumber(item.patientPhoneNumber());
    // The number has to come first: the API has one field for both parts, and they are joined
    // without a separator.
    p.setPatientMedicare(item.patientMedicareNumber() + item.patientMedicareCardPosition());
    p.setPrescriberFirstName(item.doctorFirstName());
    p.setPrescriberLastName(item.doctorLastName());
    p.setPrescriberSex(item.doctorSex());
    p.setPrescriberNumber(item.doctorPrescriberNumber());
    p.setPrescriberAhpra(item.doctorAhpra());
    p.setPrescriberClinicName(item.doctorClinicName());
    p.setPrescriberAddress(item.doctorAddress());
    p.setPrescriberCity(item.doctorCity());
    p.setPrescriberState(item.doctorState());
    p.setPrescriberPostcode(item.doctorPostCode());
    p.setPrescriberPhoneNumber(item.doctorWorkPhone());
    p.setPrescriberEmail(item.doctorEmail());
    // The API's user is the pharmacist of the record, with the home phone as the phone number; the
    // prescriber above gets the work phone.
    p.setUserFirstName(item.pharmacistFirstName());
    p.setUserLastName(item.pharmacistLastName());
    p.setUserAhpra(item.pharmacistAhpra());
    p.setUserSex(item.pharmacistSex());
    p.setUserDateOfBirth(item.pharmacistDateOfBirth());
    p.setUserEmail(item.pharmacistEmail());
    p.setUserPhoneNumber(item.pharmacistHomePhoneNumber());
    p.setUserRole(item.pharmacistRole());
    p.setDispensedDate(item.dispensedDate());
    p.setIncomingProductName(item.productName());
    p.setMatchName(item.matchName());
    p.setProductTpp(item.drugTPP());
    p.setQuantity(item.quantity());
    p.setScriptNumber(item.scriptNumber());
    p.setOwing(item.isOwing());
    p.setDeferred(item.isDeferred());
    p.setDeleted(item.isDeleted());
    p.setSchedule(scheduleText(item.isS8()));
    return p;
}

// The counterpart of writeInvoice in PostingBody.cpp, to be kept in step with it field by field.
bcloud::PXC_Invoice RestApiImpl::toInvoice(const IntegrationInvoiceItem &invoice)
{
    bcloud::PXC_Invoice i;
    i.setSourceId(invoice.invoiceSourceID());
    i.setInvoiceNumber(invoice.invoiceNumber());
    i.setDateReceived(invoice.dateReceived());
    i.setNote(invoice.notes());
    i.setSupplierOrganisationName(invoice.supplierOrganisationName());
    i.setSupplierPhoneNumber(invoice.supplierWorkPhone());
    i.setSupplierEmail(invoice.supplierEmail());
    i.setSupplierContactName(invoice.supplierContactName());
    i.setSupplierState(invoice.supplierState());
    i.setSupplierCity(invoice.supplierCity());
    i.setSupplierPostcode(invoice.supplierPostCode());
    i.setSupplierAddress(invoice.supplierAddress());
    i.setSupplierPremise(invoice.supplierPremise());
    // Each invoice line becomes a product of its own, in the original order. Lines for the same
    // product are not merged, so their quantities stay separate.
    QList<bcloud::PXC_Invoice_products_inner> products;
    const auto lines = invoice.lines();
    for (const IntegrationInvoiceLine &line : lines) {
        bcloud::PXC_Invoice_products_inner product;
        product.setIncomingProductName(line.incomingProductName);
        product.setMatchName(line.matchName);
        product.setProductTpp(line.productTPP);
        product.setQuantity(line.quantity);
        product.setSchedule(scheduleText(line.s8));
        products << product;
    }
    // Set even when the invoice has no lines; the list is then empty.
    i.setProducts(products);
    return i;
}

// No request is made: the cloud backend has no database to log in to, so the status is simply
// marked as authorized with version 1. The status object may be absent, in which case only the
// result is given.
QCoro::Task<bool> RestApiImpl::authorize()
{
    if (currentDbStatus) {
        currentDbStatus->setDbAuthorized(true);
        currentDbStatus->setDbVersion(1);
        currentDbStatus->setDbAuthorizationMessage(QStringLiteral("Tolvane Integration is up to date."));
    }
    co_return true;
}

QCoro::Task<Db::AddResult> RestApiImpl::addIntegrationItem(QList<IntegrationItem *> items, bool ignoreRemoved)
{
    // Tested before anything is built or queued, so a refused call leaves the queue and the
    // records untouched.
    if (baseUrl.isEmpty())
        co_return refuseWithoutAddress("addIntegrationItem");
    // The body straight from the records: a model per item would hold every
    // value twice more before the text is written.
    const auto api = std::make_unique<ApiIntegration>();
    // The body is complete before the coroutine suspends, and the item pointers are not used after
    // it resumes. The records therefore need not outlive the wait for the reply.
    const auto [reply, errorType, httpStatus, errorText, body] =
        co_await api->postIncomingPrescription(bearerToken, prescriptionsBody(items, ignoreRemoved));
    // The error type and HTTP status go along with the reply because a failed request leaves the
    // reply model at its defaults, which alone would not show the failure.
    co_return toResults("addIntegrationItem", reply, errorType, httpStatus, errorText);
}

QCoro::Task<Db::AddResult> RestApiImpl::addIntegrationInvoiceItem(QList<IntegrationInvoiceItem *> items,
                                                                  bool ignoreRemoved)
{
    if (baseUrl.isEmpty())
        co_return refuseWithoutAddress("addIntegrationInvoiceItem");
    const auto api = std::make_unique<ApiIntegration>();
    // Same flow as for prescriptions: the invoices and their lines are read while the body is
    // built, and only the outcome of the request is used after the wait.
    const auto [reply, errorType, httpStatus, errorText, body] =
        co_await api->postIncomingInvoice(bearerToken, invoicesBody(items, ignoreRemoved));
    co_return toResults("addIntegrationInvoiceItem", reply, errorType, httpStatus, errorText);
}

QCoro::Task<QJsonObject> RestApiImpl::extractStats()
{
    // An empty object rather than an error, so a caller cannot take this for a failed extraction.
    co_return QJsonObject();
}

QCoro::Task<QJsonArray> RestApiImpl::extractProducts()
{
    co_return QJsonArray();
}

// The period is left unnamed because it has no influence: every range gives the same empty array.
QCoro::Task<QJsonArray> RestApiImpl::extractDrugRegisterEntries(QDateTime, QDateTime)
{
    co_return QJsonArray();
}

} // namespace db::rest
