/*
 * Connects the RxOne SQL Server database to the script and invoice polls and to the analytics
 * upload. A poll packs connection, statement, window and log texts into a PollJob and hands it to
 * a pool thread, where the row functions below turn rows into records without touching the
 * RxOneApi object. Scripts map one row to one record; invoice rows are grouped by InvoiceID, the
 * header coming from the first row and a line from each. The extractions instead fill two pairs of
 * buffer files through the base class's extractInto.
 */
#include "partners/rxone/RxOneApi.h"

#include "partners/dbframe/ConnectionTest.h"
#include "partners/dbframe/PollWorker.h"
#include "partners/rxone/RxOneSql.h"

#include <QDebug>
#include <QSettings>
#include <QStandardPaths>

namespace {

// Filled by position, with neighbouring members of the same string type: exchanging two lines
// would still compile and would, for instance, read the database name from the server's key.
const dbframe::SqlServerPartnerIdentity identity{
    QStringLiteral("RxOne integration activated"),
    QStringLiteral("RxOne integration deactivated"),
    network::DataType::RxOneIsEnabled,
    network::DataType::RxOneEnabled,
    QStringLiteral("Integration/RxOneServerName"),
    QStringLiteral("Integration/RxOneDatabaseName"),
    QStringLiteral("Integration/RxOneUsername"),
    QStringLiteral("Integration/RxOnePassword"),
    QStringLiteral("Integration/RxOneEnabled"),
};
const QString prescriptionsKey = QStringLiteral("Integration/RxOnePrescriptionsEnabled");
const QString invoicesKey = QStringLiteral("Integration/RxOneInvoicesEnabled");

// Put before both ScriptID and InvoiceID, so ScriptID 123 becomes "rxOne-123".
const QString sourcePrefix = QStringLiteral("rxOne-");

const dbframe::ConnectionTestTexts testTexts{
    rxone::testStatement,
    QStringLiteral("Unable to prepare query: "),
    QStringLiteral("TPP is empty in RxOne"),
    QStringLiteral("Test query failed, error: ") + rxone::testStatement,
};

// These texts are positional as well. %1 is the place for the number of scripts and has to survive
// any rewording.
const dbframe::PollTexts scriptTexts{
    QStringLiteral("     TIME OUT"),
    QStringLiteral("     START"),
    QStringLiteral("     FAILED: Invalid fromDate"),
    QStringLiteral("     FAILED: Invalid toDate"),
    QStringLiteral("     FAILED: Unable to open database - "),
    QStringLiteral("     FAILED: Unable to prepare query: RxOne::getScripts()"),
    QStringLiteral("     FAILED: Failed to execute query: "),
    QStringLiteral("     Adding %1 script(s) to the database"),
    QStringLiteral("     COMPLETE"),
};

// The invoice worker's failure lines name the worker itself, so they are
// completed inside it. A failed preparation is only logged: the execution
// that follows fails and ends the poll.
dbframe::PollTexts invoiceTexts(const QString &workerName)
{
    // The two texts built from workerName are why this is a function and not a constant like
    // scriptTexts: the name is known only inside the running lambda. The three switches at the end
    // are set for invoices and left at their defaults for scripts.
    return dbframe::PollTexts{
        QStringLiteral(" TIMED OUT"),
        QStringLiteral("     START"),
        QStringLiteral("    FAILED: Invalid fromDate"),
        QStringLiteral("    FAILED: Invalid toDate"),
        QStringLiteral("    FAILED: Database Failed to open - "),
        workerName + QStringLiteral(": Unable to prepare query"),
        workerName + QStringLiteral(" Failed to execute statement, error:"),
        QStringLiteral("    Found %1 invoice(s)"),
        QStringLiteral("    COMPLETE"),
        true,
        true,
        true,
    };
}

QString bufferFileName(const QString &suffix)
{
    // The suffix carries its own underscore and extension: "_initialBufferScript.json" gives
    // "rxone_initialBufferScript.json" in the application's data folder.
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/rxone") + suffix;
}

QString sexOf(qlonglong gender)
{
    // The codes are not consecutive: 3, like 0 or any other number outside the cases, gives an
    // empty text and not "Other".
    switch (gender) {
    case 1:
        return QStringLiteral("Male");
    case 2:
        return QStringLiteral("Female");
    case 4:
        return QStringLiteral("Other");
    default:
        return QString();
    }
}

QString stateOf(const dbframe::PartnerRow &row, const QString &column)
{
    const qlonglong id = row.integer(column);
    // The range is checked on the 64-bit value before it is narrowed. Narrowed first, 4294967297
    // would become 1 and pass for VIC.
    return id >= 1 && id <= 8 ? RxOneApi::stateFromId(int(id)) : QString();
}

// RxOne's schedule is text; only a schedule that starts with 8 is S8 ("S8"
// is not).
bool isS8(const dbframe::PartnerRow &row)
{
    return row.value(QStringLiteral("Schedule")).toString().startsWith(QLatin1Char('8'));
}

// One row of the scripts statement as a new record, made on the worker's
// thread and handed on with the poll's result.
IntegrationItem *scriptFromRow(const dbframe::PartnerRow &row)
{
    // The number is the card's first ten characters, the position its last
    // character; an empty text gives both empty.
    const QString medicare = row.text(QStringLiteral("PMedicareNo"));
    // RxOne records the day of dispensing; its time of day is not kept.
    const QDate dispensed = row.date(QStringLiteral("DateDispensed"));

    // The constructor takes a long run of strings by position, so a column moved by one place
    // compiles and lands in the wrong field. A card text of eleven characters such as
    // "12345678901" is split into "1234567890" and "1". startOfDay gives the first valid moment of
    // the day, which matters where a clock change skips midnight; a missing date stays an invalid
    // QDateTime.
    auto *item = new IntegrationItem(
        sourcePrefix + row.text(QStringLiteral("ScriptID")), row.text(QStringLiteral("PFirstName")),
        row.text(QStringLiteral("PLastName")), row.date(QStringLiteral("PBirthDate")),
        sexOf(row.integer(QStringLiteral("PGender"))), row.text(QStringLiteral("PAddress")),
        row.text(QStringLiteral("PSuburb")), row.text(QStringLiteral("PPostcode")),
        stateOf(row, QStringLiteral("PState")), row.text(QStringLiteral("PEMailAddress")),
        row.text(QStringLiteral("PPhoneNumber")), row.text(QStringLiteral("PMobileNumber")), medicare.left(10),
        medicare.right(1), row.text(QStringLiteral("DFirstName")), row.text(QStringLiteral("DLastName")), QString(),
        row.text(QStringLiteral("DPrescriberID")), row.text(QStringLiteral("DAHPRANumber")),
        row.text(QStringLiteral("DPracticeName")), row.text(QStringLiteral("DAddress")),
        row.text(QStringLiteral("DSuburb")), stateOf(row, QStringLiteral("DState")),
        row.text(QStringLiteral("DPostCode")), row.text(QStringLiteral("DPhoneNumber")),
        row.text(QStringLiteral("DEMailAddress")), row.text(QStringLiteral("PhFirstName")),
        row.text(QStringLiteral("PhLastName")), row.text(QStringLiteral("PhAHPRANumber")), QString(), QDate(),
        row.text(QStringLiteral("PhEmail")), row.text(QStringLiteral("PhPhone")), row.text(QStringLiteral("PhMobile")),
        QString(), 2, dispensed.isValid() ? dispensed.startOfDay() : QDateTime(), row.text(QStringLiteral("TradeName")),
        row.text(QStringLiteral("TPP")), row.number(QStringLiteral("Quantity")),
        row.text(QStringLiteral("ScriptNumber")));
    // The three flags below are set by the value 1 exactly; another non-zero number leaves them
    // off.
    item->setIsOwing(row.integer(QStringLiteral("Phoned")) == 1);
    item->setIsDeferred(row.integer(QStringLiteral("Deferred")) == 1);
    item->setIsDeleted(row.integer(QStringLiteral("scrDeleted")) == 1);
    item->setIsS8(isS8(row));
    // The original drug name is kept beside the trade name passed to the constructor, so both
    // remain available when they differ.
    item->setProductName(row.text(QStringLiteral("OriginalDrugName")));
    return item;
}

// Invoice values are taken as RxOne gives them; only the address is tidied.
QString raw(const dbframe::PartnerRow &row, const char *column)
{
    // Goes through value() and not text(), so what the column holds is passed on without the
    // tidying that the script fields get.
    return row.value(QLatin1String(column)).toString();
}

IntegrationInvoiceLine invoiceLineFromRow(const dbframe::PartnerRow &row)
{
    IntegrationInvoiceLine line;
    line.productTPP = raw(row, "TPP");
    line.incomingProductName = raw(row, "TradeName");
    // The incoming name also serves as the name to match by, so both start out equal.
    line.matchName = line.incomingProductName;
    // Deliveries are counted in packs and the record in units: 2 packs of 30 give 60.
    line.quantity = row.number(QStringLiteral("PackSize")) * row.number(QStringLiteral("QtyDelivered"));
    line.s8 = isS8(row);
    return line;
}

// The rows of one invoice: its header as the first row gave it, and a line
// per row.
struct InvoiceRows {
    QString supplierName;
    QString phoneNumber;
    QString email;
    QString state;
    QString suburb;
    QString postCode;
    QString address;
    QString invoiceNumber;
    QDateTime delivered;
    QList<IntegrationInvoiceLine> lines;
};

InvoiceRows invoiceHeaderFromRow(const dbframe::PartnerRow &row)
{
    // A missing second part leaves no trailing blank.
    const QString address =
        (row.text(QStringLiteral("Address")) + QLatin1Char(' ') + row.text(QStringLiteral("supAddress2"))).trimmed();
    // The order follows the members of InvoiceRows. The line list starts empty, because the first
    // row supplies its line through invoiceLineFromRow like the rows after it. The delivery keeps
    // its time of day, unlike the dispensing date of a script.
    return InvoiceRows{raw(row, "SupplierName"),
                       raw(row, "PhoneNumber"),
                       raw(row, "OrderingEmailAddress"),
                       stateOf(row, QStringLiteral("supStateID")),
                       raw(row, "SupplierSuburb"),
                       raw(row, "SupplierPostCode"),
                       address,
                       raw(row, "InvNumber"),
                       row.dateTime(QStringLiteral("invDateDelivered")),
                       {}};
}

} // namespace

