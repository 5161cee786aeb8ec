/*
 * Writes the request bodies for the two postings as JSON text in a single buffer. Each public
 * function estimates the size and passes body a writer for one record; body adds the outer object
 * and calls that writer for every item in list order. Nothing sorts the keys afterwards, so the
 * order of the statements is the order in the output, and a new key has to be inserted at its
 * sorted place. The records are only read, and are not needed once the bytes are returned.
 */
#include "backend/db/rest/PostingBody.h"

#include "backend/json/IndentedJsonWriter.h"
#include "cloud/bcloud/PXC_Helpers.h"
#include "integration/records/IntegrationInvoiceItem.h"
#include "integration/records/IntegrationItem.h"

namespace db::rest {

namespace {

using namespace Qt::StringLiterals;

// What a script or invoice usually takes, so that the buffer grows rarely.
constexpr qsizetype scriptBytes = 2048;
// An invoice's size depends on its number of lines, so the fixed part and the part per line are
// estimated separately.
constexpr qsizetype invoiceBytes = 1024;
constexpr qsizetype lineBytes = 256;

// Gives the date as 2024-03-05. An invalid date gives an empty text, so the key is still written,
// without a value in it.
QString dateText(const QDate &date)
{
    return date.toString(Qt::ISODate);
}

// Goes through the helper of the generated API code, so that the format cannot drift from what the
// request models send.
QString dateTimeText(const QDateTime &dateTime)
{
    return bcloud::toStringValue(dateTime);
}

QLatin1StringView schedule(bool s8)
{
    return s8 ? "Schedule 8"_L1 : QLatin1StringView("");
}

// The keys of each object in the order a JSON object keeps them (sorted).
void writePrescription(IndentedJsonWriter &json, const IntegrationItem &item)
{
    // Each line pairs a key with its value through the comma operator, which guarantees that the
    // key is written first. Sorting goes by the whole key: "deferred" comes before "deleted"
    // because f precedes l.
    json.beginObject();
    json.key("deferred"_L1), json.value(item.isDeferred());
    json.key("deleted"_L1), json.value(item.isDeleted());
    json.key("dispensed_date"_L1), json.value(dateTimeText(item.dispensedDate()));
    json.key("incoming_product_name"_L1), json.value(item.productName());
    json.key("match_name"_L1), json.value(item.matchName());
    json.key("owing"_L1), json.value(item.isOwing());
    json.key("patient_address"_L1), json.value(item.patientAddress());
    json.key("patient_city"_L1), json.value(item.patientCity());
    json.key("patient_date_of_birth"_L1), json.value(dateText(item.patientDateOfBirth()));
    json.key("patient_email"_L1), json.value(item.patientEmail());
    json.key("patient_first_name"_L1), json.value(item.patientFirstName());
    json.key("patient_last_name"_L1), json.value(item.patientLastName());
    // Plain joining without a separator, number first: "1234567890" and "1" become "12345678901".
    // If the position is empty, the number stands alone.
    json.key("patient_medicare"_L1), json.value(item.patientMedicareNumber() + item.patientMedicareCardPosition());
    json.key("patient_phone_number"_L1), json.value(item.patientPhoneNumber());
    json.key("patient_postcode"_L1), json.value(item.patientPostCode());
    json.key("patient_sex"_L1), json.value(item.patientSex());
    json.key("patient_state"_L1), json.value(item.patientState());
    // The record speaks of a doctor where the API speaks of a prescriber; the phone number sent is
    // the work phone.
    json.key("prescriber_address"_L1), json.value(item.doctorAddress());
    json.key("prescriber_ahpra"_L1), json.value(item.doctorAhpra());
    json.key("prescriber_city"_L1), json.value(item.doctorCity());
    json.key("prescriber_clinic_name"_L1), json.value(item.doctorClinicName());
    json.key("prescriber_email"_L1), json.value(item.doctorEmail());
    json.key("prescriber_first_name"_L1), json.value(item.doctorFirstName());
    json.key("prescriber_last_name"_L1), json.value(item.doctorLastName());
    json.key("prescriber_number"_L1), json.value(item.doctorPrescriberNumber());
    json.key("prescriber_phone_number"_L1), json.value(item.doctorWorkPhone());
    json.key("prescriber_postcode"_L1), json.value(item.doctorPostCode());
    json.key("prescriber_sex"_L1), json.value(item.doctorSex());
    json.key("prescriber_state"_L1), json.value(item.doctorState());
    json.key("product_tpp"_L1), json.value(item.drugTPP());
    json.key("quantity"_L1), json.value(item.quantity());
    json.key("schedule"_L1), json.value(schedule(item.isS8()));
    json.key("script_number"_L1), json.value(item.scriptNumber());
    json.key("source_id"_L1), json.value(item.integrationSourceID());
    // The pharmacist of the record is the API's user. Here the phone number sent is the home
    // phone, unlike the prescriber's.
    json.key("user_ahpra"_L1), json.value(item.pharmacistAhpra());
    json.key("user_date_of_birth"_L1), json.value(dateText(item.pharmacistDateOfBirth()));
    json.key("user_email"_L1), json.value(item.pharmacistEmail());
    json.key("user_first_name"_L1), json.value(item.pharmacistFirstName());
    json.key("user_last_name"_L1), json.value(item.pharmacistLastName());
    json.key("user_phone_number"_L1), json.value(item.pharmacistHomePhoneNumber());
    json.key("user_role"_L1), json.value(item.pharmacistRole());
    json.key("user_sex"_L1), json.value(item.pharmacistSex());
    json.endObject();
}

void writeInvoice(IndentedJsonWriter &json, const IntegrationInvoiceItem &invoice)
{
    json.beginObject();
    json.key("date_received"_L1), json.value(dateTimeText(invoice.dateReceived()));
    json.key("invoice_number"_L1), json.value(invoice.invoiceNumber());
    json.key("note"_L1), json.value(invoice.notes());
    // Held in a local so that the emptiness test and the loop below see the same list.
    const QList<IntegrationInvoiceLine> lines = invoice.lines();
    // No lines: the key is left out, as an empty list is.
    if (!lines.isEmpty()) {
        // "products" belongs between "note" and "source_id" in sorted order, which is why the
        // array is written in the middle of the invoice's plain fields.
        json.key("products"_L1);
        json.beginArray();
        for (const IntegrationInvoiceLine &line : lines) {
            // A line's keys follow the sorting rule as well, and its schedule text comes from the
            // same helper as a prescription's, so the two cannot differ in wording.
            json.beginObject();
            json.key("incoming_product_name"_L1), json.value(line.incomingProductName);
            json.key("match_name"_L1), json.value(line.matchName);
            json.key("product_tpp"_L1), json.value(line.productTPP);
            json.key("quantity"_L1), json.value(line.quantity);
            json.key("schedule"_L1), json.value(schedule(line.s8));
            json.endObject();
        }
        json.endArray();
    }
    json.key("source_id"_L1), json.value(invoice.invoiceSourceID());
    json.key("supplier_address"_L1), json.value(invoice.supplierAddress());
    json.key("supplier_city"_L1), json.value(invoice.supplierCity());
    json.key("supplier_contact_name"_L1), json.value(invoice.supplierContactName());
    json.key("supplier_email"_L1), json.value(invoice.supplierEmail());
    json.key("supplier_organisation_name"_L1), json.value(invoice.supplierOrganisationName());
    json.key("supplier_phone_number"_L1), json.value(invoice.supplierWorkPhone());
    json.key("supplier_postcode"_L1), json.value(invoice.supplierPostCode());
    json.key("supplier_premise"_L1), json.value(invoice.supplierPremise());
    json.key("supplier_state"_L1), json.value(invoice.supplierState());
    json.endObject();
}

// {"ignore_removed": ..., "<list>": [...]}; an empty list is left out.
template<typename Item, typename Write>
QByteArray body(const QList<Item *> &items, bool ignoreRemoved, QLatin1StringView list, qsizetype expected, Write write)
{
    // The writer appends to this buffer, so it has to be declared first and stay in place until
    // the document is ended.
    QByteArray out;
    // The 64 bytes cover the outer object. Two prescriptions reserve 64 + 2 * 2048 = 4160 bytes.
    // This is only a starting capacity: a longer text makes the buffer grow, and nothing is cut
    // off.
    out.reserve(64 + expected);
    IndentedJsonWriter json(out);
    json.beginObject();
    json.key("ignore_removed"_L1), json.value(ignoreRemoved);
    // The list is written second because both names in use, "invoices" and "prescriptions", sort
    // after "ignore_removed". The loop dereferences every pointer, so the list must not contain
    // null.
    if (!items.isEmpty()) {
        json.key(list);
        json.beginArray();
        for (const Item *item : items)
            write(json, *item);
        json.endArray();
    }
    json.endObject();
    json.endDocument();
    return out;
}

} // namespace

// An empty list is valid input and gives an object that holds just the ignore_removed flag.
QByteArray prescriptionsBody(const QList<IntegrationItem *> &items, bool ignoreRemoved)
{
    return body(items, ignoreRemoved, "prescriptions"_L1, items.size() * scriptBytes, writePrescription);
}

QByteArray invoicesBody(const QList<IntegrationInvoiceItem *> &invoices, bool ignoreRemoved)
{
    // Lines are counted up front so that the estimate fits invoices of any length. Three invoices
    // with ten lines between them give 3 * 1024 + 10 * 256 = 5632 bytes, to which body adds its
    // 64.
    qsizetype lines = 0;
    for (const IntegrationInvoiceItem *invoice : invoices)
        lines += invoice->lines().size();
    return body(invoices, ignoreRemoved, "invoices"_L1, invoices.size() * invoiceBytes + lines * lineBytes,
                writeInvoice);
}

} // namespace db::rest
