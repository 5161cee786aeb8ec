/*
 * Reads scripts, patients and drug codes from a folder of Visual FoxPro tables, and keeps that
 * folder and the switches in the settings. loadSettings fills in the folder and, for an enabled
 * integration, runs the file test that decides the active flag. getScripts checks folder and
 * window, then gives fetchScripts copies of what it needs on a worker, where each row becomes an
 * IntegrationItem. The two analytics extractions build a statement and share extract, which copies
 * the rows into a buffer file under the mutex that the drug code tables also use.
 */
#include "partners/fred/FredApi.h"

#include "backend/settings/SettingsStore.h"
#include "partners/dbframe/ExtractionWorker.h"
#include "partners/dbframe/PartnerRow.h"
#include "partners/dbframe/PollWorker.h"
#include "partners/fred/FoxProDriverProbe.h"
#include "partners/fred/FredConnection.h"
#include "partners/fred/FredDataFolder.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QOperatingSystemVersion>
#include <QScopeGuard>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QUrl>

#include <atomic>
#include <chrono>

namespace {

// Renaming a key loses what is stored under it: without the path key loadSettings detects the
// folder again, and without a switch's key it falls back to the default given there.
const QString pathKey = QStringLiteral("Integration/fredApiPath");
const QString enabledKey = QStringLiteral("Integration/fredApiEnabled");
const QString prescriptionsKey = QStringLiteral("Integration/fredApiPrescriptionsEnabled");
const QString invoicesKey = QStringLiteral("Integration/fredApiInvoicesEnabled");

// Two process-wide counts: polls (the log prefix) and poll connections. A
// poll that ends before it connects takes a number of the first only.
std::atomic<int> pollCount{0};
std::atomic<int> connectionCount{0};

void logLine(const QString &line)
{
    // Without noquote, QDebug would put the line in quotes and escape its backslashes, which
    // folder paths are full of.
    qInfo().noquote() << line;
}

// What an extraction logs after its prefix.
const dbframe::ExtractionTexts extractionTexts{
    QStringLiteral("TIMED OUT"),
    QStringLiteral("Executing query "),
    QStringLiteral("FAILED: Database Failed to open - "),
    QStringLiteral("FAILED: Unable to prepare query - "),
    QStringLiteral("FAILED: Failed to execute statement - "),
    QStringLiteral("COMPLETE"),
};

// The 53 patient columns as the extraction lists them: the first 47 each on
// a line of its own, the next five separated by tabs.
QString patientColumns()
{
    // patientStatement puts this list into both SELECT and GROUP BY, so a column added here
    // reaches both. The separators below go by position, so inserting one shifts where the line
    // breaks stop.
    static const QStringList columns{
        "pnumber",    "psurname",   "pfirstname", "ptitle",     "paddress",   "psuburb",    "ppostcode",
        "pfamcode",   "psex",       "pphoneno",   "pemail",     "pstatus",    "ptype",      "pconctype",
        "pconcno",    "pconcvdate", "prepatno",   "prepatcol",  "psafentno",  "pbirthdate", "pmedicare",
        "pmedicdate", "pallergy",   "pdebtor_p",  "pdebtcode",  "pdiscount",  "pdocbag",    "pnursecode",
        "proomno",    "pbedno",     "purnumber",  "pwardno",    "padmission", "paccttype",  "pmailcat",
        "phfundid",   "phftable",   "phfundmno",  "pinsvdate",  "powescript", "prptonfile", "pgenonly",
        "pautorecpt", "papplygst",  "pprvfeemup", "pmcconsent", "pfamilyind", "prxcnt",     "psafeamt",
        "poutrxcnt",  "poutsnamt",  "pchartdt",   "pchartdur"};
    QString list;
    for (qsizetype i = 0; i < columns.size(); ++i) {
        list += columns[i];
        // Indexes 0 to 46 are followed by a comma and a new line, 47 to 51 by a comma and a tab,
        // and 52, the last, by nothing, since a trailing comma would break the SQL.
        if (i < 47)
            list += QStringLiteral(",\n") + QString(36, QLatin1Char(' '));
        else if (i < columns.size() - 1)
            list += QStringLiteral(",\t");
    }
    return list;
}

// An ODBC timestamp escape's text, in the date-time's own time spec.
QString timestamp(const QDateTime &dateTime)
{
    // The hours run from 00 to 23 and fractions of a second are dropped: five past two in the
    // afternoon on 5 March 2024 gives 2024-03-05 14:05:00.
    return dateTime.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

// Whether the folder holds DBFS\SCRIPT.DBF.
bool holdsScriptTable(const QString &folder)
{
    // False for a missing file and also for a directory of that name. The file system is asked on
    // each call, so a share that comes or goes shows at the next one.
    return QFileInfo(FredDataFolder::localPath(FredDataFolder::scriptTable(folder))).isFile();
}

// The suffix continues the file name and is no extension alone: "_initialBufferScript.json" gives
// "fred_initialBufferScript.json" in the application's data folder.
QString bufferFileName(const QString &suffix)
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/fred") + suffix;
}

// Matches the capital letters exactly; other texts, the empty one included, give a null string.
QString sexOf(const QString &sex)
{
    if (sex == QLatin1String("M"))
        return QStringLiteral("Male");
    if (sex == QLatin1String("F"))
        return QStringLiteral("Female");
    return {};
}

// The doctor's name from the script's own text when no doctor row matched:
// "Dr Jane Citizen" gives Jane and Citizen, "Dr" alone two empty names.
std::pair<QString, QString> doctorName(const dbframe::PartnerRow &row)
{
    // One name that is not null is enough to take both from the doctor row, so a doctor with a
    // surname alone does not fall back to the script's text.
    if (!row.value(QStringLiteral("drfname")).isNull() || !row.value(QStringLiteral("drsname")).isNull())
        return {row.text(QStringLiteral("drfname")), row.text(QStringLiteral("drsname"))};
    QStringList parts = row.text(QStringLiteral("sdocname")).split(QLatin1Char(' '));
    parts.removeOne(QStringLiteral("Dr"));
    // The list is empty only for a lone "Dr", where takeFirst would have nothing to take. An empty
    // text splits into one empty part, so it passes this check and still gives two empty names.
    if (parts.isEmpty())
        return {};
    // Everything after the first part belongs to the last name: "Dr Jane van Citizen" gives Jane
    // and "van Citizen".
    const QString first = parts.takeFirst();
    return {first, parts.join(QLatin1Char(' '))};
}

// Builds one item from the record the query stands on. The caller owns the result: fetchScripts
// collects the items and deletes them itself when it ends early.
IntegrationItem *scriptFromRow(const dbframe::PartnerRow &row)
{
    const QString rxNumber = row.text(QStringLiteral("srxno"));
    const QString phone = row.text(QStringLiteral("pphoneno"));
    // Chooses which of the two neighbouring phone arguments below gets the number; the other one
    // stays null. The test is on the text as stored, so a number written with a country code does
    // not count as mobile.
    const bool mobile = phone.startsWith(QLatin1String("04"));
    // An empty text gives an empty number and card position.
    const QString medicare = row.text(QStringLiteral("pmedicare"));
    // A "0" here is handed on below as an empty text.
    const QString prescriber = row.text(QStringLiteral("sdocpresno"));
    const auto [doctorFirst, doctorLast] = doctorName(row);

    // The arguments go by position and most are strings, so the compiler would not notice two that
    // changed places; the empty ones keep the later ones in their slots. The Medicare text is cut
    // in two: "12345678905" gives the number "1234567890" and the card position "5".
    auto *item = new IntegrationItem(
        QStringLiteral("fred-") + rxNumber, row.text(QStringLiteral("pfirstname")),
        row.text(QStringLiteral("psurname")), row.date(QStringLiteral("pbirthdate")),
        sexOf(row.text(QStringLiteral("psex"))), row.text(QStringLiteral("paddress")),
        row.text(QStringLiteral("psuburb")), row.text(QStringLiteral("ppostcode")), QString(),
        row.text(QStringLiteral("pemail")), mobile ? QString() : phone, mobile ? phone : QString(), medicare.left(10),
        medicare.right(1), doctorFirst, doctorLast, QString(),
        prescriber == QLatin1String("0") ? QString() : prescriber, QString(), QString(),
        row.text(QStringLiteral("draddress")), row.text(QStringLiteral("drsuburb")), QString(),
        row.text(QStringLiteral("drpostcode")), row.text(QStringLiteral("drphoneno")),
        row.text(QStringLiteral("dremail")), row.text(QStringLiteral("pharmfname")),
        row.text(QStringLiteral("pharmsname")), row.text(QStringLiteral("pdeahprano")), QString(), QDate(), QString(),
        QString(), QString(), QString(), 2, row.dateTime(QStringLiteral("sdispdate")),
        row.text(QStringLiteral("sdrugcode")), row.text(QStringLiteral("tpp")), row.number(QStringLiteral("sqty")),
        rxNumber);
    // The deleted and deferred flags compare this one text, so at most one of them is set. The
    // owing flag comes from the same column, but the statement has already compared it with 'O'.
    const QString status = row.text(QStringLiteral("sstatus"));
    item->setIsOwing(row.value(QStringLiteral("owing")).toBool());
    item->setIsDeleted(status == QLatin1String("X"));
    item->setIsDeferred(status == QLatin1String("D"));
    item->setProductName(row.text(QStringLiteral("sdrugdesc")));
    // Just the first character counts, so text after the 8 makes no difference. A null schedule,
    // from a drug found in neither drug table, turns into an empty text and gives false.
    item->setIsS8(row.value(QStringLiteral("schedule")).toString().startsWith(QLatin1Char('8')));
    return item;
}

} // namespace

