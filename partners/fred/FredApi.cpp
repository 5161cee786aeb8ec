#include "partners/fred/FredApi.h"

#include "backend/settings/SettingsStore.h"
#include "partners/dbframe/PartnerRow.h"
#include "partners/dbframe/PollWorker.h"
#include "partners/fred/FoxProDriverProbe.h"
#include "partners/fred/FredConnection.h"
#include "partners/fred/FredDataFolder.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QOperatingSystemVersion>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QUrl>

#include <atomic>

namespace {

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
    qInfo().noquote() << line;
}

QString bufferFileName(const QString &suffix)
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/fred") + suffix;
}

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
    if (!row.value(QStringLiteral("drfname")).isNull() || !row.value(QStringLiteral("drsname")).isNull())
        return {row.text(QStringLiteral("drfname")), row.text(QStringLiteral("drsname"))};
    QStringList parts = row.text(QStringLiteral("sdocname")).split(QLatin1Char(' '));
    parts.removeOne(QStringLiteral("Dr"));
    if (parts.isEmpty())
        return {};
    const QString first = parts.takeFirst();
    return {first, parts.join(QLatin1Char(' '))};
}

IntegrationItem *scriptFromRow(const dbframe::PartnerRow &row)
{
    const QString rxNumber = row.text(QStringLiteral("srxno"));
    const QString phone = row.text(QStringLiteral("pphoneno"));
    const bool mobile = phone.startsWith(QLatin1String("04"));
    // An empty text gives an empty number and card position.
    const QString medicare = row.text(QStringLiteral("pmedicare"));
    const QString prescriber = row.text(QStringLiteral("sdocpresno"));
    const auto [doctorFirst, doctorLast] = doctorName(row);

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
    const QString status = row.text(QStringLiteral("sstatus"));
    item->setIsOwing(row.value(QStringLiteral("owing")).toBool());
    item->setIsDeleted(status == QLatin1String("X"));
    item->setIsDeferred(status == QLatin1String("D"));
    item->setProductName(row.text(QStringLiteral("sdrugdesc")));
    item->setIsS8(row.value(QStringLiteral("schedule")).toString().startsWith(QLatin1Char('8')));
    return item;
}

} // namespace

FredApi::FredApi(QObject *parent)
    : FredApi(FredEnvironment{}, parent)
{
}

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
    if (!m_settings->contains(pathKey)) {
        const QString detected = detectFredPath();
        m_settings->setValue(pathKey, detected.isEmpty() ? defaultPath() : detected);
    }
    setPath(m_settings->value(pathKey).toString());
    setEnabled(m_settings->value(enabledKey, false).toBool());
    setPrescriptionsEnabled(m_settings->value(prescriptionsKey, true).toBool());
    setInvoicesEnabled(m_settings->value(invoicesKey, true).toBool());
    if (isEnabled())
        tryActivate();
}

QString FredApi::detectFredPath()
{
    QString result;
    {
        FredConnection local({QStringLiteral("FRED DRIVER LOCAL"),
                              FredConnection::connectionString(m_environment.localFolder), QString()});
        if (local.open()) {
            QSqlQuery query(local.database());
            if (local.prepare(query, QStringLiteral("SELECT ctermid, csysdbpath FROM confsys")) && query.exec()) {
                query.next();
                if (query.value(0).toString().trimmed() == QLatin1String("TERMINAL"))
                    result = query.value(1).toString().trimmed().remove(QStringLiteral("/dbfs"));
                else
                    result = QStringLiteral("C:/FredHealth/Fred");
            }
        }
    }
    return result;
}

void FredApi::setPath(const QString &path)
{
    const QUrl url(path, QUrl::TolerantMode);
    m_path = url.isLocalFile() ? QDir::toNativeSeparators(url.toLocalFile()) : path;
    m_settings->setValue(pathKey, m_path);
    Q_EMIT pathChanged();
    Q_EMIT pathValidChanged();
}

bool FredApi::pathValid() const
{
    return QFileInfo(FredDataFolder::localPath(FredDataFolder::scriptTable(m_path))).isFile();
}

bool FredApi::foxProDriverInstalled()
{
#ifdef Q_OS_WIN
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
    const bool valid = pathValid();
    logLine(QStringLiteral("Database file script.dbf exists: ") + (valid ? QStringLiteral("true") : QStringLiteral("false")));
    if (valid) {
        const QFileInfo script(FredDataFolder::localPath(FredDataFolder::scriptTable(m_path)));
        logLine(QStringLiteral("  script.dbf last modified on: ") + script.lastModified().toString(Qt::TextDate));
        logLine(QStringLiteral("  script.dbf last read on: ") + script.lastRead().toString(Qt::TextDate));
    }
    logLine(QStringLiteral("    TESTING COMPLETE    "));
    logLine(QStringLiteral("------------------------"));
    return valid;
}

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
    tip::SqlDatabaseConfig config{QStringLiteral("FRED DRIVER_%1").arg(++connectionCount),
                                  FredConnection::connectionString(m_path), QString()};
    // Nothing of the integration is used after this point: it may be gone
    // by the time the worker finishes.
    ScriptsResult result = co_await dbframe::PollWorker::onPool(
        [config = std::move(config), arguments, prefix] { return fetchScripts(config, arguments, prefix); });
    logLine(prefix + QStringLiteral("    COMPLETE"));
    co_return result;
}

IntegrationApi::ScriptsResult FredApi::fetchScripts(const tip::SqlDatabaseConfig &config,
                                                    const tip::GetScriptsArguments &arguments, QStringView prefix)
{
    const QString head = prefix.toString();
    QList<IntegrationItem *> records;
    FredConnection connection(config);
    if (!connection.open()) {
        logLine(head + QStringLiteral("    FAILED: Database Failed to open - ") + connection.errorText());
        return tip::DeactivateResult{};
    }
    QSqlQuery query(connection.database());
    query.setForwardOnly(true);
    if (!connection.prepare(query, scriptsStatement(arguments.from.date(), arguments.to.date()))) {
        logLine(head + QStringLiteral("    FAILED: Unable to prepare query: FredApi::getScripts()"));
        return tip::DeactivateResult{};
    }
    if (!query.exec()) {
        logLine(head + QStringLiteral("    FAILED: Failed to execute statement - ") + query.lastError().text());
        return tip::DeactivateResult{};
    }
    const dbframe::PartnerRow row(query);
    while (query.next())
        records.append(scriptFromRow(row));
    // Rows that stop coming before the last would hand on part of a window.
    if (query.lastError().isValid()) {
        qDeleteAll(records);
        logLine(head + QStringLiteral("    FAILED: Failed to execute statement - ") + query.lastError().text());
        return tip::DeactivateResult{};
    }
    return tip::ScriptsCompleteResult{std::move(records)};
}

bool FredApi::tryActivate()
{
    setActive(testConnection());
    return isActive();
}

void FredApi::setActive(bool active)
{
    if (active && !isActive())
        logLine(QStringLiteral("FRED integration activated"));
    else if (!active && isActive())
        logLine(QStringLiteral("FRED integration deactivated"));
    IntegrationApi::setActive(active);
}

void FredApi::setEnabled(bool enabled)
{
    m_settings->setValue(enabledKey, enabled);
    IntegrationApi::setEnabled(enabled);
    if (!enabled)
        setActive(false);
}

void FredApi::setPrescriptionsEnabled(bool enabled)
{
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
    if (type == network::DataType::FredIsEnabled)
        send(network::DataType::FredEnabled, isActive());
}
