/*
 * Reads the answers of the Fred cloud and builds invoices from order lines. The read functions
 * tell an unreadable answer (no value) from one that holds nothing (an empty array or object).
 * group sorts the lines by their two codes and feeds them to addLine, which gathers barcodes,
 * quantities, the date and the supplier code. The caller then looks up the drugs and the supplier,
 * passes the drugs to lines, and passes the resulting lines with the supplier to record, which
 * makes the finished item.
 */
#include "partners/frednxtoffice/OrderInvoice.h"

#include "integration/records/IntegrationInvoiceItem.h"
#include "integration/records/partnerTime.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QLocale>

#include <utility>

namespace {

// The text of a grouping key: a number as its digits, not the empty text
// that QJsonValue::toString gives for it.
QString keyText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double: {
        const double number = value.toDouble();
        // toInteger gives 0 for a number with a fraction, so 12.5 fails the comparison and is
        // printed as "12.5" below. A whole number such as 20000000000 is printed in plain digits,
        // where the 'g' format may choose an exponent.
        const qint64 integer = value.toInteger();
        if (double(integer) == number)
            return QString::number(integer);
        return QString::number(number, 'g', QLocale::FloatingPointShortest);
    }
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    // A null or absent code gives empty text, so an invoice "A1" without an order code is shown as
    // "A1 ()".
    return {};
}

struct Supplier {
    QString name;
    QString street;
    QString suburb;
    QString state;
    QString postCode;
    QString phone;
    QString email;
};

Supplier supplierOf(const QJsonObject &vendor)
{
    Supplier supplier;
    supplier.name = vendor.value(QLatin1String("Name")).toString();
    // The primary address wins; without one, the first with a street (the
    // last address when none has a street).
    const QJsonArray addresses = vendor.value(QLatin1String("Addresses")).toArray();
    for (const QJsonValue &value : addresses) {
        const QJsonObject address = value.toObject();
        // The street doubles as the mark that an address was taken, so an address without one is
        // replaced by whichever follows. The fields are always replaced together, never mixed from
        // two addresses.
        if (!address.value(QLatin1String("IsPrimary")).toBool() && !supplier.street.isEmpty())
            continue;
        supplier.street = address.value(QLatin1String("Street")).toString();
        supplier.suburb = address.value(QLatin1String("Suburb")).toString();
        supplier.state = address.value(QLatin1String("State")).toString();
        supplier.postCode = address.value(QLatin1String("PostCode")).toString();
    }
    bool phoneTaken = false;
    bool emailTaken = false;
    const QJsonArray contacts = vendor.value(QLatin1String("ContactInformation")).toArray();
    for (const QJsonValue &value : contacts) {
        const QJsonObject contact = value.toObject();
        const bool primary = contact.value(QLatin1String("IsPrimary")).toBool();
        const QString type = contact.value(QLatin1String("Type")).toString();
        const QString text = contact.value(QLatin1String("Value")).toString();
        // The first phone is taken and a primary one replaces it: 111, then 222 as primary, then
        // 333 gives 222. Among several primary ones the last wins. The flag, not the text, marks
        // it as taken, so an empty first value is not replaced by a later one that is not primary.
        // E-mail follows the same rule.
        if (type == QLatin1String("Phone") && (primary || !phoneTaken)) {
            supplier.phone = text;
            phoneTaken = true;
        } else if (type == QLatin1String("Email") && (primary || !emailTaken)) {
            supplier.email = text;
            emailTaken = true;
        }
    }
    return supplier;
}

IntegrationInvoiceLine lineOf(const QString &barcode, const QJsonObject &drug, double quantity)
{
    const QJsonObject details = drug.value(QLatin1String("Drug")).toObject();
    QString matchName = details.value(QLatin1String("FredDrugCode")).toString();
    // A drug whose code is missing or is not text is matched by its barcode instead.
    if (matchName.isEmpty())
        matchName = barcode;
    return IntegrationInvoiceLine{
        details.value(QLatin1String("TPPSnomed")).toString(),
        drug.value(QLatin1String("Description")).toString(),
        matchName,
        quantity,
        details.value(QLatin1String("DrugSchedule")).toString().startsWith(QLatin1Char('8')),
    };
}

} // namespace

std::optional<QJsonArray> OrderInvoice::readOrders(const QByteArray &answer)
{
    const QJsonDocument document = QJsonDocument::fromJson(answer);
    // Malformed JSON gives a null document, which is no array either, so both cases end here. An
    // empty array passes and means no orders.
    if (!document.isArray())
        return std::nullopt;
    return document.array();
}

