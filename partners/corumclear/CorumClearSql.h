#pragma once

#include <QString>

// The statements Corum Clear is read with. The view Tolvane.Prescriptions,
// its columns and the placeholders are the partner database's contract.
namespace corumclear {

// The scripts dispensed in a window, both ends included: :fromDate and
// :toDate take the window's ends in UTC, as the view keeps DDateTime.
inline const QString scriptsStatement = QStringLiteral(
    "SELECT\n"
    "    ScriptNumber,\n"
    "    Givennames,\n"
    "    Surname,\n"
    "    DateOfBirth,\n"
    "    PostalCode,\n"
    "    State,\n"
    "    Street,\n"
    "    Suburb,\n"
    "    EmailAddress,\n"
    "    Phone,\n"
    "    PhoneSTD,\n"
    "    PhoneNumber,\n"
    "    MedicareNum,\n"
    "    MedicareLineNum,\n"
    "    PatientSex,\n"
    "    PrescriberCode,\n"
    "    ProviderCode,\n"
    "    DoctorLastName,\n"
    "    DoctorFirstName,\n"
    "    DoctorAddress,\n"
    "    DoctorSuburb,\n"
    "    DoctorPostCode,\n"
    "    DoctorState,\n"
    "    DoctorEmail,\n"
    "    DoctorPhoneSTD,\n"
    "    DoctorPhone,\n"
    "    DoctorSex,\n"
    "    PharmacistFirstName,\n"
    "    PharmacistLastName,\n"
    "    PharmacistPractitionerNum,\n"
    "    PharmacistBirthday,\n"
    "    PharmacistEmail,\n"
    "    PharmacistPhone,\n"
    "    UPI,\n"
    "    ProductName,\n"
    "    DispensedLabel,\n"
    "    Form,\n"
    "    CTPP,\n"
    "    TPP,\n"
    "    Schedule,\n"
    "    DDateTime,\n"
    "    DoseQty,\n"
    "    Owing,\n"
    "    Deferred,\n"
    "    Reg24,\n"
    "    Cancelled,\n"
    "    Quantity\n"
    "FROM Tolvane.Prescriptions\n"
    "WHERE DDateTime >= :fromDate AND DDateTime <= :toDate\n"
    "ORDER BY ScriptNumber ASC");

// The connection test: a working Corum Clear database has dispensed scripts.
inline const QString testStatement = QStringLiteral("SELECT COUNT(*) FROM Tolvane.Prescriptions");

} // namespace corumclear
