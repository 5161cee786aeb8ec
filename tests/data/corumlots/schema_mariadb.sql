-- The tables of the Corum LOTS schema [Tolvane] that the agent reads, as a
-- MariaDB database of that name. Column types are the stand-in's choice;
-- text columns are text so that fixtures can hold what a partner may send.
CREATE TABLE [Tolvane].[Person] (
    [PersonId] INT PRIMARY KEY, [FirstName] VARCHAR(50), [LastName] VARCHAR(50), [Gender] VARCHAR(5),
    [BirthDate] DATE, [Address] VARCHAR(100), [Suburb] VARCHAR(50), [PostCode] VARCHAR(10), [State] VARCHAR(10),
    [PhoneNumber] VARCHAR(20), [MedicareNo] VARCHAR(20));
CREATE TABLE [Tolvane].[Doctor] (
    [DoctorID] INT PRIMARY KEY, [FirstName] VARCHAR(50), [LastName] VARCHAR(50), [Address] VARCHAR(100),
    [Suburb] VARCHAR(50), [PostCode] VARCHAR(10), [PhoneNumber] VARCHAR(20), [FaxNumber] VARCHAR(20),
    [EMail] VARCHAR(100), [PrescriberID] VARCHAR(20));
CREATE TABLE [Tolvane].[Staff] (
    [StaffID] INT PRIMARY KEY, [FirstName] VARCHAR(50), [LastName] VARCHAR(50), [AHPRA] VARCHAR(20));
CREATE TABLE [Tolvane].[Drug] ([DrugID] INT PRIMARY KEY, [Schedule] VARCHAR(5));
CREATE TABLE [Tolvane].[Stock] ([StockID] INT PRIMARY KEY, [UPI] VARCHAR(20), [ProductID] VARCHAR(20));
CREATE TABLE [Tolvane].[AMTData] ([UPI] VARCHAR(20), [TPPConceptID] VARCHAR(20), [TPPDescription] VARCHAR(200));
CREATE TABLE [Tolvane].[Script] (
    [ScriptID] INT PRIMARY KEY, [ScriptNumber] VARCHAR(20), [PersonId] INT, [DoctorID] INT, [StaffID] INT,
    [DrugID] INT, [DateTimeDispensed] DATETIME, [OriginalDrugName] VARCHAR(100), [Quantity] DECIMAL(10, 2),
    [Phoned] INT NULL, [Reg24] INT, [Deferred] INT, [Deleted] INT,
    KEY ([DateTimeDispensed]));