// The buffer files get their names here and keep them for the object's life. Scripts and patients
// have separate pairs, so one extraction does not overwrite the other's output.
RxOneApi::RxOneApi(QObject *parent)
    : SqlServerPartnerApi(identity, parent)
    , m_scriptBuffer(bufferFileName(QStringLiteral("_initialBufferScript.json")))
    , m_patientBuffer(bufferFileName(QStringLiteral("_initialBufferPatient.json")))
    , m_scriptBufferZip(bufferFileName(QStringLiteral("_initialBufferScript.gzip")))
    , m_patientBufferZip(bufferFileName(QStringLiteral("_initialBufferPatient.gzip")))
{
}

void RxOneApi::loadSettings()
{
    // Has to come first: the connection test at the end builds its configuration from these
    // settings.
    loadConnectionSettings();
    setPrescriptionsEnabled(settings().value(prescriptionsKey, true).toBool());
    setInvoicesEnabled(settings().value(invoicesKey, true).toBool());
    // With the integration switched off the test is skipped, so loading the settings does not wait
    // for a server that may be unreachable.
    setActive(isEnabled() && testConnection());
}

bool RxOneApi::testConnection()
{
    // The test asks for a connection under testConnectionName(), apart from the connectionName()
    // that the polls and extractions use.
    const dbframe::ConnectionTestResult result =
        dbframe::ConnectionTest::run(connectionConfig(testConnectionName()), testTexts);
    // Set on success as well, so that an earlier failure's text is replaced by the new result.
    setError(result.error);
    return result.passed;
}

