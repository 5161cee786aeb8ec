/*
 * Declares the record that places a product in a hierarchy, built from one field list.
 */
#pragma once

#include "frednxt/models/FredDispensePlusModel.h"

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>

// The three paths are plain text and are not split here. IsRetailHierarchy is a real JSON boolean,
// unlike the textual "Active" of a barcode.
#define FRED_DISPENSE_PLUS_HIERARCHY_FIELDS(FIELD) \
    FIELD(QString, IdPath) \
    FIELD(QString, NamePath) \
    FIELD(QString, CodePath) \
    FIELD(bool, IsRetailHierarchy) \
    FIELD(QDateTime, ModifiedDateTime)

namespace FredDispensePlus {

// One element of a product's "Hierarchies".
class FredDispensePlusTPI_Integration_Api_Models_Hierarchy : public FredDispensePlusObject
{
    FRED_DISPENSE_PLUS_MODEL(FredDispensePlusTPI_Integration_Api_Models_Hierarchy, FRED_DISPENSE_PLUS_HIERARCHY_FIELDS)
};

} // namespace FredDispensePlus

Q_DECLARE_METATYPE(FredDispensePlus::FredDispensePlusTPI_Integration_Api_Models_Hierarchy)
Q_DECLARE_METATYPE(QList<FredDispensePlus::FredDispensePlusTPI_Integration_Api_Models_Hierarchy>)
