/*
 * Declares the stock record of a product from a two-entry field list.
 */
#pragma once

#include "frednxt/models/FredDispensePlusModel.h"

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>

// The quantity is a double, so a fractional stock such as 2.5 is kept; an integer type would lose
// the half.
#define FRED_DISPENSE_PLUS_INVENTORY_FIELDS(FIELD) \
    FIELD(double, SOHQuantity) \
    FIELD(QDateTime, ModifiedDateTime)

namespace FredDispensePlus {

// The "Inventory" part of a product.
class FredDispensePlusTPI_Integration_Api_Models_Inventory : public FredDispensePlusObject
{
    FRED_DISPENSE_PLUS_MODEL(FredDispensePlusTPI_Integration_Api_Models_Inventory, FRED_DISPENSE_PLUS_INVENTORY_FIELDS)
};

} // namespace FredDispensePlus

Q_DECLARE_METATYPE(FredDispensePlus::FredDispensePlusTPI_Integration_Api_Models_Inventory)
Q_DECLARE_METATYPE(QList<FredDispensePlus::FredDispensePlusTPI_Integration_Api_Models_Inventory>)