FredApi::FredApi(QObject *parent)
    : FredApi(FredEnvironment{}, parent)
{
}

// The buffer files are only named here, not opened. m_drugTables takes m_partnerMutex in its
// default initialiser, so the mutex must stay declared before it in the class.
FredApi::FredApi(FredEnvironment environment, QObject *parent)
    : IntegrationApi(parent)
    , m_environment(std::move(environment))
    , m_settings(tv::settings::open(this).release())
    , m_scriptBuffer(bufferFileName(QStringLiteral("_initialBufferScript.json")))
    , m_patientBuffer(bufferFileName(QStringLiteral("_initialBufferPatient.json")))
    , m_scriptBufferZip(bufferFileName(QStringLiteral("_initialBufferScript.gzip")))
    , m_patientBufferZip(bufferFileName(QStringLiteral("_initialBufferPatient.gzip")))
{
}

void FredApi::loadSettings()
{
    // Detection runs only while the key is absent. Its result, or the default folder when it finds
    // none, is stored at once, so later starts skip the local tables and keep a folder the user
    // has set.
    if (!m_settings->contains(pathKey)) {
        const QString detected = detectFredPath();
        m_settings->setValue(pathKey, detected.isEmpty() ? defaultPath() : detected);
    }
    setPath(m_settings->value(pathKey).toString());
    setEnabled(m_settings->value(enabledKey, false).toBool());
    setPrescriptionsEnabled(m_settings->value(prescriptionsKey, true).toBool());
    setInvoicesEnabled(m_settings->value(invoicesKey, true).toBool());
    // Comes last because the test needs the folder set above, and because setEnabled stores and
    // signals the switch without activating anything.
    if (isEnabled())
        tryActivate();
}

