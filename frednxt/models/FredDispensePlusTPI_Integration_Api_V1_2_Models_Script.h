/*
 * Declares the record of one dispensed script as a flat list of fields, without nested records.
 * Patient, prescriber and medicine details are repeated in the script itself, so reading one needs
 * no lookup of the other records. The price is that some of the same facts have other types here:
 * the patient's date of birth is text, not a QDateTime, and the prescriber number is text, not an
 * integer. The field list is expanded once, inside the class, and its names serve as the JSON
 * keys.
 */
#pragma once

#include "frednxt/models/FredDispensePlusModel.h"

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>

// "IsHospitalOrFacilityPatient" has an upper-case O here (the patient records
// spell it with a lower-case o); every "Is..." field and "EScript" is text.
#define FRED_DISPENSE_PLUS_TPI_SCRIPT_FIELDS(FIELD) \
    FIELD(QString, StoreNumber) \
    FIELD(QString, IsHospitalOrFacilityPatient) \
    FIELD(QString, ApprovalNumber) \
    FIELD(qint64, Id) \
    FIELD(qint64, ScriptId) \
    FIELD(qint64, ScriptNumber) \
    FIELD(QDateTime, ModifiedDateTime) \
    FIELD(QString, OperatorId) \
    FIELD(QString, OperatorInitials) \
    FIELD(QString, OperatorName) \
    FIELD(qint64, PatientId) \
    FIELD(QString, PatientCategory) \
    FIELD(QString, MedicareNumber) \
    FIELD(QString, IsMedicareNumberValid) \
    FIELD(QString, RepatNumber) \
    FIELD(QString, ConcessionNumber) \
    FIELD(QString, PatientTitle) \
    FIELD(QString, PatientName) \
    FIELD(QString, PatientStreetAddress) \
    FIELD(QString, PatientSuburb) \
    FIELD(QString, PatientCity) \
    FIELD(QString, PatientPostalState) \
    FIELD(QString, PatientPostcode) \
    FIELD(QString, PatientDateOfBirth) \
    FIELD(QString, PatientGender) \
    FIELD(qint64, PrescriberId) \
    FIELD(QString, PrescriberName) \
    FIELD(QString, PrescriberNumber) \
    FIELD(QString, HcpPrescriberCode) \
    FIELD(QString, PrescriberStreetAddress) \
    FIELD(QString, PrescriberSuburb) \
    FIELD(QString, PrescriberCity) \
    FIELD(QString, PrescriberPostalState) \
    FIELD(QString, PrescriberPostcode) \
    FIELD(QString, PrescriberPhone) \
    FIELD(QString, PrescriberType) \
    FIELD(QString, ItemId) \
    FIELD(QString, DrugSchedule) \
    FIELD(double, PackSize) \
    FIELD(QString, IsS8Report) \
    FIELD(QString, DrugCode) \
    FIELD(QString, ManufacturerCode) \
    FIELD(QString, Description) \
    FIELD(QString, AlternateDescription) \
    FIELD(QString, GenericIngredient) \
    FIELD(QString, Barcode) \
    FIELD(QString, PBSCode) \
    FIELD(QString, TPPSnomed) \
    FIELD(QString, MPPSnomed) \
    FIELD(QString, NhsDispensedCode) \
    FIELD(QString, ScriptClass) \
    FIELD(QString, ScriptStatus) \
    FIELD(QString, DirectionsFull) \
    FIELD(double, Quantity) \
    FIELD(double, MaxDispenseQuantity) \
    FIELD(qint32, Repeats) \
    FIELD(qint32, RepeatNumber) \
    FIELD(qint32, RepeatsLeft) \
    FIELD(QString, FastRepeatCode) \
    FIELD(QString, ERXRepeatSCID) \
    FIELD(QString, ERXScriptSCID) \
    FIELD(QString, IsReg24Dispensing) \
    FIELD(QString, IsImmediateSupply) \
    FIELD(QString, AuthorityNumber) \
    FIELD(QString, IsOwing) \
    FIELD(QString, IsDeferred) \
    FIELD(QString, IsPreviouslyDeferred) \
    FIELD(QString, IsAuthorityScript) \
    FIELD(QString, IsPBS) \
    FIELD(QString, IsGenericSubstitutionUsed) \
    FIELD(QString, DispenseClaimCategory) \
    FIELD(QDateTime, PrescribedDate) \
    FIELD(QDateTime, DispenseDate) \
    FIELD(QString, ScriptType) \
    FIELD(QString, ScriptTypeHotKey) \
    FIELD(QString, OriginalScriptNumber) \
    FIELD(QString, OriginalPharmacyNumber) \
    FIELD(double, PatientPrice) \
    FIELD(double, GovernmentEstimatedRebate) \
    FIELD(double, CtgCoPaymentRelief) \
    FIELD(double, EScriptIncentive) \
    FIELD(double, PremiumFreeIncentive) \
    FIELD(double, Cost) \
    FIELD(double, CoPaymentDiscount) \
    FIELD(double, PrfSafetyNetContribution) \
    FIELD(double, PrivateTax) \
    FIELD(QString, Classification) \
    FIELD(QString, AustRNumber) \
    FIELD(QString, IsContinuedDispensing) \
    FIELD(qint64, PreviousSupplyRxNumber) \
    FIELD(QString, EScript)

namespace FredDispensePlus {

// A dispensed script as the medication-management interface returns it; the
// records of the analytics upload.
class FredDispensePlusTPI_Integration_Api_V1_2_Models_Script : public FredDispensePlusObject
{
    // The list fixes the type by which a value is read, so mind the near twins: ScriptNumber is an
    // integer but OriginalScriptNumber is text, and PatientId and PrescriberId are integers but
    // OperatorId is text. Repeat counts are 32-bit integers, while quantities, pack size and
    // amounts are doubles. A flag must be compared as text, not tested as a boolean.
    FRED_DISPENSE_PLUS_MODEL(FredDispensePlusTPI_Integration_Api_V1_2_Models_Script, FRED_DISPENSE_PLUS_TPI_SCRIPT_FIELDS)
};

} // namespace FredDispensePlus

// The record and its list are distinct types to Qt, so each has a declaration of its own. Both
// lines need the complete class and therefore follow it.
Q_DECLARE_METATYPE(FredDispensePlus::FredDispensePlusTPI_Integration_Api_V1_2_Models_Script)
Q_DECLARE_METATYPE(QList<FredDispensePlus::FredDispensePlusTPI_Integration_Api_V1_2_Models_Script>)
