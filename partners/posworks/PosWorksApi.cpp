/*
 * Reads scripts, supplier invoices and bulk extracts from a pharmacy's SQL Server instance, and
 * keeps the settings and the active flag that govern this. Polls and extractions pack what they
 * need into a job (shared mutex, connection config, statement, texts) and give it to a worker,
 * while row functions turn the result rows into records. The connection test runs its queries
 * directly on the calling thread. All of them share one connection name, so the partner mutex has
 * to be held from opening the connection to removing it. The active flag normally follows the
 * outcome of the connection test, and switching the integration off clears it.
 */
#include "partners/posworks/PosWorksApi.h"

#include "backend/settings/SettingsStore.h"
#include "backend/settings/StringCipher.h"
#include "partners/dbframe/ExtractionWorker.h"
#include "partners/dbframe/PartnerConnection.h"
#include "partners/dbframe/PartnerSetting.h"
#include "partners/dbframe/PartnerSqlHook.h"
#include "partners/dbframe/PollWorker.h"
#include "partners/posworks/PosWorksSql.h"

#include <QDebug>
#include <QScopeGuard>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>

#include <chrono>

namespace {

// Values are already stored under these names, so a renamed key would read as missing: the host
// would come back empty, the integration switched off, and prescriptions and invoices both
// switched on.
const QString serverNameKey = QStringLiteral("Integration/PosWorksServerName");
const QString enabledKey = QStringLiteral("Integration/PosWorksEnabled");
const QString prescriptionsKey = QStringLiteral("Integration/PosWorksPrescriptionsEnabled");
const QString invoicesKey = QStringLiteral("Integration/PosWorksInvoicesEnabled");
// Read only, never written: an installation whose POS Works side uses other
// passwords supplies them here, enciphered.
const QString pollPasswordKey = QStringLiteral("Integration/PosWorksPollPassword");
const QString analyticsPasswordKey = QStringLiteral("Integration/PosWorksAnalyticsPassword");

// Placeholders until the POS Works side gives the passwords of its two logins.
const QString defaultPollPassword = QStringLiteral("Tolv@ne#2024");
const QString defaultAnalyticsPassword = QStringLiteral("Br@ntic#Analytics#24");

const QString pollLogin = QStringLiteral("Tolvane");
const QString analyticsLogin = QStringLiteral("Brantic");
const QString databaseName = QStringLiteral("Integrations");
// The doubled backslash is one character in the string: the host PHARM01 becomes PHARM01\POSWORKS.
const QString instanceSuffix = QStringLiteral("\\POSWORKS");

// Filled by position, so the order of the entries has to match the order of the struct's members.
// The eighth place is where the invoice texts put their count of records found; the scripts poll
// gives no text there, but the place must stay or the completion text would move into it.
const dbframe::PollTexts scriptTexts{
    QStringLiteral("     TIME OUT"),
    QStringLiteral("     START"),
    QStringLiteral("     FAILED: Invalid fromDate"),
    QStringLiteral("     FAILED: Invalid toDate"),
    QStringLiteral("     FAILED: Unable to open database - "),
    QStringLiteral("     FAILED: Unable to prepare query: POSWorksApi::getScripts()"),
    QStringLiteral("     FAILED: Failed to execute query: "),
    QString(),
    QStringLiteral("     COMPLETE"),
};

// Also filled by position. Unlike the poll texts it has no entries for invalid dates, as the
// window is already part of the statement when an extraction job is made.
const dbframe::ExtractionTexts extractionTexts{
    QStringLiteral("     TIME OUT"),
    QStringLiteral("     START"),
    QStringLiteral("     FAILED: Unable to open database - "),
    QStringLiteral("     FAILED: Unable to prepare query"),
    QStringLiteral("     FAILED: Failed to execute query: "),
    QStringLiteral("     COMPLETE"),
};

// Without noquote() the debug stream would put each string in quotation marks and escape its
// special characters.
void logLine(const QString &line)
{
    qInfo().noquote() << line;
}

// A failure as the log names it, with the driver's reason after it when it
// gave one.
QString withCause(const QString &failure, const QSqlError &error)
{
    const QString cause = error.text().trimmed();
    return cause.isEmpty() ? failure : failure + QStringLiteral(": ") + cause;
}

QString trueFalse(bool value)
{
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

// The folder depends on the application's and organisation's names, so these must be set before an
// object of this class is constructed. Only a path is put together here; the folder is not
// created.
QString bufferFileName(const QString &suffix)
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/posworks") + suffix;
}

// The presence of the key decides, not its content: a stored value is always deciphered and used,
// and the fallback serves only when the key is missing. The fallback is plain text and does not
// pass through the cipher.
QString readPassword(const QSettings &settings, const QString &key, const QString &fallback)
{
    return settings.contains(key) ? decryptString(settings.value(key).toString()) : fallback;
}

// One row of the scripts statement as a new record, made on the worker's
// thread and handed on with the poll's result. Every text is trimmed.
IntegrationItem *scriptFromRow(const dbframe::PartnerRow &row)
{
    const auto text = [&row](const char *column) { return row.text(QLatin1String(column)); };
    // POS Works writes "0" for a patient without a card. Anything else is the
    // card: its first ten characters the number, its last the position.
    const QString medicareAsRead = row.value(QStringLiteral("PMedicareNumber")).toString();
    // The comparison with "0" uses the text before trimming. A value 12345678901 is later split
    // into the number 1234567890 and the position 1; for a patient without a card both parts come
    // out empty.
    const QString medicare = medicareAsRead == QLatin1String("0") ? QString() : medicareAsRead.trimmed();
    // A prescriber number of a single character is treated as none further down: "0" gives an
    // empty field, while "12" is kept.
    const QString prescriberNumber = text("DPrescriberNumber");

    // The constructor takes its many texts by position, so two swapped neighbours would still
    // compile and put data in the wrong field. The bare QString() and QDate() arguments hold the
    // places of fields that the row does not supply. The item is created without an owner here;
    // whoever receives the result takes it over.
    auto *item = new IntegrationItem(
        QStringLiteral("posworks-") + text("SScriptId"), text("PFirstName"), text("PLastName"),
        row.date(QStringLiteral("PDateOfBirth")), row.sex(QStringLiteral("PSex")), text("PAddress"), text("PSuburb"),
        text("PPostcode"), text("PState"), text("PEmail"), text("PHomePhoneNumber"), text("PMobileNumber"),
        medicare.left(10), medicare.right(1), text("DFirstName"), text("DLastName"), QString(),
        prescriberNumber.size() > 1 ? prescriberNumber : QString(), QString(), QString(), text("DAddress"),
        text("DSuburb"), text("DState"), text("DPostCode"), text("DPhoneNumber"), text("DEmail"), text("PHFirstName"),
        text("PHLastName"), text("PHAhpraNumber"), QString(), QDate(), text("PHEmail"), QString(), text("PHMobile"),
        text("PHPhone"), 2, row.dateTime(QStringLiteral("SDispensedDate")), text("SDrugIdentifier"),
        text("SDrugTpp"), row.number(QStringLiteral("SDrugQuantity")), text("SScriptId"));
    // One code sets both flags, so a script is never owing and deferred at once: 6 gives owing, 3
    // gives deferred, and other values give neither.
    const qlonglong supplyType = row.integer(QStringLiteral("SSupplyType"));
    item->setIsOwing(supplyType == 6);
    item->setIsDeferred(supplyType == 3);
    // A row with status 99 still becomes an item and is only marked, so whoever uses the result
    // has to look at the flag.
    item->setIsDeleted(row.integer(QStringLiteral("SStatus")) == 99);
    // The whole trimmed text has to be S8 here, whereas the invoice lines accept any schedule that
    // begins with S8.
    item->setIsS8(text("SSchedule") == QLatin1String("S8"));
    item->setProductName(text("SDrugName"));
    return item;
}

// The invoice worker's failure lines name the worker itself, so they are
// completed inside it.
dbframe::PollTexts invoiceTexts(const QString &workerName)
{
    dbframe::PollTexts texts{
        QStringLiteral(" TIMED OUT"),
        QStringLiteral("     START"),
        QStringLiteral("    FAILED: Invalid fromDate"),
        QStringLiteral("    FAILED: Invalid toDate"),
        QStringLiteral("    FAILED: Database Failed to open - "),
        workerName + QStringLiteral(": Unable to prepare query"),
        workerName + QStringLiteral(" Failed to execute statement, error:"),
        QStringLiteral("    Found %1 invoice(s)"),
        QStringLiteral("    COMPLETE"),
    };
    texts.prepareFailedAlone = true;
    texts.executeFailedDebug = true;
    texts.prepareFailedGoesOn = true;
    return texts;
}

// One row of the invoice statement as a line. Texts are taken as read but
// for the match name.
IntegrationInvoiceLine invoiceLineFromRow(const dbframe::PartnerRow &row)
{
    // A description of blanks only is empty once trimmed, and the line is then matched by its drug
    // id: a blank Description with DrugID 4711 gives the match name 4711.
    const QString description = row.text(QStringLiteral("Description"));
    IntegrationInvoiceLine line;
    line.productTPP = row.value(QStringLiteral("AMTTPP")).toString();
    line.incomingProductName = row.value(QStringLiteral("DrugName")).toString();
    line.matchName = description.isEmpty() ? row.text(QStringLiteral("DrugID")) : description;
    line.quantity = row.number(QStringLiteral("Quantity"));
    // The schedule is not trimmed, so trailing characters do no harm but a leading blank would
    // keep the line from counting as S8.
    line.s8 = row.value(QStringLiteral("Schedule")).toString().startsWith(QLatin1String("S8"));
    return line;
}

// The rows of one invoice: its header as the first row gave it, and a line
// per row.
struct InvoiceRows {
    QString supplierName;
    QString workPhone;
    QString mobilePhone;
    QString email;
    QString contactName;
    QString state;
    QString suburb;
    QString postCode;
    QString address;
    QString notes;
    QString invoiceNumber;
    QDateTime received;
    QList<IntegrationInvoiceLine> lines;
};

// Called for the row that opens an invoice; the line list starts empty and is filled from the rows
// of the same invoice. The values are placed by position in the order of the struct's fields, so a
// field added to the struct needs its value at the same place here.
InvoiceRows invoiceHeaderFromRow(const dbframe::PartnerRow &row)
{
    const auto raw = [&row](const char *column) { return row.value(QLatin1String(column)).toString(); };
    return InvoiceRows{raw("SupplierName"),        raw("SupplierHomePhoneNumber"),
                       raw("SupplierMobileNumber"), raw("SupplierEmail"),
                       raw("SupplierContactName"),  raw("SupplierState"),
                       raw("SupplierSuburb"),       raw("SupplierPostCode"),
                       row.text(QStringLiteral("SupplierAddress")),
                       raw("Notes"),                raw("InvoiceNumber"),
                       row.dateTime(QStringLiteral("DateReceived")),
                       {}};
}

// The connection test's steps on an opened (or failed) connection: why the
// test failed, empty when it passed. Only the sample decides; the count is
// there for the log. The queries live here, so that no handle of the
// connection is left when the caller removes it.
QString runTestQueries(QSqlDatabase &database)
{
    logLine(QStringLiteral("Getting number of scripts: "));
    {
        // The inner block destroys the count query, and with it any open result, before the sample
        // runs on the same connection.
        QSqlQuery count(database);
        logLine(QStringLiteral("  Query prepared: ")
                + trueFalse(count.prepare(dbframe::PartnerSqlHook::rewriteStatement(posworks::testCountStatement))));
        logLine(QStringLiteral("  Query executed: ") + trueFalse(count.exec()));
        // A count that could not be prepared or executed yields no row and is logged as 0, so a 0
        // in the log means "no scripts" only when the two lines before it say True.
        const int scripts = count.next() ? count.value(0).toInt() : 0;
        logLine(QStringLiteral("  Number of scripts: ") + QString::number(scripts));
    }

    logLine(QStringLiteral("Extracting last 10 scripts: "));
    QSqlQuery sample(database);
    if (!sample.prepare(dbframe::PartnerSqlHook::rewriteStatement(posworks::testSampleStatement))) {
        // The log gets the bare failure, while the returned text, which ends up in front of the
        // user, also carries the driver's reason.
        const QString failure = QStringLiteral("Unable to prepare query: POSWorksApi to get last 10 scripts");
        logLine(u' ' + failure);
        return withCause(failure, sample.lastError());
    }
    if (!sample.exec()) {
        logLine(QStringLiteral(" Query executed: ") + trueFalse(false));
        return QStringLiteral("Test query failed, error: ") + sample.lastError().text();
    }
    // One row reader serves the whole loop: it is made before the first next() and reads from
    // whichever row the query stands on.
    const dbframe::PartnerRow row(sample);
    while (sample.next()) {
        logLine(QStringLiteral(" ScriptNumber: ") + row.text(QStringLiteral("ScriptId")) + QStringLiteral(" TPP: ")
                + row.text(QStringLiteral("DrugTpp")) + QStringLiteral(" DrugName: ")
                + row.text(QStringLiteral("DrugName")) + QStringLiteral(" DispensedDate: ")
                + row.text(QStringLiteral("DispensedDate")));
    }
    return QString();
}

} // namespace

