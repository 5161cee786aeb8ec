#pragma once

#include <QString>

// The statements RxOne is read with. They are the partner databases'
// contract: the dispensary database [PPROSQL] and the drug reference
// database [OZRxOneDrug], each named in full with its [dbo] schema so that
// no statement depends on the connection's default database.
namespace rxone {

// The patient, doctor, pharmacist, stock and TPP columns of a script, and the
// tables they come from with the window on the script's modification
// time ('%1' and '%2' take its ends, both included): shared by the script
// poll and the script extraction.
inline const QString scriptJoinedColumns = QStringLiteral(
    ",[Person].[FirstName] as PFirstName\n"
    ",[Person].[LastName] as PLastName\n"
    ",[Person].[TitleID] as PTitleID\n"
    ",[Person].[Address] as PAddress\n"
    ",[Person].[Suburb] as PSuburb\n"
    ",[Person].[City] as PCity\n"
    ",[Person].[perStateID] as PState\n"
    ",[Person].[PostCode] as PPostCode\n"
    ",[Person].[PhoneNumber] as PPhoneNumber\n"
    ",[Person].[FaxNumber] as PFaxNumber\n"
    ",[Person].[MobileNumber] as PMobileNumber\n"
    ",[Person].[EMailAddress] as PEMailAddress\n"
    ",[Person].[BirthDate] as PBirthDate\n"
    ",[Person].[MedicareNo] as PMedicareNo\n"
    ",[Person].[peGenderID] as PGender\n"
    ",[Doctor].[FirstName] as DFirstName\n"
    ",[Doctor].[LastName] as DLastName\n"
    ",[Doctor].[TitleID] as DTitleID\n"
    ",[Doctor].[Address] as DAddress\n"
    ",[Doctor].[Suburb] as DSuburb\n"
    ",[Doctor].[City] as DCity\n"
    ",[Doctor].[PostCode] as DPostCode\n"
    ",[Doctor].[dctStateID] as DState\n"
    ",[Doctor].[PhoneNumber] as DPhoneNumber\n"
    ",[Doctor].[MobileNumber] as DMobileNumber\n"
    ",[Doctor].[FaxNumber] as DFaxNumber\n"
    ",[Doctor].[EMailAddress] as DEMailAddress\n"
    ",[Doctor].[PrescriberID] as DPrescriberID\n"
    ",[Doctor].[AHPRANumber] as DAHPRANumber\n"
    ",[Doctor].[PracticeName] as DPracticeName\n"
    ",[Staff].[StaffFirstName] as PhFirstName\n"
    ",[Staff].[StaffLastName] as PhLastName\n"
    ",[Staff].[AHPRANumber] as PhAHPRANumber\n"
    ",[Staff].[stAddress] as PhAddress\n"
    ",[Staff].[stSuburb] as PhSuburb\n"
    ",[Staff].[stCity] as PhCity\n"
    ",[Staff].[stPostCode] as PhPostCode\n"
    ",[Staff].[stUnitNumber] as PhUnitNumber\n"
    ",[Staff].[stStreetNumber] as PhStreetNumber\n"
    ",[Staff].[stStateID] as PhStateID\n"
    ",[Staff].[stFax] as PhFax\n"
    ",[Staff].[stEmail] as PhEmail\n"
    ",[Staff].[stMobile] as PhMobile\n"
    ",[Staff].[stPhone] as PhPhone\n"
    ",[Stock].[TradeName]\n"
    ",[TPP].[TPP]\n");

inline const QString scriptTables = QStringLiteral(
    "FROM [PPROSQL].[dbo].[Script]\n"
    "INNER JOIN [PPROSQL].[dbo].[Person]\n"
    "ON [Script].[PersonID] = [Person].[PersonID]\n"
    "LEFT JOIN [PPROSQL].[dbo].[Doctor]\n"
    "ON [Script].[DoctorID] = [Doctor].[DoctorID]\n"
    "LEFT JOIN [PPROSQL].[dbo].[Staff]\n"
    "ON [Script].[StaffID] = [Staff].[StaffID]\n"
    "INNER JOIN [PPROSQL].[dbo].[Drug]\n"
    "ON [Script].[DrugID] = [Drug].[DrugID]\n"
    "INNER JOIN [PPROSQL].[dbo].[Stock]\n"
    "ON [Script].[DrugID] = [Stock].[StockID]\n"
    "LEFT JOIN [OZRxOneDrug].[dbo].[TPP]\n"
    "ON [Drug].[TPPID] = [TPP].[TPPID]\n"
    "WHERE [Script].[ScriptDateModified] >= '%1'\n"
    "AND [Script].[ScriptDateModified] <= '%2'");

// The scripts modified in a window, with their patient, doctor, pharmacist,
// drug, stock and TPP; '%1' and '%2' take the window's ends, both included.
inline const QString scriptsStatement = QStringLiteral(
    "SELECT\n"
    "[Script].[ScriptID]\n"
    ",[Script].[ScriptNumber]\n"
    ",[Script].[DoctorID]\n"
    ",[Script].[PersonID]\n"
    ",[Script].[StaffID]\n"
    ",[Script].[DrugID]\n"
    ",[Script].[OriginalDrugName]\n"
    ",[Script].[Quantity]\n"
    ",[Script].[DateDispensed]\n"
    ",[Script].[DatePrescribed]\n"
    ",[Script].[DrugsOwing]\n"
    ",[Script].[Phoned]\n"
    ",[Script].[Deferred]\n"
    ",[Script].[Reg24]\n"
    ",[Script].[TimeDispensed]\n"
    ",[Script].[scrDeleted]\n"
    ) + scriptJoinedColumns + QStringLiteral(
    ",[Drug].[Schedule] AS Schedule\n"
    ) + scriptTables;

// The supplier invoice lines delivered in a window, one row per line;
// '%1' and '%2' take its ends, both included.
inline const QString invoicesStatement = QStringLiteral(
    "SELECT\n"
    "[OrderInvoice].[InvoiceID]\n"
    ",[OrderInvoice].[OrderID]\n"
    ",[OrderInvoice].[InvNumber]\n"
    ",[OrderInvoice].[SupplierID]\n"
    ",[OrderInvoice].[CreateDate]\n"
    ",[OrderInvoice].[StaffID]\n"
    ",[OrderInvoice].[Complete]\n"
    ",[OrderInvoice].[OrderInvoiceGuid]\n"
    ",[OrderInvoice].[OrderInvoiceDateModified]\n"
    ",[OrderInvoice].[DeliveredStaffID]\n"
    ",[OrderInvoice].[invDateDelivered]\n"
    ",[Supplier].[SupplierName]\n"
    ",[Supplier].[Address]\n"
    ",[Supplier].[City]\n"
    ",[Supplier].[PhoneNumber]\n"
    ",[Supplier].[FaxNumber]\n"
    ",[Supplier].[OrderingEmailAddress]\n"
    ",[Supplier].[SupplierUnitNumber]\n"
    ",[Supplier].[SupplierStreetNumber]\n"
    ",[Supplier].[SupplierSuburb]\n"
    ",[Supplier].[SupplierPostCode]\n"
    ",[Supplier].[supAddress2]\n"
    ",[Supplier].[supBuildingName]\n"
    ",[Supplier].[supStateID]\n"
    ",[OrderInvoiceItems].[StockID]\n"
    ",[OrderInvoiceItems].[QtyDelivered]\n"
    ",[Stock].[PackSize]\n"
    ",[Stock].[TradeName]\n"
    ",[TPP].[TPP]\n"
    ",[Drug].[Schedule] AS Schedule\n"
    "FROM [PPROSQL].[dbo].[OrderInvoice]\n"
    "INNER JOIN [PPROSQL].[dbo].[Supplier]\n"
    "ON [OrderInvoice].[SupplierID] = [Supplier].[SupplierID]\n"
    "INNER JOIN [PPROSQL].[dbo].[OrderInvoiceItems]\n"
    "ON [OrderInvoice].[InvoiceID] = [OrderInvoiceItems].[InvoiceID]\n"
    "INNER JOIN [PPROSQL].[dbo].[Stock]\n"
    "ON [OrderInvoiceItems].[StockID] = [Stock].[StockID]\n"
    "INNER JOIN [PPROSQL].[dbo].[Drug]\n"
    "ON [Stock].[StockID] = [Drug].[DrugID]\n"
    "LEFT JOIN [OZRxOneDrug].[dbo].[TPP]\n"
    "ON [Drug].[TPPID] = [TPP].[TPPID]\n"
    "WHERE [OrderInvoice].[invDateDelivered] >= '%1'\n"
    "AND [OrderInvoice].[invDateDelivered] <= '%2'");

// Every patient; the analytics extraction copies whatever columns RxOne
// keeps.
inline const QString patientExtractionStatement = QStringLiteral(
    "SELECT [Person].*\n"
    "FROM [PPROSQL].[dbo].[Person]");

// The script poll's statement with every column of [Script] and without the
// schedule, for the analytics extraction.
inline const QString scriptExtractionStatement = QStringLiteral(
    "SELECT\n"
    "[Script].*\n"
    ) + scriptJoinedColumns + scriptTables;

// The connection test: a working RxOne has its drug reference data.
inline const QString testStatement = QStringLiteral("SELECT COUNT(*) FROM [OZRxOneDrug].[dbo].[TPP]");

} // namespace rxone
