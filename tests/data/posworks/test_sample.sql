SELECT TOP 10
[Integrations].[tolvane].[Scripts].[ScriptId],
[Integrations].[tolvane].[Scripts].[Schedule],
[Integrations].[tolvane].[Scripts].[DispensedDate],
[Integrations].[tolvane].[Scripts].[DrugName],
[Integrations].[tolvane].[Scripts].[DrugQuantity],
[Integrations].[tolvane].[Scripts].[DrugTpp],
[Integrations].[tolvane].[Scripts].[DrugIdentifier],
[Integrations].[tolvane].[Scripts].[PatientId],
[Integrations].[tolvane].[Scripts].[DoctorId],
[Integrations].[tolvane].[Scripts].[PharmacistId],
[Integrations].[tolvane].[Scripts].[SupplyType],
[Integrations].[tolvane].[Scripts].[Regulation24],
[Integrations].[tolvane].[Scripts].[Status]
FROM [Integrations].[tolvane].[Scripts]
ORDER BY [Integrations].[tolvane].[Scripts].[ScriptId] DESC