QCoro::Task<IntegrationApi::ScriptsResult> RxOneApi::getScripts(tip::GetScriptsArguments arguments)
{
    // Everything the worker will need is gathered here, before the first suspension, while the
    // integration is sure to exist.
    dbframe::PollJob job{
        sharedPartnerMutex(),
        connectionConfig(connectionName()),
        dbframe::PollWorker::callText(QStringLiteral("RxOneApi::getScripts"), arguments.from, arguments.to),
        rxone::scriptsStatement,
        arguments.from,
        arguments.to,
        scriptTexts,
    };
    // Nothing of the integration is used after this point: it may be gone
    // by the time the worker finishes.
    const QString callText = job.callText;
    // This and callText are copied out of job beforehand because job is moved into the lambda
    // within the call below. The order in which a call's arguments are evaluated is not fixed, so
    // reading job there could find it already emptied.
    dbframe::PollWorker::Partner partner{QStringLiteral("scripts"), job.config.connectionString};
    co_return co_await dbframe::PollWorker::onPool(
        std::move(partner), callText, [job = std::move(job)] { return dbframe::PollWorker::collect<ScriptsResult>(job, &scriptFromRow); });
}

QCoro::Task<IntegrationApi::InvoicesResult> RxOneApi::getInvoices(tip::GetInvoicesArguments arguments)
{
    // The texts stay empty at this point; the worker fills them in, since they contain its own
    // name.
    dbframe::PollJob job{
        sharedPartnerMutex(),
        connectionConfig(connectionName()),
        dbframe::PollWorker::callText(QStringLiteral("RxOneApi::getInvoices"), arguments.from, arguments.to),
        rxone::invoicesStatement,
        arguments.from,
        arguments.to,
        {},
    };
    // The lambda stays const: its name, which the failure lines carry,
    // would otherwise end in " mutable".
    const QString callText = job.callText;
    // Built before job is moved away, for the same reason as in getScripts.
    dbframe::PollWorker::Partner partner{QStringLiteral("invoices"), job.config.connectionString};
    co_return co_await dbframe::PollWorker::onPool(std::move(partner), callText, [job = std::move(job)]() -> InvoicesResult {
        // The captured job is const inside a const lambda, so the texts are set on a copy.
        dbframe::PollJob named = job;
        // Q_FUNC_INFO names the function it stands in. It must be evaluated inside the lambda;
        // taken outside, the failure lines would name getInvoices.
        named.texts = invoiceTexts(QString::fromUtf8(Q_FUNC_INFO));
        // Rows with the InvoiceIDs 7, 7 and 9 become two records: "rxOne-7" with two lines and
        // "rxOne-9" with one. The header of "rxOne-7" comes from its first row, and header values
        // in the second are not looked at.
        return dbframe::PollWorker::collectGrouped<InvoicesResult>(
            named, [](const dbframe::PartnerRow &row) { return raw(row, "InvoiceID"); }, &invoiceHeaderFromRow, &invoiceLineFromRow,
            [](const QString &id, const InvoiceRows &rows) {
                // The supplier's phone goes into the third place and the second stays empty. The
                // id is the InvoiceID and not the supplier's invoice number, which is passed
                // separately.
                return new IntegrationInvoiceItem(rows.supplierName, QString(), rows.phoneNumber, rows.email, QString(),
                                                  rows.state, rows.suburb, rows.postCode, rows.address, QString(), 0,
                                                  QString(), rows.invoiceNumber, rows.delivered, rows.lines,
                                                  sourcePrefix + id);
            });
    });
}

