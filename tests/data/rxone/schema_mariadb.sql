-- The tables of RxOne's two databases that the agent reads, as MariaDB
-- databases of those names. Column types are the stand-in's choice; text
-- columns are text so that fixtures can hold what a partner may send.
CREATE TABLE [PPROSQL].[Person] (
    [PersonID] INT PRIMARY KEY, [FirstName] VARCHAR(50), [LastName] VARCHAR(50), [TitleID] INT,
    [Address] VARCHAR(100), [Suburb] VARCHAR(50), [City] VARCHAR(50), [perStateID] INT, [PostCode] VARCHAR(10),
    [PhoneNumber] VARCHAR(20), [FaxNumber] VARCHAR(20), [MobileNumber] VARCHAR(20), [EMailAddress] VARCHAR(100),
    [BirthDate] DATE, [MedicareNo] VARCHAR(20), [peGenderID] INT);
CREATE TABLE [PPROSQL].[Doctor] (
    [DoctorID] INT PRIMARY KEY, [FirstName] VARCHAR(50), [LastName] VARCHAR(50), [TitleID] INT,
    [Address] VARCHAR(100), [Suburb] VARCHAR(50), [City] VARCHAR(50), [PostCode] VARCHAR(10), [dctStateID] INT,
    [PhoneNumber] VARCHAR(20), [MobileNumber] VARCHAR(20), [FaxNumber] VARCHAR(20), [EMailAddress] VARCHAR(100),
    [PrescriberID] VARCHAR(20), [AHPRANumber] VARCHAR(20), [PracticeName] VARCHAR(100));
CREATE TABLE [PPROSQL].[Staff] (
    [StaffID] INT PRIMARY KEY, [StaffFirstName] VARCHAR(50), [StaffLastName] VARCHAR(50),
    [AHPRANumber] VARCHAR(20), [stAddress] VARCHAR(100), [stSuburb] VARCHAR(50), [stCity] VARCHAR(50),
    [stPostCode] VARCHAR(10), [stUnitNumber] VARCHAR(10), [stStreetNumber] VARCHAR(10), [stStateID] INT,
    [stFax] VARCHAR(20), [stEmail] VARCHAR(100), [stMobile] VARCHAR(20), [stPhone] VARCHAR(20));
CREATE TABLE [PPROSQL].[Drug] ([DrugID] INT PRIMARY KEY, [TPPID] INT, [Schedule] VARCHAR(5));
CREATE TABLE [PPROSQL].[Stock] ([StockID] INT PRIMARY KEY, [TradeName] VARCHAR(100), [PackSize] INT);
CREATE TABLE [PPROSQL].[Script] (
    [ScriptID] INT PRIMARY KEY, [ScriptNumber] VARCHAR(20), [DoctorID] INT, [PersonID] INT, [StaffID] INT,
    [DrugID] INT, [OriginalDrugName] VARCHAR(100), [Quantity] DECIMAL(10, 2), [DateDispensed] DATETIME,
    [DatePrescribed] DATETIME, [DrugsOwing] INT, [Phoned] INT, [Deferred] INT, [Reg24] INT,
    [TimeDispensed] VARCHAR(10), [scrDeleted] INT, [ScriptDateModified] DATETIME(3),
    KEY ([ScriptDateModified]));
CREATE TABLE [PPROSQL].[Supplier] (
    [SupplierID] INT PRIMARY KEY, [SupplierName] VARCHAR(100), [Address] VARCHAR(100), [City] VARCHAR(50),
    [PhoneNumber] VARCHAR(20), [FaxNumber] VARCHAR(20), [OrderingEmailAddress] VARCHAR(100),
    [SupplierUnitNumber] VARCHAR(10), [SupplierStreetNumber] VARCHAR(10), [SupplierSuburb] VARCHAR(50),
    [SupplierPostCode] VARCHAR(10), [supAddress2] VARCHAR(100), [supBuildingName] VARCHAR(100), [supStateID] INT);
CREATE TABLE [PPROSQL].[OrderInvoice] (
    [InvoiceID] INT PRIMARY KEY, [OrderID] INT, [InvNumber] VARCHAR(20), [SupplierID] INT, [CreateDate] DATETIME,
    [StaffID] INT, [Complete] INT, [OrderInvoiceGuid] VARCHAR(40), [OrderInvoiceDateModified] DATETIME,
    [DeliveredStaffID] INT, [invDateDelivered] DATETIME(3),
    KEY ([invDateDelivered]));
CREATE TABLE [PPROSQL].[OrderInvoiceItems] (
    [InvoiceItemID] INT PRIMARY KEY, [InvoiceID] INT, [StockID] INT, [QtyDelivered] INT);
CREATE TABLE [OZRxOneDrug].[TPP] ([TPPID] INT PRIMARY KEY, [TPP] VARCHAR(20));
