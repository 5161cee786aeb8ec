-- PostgreSQL copies of the register database's routines, for tests. They
-- record every value they receive so tests can check what was bound, and
-- answer from tables the tests fill.

CREATE TABLE responses (source text PRIMARY KEY, id integer NOT NULL, message text NOT NULL);
CREATE TABLE received_scripts (call_no serial PRIMARY KEY, args jsonb NOT NULL, received timestamptz NOT NULL DEFAULT clock_timestamp());
CREATE TABLE received_invoices (call_no serial PRIMARY KEY, args jsonb NOT NULL, received timestamptz NOT NULL DEFAULT clock_timestamp());
CREATE TABLE received_authorize (call_no serial PRIMARY KEY, version text);
CREATE TABLE received_drug_register (call_no serial PRIMARY KEY, from_date text, to_date text);
CREATE TABLE register_version (db_version integer, integration_version text);
INSERT INTO register_version VALUES (7, '1.13.20');
CREATE TABLE failures (what text PRIMARY KEY);
CREATE TABLE stats (ord integer, label text, total integer, updated timestamp);
CREATE TABLE products (id integer, name text, price double precision, created timestamp);
-- An entry with a page start is returned only to the page that starts there;
-- one without, to every page.
CREATE TABLE drug_register (entry integer, drug text, recorded timestamp, page_start timestamp);

-- The answer for a source id: scripted in responses, else 1 and a short text.
-- Source ids starting with "fail", and those listed in failures as
-- "source <id>", are rejected the way the register rejects bad rows;
-- those starting with "slow" take five seconds, so that a test can stop the
-- server while the call runs.
CREATE FUNCTION respond(source text, OUT id integer, OUT message text) AS $$
BEGIN
    IF source LIKE 'slow%' THEN
        PERFORM pg_sleep(5);
    END IF;
    IF source LIKE 'fail%' OR EXISTS (SELECT 1 FROM failures WHERE what = 'source ' || source) THEN
        RAISE EXCEPTION 'register rejected %', source;
    END IF;
    SELECT r.id, r.message INTO id, message FROM responses r WHERE r.source = respond.source;
    IF NOT FOUND THEN
        id := 1;
        message := 'queued ' || source;
    END IF;
END $$ LANGUAGE plpgsql;

CREATE FUNCTION addtointegrationqueue(
    OUT "responseID" integer,
    OUT "responseMessage" text,
    "p_IntegrationQueueSourceID" text,
    "p_PatientFirstName" text,
    "p_PatientLastName" text,
    "p_PatientDateOfBirth" text,
    "p_PatientSex" text,
    "p_PatientAddress" text,
    "p_PatientCity" text,
    "p_PatientPostCode" text,
    "p_PatientState" text,
    "p_PatientEmail" text,
    "p_PatientPhoneNumber" text,
    "p_PatientMobileNumber" text,
    "p_PatientMedicareNumber" text,
    "p_PatientMedicareCardPosition" text,
    "p_DoctorFirstName" text,
    "p_DoctorLastName" text,
    "p_DoctorSex" text,
    "p_DoctorPrescriberNumber" text,
    "p_DoctorAhpra" text,
    "p_DoctorClinicName" text,
    "p_DoctorAddress" text,
    "p_DoctorCity" text,
    "p_DoctorState" text,
    "p_DoctorPostCode" text,
    "p_DoctorWorkPhone" text,
    "p_DoctorEmail" text,
    "p_PharmacistFirstName" text,
    "p_PharmacistLastName" text,
    "p_PharmacistAhpra" text,
    "p_PharmacistSex" text,
    "p_PharmacistDateOfBirth" text,
    "p_PharmacistEmail" text,
    "p_PharmacistHomePhoneNumber" text,
    "p_PharmacistMobileNumber" text,
    "p_PharmacistWorkPhoneNumber" text,
    "p_PharmacistRole" integer,
    "p_DispensedDate" text,
    "p_IncomingProductName" text,
    "p_MatchName" text,
    "p_DrugTPP" text,
    "p_Quantity" double precision,
    "p_ScriptNumber" text,
    "p_IsOwing" boolean,
    "p_IsDeferred" boolean,
    "p_IsDeleted" boolean,
    "p_IsS8" boolean,
    "p_IgnoreRemoved" boolean) AS $$
