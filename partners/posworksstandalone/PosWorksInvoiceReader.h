#pragma once

#include "partners/posworksstandalone/PosWorksInvoice.h"

#include <QByteArray>
#include <QString>

#include <expected>

// Reads one purchase-invoice document. The elements are found by local name
// and in document order, not by their nesting: "OrderDate" and
// "OrderNumber" anywhere before the supplier or the lines; after "Supplier"
// its fields up to "LineItems"; after "LineItems" the lines to the end of
// the document. The root element's name is not looked at.
//
// A document the XML reader stops on gives its error text instead: an
// invoice cut short must not pass for a whole one.
class PosWorksInvoiceReader
{
public:
    static std::expected<PosWorksInvoice, QString> read(const QByteArray &document);
};
