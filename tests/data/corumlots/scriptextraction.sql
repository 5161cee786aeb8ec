WITH AMTData_CTE AS
(SELECT
[ProductName]
,[CTPPConceptID]
,[CTPPDescription]
,[TPPConceptID]
,[TPPDescription]
,[MPPConceptID]
,[MPPDescription]
, MIN(UPI) AS [UPI]
FROM [Lots].[Tolvane].[AMTData]
GROUP BY [UPI]
,[ProductName]
,[CTPPConceptID]
,[CTPPDescription]
,[TPPConceptID]
,[TPPDescription]
,[MPPConceptID]
,[MPPDescription]
) SELECT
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
[SExceptionalPrice] = [Tolvane].[Script].[ExceptionalPrice],
[SSchedule] = [Tolvane].[Drug].[Schedule],
[SDispensedDate] = [Tolvane].[Script].[DateTimeDispensed],
[SDrugName] = [Tolvane].[Script].[OriginalDrugName],
[SDrugQuantity] = [Tolvane].[Script].[Quantity],
[SOwing] = [Tolvane].[Script].[Phoned],
[SUPI] = [Tolvane].[Stock].[UPI],
[SPackSize] = [Tolvane].[Stock].[PackSize],
[SDrugTpp] = AMTData_CTE.[TPPConceptID],
[SDrugTppDescription] = AMTData_CTE.[TPPDescription],
[SDrugMpp] = AMTData_CTE.[MPPConceptID],
[SDrugMppDescription] = AMTData_CTE.[MPPDescription],
[SRegulation24] = [Tolvane].[Script].[Reg24],
[SDeferred] = [Tolvane].[Script].[Deferred],
[SDeleted] = [Tolvane].[Script].[Deleted],
[SNHSCodeDispensed] = [Tolvane].[Script].[NHSCodeDispensed],
[SEntitlementNo] = [Tolvane].[Script].[EntitlementNo],
[SPatientID] = [Tolvane].[Script].[PersonID],
[SPatientCategoryID] = [Tolvane].[Script].[PatientCategoryID],
[SDrugID] = [Tolvane].[Script].[DrugID],
[SUnitDescriptor] = [Tolvane].[Script].[UnitDescriptor],
[SDirections] = [Tolvane].[Script].[Instructions],
[SPatientPrice] = [Tolvane].[Script].[PatientPrice],
[SNHSPrice] = [Tolvane].[Script].[NHSPrice],
[SAdditionalFees] = [Tolvane].[Script].[AdditionalFees],
[SCostPrice] = [Tolvane].[Script].[CostPrice],
[SRepeatsTotal] = [Tolvane].[Script].[RepeatsTotal],
[SRepeatsLeft] = [Tolvane].[Script].[RepeatsLeft],
[SOrigNoOfRepeats] = [Tolvane].[Script].[OrigNoOfRepeats],
[SRepeatDispensed] = [Tolvane].[Script].[RepeatDispensed],
[SExternalRepeat] = [Tolvane].[Script].[ExternalRepeat],
[SNSS] = [Tolvane].[Script].[NSS],
[SNHS] = [Tolvane].[Script].[NHS],
[SSafetyNet] = [Tolvane].[Script].[SafetyNet],
[SFormCat] = [Tolvane].[Script].[FormCat],
[SDrugsOwing] = [Tolvane].[Script].[DrugsOwing],
[SGenericNameUsed] = [Tolvane].[Script].[GenericNameUsed],
[SDental] = [Tolvane].[Script].[Dental],
[SPreviouslyDeffered] = [Tolvane].[Script].[PreviouslyDeferred],
[SS3Recordable] = [Tolvane].[Script].[S3Recordable],
[SAuthority] = [Tolvane].[Script].[Authority],
[SReg24Authority] = [Tolvane].[Script].[Reg24Authority],
[SEmergencySupply] = [Tolvane].[Script].[EmergencySupply],
[SSafetyNetConcession] = [Tolvane].[Script].[SafetyNetConcession],
[SOriginalScriptNo] = [Tolvane].[Script].[OriginalScriptNo],
[SMedicareNo] = [Tolvane].[Script].[MedicareNo],
[SMedicareExpiryDate] = [Tolvane].[Script].[MedicareExpiryDate],
[SStoreRealCost] = [Tolvane].[Script].[StoreRealCost],
[SHospitalClass] = [Tolvane].[Script].[HospitalClass],
[SUnderCoPayment] = [Tolvane].[Script].[UnderCoPayment],
[SPrivateBasePrice] = [Tolvane].[Script].[PrivateBasePrice],
[SCoPaymentDiscount] = [Tolvane].[Script].[CoPaymentDiscount],
[SContinuedDispensing] = [Tolvane].[Script].[ContinuedDispensing],
[SFullDirections] = [Tolvane].[Script].[TranslatedInstructions],
[SScriptType] = [Tolvane].[Script].[ScriptType],
[SPreviouslyOwing] = [Tolvane].[Script].[PreviouslyOwing],
[SSpecialRegsApply] = [Tolvane].[Script].[SpecialRegsApply],
[SVariableRepeat] = [Tolvane].[Script].[VariableRepeat],
[SVariableQuantity] = [Tolvane].[Script].[VariableQuantity],
[SVariableInstruction] = [Tolvane].[Script].[VariableInstruction],
[SRepeatInterval] = [Tolvane].[Script].[RepeatInterval],
[EPresUniqueNumber] = [Tolvane].[Script].[EPresUniqueNumber],
[OriginalRepositorySoftUniqueId] = [Tolvane].[Script].[OriginalRepositorySoftUniqueId],
[RepositorySoftUniqueId] = [Tolvane].[Script].[RepositorySoftUniqueId],
[NDELastRequestId] = [Tolvane].[Script].[NDELastRequestId],
[GroupCode] = [Tolvane].[Script].[GroupCode],
[MultiDrugID] = [Tolvane].[Script].[MultiDrugID],
[DispLabelScan] = [Tolvane].[Script].[DispLabelScan],
[CCID] = [Tolvane].[Script].[CCID],
[CMINumber] = [Tolvane].[Script].[CMINumber],
[OriginalClaimID] = [Tolvane].[Script].[OriginalClaimID],
[ClaimID] = [Tolvane].[Script].[ClaimID],
[eScriptID] = [Tolvane].[eScript].[ScriptID],
[eItemNumber] = [Tolvane].[eScript].[ItemNumber],
[eSCID] = [Tolvane].[eScript].[SCID],
[eRepeatSCID] = [Tolvane].[eScript].[RepeatSCID],
[eProviderID] = [Tolvane].[eScript].[ProviderID],
[eLastUpdated] = [Tolvane].[eScript].[LastUpdated],
[eStatus] = [Tolvane].[eScript].[Status],
[eCreatedByLOTS] = [Tolvane].[eScript].[CreatedByLOTS],
[eSQF] = [Tolvane].[eScript].[SQF],
[ePreviousScript] = [Tolvane].[eScript].[PreviousScript],
[eLastSubmit] = [Tolvane].[eScript].[LastSubmit],
[eRetried] = [Tolvane].[eScript].[Retried],
[eForceDownload] = [Tolvane].[eScript].[ForceDownload],
[eDrugID] = [Tolvane].[eScript].[DrugID],
[eDeletedSCID] = [Tolvane].[eScript].[DeletedSCID],
[eDispenseId] = [Tolvane].[eScript].[DispenseId],
[eReadyToProcess] = [Tolvane].[eScript].[ReadyToProcess],
[ePrescribedItemId] = [Tolvane].[eScript].[PrescribedItemId],
[ePrescriptionItemId] = [Tolvane].[eScript].[PrescriptionItemId],
[eDispenseItemId] = [Tolvane].[eScript].[DispenseItemId],
[eFirstDispenseScid] = [Tolvane].[eScript].[FirstDispenseScid]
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
LEFT OUTER JOIN AMTData_CTE
ON AMTData_CTE.[UPI] = [Tolvane].[Stock].[UPI]
LEFT OUTER JOIN [Tolvane].[eScript]
ON [Tolvane].[eScript].[ScriptID] = [Tolvane].[Script].[ScriptId]
WHERE [Tolvane].[Script].[DateTimeDispensed] >= '%1'
AND [Tolvane].[Script].[DateTimeDispensed] <= '%2'
ORDER BY [Tolvane].[Script].[ScriptNumber]