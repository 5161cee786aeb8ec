-- The views of the POS Works schema [tolvane] that the polls and the
-- connection test read, as tables of a MariaDB database of that name.
-- Column types are the stand-in's choice; text columns are text so that
-- fixtures can hold what a partner may send.
CREATE TABLE [Patient] (
    [PatientId] INT PRIMARY KEY, [FirstName] VARCHAR(50), [LastName] VARCHAR(50), [DateOfBirth] DATE,
    [Gender] VARCHAR(5), [Address] VARCHAR(100), [Suburb] VARCHAR(50), [PostCode] VARCHAR(10), [State] VARCHAR(10),
    [Email] VARCHAR(100), [HomePhoneNumber] VARCHAR(20), [MobileNumber] VARCHAR(20), [MedicareNumber] VARCHAR(20));
CREATE TABLE [Doctor] (
    [DoctorId] INT PRIMARY KEY, [FirstName] VARCHAR(50), [LastName] VARCHAR(50), [Address] VARCHAR(100),
    [Suburb] VARCHAR(50), [PostCode] VARCHAR(10), [State] VARCHAR(10), [Phone] VARCHAR(20), [Fax] VARCHAR(20),
    [Email] VARCHAR(100), [PrescriberNumber] VARCHAR(20));
CREATE TABLE [Pharmacist] (
    [UserId] INT PRIMARY KEY, [FirstName] VARCHAR(50), [LastName] VARCHAR(50), [Address] VARCHAR(100),
    [Suburb] VARCHAR(50), [PostCode] VARCHAR(10), [State] VARCHAR(10), [Phone] VARCHAR(20), [Mobile] VARCHAR(20),
    [Email] VARCHAR(100), [AhpraNumber] VARCHAR(20));
CREATE TABLE [Scripts] (
    [ScriptId] VARCHAR(20) PRIMARY KEY, [Schedule] VARCHAR(10), [DispensedDate] DATETIME(3), [DrugName] VARCHAR(100),
    [DrugQuantity] DECIMAL(10, 2), [DrugTpp] VARCHAR(20), [DrugIdentifier] VARCHAR(20), [PatientId] INT,
    [DoctorId] INT, [PharmacistId] INT NULL, [SupplyType] INT, [Regulation24] INT, [Status] INT,
    KEY ([DispensedDate]));
CREATE TABLE [Drug] ([DrugID] VARCHAR(20) PRIMARY KEY, [Schedule] VARCHAR(10));
CREATE TABLE [Invoice] (
    [InvoiceItemId] INT AUTO_INCREMENT PRIMARY KEY, [InvoiceID] INT, [InvoiceNumber] VARCHAR(20),
    [DateReceived] DATETIME(3), [Notes] VARCHAR(200), [DrugName] VARCHAR(100), [Quantity] DECIMAL(10, 2),
    [AMTTPP] VARCHAR(20), [DrugID] VARCHAR(20), [Description] VARCHAR(100), [SupplierName] VARCHAR(100),
    [SupplierAddress] VARCHAR(100), [SupplierSuburb] VARCHAR(50), [SupplierPostCode] VARCHAR(10),
    [SupplierState] VARCHAR(10), [SupplierHomePhoneNumber] VARCHAR(20), [SupplierMobileNumber] VARCHAR(20),
    [SupplierEmail] VARCHAR(100), [SupplierContactName] VARCHAR(100), [Cancelled] INT DEFAULT 0);
