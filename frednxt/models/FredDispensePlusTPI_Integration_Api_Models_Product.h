/*
 * Ties the separate part records together into one product. The field list mixes plain values, six
 * single nested records and three lists of records, and the model macro turns it into the class.
 * The part headers are included first because the list names their types. Those names carry no
 * namespace, which works because the list is expanded inside FredDispensePlus, where the parts are
 * declared too.
 */
#pragma once

#include "frednxt/models/FredDispensePlusModel.h"
#include "frednxt/models/FredDispensePlusTPI_Integration_Api_Models_Barcodes.h"
#include "frednxt/models/FredDispensePlusTPI_Integration_Api_Models_Drug.h"
#include "frednxt/models/FredDispensePlusTPI_Integration_Api_Models_Hierarchy.h"
#include "frednxt/models/FredDispensePlusTPI_Integration_Api_Models_Inventory.h"
#include "frednxt/models/FredDispensePlusTPI_Integration_Api_Models_Measurements.h"
#include "frednxt/models/FredDispensePlusTPI_Integration_Api_Models_Price.h"
#include "frednxt/models/FredDispensePlusTPI_Integration_Api_Models_ProductExtension.h"
#include "frednxt/models/FredDispensePlusTPI_Integration_Api_Models_SigmaProduct.h"
#include "frednxt/models/FredDispensePlusTPI_Integration_Api_Models_Vendor.h"

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>

// A type with a comma at the top level, such as QMap<QString, int>, cannot stand here directly:
// the preprocessor would read it as two arguments. QList<...> with one parameter passes.
#define FRED_DISPENSE_PLUS_PRODUCT_FIELDS(FIELD) \
    FIELD(QString, StoreNumber) \
    FIELD(QString, ExternalStoreRef) \
    FIELD(QString, ItemId) \
    FIELD(QString, Description) \
    FIELD(qint64, ProductId) \
    FIELD(QString, APPCatItemId) \
    FIELD(QString, Status) \
    FIELD(QString, UOM) \
    FIELD(double, PackSize) \
    FIELD(QDateTime, CreatedDateTime) \
    FIELD(QDateTime, ModifiedDateTime) \
    FIELD(FredDispensePlusTPI_Integration_Api_Models_ProductExtension, Extension) \
    FIELD(FredDispensePlusTPI_Integration_Api_Models_Measurements, Measurements) \
    FIELD(FredDispensePlusTPI_Integration_Api_Models_Drug, Drug) \
    FIELD(FredDispensePlusTPI_Integration_Api_Models_Inventory, Inventory) \
    FIELD(FredDispensePlusTPI_Integration_Api_Models_Price, Prices) \
    FIELD(QList<FredDispensePlusTPI_Integration_Api_Models_Hierarchy>, Hierarchies) \
    FIELD(QList<FredDispensePlusTPI_Integration_Api_Models_Vendor>, Vendors) \
    FIELD(QList<FredDispensePlusTPI_Integration_Api_Models_Barcodes>, Barcodes) \
    FIELD(FredDispensePlusTPI_Integration_Api_Models_SigmaProduct, Sigma)

namespace FredDispensePlus {

// A product record; the element type of the product result signals.
class FredDispensePlusTPI_Integration_Api_Models_Product : public FredDispensePlusObject
{
    FRED_DISPENSE_PLUS_MODEL(FredDispensePlusTPI_Integration_Api_Models_Product, FRED_DISPENSE_PLUS_PRODUCT_FIELDS)
};

} // namespace FredDispensePlus

// Must stay outside the namespace, since the macro specializes a Qt template; hence the fully
// qualified names.
Q_DECLARE_METATYPE(FredDispensePlus::FredDispensePlusTPI_Integration_Api_Models_Product)
Q_DECLARE_METATYPE(QList<FredDispensePlus::FredDispensePlusTPI_Integration_Api_Models_Product>)
