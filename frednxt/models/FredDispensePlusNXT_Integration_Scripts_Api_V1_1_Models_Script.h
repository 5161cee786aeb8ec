/*
 * Defines a script model entirely by its field table. FRED_DISPENSE_PLUS_MODEL expands the table
 * into the members and into both forms of visitFields, and reading, writing and isSet all walk the
 * fields through those. Each name doubles as the JSON key, so renaming an entry changes what is
 * read and written, and a misspelt one merely stays unset. The type picks the conversion: the
 * Is... entries are QString, so a JSON true arrives as "true", whereas PackSize is a double and
 * refuses the string "30".
 */
#pragma once

#include "frednxt/models/FredDispensePlusModel.h"

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>

// The TPI script without "PatientCity", "HcpPrescriberCode", "PrescriberCity",
// "AustRNumber", "IsContinuedDispensing", "PreviousSupplyRxNumber" and
// "EScript", and with "ERXScriptSCID" read before "ERXRepeatSCID".
#define FRED_DISPENSE_PLUS_NXT_SCRIPT_FIELDS(FIELD) \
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
    FIELD(QString, PatientPostalState) \
    FIELD(QString, PatientPostcode) \
    FIELD(QString, PatientDateOfBirth) \
    FIELD(QString, PatientGender) \
    FIELD(qint64, PrescriberId) \
    FIELD(QString, PrescriberName) \
    FIELD(QString, PrescriberNumber) \
    FIELD(QString, PrescriberStreetAddress) \
    FIELD(QString, PrescriberSuburb) \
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
    FIELD(QString, ERXScriptSCID) \
    FIELD(QString, ERXRepeatSCID) \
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
    FIELD(QString, Classification)

namespace FredDispensePlus {

// A dispensed script as the scripts interface returns it.
class FredDispensePlusNXT_Integration_Scripts_Api_V1_1_Models_Script : public FredDispensePlusObject
{
    // The table holds no list or nested model, so each field counts by its own isSet flag: reading
    // {"Id": 5, "Repeats": null} sets Id alone, and asJsonObject then writes {"Id": 5}. Reading
    // another object into the same instance unsets the fields whose keys it lacks but keeps their
    // old values, so isSet has to be checked before value. The member functions declared here get
    // their bodies from FRED_DISPENSE_PLUS_MODEL_DEFINITIONS, which exactly one source file must
    // state for this class.
    FRED_DISPENSE_PLUS_MODEL(FredDispensePlusNXT_Integration_Scripts_Api_V1_1_Models_Script, FRED_DISPENSE_PLUS_NXT_SCRIPT_FIELDS)
};

} // namespace FredDispensePlus

// These let a script and a list of scripts be held in a QVariant. The macro specialises a Qt
// template, so it stands outside the namespace and spells the type's name in full.
Q_DECLARE_METATYPE(FredDispensePlus::FredDispensePlusNXT_Integration_Scripts_Api_V1_1_Models_Script)
Q_DECLARE_METATYPE(QList<FredDispensePlus::FredDispensePlusNXT_Integration_Scripts_Api_V1_1_Models_Script>)