BEGIN
    INSERT INTO received_scripts (args) VALUES (jsonb_build_object('IntegrationQueueSourceID', "p_IntegrationQueueSourceID", 'PatientFirstName', "p_PatientFirstName", 'PatientLastName', "p_PatientLastName", 'PatientDateOfBirth', "p_PatientDateOfBirth", 'PatientSex', "p_PatientSex", 'PatientAddress', "p_PatientAddress", 'PatientCity', "p_PatientCity", 'PatientPostCode', "p_PatientPostCode", 'PatientState', "p_PatientState", 'PatientEmail', "p_PatientEmail", 'PatientPhoneNumber', "p_PatientPhoneNumber", 'PatientMobileNumber', "p_PatientMobileNumber", 'PatientMedicareNumber', "p_PatientMedicareNumber", 'PatientMedicareCardPosition', "p_PatientMedicareCardPosition", 'DoctorFirstName', "p_DoctorFirstName", 'DoctorLastName', "p_DoctorLastName", 'DoctorSex', "p_DoctorSex", 'DoctorPrescriberNumber', "p_DoctorPrescriberNumber", 'DoctorAhpra', "p_DoctorAhpra", 'DoctorClinicName', "p_DoctorClinicName", 'DoctorAddress', "p_DoctorAddress", 'DoctorCity', "p_DoctorCity", 'DoctorState', "p_DoctorState", 'DoctorPostCode', "p_DoctorPostCode", 'DoctorWorkPhone', "p_DoctorWorkPhone", 'DoctorEmail', "p_DoctorEmail", 'PharmacistFirstName', "p_PharmacistFirstName", 'PharmacistLastName', "p_PharmacistLastName", 'PharmacistAhpra', "p_PharmacistAhpra", 'PharmacistSex', "p_PharmacistSex", 'PharmacistDateOfBirth', "p_PharmacistDateOfBirth", 'PharmacistEmail', "p_PharmacistEmail", 'PharmacistHomePhoneNumber', "p_PharmacistHomePhoneNumber", 'PharmacistMobileNumber', "p_PharmacistMobileNumber", 'PharmacistWorkPhoneNumber', "p_PharmacistWorkPhoneNumber", 'PharmacistRole', "p_PharmacistRole", 'DispensedDate', "p_DispensedDate", 'IncomingProductName', "p_IncomingProductName", 'MatchName', "p_MatchName", 'DrugTPP', "p_DrugTPP", 'Quantity', "p_Quantity", 'ScriptNumber', "p_ScriptNumber", 'IsOwing', "p_IsOwing", 'IsDeferred', "p_IsDeferred", 'IsDeleted', "p_IsDeleted", 'IsS8', "p_IsS8", 'IgnoreRemoved', "p_IgnoreRemoved"));
    SELECT r.id, r.message INTO "responseID", "responseMessage" FROM respond("p_IntegrationQueueSourceID") r;
END $$ LANGUAGE plpgsql;

CREATE FUNCTION addtointegrationinvoicequeue(
    OUT "ResponseID" integer,
    OUT "ResponseMessage" text,
    "p_InvoiceSourceID" text,
    "p_InvoiceNumber" text,
    "p_DateReceived" timestamp,
    "p_TransferType" integer,
    "p_Notes" text,
    "p_SupplierOrganisationName" text,
    "p_SupplierWorkPhone" text,
    "p_SupplierMobilePhone" text,
    "p_SupplierEmail" text,
    "p_SupplierContactName" text,
    "p_SupplierState" text,
    "p_SupplierCity" text,
    "p_SupplierPostCode" text,
    "p_SupplierAddress" text,
    "p_SupplierPremise" text,
    "p_MatchNames" text,
    "p_ProductTPPs" text,
    "p_Quantities" text,
    "p_IgnoreRemoved" boolean,
    "p_IncomingProductNames" text,
    "p_S8" text) AS $$
