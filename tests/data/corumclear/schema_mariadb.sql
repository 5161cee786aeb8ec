-- The view Tolvane.Prescriptions of Corum Clear that the agent reads, over a
-- table the fixtures fill, in a MariaDB database named Tolvane. Column types
-- are the stand-in's choice; text columns are text so that fixtures can hold
-- what a partner may send.
CREATE TABLE Tolvane.PrescriptionRows (
    ScriptNumber VARCHAR(20) PRIMARY KEY, Givennames VARCHAR(50), Surname VARCHAR(50), DateOfBirth DATE,
    PostalCode VARCHAR(10), State VARCHAR(10), Street VARCHAR(100), Suburb VARCHAR(50), EmailAddress VARCHAR(100),
    Phone VARCHAR(20), PhoneSTD VARCHAR(5), PhoneNumber VARCHAR(20), MedicareNum VARCHAR(20),
    MedicareLineNum VARCHAR(5), PatientSex VARCHAR(10), PrescriberCode VARCHAR(20), ProviderCode VARCHAR(20),
    DoctorLastName VARCHAR(50), DoctorFirstName VARCHAR(50), DoctorAddress VARCHAR(100), DoctorSuburb VARCHAR(50),
    DoctorPostCode VARCHAR(10), DoctorState VARCHAR(10), DoctorEmail VARCHAR(100), DoctorPhoneSTD VARCHAR(5),
    DoctorPhone VARCHAR(20), DoctorSex VARCHAR(10), PharmacistFirstName VARCHAR(50), PharmacistLastName VARCHAR(50),
    PharmacistPractitionerNum VARCHAR(20), PharmacistBirthday DATE, PharmacistEmail VARCHAR(100),
    PharmacistPhone VARCHAR(20), UPI VARCHAR(20), ProductName VARCHAR(100), DispensedLabel VARCHAR(200),
    Form VARCHAR(50), CTPP VARCHAR(20), TPP VARCHAR(20), Schedule VARCHAR(10), DDateTime DATETIME(3),
    DoseQty VARCHAR(50), Owing BIT NULL, Deferred BIT NULL, Reg24 BIT NULL, Cancelled BIT NULL,
    Quantity DECIMAL(10, 2),
    KEY (DDateTime));
CREATE VIEW Tolvane.Prescriptions AS SELECT * FROM Tolvane.PrescriptionRows;