QString FredApi::detectFredPath()
{
    QString result;
    {
        // The query is declared after the connection in this block and so is destroyed first; Qt
        // requires queries to be gone before their connection is removed.
        FredConnection local({QStringLiteral("FRED DRIVER LOCAL"),
                              FredConnection::connectionString(m_environment.localFolder), QString()});
        if (local.open()) {
            QSqlQuery query(local.database());
            if (local.prepare(query, QStringLiteral("SELECT ctermid, csysdbpath FROM confsys")) && query.exec()) {
                query.next();
                // FoxPro pads character fields with blanks, hence the trimming before the
                // comparison. On a terminal the table folder is cut from the stored path:
                // "S:/Fred/dbfs" gives "S:/Fred". The match is case-sensitive.
                if (query.value(0).toString().trimmed() == QLatin1String("TERMINAL"))
                    result = query.value(1).toString().trimmed().remove(QStringLiteral("/dbfs"));
                else
                    result = QStringLiteral("C:/FredHealth/Fred");
            }
        }
    }
    return result;
}

QString FredApi::path() const
{
    // The folder is kept with the drug code tables and not in a member here, so look-ups that
    // outlive this object still have it.
    return m_drugTables->path();
}

void FredApi::setPath(const QString &path)
{
    const QUrl url(path, QUrl::TolerantMode);
    const QString stored = url.isLocalFile() ? QDir::toNativeSeparators(url.toLocalFile()) : path;
    // The folder has to change before the signals go out, because their receivers read path and
    // pathValid back from it.
    m_drugTables->setPath(stored);
    m_settings->setValue(pathKey, stored);
    Q_EMIT pathChanged();
    Q_EMIT pathValidChanged();
}

