#pragma once

#include "frednxt/models/FredDispensePlusModel.h"
#include "frednxt/models/FredDispensePlusPatientFields.h"

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>

namespace FredDispensePlus {

// A patient as the medication-management interface returns it; the records
// of the analytics upload.
class FredDispensePlusTPI_Integration_Api_V1_1_Models_Patient : public FredDispensePlusObject
{
    FRED_DISPENSE_PLUS_MODEL(FredDispensePlusTPI_Integration_Api_V1_1_Models_Patient, FRED_DISPENSE_PLUS_PATIENT_FIELDS)
};

} // namespace FredDispensePlus

Q_DECLARE_METATYPE(FredDispensePlus::FredDispensePlusTPI_Integration_Api_V1_1_Models_Patient)
Q_DECLARE_METATYPE(QList<FredDispensePlus::FredDispensePlusTPI_Integration_Api_V1_1_Models_Patient>)
