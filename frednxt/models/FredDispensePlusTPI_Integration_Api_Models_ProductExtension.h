/*
 * Declares the record of a product's extra classification, built from four text fields.
 */
#pragma once

#include "frednxt/models/FredDispensePlusModel.h"

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>

// Brand also occurs in the drug part. The two are separate fields in separate JSON objects, and
// nothing here keeps them equal.
#define FRED_DISPENSE_PLUS_PRODUCT_EXTENSION_FIELDS(FIELD) \
    FIELD(QString, Brand) \
    FIELD(QString, Type) \
    FIELD(QString, ProductSubType) \
    FIELD(QString, PlanogramCode)

namespace FredDispensePlus {

// The "Extension" part of a product.
class FredDispensePlusTPI_Integration_Api_Models_ProductExtension : public FredDispensePlusObject
{
    FRED_DISPENSE_PLUS_MODEL(FredDispensePlusTPI_Integration_Api_Models_ProductExtension, FRED_DISPENSE_PLUS_PRODUCT_EXTENSION_FIELDS)
};

} // namespace FredDispensePlus

Q_DECLARE_METATYPE(FredDispensePlus::FredDispensePlusTPI_Integration_Api_Models_ProductExtension)
Q_DECLARE_METATYPE(QList<FredDispensePlus::FredDispensePlusTPI_Integration_Api_Models_ProductExtension>)
