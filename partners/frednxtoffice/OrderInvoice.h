#pragma once

#include "integration/records/IntegrationInvoiceLine.h"

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

class IntegrationInvoiceItem;
class QByteArray;

// One invoice of the Fred cloud's orders: the order lines that share an
// (invoice code, order code) pair, and how an invoice poll reads them and the
// look-ups they lead to. Every answer comes from the partner's server, so any
// value may be missing or of another type.
class OrderInvoice
{
public:
    // The Orders answer's lines; none when it is not a JSON array.
    static std::optional<QJsonArray> readOrders(const QByteArray &answer);
    // A drug look-up's answer; none when it is not a JSON object. An empty
    // object: the cloud knows no drug of that barcode.
    static std::optional<QJsonObject> readDrug(const QByteArray &answer);
    // A supplier look-up's answer: the first entry of an array; an empty
    // object for an empty array (no such supplier); none when it is not an
    // array or its first entry is not an object.
    static std::optional<QJsonObject> readVendor(const QByteArray &answer);

    // Groups the order lines by the JSON values of "InvoiceNoCode" and
    // "OrderNoCode" (a number and its text are different keys), groups in
    // the order of their first line.
    static QList<OrderInvoice> group(const QJsonArray &orders);

    // The product lines of the barcodes whose drug is known (a missing or
    // empty object: none), in the order the barcodes first appear.
    QList<IntegrationInvoiceLine> lines(const QHash<QString, QJsonObject> &drugs) const;
    // The invoice record of those lines from that supplier, new and
    // parentless.
    IntegrationInvoiceItem *record(const QList<IntegrationInvoiceLine> &lines, const QJsonObject &vendor) const;

    QJsonValue invoiceCode;
    QJsonValue orderCode;
    QJsonArray orderLines;
    // Read from the lines that have a barcode: the barcodes in the order they
    // first appear, each one's quantity (invoiced packs times pack size,
    // summed over its lines), the earliest readable invoice date and the
    // supplier code of the last line.
    QList<QString> barcodes;
    QHash<QString, double> quantities;
    QDateTime received;
    QString supplierCode;

private:
    void addLine(const QJsonValue &value);
};
