#pragma once

#include "frednxt/models/FredDispensePlusModel.h"
#include "frednxt/models/FredDispensePlusPatientFields.h"

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>

namespace FredDispensePlus {

// A patient as the patients interface returns it: the same fields as the TPI
// patient, but a type of its own.
class FredDispensePlusNXT_Integration_Patients_Api_V1_1_Models_Patient : public FredDispensePlusObject
{
    FRED_DISPENSE_PLUS_MODEL(FredDispensePlusNXT_Integration_Patients_Api_V1_1_Models_Patient, FRED_DISPENSE_PLUS_PATIENT_FIELDS)
};

} // namespace FredDispensePlus

Q_DECLARE_METATYPE(FredDispensePlus::FredDispensePlusNXT_Integration_Patients_Api_V1_1_Models_Patient)
Q_DECLARE_METATYPE(QList<FredDispensePlus::FredDispensePlusNXT_Integration_Patients_Api_V1_1_Models_Patient>)
