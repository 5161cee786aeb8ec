#pragma once

// The 47 fields of a Fred patient record, in wire order, shared by the TPI and
// the NXT patient. The keys are the cloud's own, misspellings included:
// "FacililityId", and "IsHospitalorFacilityPatient" with a lower-case o where
// the script records write an upper-case one.
#define FRED_DISPENSE_PLUS_PATIENT_FIELDS(FIELD) \
    FIELD(QString, StoreNumber) \
    FIELD(qint64, Id) \
    FIELD(QString, AccountNumber) \
    FIELD(qint64, PreferredPrescriberId) \
    FIELD(qint64, FacililityId) \
    FIELD(QString, FamilyId) \
    FIELD(QString, IsHospitalorFacilityPatient) \
    FIELD(QDateTime, ModifiedDateTime) \
    FIELD(QString, LastName) \
    FIELD(QString, FirstName) \
    FIELD(QString, Title) \
    FIELD(QString, Gender) \
    FIELD(QString, StreetAddress) \
    FIELD(QString, Suburb) \
    FIELD(QString, State) \
    FIELD(QString, Postcode) \
    FIELD(QDateTime, DateOfBirth) \
    FIELD(QString, Email) \
    FIELD(QString, Phone) \
    FIELD(QString, Mobile) \
    FIELD(QString, MedicareNumber) \
    FIELD(QDateTime, MedicareExpiryDate) \
    FIELD(QString, MedicareLastName) \
    FIELD(QString, MedicareFirstName) \
    FIELD(QString, IsCTG) \
    FIELD(QString, ConcessionNumber) \
    FIELD(QDateTime, ConcessionExpiryDate) \
    FIELD(QString, RepatType) \
    FIELD(QString, RepatNumber) \
    FIELD(QString, SafetyNetNumber) \
    FIELD(QString, PreviousSafetyNetNumber) \
    FIELD(QString, Note) \
    FIELD(QString, RepeatsHeldAtPharmacy) \
    FIELD(QString, IsAboriginal) \
    FIELD(QString, IsTorresStraitIslander) \
    FIELD(QString, Status) \
    FIELD(QString, GenericOnly) \
    FIELD(QString, PreferredPrescriberName) \
    FIELD(QString, FacilityName) \
    FIELD(QString, FacilityType) \
    FIELD(QString, FacilityNumber) \
    FIELD(QString, Category) \
    FIELD(QString, WardNumber) \
    FIELD(QString, RoomNumber) \
    FIELD(QString, BedNumber) \
    FIELD(qint64, URNumber) \
    FIELD(QDateTime, MedChartEndDate)