std::optional<QJsonObject> OrderInvoice::readDrug(const QByteArray &answer)
{
    const QJsonDocument document = QJsonDocument::fromJson(answer);
    // An empty object passes and stands for a barcode without a drug; lines leaves such a barcode
    // out.
    if (!document.isObject())
        return std::nullopt;
    return document.object();
}

std::optional<QJsonObject> OrderInvoice::readVendor(const QByteArray &answer)
{
    const QJsonDocument document = QJsonDocument::fromJson(answer);
    // The answer is a list of which only the first supplier is used. An empty list is a valid
    // "none", but a first entry that is not an object makes the answer unreadable.
    if (!document.isArray() || (!document.array().isEmpty() && !document.array().first().isObject()))
        return std::nullopt;
    return document.array().isEmpty() ? QJsonObject() : document.array().first().toObject();
}

QList<OrderInvoice> OrderInvoice::group(const QJsonArray &orders)
{
    QList<OrderInvoice> groups;
    // Maps each pair of codes to its position in groups; a pointer would dangle when the list
    // grows. The codes are compared as JSON values, so the number 12 and the text "12" make
    // separate groups.
    QHash<std::pair<QJsonValue, QJsonValue>, qsizetype> index;
    for (const QJsonValue &line : orders) {
        const QJsonObject order = line.toObject();
        std::pair key{order.value(QLatin1String("InvoiceNoCode")), order.value(QLatin1String("OrderNoCode"))};
        auto found = index.constFind(key);
        if (found == index.constEnd()) {
            // The size before the append is the position of the new group. Lines with the codes
            // (I1, O1), (I1, O2), (I1, O1) give two groups, the first holding lines one and three.
            found = index.insert(key, groups.size());
            OrderInvoice invoice;
            invoice.invoiceCode = key.first;
            invoice.orderCode = key.second;
            groups.append(std::move(invoice));
        }
        groups[*found].addLine(line);
    }
    return groups;
}

void OrderInvoice::addLine(const QJsonValue &value)
{
    orderLines.append(value);
    const QJsonObject line = value.toObject();
    const QString barcode = line.value(QLatin1String("Barcode")).toString();
    // A line without a barcode stays in orderLines but adds no quantity, date or supplier. A
    // barcode that is not text reads as empty too.
    if (barcode.isEmpty())
        return;
    // This has to come before the sum below, whose operator[] creates the entry. It keeps the
    // barcodes unique and in the order they first appear.
    if (!quantities.contains(barcode))
        barcodes.append(barcode);
    // Lines of the same barcode add up in units, not packs: 2 packs of 30 and 1 pack of 30 give
    // 90. A missing quantity or pack size counts as 0.
    quantities[barcode] +=
        line.value(QLatin1String("InvoiceQty")).toDouble() * line.value(QLatin1String("PackSize")).toDouble();
    // A line without a readable date does not make the invoice undated.
    const QDateTime date = partnertime::fromIso(line.value(QLatin1String("InvoiceDate")).toString());
    // The earliest readable date among the lines with a barcode becomes the invoice's date;
    // without one it stays invalid.
    if (date.isValid() && (!received.isValid() || date < received))
        received = date;
    // Each line with a barcode overwrites this, so the last one decides the supplier that is
    // looked up.
    supplierCode = line.value(QLatin1String("SupplierId")).toString();
}

QList<IntegrationInvoiceLine> OrderInvoice::lines(const QHash<QString, QJsonObject> &drugs) const
{
    QList<IntegrationInvoiceLine> lines;
    for (const QString &barcode : barcodes) {
        // A barcode absent from the map gives an empty object, the same as one known to have no
        // drug, and both are left out. The result can be empty; getInvoices then makes no record.
        const QJsonObject drug = drugs.value(barcode);
        if (!drug.isEmpty())
            lines.append(lineOf(barcode, drug, quantities.value(barcode)));
    }
    return lines;
}

IntegrationInvoiceItem *OrderInvoice::record(const QList<IntegrationInvoiceLine> &lines, const QJsonObject &vendor) const
{
    const QString invoiceText = keyText(invoiceCode);
    const QString orderText = keyText(orderCode);
    const Supplier supplier = supplierOf(vendor);
    // The caller owns the new item. Its last argument depends on the two codes alone, so a later
    // poll over the same order gives the same text: codes 1001 and 55 give
    // "fredNxtOffice-1001-55", and "1001 (55)" as the invoice text.
    return new IntegrationInvoiceItem(supplier.name, supplier.phone, supplier.phone, supplier.email, QString(),
                                      supplier.state, supplier.suburb, supplier.postCode, supplier.street, QString(), 0,
                                      QString(), invoiceText + QStringLiteral(" (") + orderText + QLatin1Char(')'),
                                      received, lines,
                                      QStringLiteral("fredNxtOffice-") + invoiceText + QLatin1Char('-') + orderText);
}
