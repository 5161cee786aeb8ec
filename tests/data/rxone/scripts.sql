SELECT
[Script].[ScriptID]
,[Script].[ScriptNumber]
,[Script].[DoctorID]
,[Script].[PersonID]
,[Script].[StaffID]
,[Script].[DrugID]
,[Script].[OriginalDrugName]
,[Script].[Quantity]
,[Script].[DateDispensed]
,[Script].[DatePrescribed]
,[Script].[DrugsOwing]
,[Script].[Phoned]
,[Script].[Deferred]
,[Script].[Reg24]
,[Script].[TimeDispensed]
,[Script].[scrDeleted]
,[Person].[FirstName] as PFirstName
,[Person].[LastName] as PLastName
,[Person].[TitleID] as PTitleID
,[Person].[Address] as PAddress
,[Person].[Suburb] as PSuburb
,[Person].[City] as PCity
,[Person].[perStateID] as PState
,[Person].[PostCode] as PPostCode
,[Person].[PhoneNumber] as PPhoneNumber
,[Person].[FaxNumber] as PFaxNumber
,[Person].[MobileNumber] as PMobileNumber
,[Person].[EMailAddress] as PEMailAddress
,[Person].[BirthDate] as PBirthDate
,[Person].[MedicareNo] as PMedicareNo
,[Person].[peGenderID] as PGender
,[Doctor].[FirstName] as DFirstName
,[Doctor].[LastName] as DLastName
,[Doctor].[TitleID] as DTitleID
,[Doctor].[Address] as DAddress
,[Doctor].[Suburb] as DSuburb
,[Doctor].[City] as DCity
,[Doctor].[PostCode] as DPostCode
,[Doctor].[dctStateID] as DState
,[Doctor].[PhoneNumber] as DPhoneNumber
,[Doctor].[MobileNumber] as DMobileNumber
,[Doctor].[FaxNumber] as DFaxNumber
,[Doctor].[EMailAddress] as DEMailAddress
,[Doctor].[PrescriberID] as DPrescriberID
,[Doctor].[AHPRANumber] as DAHPRANumber
,[Doctor].[PracticeName] as DPracticeName
,[Staff].[StaffFirstName] as PhFirstName
,[Staff].[StaffLastName] as PhLastName
,[Staff].[AHPRANumber] as PhAHPRANumber
,[Staff].[stAddress] as PhAddress
,[Staff].[stSuburb] as PhSuburb
,[Staff].[stCity] as PhCity
,[Staff].[stPostCode] as PhPostCode
,[Staff].[stUnitNumber] as PhUnitNumber
,[Staff].[stStreetNumber] as PhStreetNumber
,[Staff].[stStateID] as PhStateID
,[Staff].[stFax] as PhFax
,[Staff].[stEmail] as PhEmail
,[Staff].[stMobile] as PhMobile
,[Staff].[stPhone] as PhPhone
,[Stock].[TradeName]
,[TPP].[TPP]
,[Drug].[Schedule] AS Schedule
FROM [PPROSQL].[dbo].[Script]
INNER JOIN [PPROSQL].[dbo].[Person]
ON [Script].[PersonID] = [Person].[PersonID]
LEFT JOIN [PPROSQL].[dbo].[Doctor]
ON [Script].[DoctorID] = [Doctor].[DoctorID]
LEFT JOIN [PPROSQL].[dbo].[Staff]
ON [Script].[StaffID] = [Staff].[StaffID]
INNER JOIN [PPROSQL].[dbo].[Drug]
ON [Script].[DrugID] = [Drug].[DrugID]
INNER JOIN [PPROSQL].[dbo].[Stock]
ON [Script].[DrugID] = [Stock].[StockID]
LEFT JOIN [OZRxOneDrug].[dbo].[TPP]
ON [Drug].[TPPID] = [TPP].[TPPID]
WHERE [Script].[ScriptDateModified] >= '%1'
AND [Script].[ScriptDateModified] <= '%2'