// Members are initialised in the order the class declares them, not in the order of this list. The
// settings pointer therefore has to stay declared before the two passwords, which are read through
// it.
PosWorksApi::PosWorksApi(QObject *parent)
    : IntegrationApi(parent)
    , m_settings(tv::settings::open(this).release())
    , m_pollPassword(readPassword(*m_settings, pollPasswordKey, defaultPollPassword))
    , m_analyticsPassword(readPassword(*m_settings, analyticsPasswordKey, defaultAnalyticsPassword))
    , m_scriptBuffer(bufferFileName(QStringLiteral("_initialBufferScript.json")))
    , m_patientBuffer(bufferFileName(QStringLiteral("_initialBufferPatient.json")))
    , m_scriptBufferZip(bufferFileName(QStringLiteral("_initialBufferScript.gzip")))
    , m_patientBufferZip(bufferFileName(QStringLiteral("_initialBufferPatient.gzip")))
{
}

// The host has to be set before the test, which builds its connection from it. Missing switches
// default to off for the integration as a whole and to on for prescriptions and invoices.
void PosWorksApi::loadSettings()
{
    setServerName(m_settings->value(serverNameKey).toString());
    setEnabled(m_settings->value(enabledKey, false).toBool());
    setPrescriptionsEnabled(m_settings->value(prescriptionsKey, true).toBool());
    setInvoicesEnabled(m_settings->value(invoicesKey, true).toBool());
    // A disabled integration is not tested: the second operand is skipped, so start-up does not
    // wait for a partner nobody uses.
    setActive(isEnabled() && testConnection());
}

