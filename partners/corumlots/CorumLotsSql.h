#pragma once

#include <QString>

// The statements Corum LOTS is read with. They are the partner database's
// contract: its [Tolvane] schema, its column names and SQL Server's syntax.
namespace corumlots {

// The scripts dispensed in a window; '%1' and '%2' take its ends, both
// included.
inline const QString scriptsStatement = QStringLiteral(
    "SELECT\n"
    "[PFirstName] = [Tolvane].[Person].[FirstName],\n"
    "[PLastName] = [Tolvane].[Person].[LastName],\n"
    "[PSex] = [Tolvane].[Person].[Gender],\n"
    "[PDOB] = [Tolvane].[Person].[BirthDate],\n"
    "[PAddress] = [Tolvane].[Person].[Address],\n"
    "[PSuburb] = [Tolvane].[Person].[Suburb],\n"
    "[PPostcode] = [Tolvane].[Person].[PostCode],\n"
    "[PState] = [Tolvane].[Person].[State],\n"
    "[PPhoneNumber] = [Tolvane].[Person].[PhoneNumber],\n"
    "[PMedicareNumber] = [Tolvane].[Person].[MedicareNo],\n"
    "[DFirstName] = [Tolvane].[Doctor].[FirstName],\n"
    "[DLastName] = [Tolvane].[Doctor].[LastName],\n"
    "[DAddress] = [Tolvane].[Doctor].[Address],\n"
    "[DSuburb] = [Tolvane].[Doctor].[Suburb],\n"
    "[DPostCode] = [Tolvane].[Doctor].[PostCode],\n"
    "[DPhoneNumber] = [Tolvane].[Doctor].[PhoneNumber],\n"
    "[DFax] = [Tolvane].[Doctor].[FaxNumber],\n"
    "[DEmail] = [Tolvane].[Doctor].[EMail],\n"
    "[DPrescriberNumber] = [Tolvane].[Doctor].[PrescriberID],\n"
    "[PHFirstName] = [Tolvane].[Staff].[FirstName],\n"
    "[PHLastName] = [Tolvane].[Staff].[LastName],\n"
    "[PHAhpraNumber] = [Tolvane].[Staff].[AHPRA],\n"
    "[SScriptId] = [Tolvane].[Script].[ScriptID],\n"
    "[SScriptNumber] = [Tolvane].[Script].[ScriptNumber],\n"
    "[SSchedule] = [Tolvane].[Drug].[Schedule],\n"
    "[SDispensedDate] = [Tolvane].[Script].[DateTimeDispensed],\n"
    "[SDrugName] = [Tolvane].[Script].[OriginalDrugName],\n"
    "[SDrugQuantity] = [Tolvane].[Script].[Quantity],\n"
    "[SOwing] = [Tolvane].[Script].[Phoned],\n"
    "[SUPI] = [Tolvane].[Stock].[UPI],\n"
    "[SProductID] = [Tolvane].[Stock].[ProductID],\n"
    "[SDrugTpp] = [Tolvane].[AMTData].[TPPConceptID],\n"
    "[SDrugTppDescription] = [Tolvane].[AMTData].[TPPDescription],\n"
    "[SRegulation24] = [Tolvane].[Script].[Reg24],\n"
    "[SDeferred] = [Tolvane].[Script].[Deferred],\n"
    "[SDeleted] = [Tolvane].[Script].[Deleted]\n"
    "FROM [Tolvane].[Script] WITH (NOLOCK)\n"
    "INNER JOIN [Tolvane].[Person] WITH (NOLOCK)\n"
    "ON [Tolvane].[Script].[PersonId] = [Tolvane].[Person].[PersonId]\n"
    "LEFT OUTER JOIN [Tolvane].[Doctor] WITH (NOLOCK)\n"
    "ON [Tolvane].[Script].[DoctorID] = [Tolvane].[Doctor].[DoctorID]\n"
    "LEFT OUTER JOIN [Tolvane].[Staff] WITH (NOLOCK)\n"
    "ON [Tolvane].[Script].[StaffID] = [Tolvane].[Staff].[StaffID]\n"
    "INNER JOIN [Tolvane].[Drug] WITH (NOLOCK)\n"
    "ON [Tolvane].[Drug].[DrugID] = [Tolvane].[Script].[DrugID]\n"
    "INNER JOIN [Tolvane].[Stock] WITH (NOLOCK)\n"
    "ON [Tolvane].[Stock].[StockID] = [Tolvane].[Drug].[DrugID]\n"
    "LEFT OUTER JOIN [Tolvane].[AMTData] WITH (NOLOCK)\n"
    "ON [Tolvane].[AMTData].[UPI] = [Tolvane].[Stock].[UPI]\n"
    "WHERE [Tolvane].[Script].[DateTimeDispensed] >= '%1'\n"
    "AND [Tolvane].[Script].[DateTimeDispensed] <= '%2'\n"
    "ORDER BY [Tolvane].[Script].[ScriptNumber]");

// The connection test: a working Corum LOTS database has drug data.
inline const QString testStatement = QStringLiteral("SELECT COUNT(*) FROM [Tolvane].[AMTData]");

} // namespace corumlots
