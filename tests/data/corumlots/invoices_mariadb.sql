-- The tables the invoice poll reads besides those of schema_mariadb.sql, and
-- the columns it reads of the shared ones.
ALTER TABLE [Tolvane].[Stock] ADD COLUMN [PackSize] VARCHAR(10);
ALTER TABLE [Tolvane].[AMTData] ADD COLUMN [ProductName] VARCHAR(200);
ALTER TABLE [Tolvane].[Drug] ADD COLUMN [GenericName] VARCHAR(100);
CREATE TABLE [Tolvane].[Supplier] (
    [SupplierID] INT PRIMARY KEY, [SupplierName] VARCHAR(100), [Address] VARCHAR(100),
    [AddressLine2] VARCHAR(100), [Suburb] VARCHAR(50), [PostCode] VARCHAR(10), [State] VARCHAR(10),
    [PhoneNumber] VARCHAR(20), [Email] VARCHAR(100));
CREATE TABLE [Tolvane].[OrderInvoice] (
    [InvoiceID] INT PRIMARY KEY, [InvoiceNumber] VARCHAR(20), [SupplierID] INT);
CREATE TABLE [Tolvane].[OrderInvoiceItems] (
    [InvoiceItemID] INT PRIMARY KEY, [InvoiceID] INT, [StockID] INT, [DateDelivered] DATETIME(3),
    [QtyInv] DECIMAL(10, 2), [Description] VARCHAR(200));