bool FredApi::pathValid() const
{
    return holdsScriptTable(path());
}

bool FredApi::foxProDriverInstalled()
{
#ifdef Q_OS_WIN
    // The Get-OdbcDsn command came with Windows 8, so an older Windows gives false without
    // starting a program.
    if (QOperatingSystemVersion::current() >= QOperatingSystemVersion::Windows8)
        return FoxProDriverProbe::run(m_environment.probeProgram, FoxProDriverProbe::arguments(),
                                      m_environment.probeTimeout);
#endif
    return false;
}

void FredApi::start()
{
    if (isEnabled())
        tryActivate();
}

bool FredApi::testConnection()
{
    logLine(QStringLiteral("------------------------"));
    logLine(QStringLiteral("TESTING FRED INTEGRATION"));
    // Looked up once, so that the log, the error text and the returned value agree even if the
    // file appears or vanishes during the test.
    const bool valid = pathValid();
    const QString exists = QStringLiteral("Database file script.dbf exists: ");
    logLine(exists + (valid ? QStringLiteral("true") : QStringLiteral("false")));
    // The table named as the folder was given, which is what the user typed.
    setError(valid ? QString()
                   : exists + QStringLiteral("false (no file %1)").arg(FredDataFolder::scriptTable(path())));
    if (valid) {
        const QFileInfo script(FredDataFolder::localPath(FredDataFolder::scriptTable(path())));
        logLine(QStringLiteral("  script.dbf last modified on: ") + script.lastModified().toString(Qt::TextDate));
        logLine(QStringLiteral("  script.dbf last read on: ") + script.lastRead().toString(Qt::TextDate));
    }
    logLine(QStringLiteral("    TESTING COMPLETE    "));
    logLine(QStringLiteral("------------------------"));
    return valid;
}

// Both days are part of the window: 1 to 3 March 2024 gives {^2024/03/01} and {^2024/03/03}, a
// form FoxPro reads the same under any regional date setting. The inner joins drop a script
// without a patient or pharmdet row, while the left joins keep one without a doctor or drug. The
// schedule comes from drugpriv when drug has no matching row. scriptFromRow reads the columns by
// name, so the aliases "schedule" and "owing" must stay as they are.
QString FredApi::scriptsStatement(const QDate &from, const QDate &to)
{
    return QStringLiteral(
               "SELECT script.srxno, pfirstname, psurname, pbirthdate, psex, paddress, psuburb, ppostcode, pemail, "
               "pphoneno, pmedicare, drfname, drsname, script.sdocname, script.sdocpresno, draddress, drsuburb, "
               "drpostcode, drphoneno, drmobile, dremail, pharmfname, pharmsname, pdeahprano, script.sdispdate, "
               "script.sdrugcode, script.sdrugdesc, iif(isnull(drug.dcode), drugpriv.dschedule, drug.dschedule) as "
               "schedule, tpp, script.sqty, script.sstatus = 'O' as owing, script.sstatus FROM script INNER JOIN "
               "patient ON spatno = pnumber LEFT JOIN doctor ON sdoccode = drcode INNER JOIN pharmdet ON pharminit = "
               "spharminit LEFT JOIN pharmdetext ON pdeinit = spharminit LEFT JOIN drugamt ON sdrugcode = amtdcode "
               "LEFT JOIN drug ON sdrugcode = drug.dcode LEFT JOIN drugpriv ON sdrugcode = drugpriv.dcode WHERE "
               "sdispdate >= {^")
           + from.toString(QStringLiteral("yyyy/MM/dd")) + QStringLiteral("} AND sdispdate <= {^")
           + to.toString(QStringLiteral("yyyy/MM/dd")) + QStringLiteral("} ORDER BY srxno");
}

