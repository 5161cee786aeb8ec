/*
 * Declares the supplier-specific record of a product from one list of text and numeric fields.
 */
#pragma once

#include "frednxt/models/FredDispensePlusModel.h"

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>

// SupplierId is text here, while the Id of a vendor record is a 64-bit integer, so matching the
// two needs a conversion. The shipped quantity may be fractional.
#define FRED_DISPENSE_PLUS_SIGMA_PRODUCT_FIELDS(FIELD) \
    FIELD(QString, PDE) \
    FIELD(QString, ASWStatus) \
    FIELD(QString, ProductSource) \
    FIELD(QString, SupplierId) \
    FIELD(QString, SupplierName) \
    FIELD(double, ManufacturersRRP) \
    FIELD(double, UnitShippedQuantity) \
    FIELD(QString, UnitShippedDescription)

namespace FredDispensePlus {

// The "Sigma" part of a product.
class FredDispensePlusTPI_Integration_Api_Models_SigmaProduct : public FredDispensePlusObject
{
    FRED_DISPENSE_PLUS_MODEL(FredDispensePlusTPI_Integration_Api_Models_SigmaProduct, FRED_DISPENSE_PLUS_SIGMA_PRODUCT_FIELDS)
};

} // namespace FredDispensePlus

Q_DECLARE_METATYPE(FredDispensePlus::FredDispensePlusTPI_Integration_Api_Models_SigmaProduct)
Q_DECLARE_METATYPE(QList<FredDispensePlus::FredDispensePlusTPI_Integration_Api_Models_SigmaProduct>)
