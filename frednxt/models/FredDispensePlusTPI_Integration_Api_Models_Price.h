/*
 * Declares the price record of a product, with amounts as numbers and the unit of measure as text.
 */
#pragma once

#include "frednxt/models/FredDispensePlusModel.h"

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>

// Amounts are binary doubles: 19.99 is held as the nearest value, so compare sums with a tolerance
// or after rounding.
#define FRED_DISPENSE_PLUS_PRICE_FIELDS(FIELD) \
    FIELD(double, RecommendedRetailPrice) \
    FIELD(double, RetailPriceExGST) \
    FIELD(double, RetailPrice) \
    FIELD(QString, RetailPriceUoM) \
    FIELD(double, Cost) \
    FIELD(double, AverageCost)

namespace FredDispensePlus {

// The "Prices" part of a product: one object, not a list.
class FredDispensePlusTPI_Integration_Api_Models_Price : public FredDispensePlusObject
{
    FRED_DISPENSE_PLUS_MODEL(FredDispensePlusTPI_Integration_Api_Models_Price, FRED_DISPENSE_PLUS_PRICE_FIELDS)
};

} // namespace FredDispensePlus

Q_DECLARE_METATYPE(FredDispensePlus::FredDispensePlusTPI_Integration_Api_Models_Price)
Q_DECLARE_METATYPE(QList<FredDispensePlus::FredDispensePlusTPI_Integration_Api_Models_Price>)