// The arguments come by value because a coroutine's frame keeps its own copy of them across the
// wait, where a reference could dangle. A bad folder gives DeactivateResult, a bad date merely an
// empty result.
QCoro::Task<IntegrationApi::ScriptsResult> FredApi::getScripts(tip::GetScriptsArguments arguments)
{
    const QString prefix = QStringLiteral("getScriptsCo #%1:").arg(++pollCount);
    logLine(prefix + QStringLiteral("    START"));
    if (!pathValid()) {
        logLine(prefix + QStringLiteral("    FAILED: Invalid Fred Directory"));
        co_return tip::DeactivateResult{};
    }
    // An invalid end would write an empty date literal, which FoxPro reads
    // as no date at all: checked like the start, before any literal is built.
    if (!arguments.from.isValid()) {
        logLine(prefix + QStringLiteral("    FAILED: Invalid fromDate"));
        co_return std::monostate{};
    }
    if (!arguments.to.isValid()) {
        logLine(prefix + QStringLiteral("    FAILED: Invalid toDate"));
        co_return std::monostate{};
    }
    // Qt keeps connection names for the whole process, and adding a name again replaces the
    // earlier connection. The atomic count gives polls that overlap different names.
    tip::SqlDatabaseConfig config{QStringLiteral("FRED DRIVER_%1").arg(++connectionCount),
                                  FredConnection::connectionString(path()), QString()};
    // Nothing of the integration is used after this point: it may be gone
    // by the time the worker finishes.
    dbframe::PollWorker::Partner partner{QStringLiteral("scripts"), config.connectionString};
    // The partner description above copied the connection string before config is moved into the
    // lambda; the other way round it would get an emptied one. The lambda captures values and not
    // this, as fetchScripts is static.
    ScriptsResult result = co_await dbframe::PollWorker::onPool(
        std::move(partner), prefix, [config = std::move(config), arguments, prefix] { return fetchScripts(config, arguments, prefix); });
    // Written whichever result came back, so this line alone does not tell that scripts were read.
    logLine(prefix + QStringLiteral("    COMPLETE"));
    co_return result;
}

