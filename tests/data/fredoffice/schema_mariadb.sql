-- The tables of a Fred Office database that the agent reads, as a MariaDB
-- database. Column types are the stand-in's choice; text columns are text so
-- that fixtures can hold what a partner may send.
CREATE TABLE [doSupplier] (
    [Id] INT PRIMARY KEY, [Company] VARCHAR(100), [AddressLine1] VARCHAR(100), [AddressLine2] VARCHAR(100),
    [City] VARCHAR(50), [AddressState] VARCHAR(10), [PhoneNumber] VARCHAR(20), [FaxNumber] VARCHAR(20),
    [EmailAddress] VARCHAR(100));
CREATE TABLE [doPurchaseOrder] (
    [Id] INT PRIMARY KEY, [PurchaseOrderNumber] VARCHAR(20), [SentDate] DATETIME(3), [Supplier] INT,
    [PurchaseOrderType] INT, [Remarks] VARCHAR(200));
CREATE TABLE [doPurchaseOrderEntry] (
    [Id] INT PRIMARY KEY, [PurchaseOrder] INT, [ItemDescription] VARCHAR(100));
-- Invoice numbers are numbers here, so the server sorts 99 before 100 and
-- the records' text order ("100" before "99") must be the agent's own.
CREATE TABLE [doInvoice] (
    [Id] INT PRIMARY KEY, [InvoiceNumber] INT, [Modified] DATETIME(3), [IsClosed] INT);
CREATE TABLE [doInvoiceEntry] ([Id] INT PRIMARY KEY, [Invoice] INT, [InvoicedItem] INT);
CREATE TABLE [doInvoiceEntryReceive] (
    [Id] INT PRIMARY KEY, [InvoiceEntry] INT, [PurchaseOrderEntry] INT, [QuantityReceived] DECIMAL(10, 2));
CREATE TABLE [doDrug] (
    [Id] INT PRIMARY KEY, [DrugItem] INT, [Code] VARCHAR(10), [Name] VARCHAR(100), [Strength] VARCHAR(20),
    [Form] VARCHAR(20), [Schedule] VARCHAR(5), [Status] INT, [PackSize] INT);
