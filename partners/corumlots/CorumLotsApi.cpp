/*
 * Reads a Corum Lots database for scripts and invoices, tests its connection and starts the
 * patient and script extractions. A poll first packs the connection settings, statement, window
 * and log texts into a job, then moves that job into a worker, which no longer needs the
 * integration. The row functions work from the row alone, so they can run on the worker's thread.
 * Scripts become one record per row, while invoice rows are gathered by invoice before a record is
 * made. Loading the settings comes before the connection test, because the test uses what was
 * loaded.
 */
#include "partners/corumlots/CorumLotsApi.h"

#include "partners/corumlots/CorumLotsSql.h"
#include "partners/dbframe/ConnectionTest.h"
#include "partners/dbframe/PollWorker.h"

#include <QDebug>
#include <QMutexLocker>
#include <QSettings>
#include <QStandardPaths>

namespace {

const dbframe::SqlServerPartnerIdentity identity{
    QStringLiteral("Corum Lots integration activated"),
    QStringLiteral("Corum Lots integration deactivated"),
    network::DataType::CorumLotsIsEnabled,
    network::DataType::CorumLotsEnabled,
    QStringLiteral("Integration/CorumLotsServerName"),
    QStringLiteral("Integration/CorumLotsDatabaseName"),
    QStringLiteral("Integration/CorumLotsUsername"),
    QStringLiteral("Integration/CorumLotsPassword"),
    QStringLiteral("Integration/CorumLotsEnabled"),
};
// These two switches have no place in the identity above, so this class reads and writes them
// itself. Under a renamed key a stored "off" would no longer be found, and loadSettings would take
// the switch as on.
const QString prescriptionsKey = QStringLiteral("Integration/CorumLotsPrescriptionsEnabled");
const QString invoicesKey = QStringLiteral("Integration/CorumLotsInvoicesEnabled");

// The prepare failure quotes the statement that is run, so a change to the statement reaches the
// message as well.
const dbframe::ConnectionTestTexts testTexts{
    corumlots::testStatement,
    QStringLiteral("Unable to prepare query: ") + corumlots::testStatement,
    QStringLiteral("AMTData is empty in Corum Lots"),
};

// The texts are matched by position. One left out or moved would still compile and would log the
// wrong line for a failure.
const dbframe::PollTexts scriptTexts{
    QStringLiteral("     TIME OUT"),
    QStringLiteral("     START"),
    QStringLiteral("     FAILED: Invalid fromDate"),
    QStringLiteral("     FAILED: Invalid toDate"),
    QStringLiteral("     FAILED: Unable to open database - "),
    QStringLiteral("     FAILED: Unable to prepare query: CorumLotsApi::getScripts()"),
    QStringLiteral("     FAILED: Failed to execute query: "),
    QStringLiteral("     Adding %1 script(s) to the database"),
    QStringLiteral("     COMPLETE"),
};

// The suffix carries its own underscore and extension: "_initialBufferScript.json" gives
// "corumlots_initialBufferScript.json" in the application data directory. Nothing here creates
// that directory.
QString bufferFileName(const QString &suffix)
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/corumlots") + suffix;
}