IntegrationApi::ScriptsResult FredApi::fetchScripts(const tip::SqlDatabaseConfig &config,
                                                    const tip::GetScriptsArguments &arguments, QStringView prefix)
{
    using dbframe::PollWorker;
    const QString head = prefix.toString();
    if (dbframe::PollWatch *watch = dbframe::PollWatch::current())
        watch->setLabel(head + QStringLiteral("    TIME OUT"));
    QList<IntegrationItem *> records;
    // Fred's tables may lie on a share that stops answering: every step
    // that reads them is one the poll may give up on, and what was read
    // then goes.
    FredConnection connection(config);
    const bool opened = PollWorker::inDriver([&connection] { return connection.open(); });
    // Asked before the step's own outcome is looked at, here and after each later step: a poll
    // given up ends with the empty result and not with DeactivateResult.
    if (PollWorker::givenUp())
        return std::monostate{};
    if (!opened) {
        logLine(head + QStringLiteral("    FAILED: Database Failed to open - ") + connection.errorText());
        return tip::DeactivateResult{};
    }
    QSqlQuery query(connection.database());
    // Has to be set before the statement is prepared. The rows are read once from first to last,
    // so the driver need not keep those already passed.
    query.setForwardOnly(true);
    const bool prepared = PollWorker::inDriver([&] {
        // Only the days count; the times of day in the arguments are dropped.
        return connection.prepare(query, scriptsStatement(arguments.from.date(), arguments.to.date()));
    });
    if (PollWorker::givenUp())
        return std::monostate{};
    if (!prepared) {
        logLine(head + QStringLiteral("    FAILED: Unable to prepare query: FredApi::getScripts()"));
        return tip::DeactivateResult{};
    }
    const bool executed = PollWorker::inDriver([&query] { return query.exec(); });
    if (PollWorker::givenUp())
        return std::monostate{};
    if (!executed) {
        logLine(head + QStringLiteral("    FAILED: Failed to execute statement - ") + query.lastError().text());
        return tip::DeactivateResult{};
    }
    const dbframe::PartnerRow row(query);
    // next returns false at the end of the rows, but also when reading fails or the poll is given
    // up. The two checks after the loop tell these cases apart.
    while (PollWorker::inDriver([&query] { return query.next(); }))
        records.append(scriptFromRow(row));
    if (PollWorker::givenUp()) {
        // The list holds plain pointers, so dropping it alone would leak the items read so far.
        qDeleteAll(records);
        return std::monostate{};
    }
    // Rows that stop coming before the last would hand on part of a window.
    if (query.lastError().isValid()) {
        qDeleteAll(records);
        logLine(head + QStringLiteral("    FAILED: Failed to execute statement - ") + query.lastError().text());
        return tip::DeactivateResult{};
    }
    // The items pass to the receiver with the list. A window without scripts arrives here too and
    // gives a complete result with an empty list.
    return tip::ScriptsCompleteResult{std::move(records)};
}

// This and the three look-ups below hand the call on to the shared tables and keep nothing in this
// object.
QString FredApi::fredDrugCodeForBarcode(const QString &barcode)
{
    return m_drugTables->fredDrugCodeForBarcode(barcode);
}

QString FredApi::tppForFredDrugCode(const QString &fredDrugCode)
{
    return m_drugTables->tppForFredDrugCode(fredDrugCode);
}

QString FredApi::drugScheduleForFredDrugCode(const QString &fredDrugCode)
{
    return m_drugTables->drugScheduleForFredDrugCode(fredDrugCode);
}

int FredApi::packSizeForFredDrugCode(const QString &fredDrugCode)
{
    return m_drugTables->packSizeForFredDrugCode(fredDrugCode);
}

// An initial upload ignores the window here, though extract still insists on two valid dates.
// Otherwise the grouping folds repeats together: a patient with three scripts audited in the
// window comes out as one row. Audit rows without a script find no patient and drop out.
QString FredApi::patientStatement(const QDateTime &from, const QDateTime &to, bool isInitialUpload)
{
    if (isInitialUpload)
        return QStringLiteral("SELECT * FROM patient");
    const QString columns = patientColumns();
    return QStringLiteral("SELECT ") + columns
           + QStringLiteral(" FROM auditrx LEFT JOIN script ON script.srxno = auditrx.srxno INNER JOIN patient ON "
                            "Patient.pnumber = script.SPATNO  WHERE auditrx.sdatetime >= {ts'")
           + timestamp(from) + QStringLiteral("'}  AND auditrx.sdatetime < {ts'") + timestamp(to)
           + QStringLiteral("'}  GROUP BY ") + columns;
}