tip::SqlDatabaseConfig PosWorksApi::connectionConfig(Login login) const
{
    QString host;
    {
        // The lock covers only the copy of the host, so that it is not read while setServerName()
        // replaces it. The passwords need no lock, as they do not change after construction.
        const QMutexLocker lock(&m_serverNameMutex);
        host = m_serverName;
    }
    // An empty host is not refused: the instance suffix alone names it.
    const bool analytics = login == Login::Analytics;
    return dbframe::PartnerConnection::config(*this, connectionName(),
                                              {host + instanceSuffix, databaseName,
                                               analytics ? analyticsLogin : pollLogin,
                                               analytics ? m_analyticsPassword : m_pollPassword});
}

// Opens the connection, runs the test queries and removes the connection again, all under the
// partner mutex. A partner kept busy by a worker counts as a failed test, so callers that pass the
// result to setActive() then deactivate the integration.
bool PosWorksApi::testConnection()
{
    // The test shares the workers' connection name, so it waits for them
    // like they wait for each other.
    if (!m_partnerMutex->tryLock(std::chrono::milliseconds(1000))) {
        logLine(QStringLiteral("PosWorksApi::testConnection TIME OUT"));
        setConnectionError(QStringLiteral("PosWorksApi::testConnection TIME OUT: a poll or an extraction kept the "
                                          "POS Works connection for more than a second"));
        return false;
    }
    // The guard releases the mutex on leaving the function, after the connection has been removed.
    // Were it released earlier, a worker could open a connection of the same name while this one
    // is being taken down.
    const auto unlock = qScopeGuard([this] { m_partnerMutex->unlock(); });
    logLine(QStringLiteral("------------------------"));
    logLine(QStringLiteral("TESTING POSWORKS INTEGRATION"));

    const tip::SqlDatabaseConfig config = connectionConfig(Login::Poll);
    // Declared outside the block below so that the reason outlives the database handle.
    QString failure;
    {
        // The handle lives in its own block because Qt requires that no QSqlDatabase copy and no
        // query still uses a connection when it is removed by name.
        QSqlDatabase database = dbframe::PartnerConnection::open(config);
        // A database that did not open is not treated apart in the log: the
        // queries then fail and say so. Its driver's reason is the one the
        // user is shown.
        const bool opened = database.open();
        logLine(QStringLiteral("SQL Database successfully opened: ") + trueFalse(opened));
        // Taken before the queries run, so that it holds the reason for the failed opening and not
        // that of a later step.
        const QString openFailure =
            opened ? QString() : QStringLiteral("Database failed to open, error: ") + database.lastError().text();
        failure = runTestQueries(database);
        if (!opened)
            failure = openFailure;
        database.close();
    }
    dbframe::PartnerConnection::remove(config.connectionName);
    logLine(QStringLiteral("    CONNECTION TESTING DONE    "));
    logLine(QStringLiteral("------------------------"));
    setConnectionError(failure);
    return failure.isEmpty();
}