// One row of the scripts statement as a new record, made on the worker's
// thread and handed on with the poll's result.
IntegrationItem *scriptFromRow(const dbframe::PartnerRow &row)
{
    // The number is the card's first ten characters, the position its last
    // character; an empty text gives both empty.
    const QString medicare = row.text(QStringLiteral("PMedicareNumber"));
    // An id of one character counts as none: "0" is handed on as an empty text, "12" as it stands.
    const QString prescriberId = row.text(QStringLiteral("DPrescriberNumber"));
    // A UPI of 0, or none (empty or not a number), leaves the product id.
    const QString upi = row.text(QStringLiteral("SUPI"));
    // The number only decides the choice; the text is what is handed on, so a UPI read as "0123"
    // keeps its leading zero.
    const QString matchName = !upi.isEmpty() && row.integer(QStringLiteral("SUPI")) != 0
                                  ? upi
                                  : row.text(QStringLiteral("SProductID"));

    // Nearly all arguments are texts matched by position, so two swapped columns would compile
    // unnoticed; the empty ones hold the places of details this statement does not supply. A card
    // text "29501234561" is passed as number "2950123456" and position "1".
    auto *item = new IntegrationItem(
        QStringLiteral("corumLots-") + row.text(QStringLiteral("SScriptId")),
        row.text(QStringLiteral("PFirstName")), row.text(QStringLiteral("PLastName")),
        row.date(QStringLiteral("PDOB")), row.sex(QStringLiteral("PSex")),
        row.text(QStringLiteral("PAddress")), row.text(QStringLiteral("PSuburb")),
        row.text(QStringLiteral("PPostcode")), row.text(QStringLiteral("PState")), QString(), QString(),
        row.text(QStringLiteral("PPhoneNumber")), medicare.left(10), medicare.right(1),
        row.text(QStringLiteral("DFirstName")), row.text(QStringLiteral("DLastName")), QString(),
        prescriberId.size() > 1 ? prescriberId : QString(), QString(), QString(),
        row.text(QStringLiteral("DAddress")), row.text(QStringLiteral("DSuburb")), QString(),
        row.text(QStringLiteral("DPostCode")), row.text(QStringLiteral("DPhoneNumber")),
        row.text(QStringLiteral("DEmail")), row.text(QStringLiteral("PHFirstName")),
        row.text(QStringLiteral("PHLastName")), row.text(QStringLiteral("PHAhpraNumber")), QString(), QDate(),
        QString(), QString(), QString(), QString(), 2, row.dateTime(QStringLiteral("SDispensedDate")), matchName,
        row.text(QStringLiteral("SDrugTpp")), row.number(QStringLiteral("SDrugQuantity")),
        row.text(QStringLiteral("SScriptNumber")));
    item->setIsOwing(row.integer(QStringLiteral("SOwing")) != 0);
    item->setIsDeferred(row.integer(QStringLiteral("SDeferred")) != 0);
    item->setIsDeleted(row.integer(QStringLiteral("SDeleted")) != 0);
    item->setProductName(row.text(QStringLiteral("SDrugName")));
    item->setIsS8(row.integer(QStringLiteral("SSchedule")) == 8);
    return item;
}

// The invoice worker's failure lines name the worker itself, so they are
// completed inside it.
dbframe::PollTexts invoiceTexts(const QString &workerName)
{
    // Only the prepare and execute failures carry the worker's name; the other lines are the same
    // for every worker.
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
    };
}

IntegrationInvoiceLine invoiceLineFromRow(const dbframe::PartnerRow &row)
{
    const QString productName = row.text(QStringLiteral("ProductName"));
    const QString upi = row.text(QStringLiteral("UPI"));
    IntegrationInvoiceLine line;
    line.productTPP = row.value(QStringLiteral("TPPConceptID")).toString();
    // The description stands in only when the product name is empty, so a line with either text
    // has a name to show.
    line.incomingProductName = productName.isEmpty() ? row.text(QStringLiteral("Description")) : productName;
    line.matchName = !upi.isEmpty() && row.integer(QStringLiteral("UPI")) != 0 ? upi
                                                                              : row.text(QStringLiteral("ProductID"));
    // Counts units, not packs: 4 packs of 30 give 120.
    line.quantity = row.number(QStringLiteral("PackSize")) * row.number(QStringLiteral("QtyInv"));
    // Goes by the first character of the text, where the scripts compare the whole number with 8.
    line.s8 = row.text(QStringLiteral("Schedule")).startsWith(QLatin1Char('8'));
    return line;
}

// The rows of one invoice: its header as the first row gave it, and a line
// per row.
struct InvoiceRows {
    // The header is filled by position, and its first eight fields are all texts, so a change of
    // their order here must be repeated in invoiceHeaderFromRow.
    QString supplierName;
    QString phoneNumber;
    QString email;
    QString state;
    QString suburb;
    QString postCode;
    QString address;
    QString invoiceNumber;
    QDateTime delivered;
    // Starts empty in the header; the lines made by invoiceLineFromRow belong here before the
    // invoice record is built.
    QList<IntegrationInvoiceLine> lines;
};