// The two halves differ in the column that finds the drugamt row: sdrugcode as a rule, sgencode
// where sdrugcode is 'G'. Their conditions exclude each other, so UNION ALL repeats no audit row.
// The start is inclusive and the end exclusive: with windows from 9 to 10 and from 10 to 11, an
// entry at exactly 10:00 falls into the second alone. A script audited twice in the window gives
// two rows.
QString FredApi::auditedScriptsStatement(const QDateTime &from, const QDateTime &to)
{
    return QStringLiteral("SELECT auditrx.sdatetime, script.*, drugamt.*  FROM auditrx  LEFT JOIN script ON "
                          "script.srxno = auditrx.srxno  INNER JOIN drugamt ON drugamt.amtdcode = script.sdrugcode  "
                          "WHERE script.sdrugcode != 'G'  AND auditrx.sdatetime >= {ts'")
           + timestamp(from) + QStringLiteral("'}  AND auditrx.sdatetime < {ts'") + timestamp(to)
           + QStringLiteral("'}  UNION ALL  SELECT auditrx.sdatetime, script.*, drugamt.* FROM auditrx  LEFT JOIN "
                            "script ON script.srxno = auditrx.srxno  INNER JOIN drugamt ON drugamt.amtdcode = "
                            "script.sgencode  WHERE script.sdrugcode = 'G'  AND auditrx.sdatetime >= {ts'")
           + timestamp(from) + QStringLiteral("'}  AND auditrx.sdatetime < {ts'") + timestamp(to)
           + QStringLiteral("'} ");
}

// What differs between the two extractions. Both callers fill it by position, so a field moved
// here must move there as well. The file pointers refer to members of the FredApi object and are
// not owned.
struct FredApi::Extraction {
    QString prefix;
    QString statement;
    QString fileType;
    QFile *jsonFile;
    QFile *gzipFile;
    QDateTime from;
    QDateTime to;
    bool isInitialUpload;
    QString token;
};

// The log prefix carries the window's end, for example "FredApi::extractPatientData(2024-03-05,
// patient data)" and six spaces. The network manager is not used.
void FredApi::extractPatientData(QDateTime from, QDateTime to, bool isInitialUpload, QNetworkAccessManager *,
                                 QString token)
{
    extract({QStringLiteral("%1(%2, %3)      ")
                 .arg(QStringLiteral("FredApi::extractPatientData"), to.toString(QStringLiteral("yyyy-MM-dd")),
                      QStringLiteral("patient data")),
             patientStatement(from, to, isInitialUpload), QStringLiteral("patient"), &m_patientBuffer,
             &m_patientBufferZip, from, to, isInitialUpload, token});
}

// The statement has the window in every case; isInitialUpload matters only to the job and to
// finishing the file.
void FredApi::extractScriptData(QDateTime from, QDateTime to, bool isInitialUpload, QNetworkAccessManager *,
                                QString token)
{
    extract({QStringLiteral("%1(%2, patient data)      ")
                 .arg(QStringLiteral("FredApi::extractScriptData"), to.toString(QStringLiteral("yyyy-MM-dd"))),
             auditedScriptsStatement(from, to), QStringLiteral("script"), &m_scriptBuffer, &m_scriptBufferZip, from,
             to, isInitialUpload, token});
}

