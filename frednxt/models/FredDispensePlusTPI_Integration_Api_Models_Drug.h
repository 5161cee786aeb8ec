/*
 * Describes the medicine side of a product as one list of fields handed to the model macro.
 */
#pragma once

#include "frednxt/models/FredDispensePlusModel.h"

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>

// DrugId is the one number and ModifiedDateTime the one date; the codes are text, so leading zeros
// survive, as is Strength. A // comment between these lines would swallow the rest of the list,
// since the backslashes join them first.
#define FRED_DISPENSE_PLUS_DRUG_FIELDS(FIELD) \
    FIELD(qint64, DrugId) \
    FIELD(QString, MPPSnomed) \
    FIELD(QString, TPPSnomed) \
    FIELD(QString, ManufacturerCode) \
    FIELD(QString, PBSCode) \
    FIELD(QString, FredDrugCode) \
    FIELD(QString, DrugSchedule) \
    FIELD(QString, GenericName) \
    FIELD(QString, GenericIngredient) \
    FIELD(QString, GenericIngredientWithUnits) \
    FIELD(QString, Brand) \
    FIELD(QString, Format) \
    FIELD(QString, FormatShortCode) \
    FIELD(QString, Strength) \
    FIELD(QDateTime, ModifiedDateTime) \
    FIELD(QString, AustRNumber)

namespace FredDispensePlus {

// The "Drug" part of a product.
class FredDispensePlusTPI_Integration_Api_Models_Drug : public FredDispensePlusObject
{
    FRED_DISPENSE_PLUS_MODEL(FredDispensePlusTPI_Integration_Api_Models_Drug, FRED_DISPENSE_PLUS_DRUG_FIELDS)
};

} // namespace FredDispensePlus

Q_DECLARE_METATYPE(FredDispensePlus::FredDispensePlusTPI_Integration_Api_Models_Drug)
Q_DECLARE_METATYPE(QList<FredDispensePlus::FredDispensePlusTPI_Integration_Api_Models_Drug>)
