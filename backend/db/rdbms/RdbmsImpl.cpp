/*
 * Calls the register's stored procedures on a query handed in by the caller: one checks versions,
 * two queue scripts and invoices, three read data out as JSON. Each operation prepares a
 * statement, binds by placeholder name through the query's adapter, executes, and then reads
 * output parameters or rows. The extractions run the version check first on the same query and go
 * on only if it passes; the two queueing operations do not run it. Failures reach the caller as an
 * error text when queueing, but as an empty object or array when extracting. The methods keep
 * nothing in the object between calls; the version check reports its outcome to DbStatus.
 */
#include "backend/db/rdbms/RdbmsImpl.h"

#include "backend/db/DbStatus.h"
#include "integration/records/IntegrationInvoiceItem.h"
#include "integration/records/IntegrationItem.h"
#include "tvversion.h"

#include <QDebug>
#include <QJsonValue>
#include <QSqlError>
#include <QSqlField>
#include <QSqlRecord>
#include <QTimeZone>
#include <QVersionNumber>

namespace db::rdbms {

namespace {

// Counted in characters, as bindOutParameter takes it; used for the response messages and for the
// database's version text.
constexpr int outBufferSize = 100;

// ODBC passes parameters by position, so the order of this list must be the procedure's own
// parameter order, while the bindings further down may come in any order. Names must match those
// bindings exactly, including case: this statement has :responseID where the invoice one has
// :ResponseID.
const QString addScriptStatement = QStringLiteral(
    "{CALL AddToIntegrationQueue(:responseID,:responseMessage,:IntegrationQueueSourceID,:PatientFirstName,"
    ":PatientLastName,:PatientDateOfBirth,:PatientSex,:PatientAddress,:PatientCity,:PatientPostCode,:PatientState,"
    ":PatientEmail,:PatientPhoneNumber,:PatientMobileNumber,:PatientMedicareNumber,:PatientMedicareCardPosition,"
    ":DoctorFirstName,:DoctorLastName,:DoctorSex,:DoctorPrescriberNumber,:DoctorAhpra,:DoctorClinicName,"
    ":DoctorAddress,:DoctorCity,:DoctorState,:DoctorPostCode,:DoctorWorkPhone,:DoctorEmail,:PharmacistFirstName,"
    ":PharmacistLastName,:PharmacistAhpra,:PharmacistSex,:PharmacistDateOfBirth,:PharmacistEmail,"
    ":PharmacistHomePhoneNumber,:PharmacistMobileNumber,:PharmacistWorkPhoneNumber,:PharmacistRole,:DispensedDate,"
    ":IncomingProductName,:MatchName,:DrugTPP,:Quantity,:ScriptNumber,:IsOwing,:IsDeferred,:IsDeleted,:IsS8,"
    ":IgnoreRemoved)}");

// One call carries a whole invoice: MatchNames, ProductTPPs, Quantities, IncomingProductNames and
// S8 each hold one entry per invoice line, joined by joinLines, and the other inputs apply to the
// invoice as a whole.
const QString addInvoiceStatement = QStringLiteral(
    "{CALL AddToIntegrationInvoiceQueue(:ResponseID,:ResponseMessage,:InvoiceSourceID,:InvoiceNumber,:DateReceived,"
    ":TransferType,:Notes,:SupplierOrganisationName,:SupplierWorkPhone,:SupplierMobilePhone,:SupplierEmail,"
    ":SupplierContactName,:SupplierState,:SupplierCity,:SupplierPostCode,:SupplierAddress,:SupplierPremise,"
    ":MatchNames,:ProductTPPs,:Quantities,:IgnoreRemoved,:IncomingProductNames,:S8)}");

// The first parameter goes in, the other two come back; authorize compares the returned version
// text with the program's own version.
const QString authorizeStatement =
    QStringLiteral("{CALL AuthorizeIntegration(:IntegrationVersion,:DatabaseVersion,:DatabaseIntegrationVersion)}");

// Output buffers come back padded with the NULs they were sized with.
QString cutAtNul(const QString &text)
{
    // The search runs on UTF-8 bytes, where a zero byte can only be a NUL character, so the cut
    // never splits a character. "2.4.1" followed by 95 NULs gives "2.4.1"; text without a NUL is
    // returned whole, and text that starts with one becomes empty.
    const QByteArray utf8 = text.toUtf8();
    const qsizetype nul = utf8.indexOf('\0');
    return QString::fromUtf8(nul < 0 ? utf8 : utf8.left(nul));
}

QString dateText(const QDate &date)
{
    // The fixed format does not depend on the machine's locale: 7 March 2024 gives "2024-03-07".
    // An invalid date gives an empty string.
    return date.toString(QStringLiteral("yyyy-MM-dd"));
}

bool prepare(SqlQuery &q, const QString &statement)
{
    // The adapter sees every statement before the driver does, so a dialect that writes calls
    // differently needs no change in the operations.
    return q.prepare(q.adapter->prepareQuery(statement));
}

void bindIn(SqlQuery &q, const QString &placeholder, const QVariant &value)
{
    // For inputs only: a parameter the procedure answers through must be bound as QSql::Out, or
    // its value cannot be read back.
    q.adapter->bindValue(q.query, placeholder, value, QSql::In);
}

// Binds the two output parameters every queue procedure answers with.
void bindResponse(SqlQuery &q, const QString &idPlaceholder, const QString &messagePlaceholder)
{
    // The 0 gives the output its integer type. After an execution these placeholders hold the
    // procedure's answer, so a loop must bind them again before each call to start with a fresh
    // number and a full-sized message buffer.
    q.adapter->bindValue(q.query, idPlaceholder, 0, QSql::Out);
    q.adapter->bindOutParameter(q.query, messagePlaceholder, outBufferSize);
}

QVariantMap readResponse(SqlQuery &q, const QString &idPlaceholder, const QString &messagePlaceholder)
{
    // The map keys are the same whichever spelling the placeholders have, so script and invoice
    // results look alike to the caller. An id that does not read as a number becomes 0.
    return {
        {QStringLiteral("responseID"), q.adapter->boundValue(q.query, idPlaceholder).toInt()},
        {QStringLiteral("responseMessage"), cutAtNul(q.adapter->boundValue(q.query, messagePlaceholder))},
    };
}

// Lines joined with "|" in line order, each value as the register expects it.
template<typename Field>
QString joinLines(const QList<IntegrationInvoiceLine> &lines, Field field)
{
    // An empty value still takes its place, which keeps the lists of one invoice aligned: "A", ""
    // and "C" give "A||C", so the third entry belongs to the third line in every list. An invoice
    // without lines gives an empty string.
    QStringList values;
    values.reserve(lines.size());
    for (const auto &line : lines)
        values << field(line);
    return values.join(QLatin1Char('|'));
}

QJsonObject rowToObject(const QSqlRecord &record)
{
    // Column names become the keys, so if two columns of a row share a name, the later one
    // replaces the earlier.
    QJsonObject object;
    for (int i = 0; i < record.count(); ++i) {
        const QVariant value = record.value(i);
        if (value.metaType().id() == QMetaType::QDateTime) {
            QDateTime dateTime = value.toDateTime();
            if (dateTime.isValid()) {
                // The register stores local wall-clock times.
                dateTime.setTimeZone(QTimeZone::LocalTime);
                // Setting the zone keeps the clock reading and changes only the moment it means;
                // toUTC then shifts it. On a machine at UTC+10, a stored 2024-05-01 09:30 goes out
                // as "2024-04-30T23:30:00.000Z". Without the zone step, the result would depend on
                // whatever zone the driver gave the value.
                object.insert(record.fieldName(i), dateTime.toUTC().toString(Qt::ISODateWithMs));
            } else {
                // The key stays in the object with a null, so a reader can tell an unset time from
                // a column that was not selected.
                object.insert(record.fieldName(i), QJsonValue::Null);
            }
        } else {
            // Numbers, booleans and text keep their JSON kind; a type that JSON lacks is converted
            // to text where Qt can do so.
            object.insert(record.fieldName(i), QJsonValue::fromVariant(value));
        }
    }
    return object;
}

// A failed execution is logged; reading on then finds no rows.
void execExtraction(SqlQuery &q, const char *qualifiedName, const QString &procedure)
{
    // The failure is not passed back, so to the caller a failed extraction looks the same as one
    // that found nothing; the log line is what tells them apart.
    if (!q.exec())
        qDebug().noquote() << qualifiedName << QStringLiteral("Failed to execute query: ") + procedure
                           << q.query.lastError();
}

QJsonArray remainingRows(SqlQuery &q)
{
    // Reading starts after the current row, so called straight after the execution it includes the
    // first one. The connection manager makes its queries forward-only, so the rows can be walked
    // just once.
    QJsonArray rows;
    while (q.next())
        rows.append(rowToObject(q.query.record()));
    return rows;
}

} // namespace

RdbmsImpl::RdbmsImpl(QObject *parent)
    : QObject(parent)
{
}

// Answers whether this program may work with the database, and records the verdict in DbStatus
// unless the operation was given up. The outputs are read before returning, because the
// extractions then prepare their own statement on the same query.
bool RdbmsImpl::authorize(SqlQuery &q)
{
    // Every exit that reaches a verdict goes through here, so the recorded status and the returned
    // answer cannot disagree. Version -1 is reported when no version could be read from the
    // server.
    auto conclude = [](int version, const QString &message, bool authorized, const QString &detail = {}) {
        DbStatus::applyFromBackend(version, message, authorized, detail);
        return authorized;
    };

    // A statement is prepared on the connection, so a connection that could
    // not be opened (no driver, no server) fails here; its error says why.
    if (!prepare(q, authorizeStatement)) {
        // A given-up operation must not be recorded as a failed preparation, so this is checked
        // before any verdict is built.
        if (q.abandoned())
            return false;
        // When the connection itself is fine but the statement was refused, the connection has no
        // error and the query's own text is used.
        const QString cause = q.db.lastError().isValid() ? q.db.lastError().text() : q.query.lastError().text();
        return conclude(-1, QStringLiteral("Authorize: Integration query could not be prepared"), false,
                        cause.trimmed());
    }

    const QString programVersion = QString::fromLatin1(tv::applicationVersion);
    bindIn(q, QStringLiteral(":IntegrationVersion"), programVersion);
    // The -1 makes this an integer output; the version text below needs a sized buffer instead.
    q.adapter->bindValue(q.query, QStringLiteral(":DatabaseVersion"), -1, QSql::Out);
    q.adapter->bindOutParameter(q.query, QStringLiteral(":DatabaseIntegrationVersion"), outBufferSize);

    // Given up by its caller, the operation leaves the status alone: what
    // the server would have said is not known.
    if (!q.exec()) {
        if (q.abandoned())
            return false;
        return conclude(-1,
                        QStringLiteral("Authorize: Integration query could not be executed ")
                            + q.query.lastError().text(),
                        false);
    }

    const int version = q.adapter->boundValue(q.query, QStringLiteral(":DatabaseVersion")).toInt();
    // Parsing stops at the first part that is not a number. Text with no leading number gives an
    // empty version, whose major and minor both read as 0, so a program at 0.1 or later treats the
    // database as out of date.
    const QVersionNumber database =
        QVersionNumber::fromString(cutAtNul(q.adapter->boundValue(q.query, QStringLiteral(":DatabaseIntegrationVersion"))));
    const QVersionNumber program = QVersionNumber::fromString(programVersion);

    // All parts count here, so even a newer patch level in the database stops the program:
    // database 2.4.1 refuses program 2.4.0. Length counts as well, since QVersionNumber ranks
    // 2.4.0 above 2.4.
    if (QVersionNumber::compare(database, program) > 0)
        return conclude(version,
                        QStringLiteral("Tolvane Integration is out of date, please update to the newest version."),
                        false);
    const auto majorMinor = [](const QVersionNumber &v) {
        return QVersionNumber(v.majorVersion(), v.minorVersion());
    };
    // An older database is judged by major and minor alone. For program 2.4.3, database 2.4.0
    // passes because both reduce to 2.4, while 2.3.9 reduces to 2.3 and is refused.
    if (QVersionNumber::compare(majorMinor(database), majorMinor(program)) < 0)
        return conclude(version,
                        QStringLiteral("Tolvane Database is out of date, please update to the newest version."),
                        false);
    return conclude(version, QStringLiteral("Tolvane Integration is up to date."), true);
}

// Makes one procedure call per item and returns the answers in item order, so result i belongs to
// items[i]. An empty list succeeds without touching the database. The item pointers are only read
// here, and must be non-null and stay alive until the call ends.
Db::AddResult RdbmsImpl::addIntegrationItem(const QList<IntegrationItem *> &items, bool ignoreRemoved, SqlQuery &q)
{
    QList<QVariantMap> results;
    if (items.isEmpty())
        return results;
    results.reserve(items.size());
    // Prepared once for the whole call; each item only binds and executes.
    if (!prepare(q, addScriptStatement))
        return std::unexpected(QStringLiteral("Failed to prepare query: AddToIntegrationQueue"));
    for (const IntegrationItem *item : items) {
        bindResponse(q, QStringLiteral(":responseID"), QStringLiteral(":responseMessage"));
        bindIn(q, QStringLiteral(":IntegrationQueueSourceID"), item->integrationSourceID());
        bindIn(q, QStringLiteral(":PatientFirstName"), item->patientFirstName());
        bindIn(q, QStringLiteral(":PatientLastName"), item->patientLastName());
        bindIn(q, QStringLiteral(":PatientDateOfBirth"), dateText(item->patientDateOfBirth()));
        bindIn(q, QStringLiteral(":PatientSex"), item->patientSex());
        bindIn(q, QStringLiteral(":PatientAddress"), item->patientAddress());
        bindIn(q, QStringLiteral(":PatientCity"), item->patientCity());
        bindIn(q, QStringLiteral(":PatientPostCode"), item->patientPostCode());
        bindIn(q, QStringLiteral(":PatientState"), item->patientState());
        bindIn(q, QStringLiteral(":PatientEmail"), item->patientEmail());
        bindIn(q, QStringLiteral(":PatientPhoneNumber"), item->patientPhoneNumber());
        bindIn(q, QStringLiteral(":PatientMobileNumber"), item->patientMobileNumber());
        bindIn(q, QStringLiteral(":PatientMedicareNumber"), item->patientMedicareNumber());
        bindIn(q, QStringLiteral(":PatientMedicareCardPosition"), item->patientMedicareCardPosition());
        bindIn(q, QStringLiteral(":DoctorFirstName"), item->doctorFirstName());
        bindIn(q, QStringLiteral(":DoctorLastName"), item->doctorLastName());
        bindIn(q, QStringLiteral(":DoctorSex"), item->doctorSex());
        bindIn(q, QStringLiteral(":DoctorPrescriberNumber"), item->doctorPrescriberNumber());
        bindIn(q, QStringLiteral(":DoctorAhpra"), item->doctorAhpra());
        bindIn(q, QStringLiteral(":DoctorClinicName"), item->doctorClinicName());
        bindIn(q, QStringLiteral(":DoctorAddress"), item->doctorAddress());
        bindIn(q, QStringLiteral(":DoctorCity"), item->doctorCity());
        bindIn(q, QStringLiteral(":DoctorState"), item->doctorState());
        bindIn(q, QStringLiteral(":DoctorPostCode"), item->doctorPostCode());
        bindIn(q, QStringLiteral(":DoctorWorkPhone"), item->doctorWorkPhone());
        bindIn(q, QStringLiteral(":DoctorEmail"), item->doctorEmail());
        bindIn(q, QStringLiteral(":PharmacistFirstName"), item->pharmacistFirstName());
        bindIn(q, QStringLiteral(":PharmacistLastName"), item->pharmacistLastName());
        bindIn(q, QStringLiteral(":PharmacistAhpra"), item->pharmacistAhpra());
        bindIn(q, QStringLiteral(":PharmacistSex"), item->pharmacistSex());
        bindIn(q, QStringLiteral(":PharmacistDateOfBirth"), dateText(item->pharmacistDateOfBirth()));
        bindIn(q, QStringLiteral(":PharmacistEmail"), item->pharmacistEmail());
        bindIn(q, QStringLiteral(":PharmacistHomePhoneNumber"), item->pharmacistHomePhoneNumber());
        bindIn(q, QStringLiteral(":PharmacistMobileNumber"), item->pharmacistMobileNumber());
        bindIn(q, QStringLiteral(":PharmacistWorkPhoneNumber"), item->pharmacistWorkPhoneNumber());
        bindIn(q, QStringLiteral(":PharmacistRole"), item->pharmacistRole());
        // The clock reading is sent as the item holds it, without zone conversion. Milliseconds
        // follow a colon, a form SQL Server reads for datetime: "2024-05-01 09:30:00:250".
        bindIn(q, QStringLiteral(":DispensedDate"),
               item->dispensedDate().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss:zzz")));
        bindIn(q, QStringLiteral(":IncomingProductName"), item->productName());
        bindIn(q, QStringLiteral(":MatchName"), item->matchName());
        bindIn(q, QStringLiteral(":DrugTPP"), item->drugTPP());
        bindIn(q, QStringLiteral(":Quantity"), item->quantity());
        bindIn(q, QStringLiteral(":ScriptNumber"), item->scriptNumber());
        bindIn(q, QStringLiteral(":IsOwing"), item->isOwing());
        bindIn(q, QStringLiteral(":IsDeferred"), item->isDeferred());
        bindIn(q, QStringLiteral(":IsDeleted"), item->isDeleted());
        bindIn(q, QStringLiteral(":IsS8"), item->isS8());
        // This is the caller's choice for the whole batch, not a property of the item, so every
        // call gets the same value.
        bindIn(q, QStringLiteral(":IgnoreRemoved"), ignoreRemoved);

        // The first failed execution ends the batch. The caller then gets only the error text, not
        // the answers already collected, although the calls for the earlier items have run.
        if (!q.exec())
            return std::unexpected(QStringLiteral("Failed to execute query: AddToIntegrationQueue: %1")
                                       .arg(q.query.lastError().text()));
        // Read before the next round binds these placeholders again. An answer in which the
        // procedure itself reports a problem is still a result and does not stop the loop.
        results << readResponse(q, QStringLiteral(":responseID"), QStringLiteral(":responseMessage"));
    }
    return results;
}

// Works like addIntegrationItem, with one call per invoice rather than per line: results follow
// the order of the invoices, an empty list returns at once, and the first failed execution ends
// the batch with an error.
Db::AddResult RdbmsImpl::addIntegrationInvoiceItem(const QList<IntegrationInvoiceItem *> &items, bool ignoreRemoved,
                                                   SqlQuery &q)
{
    QList<QVariantMap> results;
    if (items.isEmpty())
        return results;
    results.reserve(items.size());
    if (!prepare(q, addInvoiceStatement))
        return std::unexpected(QStringLiteral("Failed to prepare query: AddToIntegrationInvoiceQueue"));
    for (const IntegrationInvoiceItem *item : items) {
        // All five joined lists are built from this one copy, so they have the same number of
        // entries in the same order.
        const QList<IntegrationInvoiceLine> lines = item->lines();
        const QString productTPPs = joinLines(lines, [](const auto &l) { return l.productTPP; });
        const QString incomingProductNames = joinLines(lines, [](const auto &l) { return l.incomingProductName; });
        const QString matchNames = joinLines(lines, [](const auto &l) { return l.matchName; });
        // Fixed notation with ten decimals and a dot in any locale: 2.5 gives "2.5000000000". It
        // never switches to an exponent, however small or large the quantity.
        const QString quantities =
            joinLines(lines, [](const auto &l) { return QString::number(l.quantity, 'f', 10); });
        const QString s8 = joinLines(lines, [](const auto &l) { return l.s8 ? QStringLiteral("1") : QStringLiteral("0"); });

        bindResponse(q, QStringLiteral(":ResponseID"), QStringLiteral(":ResponseMessage"));
        bindIn(q, QStringLiteral(":InvoiceSourceID"), item->invoiceSourceID());
        bindIn(q, QStringLiteral(":InvoiceNumber"), item->invoiceNumber());
        // Passed on as the item gives it; unlike the dispensed date of a script, it is not
        // formatted here.
        bindIn(q, QStringLiteral(":DateReceived"), item->dateReceived());
        bindIn(q, QStringLiteral(":TransferType"), item->transferType());
        bindIn(q, QStringLiteral(":Notes"), item->notes());
        bindIn(q, QStringLiteral(":SupplierOrganisationName"), item->supplierOrganisationName());
        bindIn(q, QStringLiteral(":SupplierWorkPhone"), item->supplierWorkPhone());
        bindIn(q, QStringLiteral(":SupplierMobilePhone"), item->supplierMobilePhone());
        bindIn(q, QStringLiteral(":SupplierEmail"), item->supplierEmail());
        bindIn(q, QStringLiteral(":SupplierContactName"), item->supplierContactName());
        bindIn(q, QStringLiteral(":SupplierState"), item->supplierState());
        bindIn(q, QStringLiteral(":SupplierCity"), item->supplierCity());
        bindIn(q, QStringLiteral(":SupplierPostCode"), item->supplierPostCode());
        bindIn(q, QStringLiteral(":SupplierAddress"), item->supplierAddress());
        bindIn(q, QStringLiteral(":SupplierPremise"), item->supplierPremise());
        bindIn(q, QStringLiteral(":MatchNames"), matchNames);
        bindIn(q, QStringLiteral(":ProductTPPs"), productTPPs);
        bindIn(q, QStringLiteral(":Quantities"), quantities);
        bindIn(q, QStringLiteral(":IgnoreRemoved"), ignoreRemoved);
        bindIn(q, QStringLiteral(":IncomingProductNames"), incomingProductNames);
        bindIn(q, QStringLiteral(":S8"), s8);

        if (!q.exec())
            return std::unexpected(QStringLiteral("Failed to execute query: AddToIntegrationInvoiceQueue: %1")
                                       .arg(q.query.lastError().text()));
        results << readResponse(q, QStringLiteral(":ResponseID"), QStringLiteral(":ResponseMessage"));
    }
    return results;
}

// Returns the first row as an object. A refused version check, a failed statement and an empty
// result all give an empty object.
QJsonObject RdbmsImpl::extractStats(SqlQuery &q)
{
    if (!authorize(q))
        return {};
    // The brackets make the dot part of the procedure's name; without them SQL Server would look
    // for GetStats in a schema called Integration. Preparing here also replaces the statement that
    // authorize left on the query.
    if (!prepare(q, QStringLiteral("{CALL [Integration.GetStats]}"))) {
        qDebug().noquote() << "db::rdbms::RdbmsImpl::extractStats" << " Failed to prepare query:Integration.GetStats";
        return {};
    }
    execExtraction(q, "db::rdbms::RdbmsImpl::extractStats", QStringLiteral("Integration.GetStats"));
    if (q.next())
        return rowToObject(q.query.record());
    return {};
}

// Follows the same steps as extractStats but returns every row, and an empty array where that one
// gives an empty object.
QJsonArray RdbmsImpl::extractProducts(SqlQuery &q)
{
    if (!authorize(q))
        return {};
    if (!prepare(q, QStringLiteral("{CALL [Integration.GetProducts]}"))) {
        qDebug().noquote() << "db::rdbms::RdbmsImpl::extractProducts"
                           << " Failed to prepare query: Integration.GetProducts";
        return {};
    }
    execExtraction(q, "db::rdbms::RdbmsImpl::extractProducts", QStringLiteral("Integration.GetProducts"));
    return remainingRows(q);
}

QJsonArray RdbmsImpl::extractDrugRegisterEntries(const QDateTime &from, const QDateTime &to, SqlQuery &q)
{
    if (!authorize(q))
        return {};
    if (!prepare(q, QStringLiteral("{CALL [Integration.GetDrugRegisterEntries](:fromDate, :toDate)}"))) {
        qDebug().noquote() << "db::rdbms::RdbmsImpl::extractDrugRegisterEntries"
                           << " Failed to prepare query: Integration.GetDrugRegisterEntries";
        return {};
    }
    // Both bounds go in as text without conversion: a UTC value ends in "Z", while a local one
    // carries no zone suffix. This differs from the times in the returned rows, which rowToObject
    // turns into UTC.
    bindIn(q, QStringLiteral(":fromDate"), from.toString(Qt::ISODateWithMs));
    bindIn(q, QStringLiteral(":toDate"), to.toString(Qt::ISODateWithMs));
    execExtraction(q, "db::rdbms::RdbmsImpl::extractDrugRegisterEntries",
                   QStringLiteral("Integration.GetDrugRegisterEntries"));
    return remainingRows(q);
}

} // namespace db::rdbms