// Comparing first means that repeated tests with the same outcome do not signal again. A test that
// passes hands in an empty text and so clears an earlier failure.
void PosWorksApi::setConnectionError(const QString &error)
{
    if (error == m_connectionError)
        return;
    m_connectionError = error;
    Q_EMIT connectionErrorChanged();
}

// QCoro starts a task at once, so everything up to the co_await runs on the caller's thread, and
// the host and password are those of the moment of the call. A host changed later affects only the
// next poll.
QCoro::Task<IntegrationApi::ScriptsResult> PosWorksApi::getScripts(tip::GetScriptsArguments arguments)
{
    dbframe::PollJob job{
        m_partnerMutex,
        connectionConfig(Login::Poll),
        dbframe::PollWorker::callText(QStringLiteral("PosWorksApi::getScripts"), arguments.from, arguments.to),
        posworks::scriptsStatement,
        arguments.from,
        arguments.to,
        scriptTexts,
    };
    // Nothing of the integration is used after this point: it may be gone
    // by the time the worker finishes.
    const QString callText = job.callText;
    // The call text and the connection string are copied out first because the job is moved into
    // the lambda within the same call that takes them; read there, they could already be empty.
    dbframe::PollWorker::Partner partner{QStringLiteral("scripts"), job.config.connectionString};
    co_return co_await dbframe::PollWorker::onPool(
        std::move(partner), callText, [job = std::move(job)] { return dbframe::PollWorker::collect<ScriptsResult>(job, &scriptFromRow); });
}

