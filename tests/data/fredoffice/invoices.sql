
                                        SELECT * FROM
                                        (
                                        SELECT
                                        [CompletedDate]         = [doInvoice].[Modified],
                                        [OrderDate]             = [doPurchaseOrder].[SentDate],
                                        [OrderNumber]           = [doPurchaseOrder].[PurchaseOrderNumber],
                                        [InvoiceNumber]         = [doInvoice].[InvoiceNumber],
                                        [ExtRef]                = [doPurchaseOrder].[Id],
                                        [SupplierId]            = [doSupplier].[Id],
                                        [SupplierName]          = [doSupplier].[Company],
                                        [SupplierAddress]       = [doSupplier].[AddressLine1] + ' ' +  [doSupplier].[AddressLine2],
                                        [SupplierCity]          = [doSupplier].[City],
                                        [SupplierState]         = [doSupplier].[AddressState],
                                        [SupplierPhone]         = [doSupplier].[PhoneNumber],
                                        [SupplierFax]           = [doSupplier].[FaxNumber],
                                        [SupplierEmailAddress]  = [doSupplier].[EmailAddress],
                                        [DrugId]                = [doDrug].[Id],
                                        [DrugName]              = [doDrug].[Name],
                                        [Strength]              = [doDrug].[Strength],
                                        [Form]                  = [doDrug].[Form],
                                        RANK() OVER (PARTITION BY [doPurchaseOrderEntry].[ID] ORDER BY [doDrug].[Status], [doDrug].[Code]) AS DrugJoinNumber,
                                        [ItemDescription]       = [doPurchaseOrderEntry].[ItemDescription],
                                        [Quantity]              = [doInvoiceEntryReceive].[QuantityReceived],
                                        [DrugSchedule]          = [doDrug].[Schedule],
                                        [FredDrugCode]          = [doDrug].[Code],
                                        [Status]                = [doDrug].[Status],
                                        [PackSize]              = [doDrug].[PackSize],
                                        [Remarks]               = [doPurchaseOrder].[Remarks]
                                        FROM [doInvoiceEntry] WITH (NOLOCK)
                                        INNER JOIN [doInvoice] WITH (NOLOCK)
                                        ON  [doInvoice].[IsClosed] = 1
                                        AND [doInvoice].[Id] = [doInvoiceEntry].[Invoice]
                                        INNER JOIN [doInvoiceEntryReceive] WITH (NOLOCK)
                                        ON  [doInvoiceEntryReceive].[InvoiceEntry] = [doInvoiceEntry].[Id]
                                        INNER JOIN [doPurchaseOrderEntry] WITH (NOLOCK)
                                        ON  [doPurchaseOrderEntry].[Id] = [doInvoiceEntryReceive].[PurchaseOrderEntry]
                                        INNER JOIN [doPurchaseOrder] WITH (NOLOCK)
                                        ON  [doPurchaseOrder].[Id] = [doPurchaseOrderEntry].[PurchaseOrder]
                                        INNER JOIN [doSupplier] WITH (NOLOCK)
                                        ON [doSupplier].[Id] = [doPurchaseOrder].[Supplier]
                                        INNER JOIN [doDrug] WITH (NOLOCK)
                                        ON  [doDrug].[DrugItem] = [doInvoiceEntry].[InvoicedItem]
                                        WHERE [doInvoice].[Modified] >= '%1'
                                        AND [doInvoice].[Modified] <= '%2'
                                        AND [doInvoice].[IsClosed] = 1
                                        AND [doInvoiceEntry].[InvoicedItem] != 0
                                        AND [doPurchaseOrder].[PurchaseOrderType] = 0
                                        AND DATEDIFF(month, [doPurchaseOrder].[SentDate], '%3') < 2
                                        ) AS SelectTable
                                        WHERE DrugJoinNumber = 1
                                        ORDER BY InvoiceNumber ASC
                                            