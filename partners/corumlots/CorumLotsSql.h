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

// The supplier invoice items delivered in a window, one row per item;
// '%1' and '%2' take its ends, both included.
inline const QString invoicesStatement = QStringLiteral(
    "SELECT\n"
    "[Tolvane].[OrderInvoice].[InvoiceID]\n"
    ",[Tolvane].[OrderInvoice].[InvoiceNumber]\n"
    ",[Tolvane].[OrderInvoiceItems].[InvoiceItemID]\n"
    ",[Tolvane].[OrderInvoiceItems].[DateDelivered]\n"
    ",[Tolvane].[AMTData].[ProductName]\n"
    ",[Tolvane].[OrderInvoiceItems].[QtyInv]\n"
    ",[Tolvane].[AMTData].[TPPConceptID]\n"
    ",[Tolvane].[Stock].[UPI]\n"
    ",[Tolvane].[Stock].[PackSize]\n"
    ",[Tolvane].[Stock].[ProductID]\n"
    ",[Tolvane].[Drug].[GenericName]\n"
    ",[Tolvane].[Drug].[Schedule]\n"
    ",[Tolvane].[OrderInvoiceItems].[Description]\n"
    ",[Tolvane].[Supplier].[SupplierName]\n"
    ",[Tolvane].[Supplier].[Address]\n"
    ",[Tolvane].[Supplier].[AddressLine2]\n"
    ",[Tolvane].[Supplier].[Suburb]\n"
    ",[Tolvane].[Supplier].[PostCode]\n"
    ",[Tolvane].[Supplier].[State]\n"
    ",[Tolvane].[Supplier].[PhoneNumber]\n"
    ",[Tolvane].[Supplier].[Email]\n"
    "FROM [Tolvane].[OrderInvoice]\n"
    "INNER JOIN [Tolvane].[OrderInvoiceItems]\n"
    "ON [Tolvane].[OrderInvoiceItems].[InvoiceID] = [Tolvane].[OrderInvoice].[InvoiceID]\n"
    "INNER JOIN [Tolvane].[Stock]\n"
    "ON [Tolvane].[Stock].[StockID] = [Tolvane].[OrderInvoiceItems].[StockID]\n"
    "LEFT OUTER JOIN [Tolvane].[AMTData]\n"
    "ON [Tolvane].[Stock].[UPI] = [Tolvane].[AMTData].[UPI]\n"
    "INNER JOIN [Tolvane].[Drug]\n"
    "ON [Tolvane].[Drug].[DrugID] = [Tolvane].[Stock].[StockID]\n"
    "INNER JOIN [Tolvane].[Supplier]\n"
    "ON [Tolvane].[Supplier].[SupplierID] = [Tolvane].[OrderInvoice].[SupplierID]\n"
    "WHERE [Tolvane].[OrderInvoiceItems].[DateDelivered] >= '%1'\n"
    "AND [Tolvane].[OrderInvoiceItems].[DateDelivered] <= '%2'\n"
    "GROUP BY [Tolvane].[OrderInvoice].[InvoiceID], [Tolvane].[OrderInvoice].[InvoiceNumber], [Tolvane].[OrderInvoiceItems].[DateDelivered], [Tolvane].[OrderInvoiceItems].[InvoiceItemID], [Tolvane].[AMTData].[ProductName], [Tolvane].[OrderInvoiceItems].[QtyInv], [Tolvane].[AMTData].[TPPConceptID], [Tolvane].[Stock].[UPI], [Tolvane].[Stock].[PackSize], [Tolvane].[Stock].[ProductID], [Tolvane].[Drug].[GenericName], [Tolvane].[Drug].[Schedule], [Tolvane].[OrderInvoiceItems].[Description], [Tolvane].[Supplier].[SupplierName], [Tolvane].[Supplier].[Address], [Tolvane].[Supplier].[AddressLine2], [Tolvane].[Supplier].[Suburb], [Tolvane].[Supplier].[PostCode], [Tolvane].[Supplier].[State], [Tolvane].[Supplier].[PhoneNumber], [Tolvane].[Supplier].[Email]\n"
    "ORDER BY [Tolvane].[OrderInvoice].[InvoiceID] DESC");

// The connection test: a working Corum LOTS database has drug data.
inline const QString testStatement = QStringLiteral("SELECT COUNT(*) FROM [Tolvane].[AMTData]");

} // namespace corumlots