void RxOneApi::extractPatientData(QDateTime, QDateTime to, bool isInitialUpload, QNetworkAccessManager *,
                                  QString token)
{
    // The start of the window is ignored: the patient statement is passed on without dates filled
    // in. For the same reason the plain operation name serves as the call text too, while the
    // script extraction adds its window there.
    const QString operation = QStringLiteral("RxOneApi::extractPatientData");
    // Reset only once the partner is held: a busy partner leaves the file,
    // which the extraction holding it may be writing, as it is.
    extractInto(connectionName(), operation, operation, rxone::patientExtractionStatement, QStringLiteral("patient"),
                &m_patientBuffer, &m_patientBufferZip, to, isInitialUpload, token, true);
}

void RxOneApi::extractScriptData(QDateTime from, QDateTime to, bool isInitialUpload, QNetworkAccessManager *,
                                 QString token)
{
    const QString operation = QStringLiteral("RxOneApi::extractScriptData");
    // The window is written into the statement before it is handed over, so extractInto receives
    // finished SQL for scripts and patients alike. The true at the end has the same effect as in
    // extractPatientData.
    extractInto(connectionName(), operation, dbframe::PollWorker::callText(operation, from, to),
                dbframe::PollWorker::fillWindow(rxone::scriptExtractionStatement, from, to), QStringLiteral("script"),
                &m_scriptBuffer, &m_scriptBufferZip, to, isInitialUpload, token, true);
}

void RxOneApi::setPrescriptionsEnabled(bool enabled)
{
    // An unchanged value returns before the settings are touched. loadSettings therefore writes
    // back only what differs from the current state.
    if (enabled == isPrescriptionsEnabled())
        return;
    settings().setValue(prescriptionsKey, enabled);
    IntegrationApi::setPrescriptionsEnabled(enabled);
}

void RxOneApi::setInvoicesEnabled(bool enabled)
{
    if (enabled == isInvoicesEnabled())
        return;
    settings().setValue(invoicesKey, enabled);
    IntegrationApi::setInvoicesEnabled(enabled);
}

QString RxOneApi::identifier() const
{
    return QStringLiteral("rxone");
}

QString RxOneApi::stateFromId(int id)
{
    // The numbers are RxOne's own ids, so the order of the cases carries meaning: 3 is QLD, and
    // sorting the names would assign wrong states. An unknown id gives an empty text, so callers
    // need no check of their own.
    switch (id) {
    case 1:
        return QStringLiteral("VIC");
    case 2:
        return QStringLiteral("NSW");
    case 3:
        return QStringLiteral("QLD");
    case 4:
        return QStringLiteral("WA");
    case 5:
        return QStringLiteral("SA");
    case 6:
        return QStringLiteral("TAS");
    case 7:
        return QStringLiteral("NT");
    case 8:
        return QStringLiteral("ACT");
    default:
        return QString();
    }
}