InvoiceRows invoiceHeaderFromRow(const dbframe::PartnerRow &row)
{
    const auto raw = [&row](const char *column) { return row.value(QLatin1String(column)).toString(); };
    // Trimming removes the joining blank when one part is missing: "1 High St" with no second line
    // stays "1 High St", and two empty parts give an empty address.
    const QString address = (row.text(QStringLiteral("Address")) + QLatin1Char(' ')
                             + row.text(QStringLiteral("AddressLine2")))
                                .trimmed();
    return InvoiceRows{raw("SupplierName"), raw("PhoneNumber"), raw("Email"), raw("State"),  raw("Suburb"),
                       raw("PostCode"),     address,            raw("InvoiceNumber"),
                       row.dateTime(QStringLiteral("DateDelivered")), {}};
}

} // namespace

// Patients and scripts each have a plain and a zipped buffer file, so neither extraction writes
// over the other's. The paths are worked out here, and Qt derives the directory from the
// application's names, which therefore have to be set before construction.
CorumLotsApi::CorumLotsApi(QObject *parent)
    : SqlServerPartnerApi(identity, parent)
    , m_scriptBuffer(bufferFileName(QStringLiteral("_initialBufferScript.json")))
    , m_patientBuffer(bufferFileName(QStringLiteral("_initialBufferPatient.json")))
    , m_scriptBufferZip(bufferFileName(QStringLiteral("_initialBufferScript.gzip")))
    , m_patientBufferZip(bufferFileName(QStringLiteral("_initialBufferPatient.gzip")))
{
}

void CorumLotsApi::loadSettings()
{
    loadConnectionSettings();
    // A key that is not stored reads as on. The setter writes the value back only when it differs
    // from the current switch.
    setPrescriptionsEnabled(settings().value(prescriptionsKey, true).toBool());
    setInvoicesEnabled(settings().value(invoicesKey, true).toBool());
    // The test runs only for an enabled integration; a disabled one becomes inactive without its
    // database being contacted.
    setActive(isEnabled() && testConnection());
}

bool CorumLotsApi::testConnection()
{
    // The test uses the test connection's name rather than the polls' one, and takes no partner
    // mutex here.
    const dbframe::ConnectionTestResult result =
        dbframe::ConnectionTest::run(connectionConfig(testConnectionName()), testTexts);
    // Set on success too, so that an empty error clears the message of an earlier failure.
    setError(result.error);
    return result.passed;
}

QCoro::Task<IntegrationApi::ScriptsResult> CorumLotsApi::getScripts(tip::GetScriptsArguments arguments)
{
    // The settings are copied into the job before the first suspension, so later changes to them
    // do not affect a running poll. The job also carries the partner mutex, which the worker needs
    // even if the integration is gone.
    dbframe::PollJob job{
        sharedPartnerMutex(),
        connectionConfig(connectionName()),
        dbframe::PollWorker::callText(QStringLiteral("CorumLotsApi::getScripts"), arguments.from, arguments.to),
        corumlots::scriptsStatement,
        arguments.from,
        arguments.to,
        scriptTexts,
    };
    // Nothing of the integration is used after this point: it may be gone
    // by the time the worker finishes.
    const QString callText = job.callText;
    // Read out of the job before the lambda's capture moves it away. Within the call below the
    // order in which arguments are evaluated is not fixed, so reading it there could find an
    // emptied job.
    dbframe::PollWorker::Partner partner{QStringLiteral("scripts"), job.config.connectionString};
    co_return co_await dbframe::PollWorker::onPool(
        std::move(partner), callText, [job = std::move(job)] { return dbframe::PollWorker::collect<ScriptsResult>(job, &scriptFromRow); });
}