// Like the scripts poll, but several rows make one record. Rows are gathered by InvoiceID: the ids
// 7, 7 and 8 give two invoices, the first with two lines and the second with one, each with the
// header of its first row.
QCoro::Task<IntegrationApi::InvoicesResult> PosWorksApi::getInvoices(tip::GetInvoicesArguments arguments)
{
    dbframe::PollJob job{
        m_partnerMutex,
        connectionConfig(Login::Poll),
        dbframe::PollWorker::callText(QStringLiteral("PosWorksApi::getInvoices"), arguments.from, arguments.to),
        posworks::invoicesStatement,
        arguments.from,
        arguments.to,
        {},
    };
    // The lambda stays const: its name, which the failure lines carry,
    // would otherwise end in " mutable".
    const QString callText = job.callText;
    dbframe::PollWorker::Partner partner{QStringLiteral("invoices"), job.config.connectionString};
    co_return co_await dbframe::PollWorker::onPool(std::move(partner), callText, [job = std::move(job)]() -> InvoicesResult {
        // The captured job is const inside the lambda, so the texts are set on a copy. They can
        // only be made here, since Q_FUNC_INFO names the function it is written in.
        dbframe::PollJob named = job;
        named.texts = invoiceTexts(QString::fromUtf8(Q_FUNC_INFO));
        return dbframe::PollWorker::collectGrouped<InvoicesResult>(
            named,
            [](const dbframe::PartnerRow &row) { return row.value(QStringLiteral("InvoiceID")).toString(); },
            &invoiceHeaderFromRow, &invoiceLineFromRow,
            [](const QString &, const InvoiceRows &rows) {
                // Two invoices may share a number; each stays a record of its own.
                return new IntegrationInvoiceItem(rows.supplierName, rows.workPhone, rows.mobilePhone, rows.email,
                                                  rows.contactName, rows.state, rows.suburb, rows.postCode,
                                                  rows.address, QString(), 0, rows.notes, rows.invoiceNumber,
                                                  rows.received, rows.lines,
                                                  QStringLiteral("posworks-") + rows.invoiceNumber);
            });
    });
}

// The start of the window is ignored; its end still goes into the call text and the job. Patients
// and scripts have separate pairs of buffer files, so neither kind overwrites the other's.
void PosWorksApi::extractPatientData(QDateTime, QDateTime to, bool isInitialUpload, QNetworkAccessManager *,
                                     QString token)
{
    // Every patient: the statement has no window.
    extract(QStringLiteral("PosWorksApi::extractPatientData(") + to.toString(Qt::TextDate) + QLatin1Char(')'),
            posworks::patientExtractionStatement, QStringLiteral("patient"), &m_patientBuffer, &m_patientBufferZip,
            to, isInitialUpload, token);
}

