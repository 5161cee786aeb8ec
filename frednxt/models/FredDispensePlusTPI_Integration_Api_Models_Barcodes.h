/*
 * Declares the barcode record from a single list of type and name pairs, which the model macro
 * receives whole.
 */
#pragma once

#include "frednxt/models/FredDispensePlusModel.h"

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>

// The names double as JSON keys, so renaming one changes the wire format. BarcodeSetupId is text
// although it is an id.
#define FRED_DISPENSE_PLUS_BARCODES_FIELDS(FIELD) \
    FIELD(QString, Barcode) \
    FIELD(QString, BarcodeSetupId) \
    FIELD(QString, Active) \
    FIELD(QDateTime, ModifiedDateTime)

namespace FredDispensePlus {

// One element of a product's "Barcodes"; "Active" is text, not a boolean.
class FredDispensePlusTPI_Integration_Api_Models_Barcodes : public FredDispensePlusObject
{
    FRED_DISPENSE_PLUS_MODEL(FredDispensePlusTPI_Integration_Api_Models_Barcodes, FRED_DISPENSE_PLUS_BARCODES_FIELDS)
};

} // namespace FredDispensePlus

Q_DECLARE_METATYPE(FredDispensePlus::FredDispensePlusTPI_Integration_Api_Models_Barcodes)
Q_DECLARE_METATYPE(QList<FredDispensePlus::FredDispensePlusTPI_Integration_Api_Models_Barcodes>)
