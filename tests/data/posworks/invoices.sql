
SELECT [Invoice].[InvoiceID]
,[Invoice].[InvoiceNumber]
,[Invoice].[DateReceived]
,[Invoice].[Notes]
,[Invoice].[DrugName]
,[Invoice].[Quantity]
,[Invoice].[AMTTPP]
,[Invoice].[DrugID]
,[Drug].[Schedule]
,[Invoice].[Description]
,[Invoice].[SupplierName]
,[Invoice].[SupplierAddress]
,[Invoice].[SupplierSuburb]
,[Invoice].[SupplierPostCode]
,[Invoice].[SupplierState]
,[Invoice].[SupplierHomePhoneNumber]
,[Invoice].[SupplierMobileNumber]
,[Invoice].[SupplierEmail]
,[Invoice].[SupplierContactName]
FROM [Integrations].[tolvane].[Invoice]
LEFT OUTER JOIN [Integrations].[tolvane].[Drug] WITH (NOLOCK)
ON [Integrations].[tolvane].[Invoice].[DrugID] = [Integrations].[tolvane].[Drug].[DrugID]
WHERE [DateReceived] >= '%1'
AND [DateReceived] <= '%2'
AND [Cancelled] = 0
ORDER BY [InvoiceID] DESC