void PosWorksApi::extractScriptData(QDateTime from, QDateTime to, bool isInitialUpload, QNetworkAccessManager *,
                                    QString token)
{
    // The window is written into the statement here, before the job is made, so extract() needs no
    // start date.
    extract(dbframe::PollWorker::callText(QStringLiteral("PosWorksApi::extractScriptData"), from, to),
            dbframe::PollWorker::fillWindow(posworks::scriptExtractionStatement, from, to),
            QStringLiteral("script"), &m_scriptBuffer, &m_scriptBufferZip, to, isInitialUpload, token);
}

// The common part of both extractions, which differ in statement, file type and files. It takes
// the analytics login, unlike the polls and the connection test, but the same mutex and connection
// name, so it has to take turns with them.
void PosWorksApi::extract(const QString &callText, const QString &statement, const QString &fileType,
                          QFile *jsonFile, QFile *gzipFile, const QDateTime &to, bool isInitialUpload,
                          const QString &token)
{
    dbframe::ExtractionJob job{
        m_partnerMutex,
        connectionConfig(Login::Analytics),
        callText,
        statement,
        extractionTexts,
        fileType,
        jsonFile,
        gzipFile,
        to,
        isInitialUpload,
        token,
    };
    // A second extraction of the same kind must not reset the file that the
    // first one, holding the mutex, is writing.
    job.resetUnderLock = true;
    dbframe::ExtractionWorker::run(*this, job);
}

// Tests without looking at the enabled switch, unlike loadSettings() and connectDb(). The flag is
// set from the outcome either way, so a failed attempt also deactivates an integration that was
// active.
bool PosWorksApi::tryActivate()
{
    setActive(testConnection());
    return isActive();
}

void PosWorksApi::setActive(bool active)
{
    // The old state has to be compared before the base class stores the new one; afterwards both
    // would be equal and no change would be logged.
    if (active && !isActive())
        logLine(QStringLiteral("POS Works integration activated"));
    else if (!active && isActive())
        logLine(QStringLiteral("POS Works integration deactivated"));
    IntegrationApi::setActive(active);
}

void PosWorksApi::setEnabled(bool enabled)
{
    if (enabled == isEnabled())
        return;
    // Stored before the base class takes the value over. Switching on neither tests nor activates
    // anything; that is left to connectDb() or tryActivate().
    m_settings->setValue(enabledKey, enabled);
    IntegrationApi::setEnabled(enabled);
    if (!enabled)
        setActive(false);
}

void PosWorksApi::setPrescriptionsEnabled(bool enabled)
{
    // An unchanged value ends here, so loading the settings writes nothing for a switch that
    // already has its stored value.
    if (enabled == isPrescriptionsEnabled())
        return;
    m_settings->setValue(prescriptionsKey, enabled);
    IntegrationApi::setPrescriptionsEnabled(enabled);
}

void PosWorksApi::setInvoicesEnabled(bool enabled)
{
    if (enabled == isInvoicesEnabled())
        return;
    m_settings->setValue(invoicesKey, enabled);
    IntegrationApi::setInvoicesEnabled(enabled);
}

void PosWorksApi::setServerName(const QString &serverName)
{
    // The outcome is carried out of the locked block so that the signal is sent after unlocking. A
    // directly connected slot that calls connectionConfig() takes the same mutex, which is not
    // recursive, and would otherwise block forever.
    bool changed = false;
    {
        const QMutexLocker lock(&m_serverNameMutex);
        changed = dbframe::storeSetting(*m_settings, serverNameKey, m_serverName, serverName, serverName);
    }
    if (changed)
        Q_EMIT serverNameChanged();
}

void PosWorksApi::connectDb(QString serverName)
{
    // The host is stored first because the test reads it back through connectionConfig(). The test
    // also runs when the host is unchanged, so applying the same name again is a way to retry.
    setServerName(serverName);
    if (isEnabled())
        setActive(testConnection());
}

QString PosWorksApi::identifier() const
{
    return QStringLiteral("posworks");
}

void PosWorksApi::receive(network::DataType type, QString)
{
    // Other message types are ignored. An integration that is switched on but failed its last test
    // answers false, since the reply carries the active flag and not the switch.
    if (type == network::DataType::PosWorksIsEnabled)
        send(network::DataType::PosWorksEnabled, isActive());
}
