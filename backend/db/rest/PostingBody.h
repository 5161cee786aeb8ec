#pragma once

#include <QByteArray>
#include <QList>

class IntegrationInvoiceItem;
class IntegrationItem;

namespace db::rest {

// The JSON bodies of the two postings, written straight from the records:
// the same bytes as the generated request models give for the same items
// (keys in sorted order, indented, dates and date-times as the models write
// them, "patient_medicare" the number and card position joined, "schedule"
// "Schedule 8" or empty, an invoice without lines without "products"), in
// one buffer and one pass, without a model, an object or a copy per item.
QByteArray prescriptionsBody(const QList<IntegrationItem *> &items, bool ignoreRemoved);
QByteArray invoicesBody(const QList<IntegrationInvoiceItem *> &invoices, bool ignoreRemoved);

} // namespace db::rest