// Returns true only once the buffer file is finished. A failure before the reset goes through
// reportFailed, later ones up to the copying through abandon.
bool FredApi::extract(const Extraction &extraction)
{
    const QString &prefix = extraction.prefix;
    // The config stays empty because the connection is opened further down in this method and
    // copyRows is given a query that is ready.
    const dbframe::ExtractionJob job{
        .partnerMutex = m_partnerMutex,
        .config = {},
        .callText = prefix,
        .statement = extraction.statement,
        .texts = extractionTexts,
        .fileType = extraction.fileType,
        .jsonFile = extraction.jsonFile,
        .gzipFile = extraction.gzipFile,
        .to = extraction.to,
        .isInitialUpload = extraction.isInitialUpload,
        .token = extraction.token,
        .resetUnderLock = true,
        .nullAsEmpty = true,
    };
    // Busy: the one holding the mutex may be writing this very file.
    if (!m_partnerMutex->tryLock(std::chrono::milliseconds(1000))) {
        logLine(prefix + extractionTexts.timeOut);
        return dbframe::ExtractionWorker::reportFailed(*this, job);
    }
    // Declared before the connection's block, so the mutex is released last on every return: after
    // the connection is gone, and after abandon or finaliseBufferFile has run.
    const auto unlock = qScopeGuard([this] { m_partnerMutex->unlock(); });
    if (!resetBufferFile(extraction.jsonFile))
        return dbframe::ExtractionWorker::abandon(*this, job);
    logLine(prefix + extractionTexts.start + extraction.statement);
    // Taken once, so the check and the connection below use the same folder even if setPath runs
    // on the main thread meanwhile.
    const QString folder = path();
    if (!holdsScriptTable(folder)) {
        logLine(prefix + QStringLiteral("FAILED: Invalid Fred Directory"));
        return dbframe::ExtractionWorker::abandon(*this, job);
    }
    if (!extraction.from.isValid()) {
        logLine(prefix + QStringLiteral("FAILED: Invalid fromDate"));
        return dbframe::ExtractionWorker::abandon(*this, job);
    }
    // The end is in the statement (an empty literal) and in the completion
    // signal, where it names the window the file covers.
    if (!extraction.to.isValid()) {
        logLine(prefix + QStringLiteral("FAILED: Invalid toDate"));
        return dbframe::ExtractionWorker::abandon(*this, job);
    }
    bool copied = false;
    {
        // The block ends the query and then the connection before the outcome is handled, while
        // the mutex is still held.
        FredConnection connection(FredDrugTables::setupDB(folder));
        if (!connection.open()) {
            logLine(prefix + extractionTexts.openFailed + connection.errorText());
        } else {
            QSqlQuery query(connection.database());
            query.setForwardOnly(true);
            if (!connection.prepare(query, extraction.statement))
                logLine(prefix + extractionTexts.prepareFailed + connection.errorText());
            else
                copied = dbframe::ExtractionWorker::copyRows(*this, job, query);
        }
    }
    // Failures to open, to prepare and to copy all meet here.
    if (!copied)
        return dbframe::ExtractionWorker::abandon(*this, job);
    // finaliseBufferFile reports a file it cannot finish itself.
    if (!finaliseBufferFile(extraction.fileType, extraction.to, extraction.isInitialUpload, extraction.jsonFile,
                            extraction.gzipFile, extraction.token))
        return false;
    logLine(prefix + extractionTexts.complete);
    return true;
}

bool FredApi::tryActivate()
{
    // Works in both directions: a failed test also deactivates an integration that was active.
    setActive(testConnection());
    return isActive();
}

void FredApi::setActive(bool active)
{
    // Compares with the old state, so it must run before the base class takes the new one.
    // Repeated calls with the same value log nothing.
    if (active && !isActive())
        logLine(QStringLiteral("FRED integration activated"));
    else if (!active && isActive())
        logLine(QStringLiteral("FRED integration deactivated"));
    IntegrationApi::setActive(active);
}

void FredApi::setError(const QString &error)
{
    if (error == m_error)
        return;
    // Stored before the signal, since receivers read the text through error().
    m_error = error;
    Q_EMIT errorChanged();
}

void FredApi::setEnabled(bool enabled)
{
    m_settings->setValue(enabledKey, enabled);
    IntegrationApi::setEnabled(enabled);
    // Switching on does not activate by itself; that is left to loadSettings, start or a direct
    // tryActivate.
    if (!enabled)
        setActive(false);
}

void FredApi::setPrescriptionsEnabled(bool enabled)
{
    // On a first start the value may already match, and the key then stays unwritten; loadSettings
    // goes on using its default of true. The invoices switch below behaves alike.
    if (enabled == isPrescriptionsEnabled())
        return;
    m_settings->setValue(prescriptionsKey, enabled);
    IntegrationApi::setPrescriptionsEnabled(enabled);
}

void FredApi::setInvoicesEnabled(bool enabled)
{
    if (enabled == isInvoicesEnabled())
        return;
    m_settings->setValue(invoicesKey, enabled);
    IntegrationApi::setInvoicesEnabled(enabled);
}

QString FredApi::identifier() const
{
    return QStringLiteral("fred");
}

void FredApi::receive(network::DataType type, QString)
{
    // The answer is the active flag and not the enabled switch, so an enabled integration whose
    // folder test failed answers false. Other message types are ignored.
    if (type == network::DataType::FredIsEnabled)
        send(network::DataType::FredEnabled, isActive());
}
