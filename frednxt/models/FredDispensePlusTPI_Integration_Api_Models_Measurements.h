/*
 * Declares the size and weight record of a product, built from four numeric fields.
 */
#pragma once

#include "frednxt/models/FredDispensePlusModel.h"

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>

// The record carries no unit for these numbers and, unlike the inventory part, no modification
// time of its own.
#define FRED_DISPENSE_PLUS_MEASUREMENTS_FIELDS(FIELD) \
    FIELD(double, Length) \
    FIELD(double, Height) \
    FIELD(double, Width) \
    FIELD(double, Weight)

namespace FredDispensePlus {

// The "Measurements" part of a product.
class FredDispensePlusTPI_Integration_Api_Models_Measurements : public FredDispensePlusObject
{
    FRED_DISPENSE_PLUS_MODEL(FredDispensePlusTPI_Integration_Api_Models_Measurements, FRED_DISPENSE_PLUS_MEASUREMENTS_FIELDS)
};

} // namespace FredDispensePlus

Q_DECLARE_METATYPE(FredDispensePlus::FredDispensePlusTPI_Integration_Api_Models_Measurements)
Q_DECLARE_METATYPE(QList<FredDispensePlus::FredDispensePlusTPI_Integration_Api_Models_Measurements>)
