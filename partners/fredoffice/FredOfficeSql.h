#pragma once

#include <QString>

// The statements Fred Office is read with. They are the partner database's
// contract: its table and column names and SQL Server's syntax.
namespace fredoffice {

// Every received line of the closed invoices modified in a window ('%1' and
// '%2', both ends included) whose purchase order was sent no earlier than
// the month before the window's start ('%3'); of the drugs an order entry
// matches, only the first by status and code. Sent laid out as the partner
// has always received it.
inline const QString invoicesStatement = QStringLiteral(
    "\n"
    "                                        SELECT * FROM\n"
    "                                        (\n"
    "                                        SELECT\n"
    "                                        [CompletedDate]         = [doInvoice].[Modified],\n"
    "                                        [OrderDate]             = [doPurchaseOrder].[SentDate],\n"
    "                                        [OrderNumber]           = [doPurchaseOrder].[PurchaseOrderNumber],\n"
    "                                        [InvoiceNumber]         = [doInvoice].[InvoiceNumber],\n"
    "                                        [ExtRef]                = [doPurchaseOrder].[Id],\n"
    "                                        [SupplierId]            = [doSupplier].[Id],\n"
    "                                        [SupplierName]          = [doSupplier].[Company],\n"
    "                                        [SupplierAddress]       = [doSupplier].[AddressLine1] + ' ' +  [doSupplier].[AddressLine2],\n"
    "                                        [SupplierCity]          = [doSupplier].[City],\n"
    "                                        [SupplierState]         = [doSupplier].[AddressState],\n"
    "                                        [SupplierPhone]         = [doSupplier].[PhoneNumber],\n"
    "                                        [SupplierFax]           = [doSupplier].[FaxNumber],\n"
    "                                        [SupplierEmailAddress]  = [doSupplier].[EmailAddress],\n"
    "                                        [DrugId]                = [doDrug].[Id],\n"
    "                                        [DrugName]              = [doDrug].[Name],\n"
    "                                        [Strength]              = [doDrug].[Strength],\n"
    "                                        [Form]                  = [doDrug].[Form],\n"
    "                                        RANK() OVER (PARTITION BY [doPurchaseOrderEntry].[ID] ORDER BY [doDrug].[Status], [doDrug].[Code]) AS DrugJoinNumber,\n"
    "                                        [ItemDescription]       = [doPurchaseOrderEntry].[ItemDescription],\n"
    "                                        [Quantity]              = [doInvoiceEntryReceive].[QuantityReceived],\n"
    "                                        [DrugSchedule]          = [doDrug].[Schedule],\n"
    "                                        [FredDrugCode]          = [doDrug].[Code],\n"
    "                                        [Status]                = [doDrug].[Status],\n"
    "                                        [PackSize]              = [doDrug].[PackSize],\n"
    "                                        [Remarks]               = [doPurchaseOrder].[Remarks]\n"
    "                                        FROM [doInvoiceEntry] WITH (NOLOCK)\n"
    "                                        INNER JOIN [doInvoice] WITH (NOLOCK)\n"
    "                                        ON  [doInvoice].[IsClosed] = 1\n"
    "                                        AND [doInvoice].[Id] = [doInvoiceEntry].[Invoice]\n"
    "                                        INNER JOIN [doInvoiceEntryReceive] WITH (NOLOCK)\n"
    "                                        ON  [doInvoiceEntryReceive].[InvoiceEntry] = [doInvoiceEntry].[Id]\n"
    "                                        INNER JOIN [doPurchaseOrderEntry] WITH (NOLOCK)\n"
    "                                        ON  [doPurchaseOrderEntry].[Id] = [doInvoiceEntryReceive].[PurchaseOrderEntry]\n"
    "                                        INNER JOIN [doPurchaseOrder] WITH (NOLOCK)\n"
    "                                        ON  [doPurchaseOrder].[Id] = [doPurchaseOrderEntry].[PurchaseOrder]\n"
    "                                        INNER JOIN [doSupplier] WITH (NOLOCK)\n"
    "                                        ON [doSupplier].[Id] = [doPurchaseOrder].[Supplier]\n"
    "                                        INNER JOIN [doDrug] WITH (NOLOCK)\n"
    "                                        ON  [doDrug].[DrugItem] = [doInvoiceEntry].[InvoicedItem]\n"
    "                                        WHERE [doInvoice].[Modified] >= '%1'\n"
    "                                        AND [doInvoice].[Modified] <= '%2'\n"
    "                                        AND [doInvoice].[IsClosed] = 1\n"
    "                                        AND [doInvoiceEntry].[InvoicedItem] != 0\n"
    "                                        AND [doPurchaseOrder].[PurchaseOrderType] = 0\n"
    "                                        AND DATEDIFF(month, [doPurchaseOrder].[SentDate], '%3') < 2\n"
    "                                        ) AS SelectTable\n"
    "                                        WHERE DrugJoinNumber = 1\n"
    "                                        ORDER BY InvoiceNumber ASC\n"
    "                                            ");

// The connection test's count: Fred Office's drug list is imported from
// Fred Dispense, and an empty one means the import has not run.
inline const QString testStatement = QStringLiteral("SELECT COUNT(*) FROM doDrug");

} // namespace fredoffice