QCoro::Task<IntegrationApi::InvoicesResult> CorumLotsApi::getInvoices(tip::GetInvoicesArguments arguments)
{
    // The texts stay empty here because two of them need the worker's own name; the worker
    // completes them.
    dbframe::PollJob job{
        sharedPartnerMutex(),
        connectionConfig(connectionName()),
        dbframe::PollWorker::callText(QStringLiteral("CorumLotsApi::getInvoices"), arguments.from, arguments.to),
        corumlots::invoicesStatement,
        arguments.from,
        arguments.to,
        {},
    };
    // The lambda stays const: its name, which the failure lines carry,
    // would otherwise end in " mutable".
    const QString callText = job.callText;
    dbframe::PollWorker::Partner partner{QStringLiteral("invoices"), job.config.connectionString};
    co_return co_await dbframe::PollWorker::onPool(std::move(partner), callText, [job = std::move(job)]() -> InvoicesResult {
        // The captured job is const inside the lambda, so the texts go into a copy.
        dbframe::PollJob named = job;
        // Q_FUNC_INFO names the function it stands in. Moved out of the lambda, it would put
        // getInvoices itself into the failure lines.
        named.texts = invoiceTexts(QString::fromUtf8(Q_FUNC_INFO));
        return dbframe::PollWorker::collectGrouped<InvoicesResult>(
            named,
            [](const dbframe::PartnerRow &row) { return row.value(QStringLiteral("InvoiceID")).toString(); },
            &invoiceHeaderFromRow, &invoiceLineFromRow,
            [](const QString &id, const InvoiceRows &rows) {
                // Made once per invoice: three rows with InvoiceID 51 give one record
                // "corumLots-51" with three lines.
                return new IntegrationInvoiceItem(rows.supplierName, QString(), rows.phoneNumber, rows.email, QString(),
                                                  rows.state, rows.suburb, rows.postCode, rows.address, QString(), 0,
                                                  QString(), rows.invoiceNumber, rows.delivered, rows.lines,
                                                  QStringLiteral("corumLots-") + id);
            });
    });
}

// The start of the window is ignored, since the patients statement is passed on without one. With
// no window to show, the operation's name also serves as the call text.
void CorumLotsApi::extractPatientData(QDateTime, QDateTime to, bool isInitialUpload, QNetworkAccessManager *,
                                      QString token)
{
    const QString operation = QStringLiteral("CorumLotsApi::extractPatientData");
    extractInto(connectionName(), operation, operation, corumlots::patientsExtractionStatement, QStringLiteral("patient"),
                &m_patientBuffer, &m_patientBufferZip, to, isInitialUpload, token);
}

void CorumLotsApi::extractScriptData(QDateTime from, QDateTime to, bool isInitialUpload, QNetworkAccessManager *,
                                     QString token)
{
    const QString operation = QStringLiteral("CorumLotsApi::extractScriptData");
    // Unlike the patients, the scripts are limited to the window, which is filled into the
    // statement before it is handed over and also appears in the call text.
    extractInto(connectionName(), operation, dbframe::PollWorker::callText(operation, from, to),
                dbframe::PollWorker::fillWindow(corumlots::scriptsExtractionStatement, from, to), QStringLiteral("script"),
                &m_scriptBuffer, &m_scriptBufferZip, to, isInitialUpload, token);
}

void CorumLotsApi::setPrescriptionsEnabled(bool enabled)
{
    // An unchanged value ends here, so loading the settings does not rewrite a switch that already
    // matches.
    if (enabled == isPrescriptionsEnabled())
        return;
    settings().setValue(prescriptionsKey, enabled);
    // The base class must be named: an unqualified call would come back to this method with the
    // switch still unchanged, and never end.
    IntegrationApi::setPrescriptionsEnabled(enabled);
}

void CorumLotsApi::setInvoicesEnabled(bool enabled)
{
    if (enabled == isInvoicesEnabled())
        return;
    // Stored before the switch itself changes, under a key of its own, so invoices can be turned
    // off while scripts stay on.
    settings().setValue(invoicesKey, enabled);
    IntegrationApi::setInvoicesEnabled(enabled);
}

QString CorumLotsApi::identifier() const
{
    // All lower case, unlike the "corumLots-" that begins the record ids, so an exact comparison
    // does not match the two.
    return QStringLiteral("corumlots");
}
