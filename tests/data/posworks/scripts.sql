SELECT
[PFirstName]        = [Integrations].[tolvane].[Patient].[FirstName],
[PLastName]         = [Integrations].[tolvane].[Patient].[LastName],
[PDateOfBirth]      = [Integrations].[tolvane].[Patient].[DateOfBirth],
[PSex]              = [Integrations].[tolvane].[Patient].[Gender],
[PAddress]          = [Integrations].[tolvane].[Patient].[Address],
[PSuburb]           = [Integrations].[tolvane].[Patient].[Suburb],
[PPostcode]         = [Integrations].[tolvane].[Patient].[PostCode],
[PState]            = [Integrations].[tolvane].[Patient].[State],
[PEmail]            = [Integrations].[tolvane].[Patient].[Email],
[PHomePhoneNumber]  = [Integrations].[tolvane].[Patient].[HomePhoneNumber],
[PMobileNumber]     = [Integrations].[tolvane].[Patient].[MobileNumber],
[PMedicareNumber]   = [Integrations].[tolvane].[Patient].[MedicareNumber],
[DFirstName]        = [Integrations].[tolvane].[Doctor].[FirstName],
[DLastName]         = [Integrations].[tolvane].[Doctor].[LastName],
[DAddress]          = [Integrations].[tolvane].[Doctor].[Address],
[DSuburb]           = [Integrations].[tolvane].[Doctor].[Suburb],
[DPostCode]         = [Integrations].[tolvane].[Doctor].[PostCode],
[DState]            = [Integrations].[tolvane].[Doctor].[State],
[DPhoneNumber]      = [Integrations].[tolvane].[Doctor].[Phone],
[DFax]              = [Integrations].[tolvane].[Doctor].[Fax],
[DEmail]            = [Integrations].[tolvane].[Doctor].[Email],
[DPrescriberNumber] = [Integrations].[tolvane].[Doctor].[PrescriberNumber],
[PHFirstName]       = [Integrations].[tolvane].[Pharmacist].[FirstName],
[PHLastName]        = [Integrations].[tolvane].[Pharmacist].[LastName],
[PHAddress]         = [Integrations].[tolvane].[Pharmacist].[Address],
[PHSuburb]          = [Integrations].[tolvane].[Pharmacist].[Suburb],
[PHPostcode]        = [Integrations].[tolvane].[Pharmacist].[PostCode],
[PHState]           = [Integrations].[tolvane].[Pharmacist].[State],
[PHPhone]           = [Integrations].[tolvane].[Pharmacist].[Phone],
[PHMobile]          = [Integrations].[tolvane].[Pharmacist].[Mobile],
[PHEmail]           = [Integrations].[tolvane].[Pharmacist].[Email],
[PHAhpraNumber]     = [Integrations].[tolvane].[Pharmacist].[AhpraNumber],
[SScriptId]         = [Integrations].[tolvane].[Scripts].[ScriptId],
[SSchedule]         = [Integrations].[tolvane].[Scripts].[Schedule],
[SDispensedDate]    = [Integrations].[tolvane].[Scripts].[DispensedDate],
[SDrugName]         = [Integrations].[tolvane].[Scripts].[DrugName],
[SDrugQuantity]     = [Integrations].[tolvane].[Scripts].[DrugQuantity],
[SDrugTpp]          = [Integrations].[tolvane].[Scripts].[DrugTpp],
[SDrugIdentifier]   = [Integrations].[tolvane].[Scripts].[DrugIdentifier],
[SSupplyType]       = [Integrations].[tolvane].[Scripts].[SupplyType],
[SRegulation24]     = [Integrations].[tolvane].[Scripts].[Regulation24],
[SStatus]           = [Integrations].[tolvane].[Scripts].[Status]
FROM [Integrations].[tolvane].[Scripts] WITH (NOLOCK)
INNER JOIN [Integrations].[tolvane].[Patient] WITH (NOLOCK)
ON [Integrations].[tolvane].[Scripts].[PatientId] = [Integrations].[tolvane].[Patient].[PatientId]
INNER JOIN [Integrations].[tolvane].[Doctor] WITH (NOLOCK)
ON [Integrations].[tolvane].[Scripts].[DoctorId] = [Integrations].[tolvane].[Doctor].[DoctorId]
LEFT OUTER JOIN [Integrations].[tolvane].[Pharmacist] WITH (NOLOCK)
ON [Integrations].[tolvane].[Scripts].[PharmacistId] = [Integrations].[tolvane].[Pharmacist].[UserId]
WHERE [Integrations].[tolvane].[Scripts].[DispensedDate] >= '%1'
AND [Integrations].[tolvane].[Scripts].[DispensedDate] <= '%2'
ORDER BY [Integrations].[tolvane].[Scripts].[ScriptId]