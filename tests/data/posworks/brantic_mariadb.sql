-- The views of the POS Works schema [brantic] that the analytics extraction
-- reads, as tables of a MariaDB database of that name. Identifiers are
-- numbers, so that their text form shows; every other column but the dates
-- is text and may be NULL.
CREATE TABLE [Patient] (
    [PatientId] INT PRIMARY KEY, [LastName] VARCHAR(50), [FirstName] VARCHAR(50), [Title] VARCHAR(10),
    [DateOfBirth] DATE, [Gender] VARCHAR(5), [Phone] VARCHAR(20), [Mobile] VARCHAR(20), [Email] VARCHAR(100),
    [Address] VARCHAR(100), [Suburb] VARCHAR(50), [State] VARCHAR(10), [PostCode] VARCHAR(10),
    [PatientStatus] VARCHAR(10), [Ihi] VARCHAR(20), [MedicareNumber] VARCHAR(20), [MedicareExpiryDate] VARCHAR(10),
    [ConcessionNumber] VARCHAR(20), [DvaNumber] VARCHAR(20), [DvaColour] VARCHAR(10),
    [EntitlementNumber] VARCHAR(20), [FacilityId] VARCHAR(10), [WardId] VARCHAR(10), [RoomNumber] VARCHAR(10),
    [ModifiedDateTime] DATETIME, [Ctg] VARCHAR(5), [PreferredPrescriber] VARCHAR(20));
CREATE TABLE [Doctor] (
    [PrescriberId] INT PRIMARY KEY, [LastName] VARCHAR(50), [FirstName] VARCHAR(50), [PrescriberNumber] VARCHAR(20),
    [HPII] VARCHAR(20), [Phone] VARCHAR(20), [Fax] VARCHAR(20), [Email] VARCHAR(100), [Address] VARCHAR(100),
    [Suburb] VARCHAR(50), [State] VARCHAR(10), [PostCode] VARCHAR(10), [ModifiedDateTime] DATETIME);
CREATE TABLE [Pharmacist] (
    [UserId] INT PRIMARY KEY, [FirstName] VARCHAR(50), [LastName] VARCHAR(50), [Address] VARCHAR(100),
    [Suburb] VARCHAR(50), [PostCode] VARCHAR(10), [State] VARCHAR(10), [Phone] VARCHAR(20), [Mobile] VARCHAR(20),
    [Email] VARCHAR(100), [AhpraNumber] VARCHAR(20));
CREATE TABLE [Script] (
    [ScriptId] INT PRIMARY KEY, [PatientId] INT, [PrescriberId] INT, [TPP] VARCHAR(20), [MPP] VARCHAR(20),
    [CTPP] VARCHAR(20), [DrugId] VARCHAR(20), [AuthorityScriptNumber] VARCHAR(20),
    [OriginalScriptNumber] VARCHAR(20), [PreviousScriptNumber] VARCHAR(20), [Barcode] VARCHAR(40),
    [StreamLineCode] VARCHAR(20), [PrescribedDate] DATETIME, [DispensedDate] DATETIME(3), [Schedule] VARCHAR(10),
    [Quantity] VARCHAR(10), [Repeats] VARCHAR(10), [RepeatsLeft] VARCHAR(10), [PreviousSupplies] VARCHAR(10),
    [DrugDescriptionDispensed] VARCHAR(100), [FullDirections] VARCHAR(200), [PbsCode] VARCHAR(10),
    [PbsCodeDispensed] VARCHAR(10), [Status] VARCHAR(10), [SupplyType] VARCHAR(10), [Regulation24] VARCHAR(10),
    [ModifiedDateTime] DATETIME, [PackSize] VARCHAR(10), [DispenserId] INT NULL, [PaperlessScript] VARCHAR(5),
    [StagedSupply] VARCHAR(5), [OriginalScript] VARCHAR(20), [OriginalApprovalNumber] VARCHAR(20),
    [PatientPrice] VARCHAR(10), [ScriptExpiry] VARCHAR(20), [LastDispensed] VARCHAR(20),
    [ImmediateSupply] VARCHAR(5), [PharmacyName] VARCHAR(100), [PharmacyAddress] VARCHAR(100),
    [PharmacySuburb] VARCHAR(50), [PharmacyPhone] VARCHAR(20), [PharmacyApprovalNumber] VARCHAR(20),
    [MedicationChart] VARCHAR(5), [SerialNumber] VARCHAR(20), [IsCTG] VARCHAR(5),
    [AuthorityApprovalNumber] VARCHAR(20), [PBSClaimPeriodNumber] VARCHAR(20), [SafetyNetValue] VARCHAR(10),
    [CurrentMedSecBarcode] VARCHAR(40), [NextMedSecBarcode] VARCHAR(40), [GovernmentRecovery] VARCHAR(10),
    KEY ([DispensedDate]));