BEGIN
    INSERT INTO received_invoices (args) VALUES (jsonb_build_object('InvoiceSourceID', "p_InvoiceSourceID", 'InvoiceNumber', "p_InvoiceNumber", 'DateReceived', "p_DateReceived", 'TransferType', "p_TransferType", 'Notes', "p_Notes", 'SupplierOrganisationName', "p_SupplierOrganisationName", 'SupplierWorkPhone', "p_SupplierWorkPhone", 'SupplierMobilePhone', "p_SupplierMobilePhone", 'SupplierEmail', "p_SupplierEmail", 'SupplierContactName', "p_SupplierContactName", 'SupplierState', "p_SupplierState", 'SupplierCity', "p_SupplierCity", 'SupplierPostCode', "p_SupplierPostCode", 'SupplierAddress', "p_SupplierAddress", 'SupplierPremise', "p_SupplierPremise", 'MatchNames', "p_MatchNames", 'ProductTPPs', "p_ProductTPPs", 'Quantities', "p_Quantities", 'IgnoreRemoved', "p_IgnoreRemoved", 'IncomingProductNames', "p_IncomingProductNames", 'S8', "p_S8"));
    SELECT r.id, r.message INTO "ResponseID", "ResponseMessage" FROM respond("p_InvoiceSourceID") r;
END $$ LANGUAGE plpgsql;

CREATE FUNCTION authorizeintegration(
    "p_IntegrationVersion" text,
    OUT "DatabaseVersion" integer,
    OUT "DatabaseIntegrationVersion" text) AS $$
BEGIN
    IF EXISTS (SELECT 1 FROM failures WHERE what = 'authorize') THEN
        RAISE EXCEPTION 'authorisation unavailable';
    END IF;
    INSERT INTO received_authorize (version) VALUES ("p_IntegrationVersion");
    SELECT v.db_version, v.integration_version INTO "DatabaseVersion", "DatabaseIntegrationVersion"
        FROM register_version v LIMIT 1;
END $$ LANGUAGE plpgsql;

CREATE FUNCTION "Integration.GetStats"() RETURNS TABLE (ord integer, label text, total integer, updated timestamp) AS $$
BEGIN
    IF EXISTS (SELECT 1 FROM failures WHERE what = 'stats') THEN
        RAISE EXCEPTION 'stats unavailable';
    END IF;
    RETURN QUERY SELECT s.ord, s.label, s.total, s.updated FROM stats s ORDER BY s.ord;
END $$ LANGUAGE plpgsql;

CREATE FUNCTION "Integration.GetProducts"() RETURNS TABLE (id integer, name text, price double precision, created timestamp) AS $$
BEGIN
    IF EXISTS (SELECT 1 FROM failures WHERE what = 'products') THEN
        RAISE EXCEPTION 'products unavailable';
    END IF;
    RETURN QUERY SELECT p.id, p.name, p.price, p.created FROM products p ORDER BY p.id;
END $$ LANGUAGE plpgsql;

CREATE FUNCTION "Integration.GetDrugRegisterEntries"("fromDate" text, "toDate" text)
    RETURNS TABLE (entry integer, drug text, recorded timestamp) AS $$
BEGIN
    INSERT INTO received_drug_register (from_date, to_date) VALUES ("fromDate", "toDate");
    IF EXISTS (SELECT 1 FROM failures WHERE what = 'drugregister') THEN
        RAISE EXCEPTION 'drug register unavailable';
    END IF;
    RETURN QUERY SELECT d.entry, d.drug, d.recorded FROM drug_register d
        WHERE d.page_start IS NULL OR d.page_start = "fromDate"::timestamp ORDER BY d.entry;
END $$ LANGUAGE plpgsql;
