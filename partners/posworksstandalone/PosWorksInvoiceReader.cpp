#include "partners/posworksstandalone/PosWorksInvoiceReader.h"

#include <QStringView>
#include <QXmlStreamReader>

namespace {

constexpr int addressPartsKept = 4;

// Walks start elements up to "LineItems" (true) or the end of the document.
// The supplier's fields need not be children of "Supplier".
bool readSupplier(QXmlStreamReader &xml, PosWorksInvoice &invoice)
{
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QStringView name = xml.name();
        if (name == u"LineItems")
            return true;
        if (name == u"Name") {
            invoice.supplierName = xml.readElementText();
        } else if (name == u"Phone") {
            invoice.supplierPhone = xml.readElementText();
        } else if (name == u"EmailAddress") {
            invoice.supplierEmail = xml.readElementText();
        } else if (name == u"Address") {
            // No trimming: the parts are kept as PosWorks wrote them.
            invoice.addressParts = xml.readElementText().split(QLatin1Char(','), Qt::SkipEmptyParts);
            if (invoice.addressParts.size() > addressPartsKept)
                invoice.addressParts.resize(addressPartsKept);
        }
    }
    return false;
}

// Walks start elements to the end of the document. A "LineItem" opens a
// line that takes "DrugId" and "DrugName" in any order until its
// "Quantity", which closes it; a second "LineItem" before that does not
// start another line.
void readLines(QXmlStreamReader &xml, PosWorksInvoice &invoice)
{
    bool open = false;
    PosWorksInvoice::Line line;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QStringView name = xml.name();
        if (name == u"LineItem") {
            open = true;
        } else if (!open) {
            continue;
        } else if (name == u"DrugId") {
            line.drugId = xml.readElementText();
        } else if (name == u"DrugName") {
            line.drugName = xml.readElementText();
        } else if (name == u"Quantity") {
            line.quantity = xml.readElementText();
            invoice.lines.append(std::move(line));
            line = {};
            open = false;
        }
    }
}

} // namespace

std::expected<PosWorksInvoice, QString> PosWorksInvoiceReader::read(const QByteArray &document)
{
    PosWorksInvoice invoice;
    QXmlStreamReader xml(document);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QStringView name = xml.name();
        if (name == u"OrderDate")
            invoice.orderDate = xml.readElementText();
        else if (name == u"OrderNumber")
            invoice.orderNumber = xml.readElementText();
        else if (name == u"LineItems" || (name == u"Supplier" && readSupplier(xml, invoice)))
            readLines(xml, invoice);
    }
    if (xml.hasError())
        return std::unexpected(xml.errorString());
    return invoice;
}
