SELECT
[PFirstName] = [Tolvane].[Person].[FirstName],
[PLastName] = [Tolvane].[Person].[LastName],
[PSex] = [Tolvane].[Person].[Gender],
[PDOB] = [Tolvane].[Person].[BirthDate],
[PAddress] = [Tolvane].[Person].[Address],
[PSuburb] = [Tolvane].[Person].[Suburb],
[PPostcode] = [Tolvane].[Person].[PostCode],
[PState] = [Tolvane].[Person].[State],
[PPhoneNumber] = [Tolvane].[Person].[PhoneNumber],
[PMedicareNumber] = [Tolvane].[Person].[MedicareNo],
[DFirstName] = [Tolvane].[Doctor].[FirstName],
[DLastName] = [Tolvane].[Doctor].[LastName],
[DAddress] = [Tolvane].[Doctor].[Address],
[DSuburb] = [Tolvane].[Doctor].[Suburb],
[DPostCode] = [Tolvane].[Doctor].[PostCode],
[DPhoneNumber] = [Tolvane].[Doctor].[PhoneNumber],
[DFax] = [Tolvane].[Doctor].[FaxNumber],
[DEmail] = [Tolvane].[Doctor].[EMail],
[DPrescriberNumber] = [Tolvane].[Doctor].[PrescriberID],
[PHFirstName] = [Tolvane].[Staff].[FirstName],
[PHLastName] = [Tolvane].[Staff].[LastName],
[PHAhpraNumber] = [Tolvane].[Staff].[AHPRA],
[SScriptId] = [Tolvane].[Script].[ScriptID],
[SScriptNumber] = [Tolvane].[Script].[ScriptNumber],
[SSchedule] = [Tolvane].[Drug].[Schedule],
[SDispensedDate] = [Tolvane].[Script].[DateTimeDispensed],
[SDrugName] = [Tolvane].[Script].[OriginalDrugName],
[SDrugQuantity] = [Tolvane].[Script].[Quantity],
[SOwing] = [Tolvane].[Script].[Phoned],
[SUPI] = [Tolvane].[Stock].[UPI],
[SProductID] = [Tolvane].[Stock].[ProductID],
[SDrugTpp] = [Tolvane].[AMTData].[TPPConceptID],
[SDrugTppDescription] = [Tolvane].[AMTData].[TPPDescription],
[SRegulation24] = [Tolvane].[Script].[Reg24],
[SDeferred] = [Tolvane].[Script].[Deferred],
[SDeleted] = [Tolvane].[Script].[Deleted]
FROM [Tolvane].[Script] WITH (NOLOCK)
INNER JOIN [Tolvane].[Person] WITH (NOLOCK)
ON [Tolvane].[Script].[PersonId] = [Tolvane].[Person].[PersonId]
LEFT OUTER JOIN [Tolvane].[Doctor] WITH (NOLOCK)
ON [Tolvane].[Script].[DoctorID] = [Tolvane].[Doctor].[DoctorID]
LEFT OUTER JOIN [Tolvane].[Staff] WITH (NOLOCK)
ON [Tolvane].[Script].[StaffID] = [Tolvane].[Staff].[StaffID]
INNER JOIN [Tolvane].[Drug] WITH (NOLOCK)
ON [Tolvane].[Drug].[DrugID] = [Tolvane].[Script].[DrugID]
INNER JOIN [Tolvane].[Stock] WITH (NOLOCK)
ON [Tolvane].[Stock].[StockID] = [Tolvane].[Drug].[DrugID]
LEFT OUTER JOIN [Tolvane].[AMTData] WITH (NOLOCK)
ON [Tolvane].[AMTData].[UPI] = [Tolvane].[Stock].[UPI]
WHERE [Tolvane].[Script].[DateTimeDispensed] >= '%1'
AND [Tolvane].[Script].[DateTimeDispensed] <= '%2'
ORDER BY [Tolvane].[Script].[ScriptNumber]