/*
 * Declares the vendor record of a product, built from one field list.
 */
#pragma once

#include "frednxt/models/FredDispensePlusModel.h"

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>

// IsPrimaryVendor is a real boolean on each vendor. Nothing here limits a product to one primary
// vendor, so code picking one must handle none or several.
#define FRED_DISPENSE_PLUS_VENDOR_FIELDS(FIELD) \
    FIELD(bool, IsPrimaryVendor) \
    FIELD(qint64, Id) \
    FIELD(QString, Code) \
    FIELD(QString, Name) \
    FIELD(QString, ExternalItemId) \
    FIELD(QDateTime, ModifiedDateTime)

namespace FredDispensePlus {

// One element of a product's "Vendors".
class FredDispensePlusTPI_Integration_Api_Models_Vendor : public FredDispensePlusObject
{
    FRED_DISPENSE_PLUS_MODEL(FredDispensePlusTPI_Integration_Api_Models_Vendor, FRED_DISPENSE_PLUS_VENDOR_FIELDS)
};

} // namespace FredDispensePlus

Q_DECLARE_METATYPE(FredDispensePlus::FredDispensePlusTPI_Integration_Api_Models_Vendor)
Q_DECLARE_METATYPE(QList<FredDispensePlus::FredDispensePlusTPI_Integration_Api_Models_Vendor>)
