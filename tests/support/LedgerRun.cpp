#include "tests/support/LedgerRun.h"

#include "backend/db/Backend.h"
#include "backend/db/DbStatus.h"
#include "backend/db/rdbms/BackendConnection.h"
#include "backend/db/rdbms/DBPoolExecutor.h"
#include "backend/db/rdbms/ODBCBuilder.h"
#include "backend/db/rdbms/ODBCConnectionManager.h"
#include "backend/db/rdbms/RdbmsImpl.h"
#include "backend/db/rest/Dispatcher.h"
#include "backend/db/rest/NetworkAccessManager.h"
#include "backend/db/rest/bearerToken.h"
#include "backend/settings/SettingsStore.h"
#include "backend/settings/StringCipher.h"
#include "cloud/pyxora/Dispatcher.h"
#include "cloud/pyxora/General.h"
#include "cloud/pyxora/IntegrationManager.h"
#include "cloud/pyxora/SharedState.h"
#include "integration/handler/IntegrationHandler.h"
#include "minfos/MinfosApi.h"
#include "network/Manager.h"
#include "partners/compounddirect/CompoundDirect.h"
#include "partners/corumlots/CorumLotsApi.h"
#include "partners/corumlots/CorumLotsSql.h"
#include "partners/z/ZApi.h"
#include "partners/z/ZApiSettings.h"
#include "tests/support/Await.h"
#include "tests/support/CloudRegisterReplies.h"
#include "tests/support/FakeMinfosPharmacy.h"
#include "tests/support/FakePyxoraCloud.h"
#include "tests/support/FakeSoapServer.h"
#include "tests/support/FakeZOffice.h"
#include "tests/support/GoldenFile.h"
#include "tests/support/Gzip.h"
#include "tests/support/LedgerContent.h"
#include "tests/support/LedgerIntegration.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PostgresODBCAdapter.h"
#include "tests/support/ReadOnlyFolder.h"
#include "tests/support/StallWatch.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSet>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>

using namespace std::chrono_literals;
using PostgresBackend = db::Backend<
    db::rdbms::RdbmsImpl,
    db::rdbms::DBPoolExecutor<db::rdbms::ODBCConnectionManager<db::rdbms::ODBCBuilder<tvtest::PostgresODBCAdapter>>>>;

namespace tvtest {

namespace {

const QString partnerLogin = QStringLiteral("lots");
const QString partnerPassword = QStringLiteral("lots-secret");
const QString cloudToken = QStringLiteral("Bearer ledger-token");
const QString scriptsPath = QStringLiteral("/v1/incoming/prescriptions");
const QString invoicesPath = QStringLiteral("/v1/incoming/invoices");
const QString analyticsUser = QStringLiteral("ledger");
const QString analyticsPassword = QStringLiteral("ledger-analytics");
const QString analyticsKey = QStringLiteral("LOC-LEDGER");
const QString uploadToken = QStringLiteral("ledger-upload");
const QString entryConnection = QStringLiteral("ledger-partner-entries");
constexpr int bufferMs = 2000;
// The product every script that varies is entered with, and what a change
// renames it to: a change touches a field besides the void.
const QString enteredProduct = QStringLiteral("Amoxil");
const QString changedProduct = QStringLiteral("Amoxil Forte");

constexpr int compoundDirectScriptNumberBase = 700000;
// How long the agent waits for a page of the tenant or a posting's answer: a
// stalled one fails soon, and a loaded machine still has room to answer a
// posting of a whole burst.
constexpr auto serviceTimeout = 4s;
// The page Compound Direct asks its tenant for, and the tokens a fault run's
// poll follows before its cap: a window past it is read in parts.
constexpr int tenantPageSize = 20;
constexpr int tenantContinuations = 20;
// A window one and a half times over that cap, entered at once.
constexpr int tenantBurstScripts = (tenantContinuations + 1) * tenantPageSize * 3 / 2;
// One burst at most this often: each brings some 600 records, and a window
// the faults keep open for long gathers several, each read in parts.
constexpr auto tenantBurstEvery = 60s;
// The fault phase of a run that waits for every kind of fault ends by its
// rounds of faults; this only ends one whose polls stopped.
constexpr auto faultPhaseGuard = 20min;
// The run's other bounded waits, each named where it is waited: for the
// partners to be active at the start, for an extraction once the faults are
// over, for the log to show every failure, for the agent's work to end once
// it is gone, and for the register's last read.
constexpr auto activeWait = 20s;
constexpr auto extractionWait = 60s;
constexpr auto logWait = 10s;
constexpr auto poolWait = 30s;
constexpr auto dispatcherWait = 20s;
constexpr auto lastReadWait = 60s;
// What else a run does is the harness's own: servers stopped and started,
// the partners' data put in, the register read, each a client process or a
// server start bounded by a minute or less. This covers them together.
constexpr auto harnessSteps = 5min;
const QString zAccessKey = QStringLiteral("ledger-z-key");
const QString minfosScriptNumberPrefix = QStringLiteral("M");

// The fault kinds, as the report names them.
const QString registerStopped = QStringLiteral("register server stopped");
const QString registerStoodStill = QStringLiteral("register server stood still mid-hand-off");
const QString partnerDbStopped = QStringLiteral("partner database stopped mid-query");
const QString partnerDbStoodStill = QStringLiteral("partner database stood still mid-query");
const QString websocketDropped = QStringLiteral("terminal websocket dropped");
const QString cloud500 = QStringLiteral("cloud 500");
const QString cloud401 = QStringLiteral("cloud 401");
const QString cloudStalled = QStringLiteral("cloud stalled reply");
const QString cloudReset = QStringLiteral("cloud connection reset");
const QString cloudNotJson = QStringLiteral("cloud 2xx not JSON");
const QString cloudStoodStill = QStringLiteral("cloud stood still mid-posting");
const QString cloudShortAnswer = QStringLiteral("cloud answer short of its records");
const QString tenant500 = QStringLiteral("Compound Direct 500");
const QString tenant401 = QStringLiteral("Compound Direct 401");
const QString tenantStalled = QStringLiteral("Compound Direct stalled reply");
const QString tenantReset = QStringLiteral("Compound Direct connection reset");
const QString tenantNotJson = QStringLiteral("Compound Direct page not JSON");
const QString tenantStoodStill = QStringLiteral("Compound Direct stood still mid-poll");
const QString tenantOverCap = QStringLiteral("Compound Direct window over the page cap");
const QString tenantNoScripts = QStringLiteral("Compound Direct page without scripts");
const QString tenantBurst = QStringLiteral("Compound Direct window 1.5 times over the page cap");
const QString zOrderLeftOut = QStringLiteral("Z order left out of its reply");
const QString zNeverReturned = QStringLiteral("a record its partner never returns (Z)");
const QString minfosNeverReturned = QStringLiteral("a record its partner never returns (Minfos)");
const QString sourceIdTwice = QStringLiteral("a source id twice in one batch");
const QString corumLotsChanged = QStringLiteral("a stored record changed at its partner and changed back (Corum LOTS)");
const QString ledgerChanged =
    QStringLiteral("a stored record changed at its partner and changed back (test integration)");
const QString ledgerCopies = QStringLiteral("copies that differ under one source id (test integration)");
const QString registerPartlyStored = QStringLiteral("register failed a record after storing others of its batch");
const QString cloudAnswerLost = QStringLiteral("cloud answer lost after the posting was stored");
// Met when the partner undoes the change, which only a read returns.
const QString changeStoredThenFailed = QStringLiteral("a changed record stored in a hand-off that then failed");
// A terminal asks for a window from behind the mark (further back than the
// buffer) over the bus, and the register fails the hand-off of its poll.
const QString terminalBehindMark = QStringLiteral("a terminal's window ending behind the mark, its hand-off failed");
const QString terminalToNow = QStringLiteral("a terminal's window to now, its hand-off failed");
const QString terminalPastNow = QStringLiteral("a terminal's window ending past now, its hand-off failed");
const QStringList terminalKinds{terminalBehindMark, terminalToNow, terminalPastNow};
// A record a read returns, whose hand-off the register fails, then left out
// of the partner's next reads without a word, and shown again a few reads
// later: read by a poll from the mark, or in a terminal's window to now.
const QString hiddenFromMark =
    QStringLiteral("a record a failed read returned, left out unnamed by the next reads (a poll from the mark)");
const QString hiddenInTerminal =
    QStringLiteral("a record a failed read returned, left out unnamed by the next reads (a terminal's window)");
// How many of the partner's reads leave it out: the one that moves a mark no
// book holds past it. A second may come past the bound of its wait, when a
// poll stood still in between, and have it given up.
constexpr int hiddenReads = 1;
// What the agent logs of a record it gave up on.
const QString gaveUp = QStringLiteral("MissingItemBook    GAVE UP: ");
const QString bufferReadOnly = QStringLiteral("buffer folder read-only mid-extraction");

// The faults Compound Direct's tenant serves to the next page a poll asks
// for (counted when served).
const QStringList tenantServed{tenant500,        tenant401,     tenantStalled,  tenantNotJson,
                                tenantStoodStill, tenantOverCap, tenantNoScripts};
// The faults the cloud serves to the next posting (counted when served).
const QStringList cloudServed{cloud500, cloud401, cloudStalled, cloudNotJson, cloudStoodStill, cloudShortAnswer};

// What the log must show for each injected failure: a line holding every
// part, in the message category the failure is written to. Only faults the
// agent is sure to meet are listed: a register stopped between two hand-offs
// may never fail one (the backend connects again when it is back).
// `exact`: one line per injected failure, no more (where no other fault
// writes the same text).
// `replied`: a faulty reply to a posting. When the agent's main thread was
// held (the harness starting a server, a loaded machine) the posting's own
// time-out may come before the reply is read; the agent then logs that
// time-out instead, one more than the stalled replies explain.
// `alsoFor`: other kinds that write the same line at least once each; the
// line is then wanted at least as often as all of them were injected.
// `each`: a line at least per injected failure, others may write it too.
// `byRecord`: give-ups, counted by the record they name: a terminal's poll
// over a window the marks have passed may wait afresh for a record given up
// and forgotten, and give it up again (check() judges each such wait).
struct LogSign {
    QString kind;
    QStringList parts;
    bool exact = false;
    bool replied = false;
    QStringList alsoFor = {};
    bool each = false;
    bool byRecord = false;
};
const LogSign timedOutSign{cloudStalled,
                           {QStringLiteral("tv.backend|warning|"), QStringLiteral("Timed out waiting for response")}};
const QStringList scriptError{QStringLiteral("default|"), QStringLiteral("|Script Error:")};
const QList<LogSign> logSigns{
    {partnerDbStopped, {QStringLiteral("CorumLotsApi::getScripts("), QStringLiteral("FAILED: ")}},
    {cloud500, {QStringLiteral("tv.backend|warning|"), QStringLiteral("Internal Server Error")}, true, true},
    {cloud401, {QStringLiteral("tv.backend|warning|"), QStringLiteral("Host requires authentication")}, true, true},
    timedOutSign,
    {cloudStoodStill, timedOutSign.parts},
    {cloudAnswerLost, timedOutSign.parts},
    // The record the register failed after others of its batch: the
    // driver's warning (the hand-off itself logs no failure).
    {registerPartlyStored, {QStringLiteral("qt.sql.odbc|warning|"), QStringLiteral("register rejected ")}},
    // At every hand-off that carried them.
    {ledgerCopies, {QStringLiteral("Records that differ under one source id, of which the register keeps one: ")},
     false, false, {}, true},
    {cloudReset, {QStringLiteral("tv.backend|warning|")}},
    {cloudNotJson, {QStringLiteral("tv.backend|warning|"), QStringLiteral("holds no readable results")}, true, true},
    {tenant500, scriptError},
    {tenant401, scriptError},
    {tenantStalled, scriptError},
    {tenantReset, scriptError},
    {tenantNotJson, scriptError},
    {tenantStoodStill, scriptError},
    // Counted at the page the cap stops a poll at: one line each. A burst's
    // window meets the cap too, at each poll that fails before every part of
    // it went in.
    {tenantOverCap, {QStringLiteral("default|warning|Request maximum exceeded, ending request")}, false, false, {}, true},
    {tenantNoScripts, {QStringLiteral("default|warning|Script Error: the page is not a JSON object with a \"scripts\" array")}},
    {tenantBurst, {QStringLiteral("IntegrationHandler::pollPrescriptions    compounddirect holds more in "), QStringLiteral("split at ")}},
    {cloudShortAnswer, {QStringLiteral("default|info|"), QStringLiteral("    FAILED: The register answered ")}, true, true},
    // An order never returned is left out at every poll until it is given
    // up, and after that while the buffer still reaches it.
    {zOrderLeftOut, {QStringLiteral("zapi::getInvoicesJob("), QStringLiteral("orders asked for were not returned")}, true,
     false, {zNeverReturned}},
    // Given up by partner and id, once a wait.
    {zNeverReturned, {QStringLiteral("MissingItemBook    GAVE UP: z invoice z-"), QStringLiteral(" order never returned")}, true,
     false, {}, false, true},
    {minfosNeverReturned,
     {QStringLiteral("MissingItemBook    GAVE UP: minfos script MinfosID-"), QStringLiteral(" never returned by GetScripts")},
     true, false, {}, false, true},
};

// The record a give-up names: "GAVE UP: <partner> <kind> <source id> <why> ...".
QString givenUpSource(const QString &line)
{
    return line.mid(line.indexOf(gaveUp) + gaveUp.size()).split(u' ').value(2);
}

bool holdsAll(const QString &line, const QStringList &parts)
{
    return std::all_of(parts.cbegin(), parts.cend(), [&](const QString &part) { return line.contains(part); });
}

qsizetype linesWith(const QStringList &lines, const QStringList &parts)
{
    return std::count_if(lines.cbegin(), lines.cend(), [&](const QString &line) { return holdsAll(line, parts); });
}

// The records that lines holding every part give up, each once.
qsizetype recordsGivenUp(const QStringList &lines, const QStringList &parts)
{
    QSet<QString> records;
    for (const QString &line : lines)
        if (holdsAll(line, parts))
            records.insert(givenUpSource(line));
    return records.size();
}

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

QString numberOf(const QString &source)
{
    return source.mid(source.lastIndexOf(u'-') + 1);
}

// The process's peak resident memory so far (VmHWM), in kB.
qint64 peakMemoryKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

QString bufferFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

// The record the SQL register is being given on this thread, and the batch
// it is part of (one call of the register's routine per record).
struct RegisterBinding {
    int index = -1; // in its batch
    QString source;
    QString number;
    QString lastName;
    QString product;
    bool deleted = false;
    bool failing = false; // the register fails it
    bool resend = false;  // sent again after a hand-off that stored it failed
    QStringList given;    // the scripts of the batch given so far
    QStringList stored;   // the records of the batch before this one, stored keys
    QStringList changesGiven; // the scripts whose change the batch gave the register first
};
thread_local RegisterBinding binding;

// The Minfos pharmacy before any script: one prescriber, one pharmacist and
// one product with its TPP. Its search answers the scripts dispensed in the
// poll's window only, as Minfos does: every poll would deliver every script
// again otherwise.
FakeMinfosPharmacy emptyMinfosPharmacy()
{
    FakeMinfosPharmacy pharmacy = FakeMinfosPharmacy::withScripts(0, 1);
    // Each script's customer is one of its own, by the script's number.
    pharmacy.customers.clear();
    pharmacy.dispensedByDate = true;
    return pharmacy;
}

} // namespace

LedgerRun::LedgerRun()
    : m_partnerDb(MssqlOnMariaDb::DropNoLock | MssqlOnMariaDb::AliasEquals | MssqlOnMariaDb::Milliseconds)
    , m_hangUp(0ms)
    , m_tenantHangUp(0ms)
{
    LedgerContent::keepPharmacyTime();
}

LedgerRun::~LedgerRun()
{
    tearDownRun();
    m_tenantThread.thaw();
    m_cloudThread.thaw();
    // The fakes go on the threads they live on.
    if (m_tenantThread.isRunning())
        m_tenantThread.call([this] { m_tenant.reset(); });
    if (m_cloudThread.isRunning())
        m_cloudThread.call([this] { m_cloud.reset(); });
    if (m_analyticsThread.isRunning())
        m_analyticsThread.call([this] { m_analytics.reset(); });
    if (m_zThread.isRunning())
        m_zThread.call([this] { m_z.reset(); });
    if (m_minfosThread.isRunning())
        m_minfosThread.call([this] {
            m_minfos.reset();
            m_minfosPharmacy.reset();
        });
    if (m_entryThread.isRunning())
        m_entryThread.call([] { QSqlDatabase::removeDatabase(entryConnection); });
}

quint64 LedgerRun::seedFromEnvironment()
{
    bool ok = false;
    const quint64 seed = qEnvironmentVariable("TV_LEDGER_SEED").toULongLong(&ok);
    return ok ? seed : QRandomGenerator::global()->generate64();
}

QStringList LedgerRun::faultKinds(Register registerKind)
{
    QStringList kinds{partnerDbStopped, partnerDbStoodStill, websocketDropped, tenantReset,        bufferReadOnly,
                      tenantBurst,      zOrderLeftOut,       zNeverReturned,   minfosNeverReturned, sourceIdTwice,
                      corumLotsChanged, ledgerChanged,       ledgerCopies,     changeStoredThenFailed,
                      hiddenFromMark,   hiddenInTerminal};
    kinds << tenantServed << terminalKinds;
    if (registerKind == Register::Sql)
        kinds << registerStopped << registerStoodStill << registerPartlyStored;
    else
        kinds << cloudServed << cloudReset << cloudAnswerLost;
    return kinds;
}

std::chrono::milliseconds LedgerRun::faultPhaseBound(const Options &options)
{
    return options.everyFault ? options.faultPhase + faultPhaseGuard : options.faultPhase + 5s;
}

std::chrono::milliseconds LedgerRun::longestRun(const Options &options)
{
    return activeWait + faultPhaseBound(options) + options.catchUpLimit + options.missingItemBound + extractionWait
           + logWait + poolWait + 2 * dispatcherWait + lastReadWait + harnessSteps;
}

bool LedgerRun::start()
{
    if (!m_register.start()) {
        m_error = QStringLiteral("register: ") + m_register.errorString();
        return false;
    }
    if (!m_partnerDb.start() || !m_partnerDb.server().createDatabase(QStringLiteral("Tolvane"), partnerLogin, partnerPassword)
        || !m_partnerDb.server().execute(
            QStringLiteral("USE Tolvane;\n")
            + GoldenFile::read(QStringLiteral(TV_LEDGER_DATA_DIR "/corumlots/schema_mariadb.sql"))
            + GoldenFile::read(QStringLiteral(TV_LEDGER_DATA_DIR "/corumlots/invoices_mariadb.sql"))
            + GoldenFile::read(QStringLiteral(TV_LEDGER_DATA_DIR "/corumlots/extraction_mariadb.sql")))) {
        m_error = QStringLiteral("partner database: ") + m_partnerDb.errorString() + m_partnerDb.server().errorString();
        return false;
    }
    // The extraction's statements name the partner's database as well.
    m_partnerDb.hook().mapName(QStringLiteral("[Lots].[Tolvane]."), QStringLiteral("[Tolvane]."));
    if (!m_ca.create()) {
        m_error = QStringLiteral("certificates: ") + m_ca.error();
        return false;
    }
    if (!m_tenantThread.begin() || !m_cloudThread.begin() || !m_analyticsThread.begin() || !m_entryThread.begin()
        || !m_readerThread.begin() || !m_zThread.begin() || !m_minfosThread.begin()) {
        m_error = QStringLiteral("the fakes' threads did not start");
        return false;
    }
    bool listening = m_hangUp.isListening() && m_tenantHangUp.isListening();
    const QSslConfiguration tls = m_ca.serverConfiguration();
    m_tenantThread.call([&] {
        m_tenant = std::make_unique<FakeHttpServer>();
        listening = m_tenant->listen(tls) && listening;
        m_tenantUrl = m_tenant->baseUrl();
        m_tenant->setHandler("GET", QString::fromLatin1(CompoundDirect::scriptPath),
                             [this](const FakeHttpServer::Request &request) { return tenantPage(request); });
    });
    m_cloudThread.call([&] {
        m_cloud = std::make_unique<FakeHttpServer>();
        listening = m_cloud->listen() && listening;
        m_cloudBase = m_cloud->baseUrl().toString() + QStringLiteral("/v1");
        m_cloud->setHandler("POST", scriptsPath, [this](const FakeHttpServer::Request &request) {
            return cloudPosting(request, false);
        });
        m_cloud->setHandler("POST", invoicesPath, [this](const FakeHttpServer::Request &request) {
            return cloudPosting(request, true);
        });
    });
    m_analyticsThread.call([&] {
        m_analytics = std::make_unique<FakePyxoraCloud>();
        listening = m_analytics->listen() && listening;
        m_analyticsAddress = m_analytics->address();
        m_analytics->setAccount(analyticsUser, analyticsPassword, analyticsKey);
        connect(m_analytics.get(), &FakeHttpServer::requestReceived, m_analytics.get(),
                [this](const FakeHttpServer::Request &request) { checkUpload(request); }, Qt::DirectConnection);
    });
    m_zThread.call([&] {
        m_z = std::make_unique<FakeZOffice>();
        listening = m_z->listen() && listening;
        m_zAddress = m_z->address();
        m_z->setAccount(zAccessKey, ZApiSettings::partnerKey(*tv::settings::open()));
        m_z->setApiDescription(QStringLiteral("Build 1.0.201"));
        m_z->setOrderStocksByWindow(true);
        connect(m_z.get(), &FakeZOffice::orderLeftOut, m_z.get(), [this] {
            m_zFaultArmed->store(false);
            countFault(zOrderLeftOut);
        }, Qt::DirectConnection);
    });
    m_minfosThread.call([&] {
        m_minfos = std::make_unique<FakeSoapServer>();
        listening = m_minfos->port() != 0 && listening;
        m_minfosAddress = m_minfos->baseUrl();
        m_minfosPharmacy = std::make_unique<FakeMinfosPharmacy>(emptyMinfosPharmacy());
        m_minfosPharmacy->serve(*m_minfos);
    });
    if (!listening || !m_tenant || !m_cloud || !m_analytics || !m_z || !m_minfos) {
        m_error = QStringLiteral("cannot listen on loopback");
        return false;
    }

    m_partnerDb.hook().setOnStatement([this, fault = m_partnerDbFault,
                                       readOnly = m_readOnlyArmed](const QString &statement) {
        // The poll's own statement, on its pool thread: the server goes (or
        // stands still) while the worker waits here, so the query meets it.
        // (The extraction's script statement names the same columns; the
        // poll's is known by its head, which the window does not touch.)
        static const QString pollHead =
            corumlots::scriptsStatement.left(corumlots::scriptsStatement.indexOf(QLatin1String("WHERE")));
        if (statement.startsWith(pollHead)) {
            // A script changes, or changes back, before the query reads it.
            static const QRegularExpression from(QStringLiteral(R"(\[DateTimeDispensed\] >= '([^']+)')"));
            static const QRegularExpression to(QStringLiteral(R"(\[DateTimeDispensed\] <= '([^']+)')"));
            const auto end = [&statement](const QRegularExpression &pattern) {
                return QDateTime::fromString(pattern.match(statement).captured(1),
                                             QStringLiteral("yyyy-MM-dd hh:mm:ss:zzz"));
            };
            beforeScriptsRead(QStringLiteral("corumLots-"), end(from), end(to), [this](int number, bool changed) {
                return setCorumLotsChanged(number, changed);
            });
            const DbFault taken = fault->exchange(DbFault::None);
            if (taken == DbFault::Stop)
                onMainThread([this] {
                    // The poll may have taken the fault just before the fault
                    // phase ended: nothing would start the server again then.
                    if (!m_faultsOn || m_partnerDbDown || m_partnerDb.server().isPaused())
                        return;
                    harness([&] { m_partnerDb.server().stop(); });
                    m_partnerDbDown = true;
                    countFault(partnerDbStopped);
                    QTimer::singleShot(std::chrono::milliseconds(random(200, 1500)), this, [this] {
                        if (m_faultsOn)
                            restartPartnerDb();
                    });
                });
            else if (taken == DbFault::StandStill)
                standStillFromWorker(false);
            return;
        }
        // An extraction's statement, on the extraction's pool thread: its
        // buffer file is open by now; the folder turns read-only under it.
        const bool extraction = statement == corumlots::patientsExtractionStatement
                                || statement == corumlots::scriptsExtractionStatement;
        if (extraction && readOnly->exchange(false))
            onMainThread([this] {
                if (!m_faultsOn || m_readOnly)
                    return;
                m_readOnly = std::make_unique<ReadOnlyFolder>(bufferFolder());
                if (!m_readOnly->isReadOnly()) {
                    m_problems << QStringLiteral("the buffer folder could not be made read-only: ")
                                      + m_readOnly->errorString();
                    m_readOnly.reset();
                    return;
                }
                countFault(bufferReadOnly);
                ++m_readOnlyFaultsSeen;
                // Should no extraction fail under it, the folder is not kept
                // read-only for the rest of the run (the check reports it).
                QTimer::singleShot(10s, this, [this] { m_readOnly.reset(); });
            });
    });
    return true;
}

bool LedgerRun::onMainThread(const std::function<void()> &work)
{
    if (QThread::currentThread() == thread()) {
        harness(work);
        return true;
    }
    // Pending, running (the main thread took it) or abandoned (the caller
    // stopped waiting): work that starts runs to its end before the caller
    // goes on, and work the caller gave up on never runs.
    enum State { Pending, Running, Abandoned };
    struct Call {
        QSemaphore done;
        std::atomic_int state{Pending};
    };
    auto call = std::make_shared<Call>();
    QMetaObject::invokeMethod(this, [this, work, call] {
        int pending = Pending;
        if (!call->state.compare_exchange_strong(pending, Running))
            return;
        harness(work);
        call->done.release();
    }, Qt::QueuedConnection);
    if (call->done.tryAcquire(1, 15000))
        return true;
    int pending = Pending;
    if (call->state.compare_exchange_strong(pending, Abandoned))
        return false;
    call->done.acquire();
    return true;
}

std::chrono::milliseconds LedgerRun::serviceStandStillTime()
{
    // As long as the time-out, it would race it: a coarse timer may let the
    // late answer in first, and the agent would meet no failure.
    return serviceTimeout + standStillTime() / 2;
}

void LedgerRun::standStillFromWorker(bool registerServer)
{
    auto done = std::make_shared<QSemaphore>();
    QMetaObject::invokeMethod(this, [this, registerServer, done] {
        const auto release = qScopeGuard([done] { done->release(); });
        if (!m_faultsOn)
            return;
        if (registerServer) {
            if (m_registerDown || !harness([&] { return m_register.cluster().pause(); }))
                return;
            countFault(registerStoodStill);
            QTimer::singleShot(standStillTime(), this, [this] { resumeRegister(); });
        } else {
            if (m_partnerDbDown || !harness([&] { return m_partnerDb.server().pause(); }))
                return;
            countFault(partnerDbStoodStill);
            QTimer::singleShot(standStillTime(), this, [this] { resumePartnerDb(); });
        }
    }, Qt::QueuedConnection);
    done->tryAcquire(1, 15000);
}

LedgerRun::Report LedgerRun::run(const Options &options)
{
    m_options = options;
    m_random.seed(options.seed);
    m_marks.clear();
    m_problems.clear();
    m_kindsLeft.clear();
    m_kindsDeferred.clear();
    m_faultRounds = 0;
    m_lastRegisterRead.invalidate();
    m_extractionErrors = 0;
    m_uploadsComplete = 0;
    m_readOnlyFaultsSeen = 0;
    {
        const QMutexLocker lock(&m_lock);
        m_entered.clear();
        m_neverReturned.clear();
        m_perhapsEntered.clear();
        m_stored.clear();
        m_faults.clear();
        m_tenantScripts.clear();
        m_cloudFaults.clear();
        m_tenantFault.clear();
        m_tenantEndless = false;
        m_tenantNoScriptsServed = 0;
        m_uploads = 0;
        m_badUploads.clear();
        m_fieldProblems.clear();
        m_badAuthorizations.clear();
        m_varied.clear();
        m_given.clear();
        m_changesArmed.clear();
        m_changesMade.clear();
        m_partlyStoredArmed = false;
        m_partlyStoredFor.clear();
        m_registerFailure.clear();
        m_storedUnconfirmed.clear();
        m_lostResends.clear();
        m_terminalAsk.reset();
        m_terminalReadsFrom = QDateTime();
        m_terminalPolls.clear();
        m_terminalFailure.clear();
        m_terminalAnswersLost = 0;
        m_hidden.reset();
        m_hideArmed.clear();
    }
    m_worst = 0ms;
    m_burstRecords = 0;
    m_unreturnedRecords = 0;
    m_lastBurst.invalidate();
    m_zFaultArmed->store(false);
    m_zThread.call([this] {
        m_z->leaveOutNextOrder(false);
        m_z->setOrderStocks({});
        m_z->setOrders({});
        m_z->setEthicals({});
        m_zLines = m_zOrders = m_zEthicals = QJsonArray();
    });
    m_minfosThread.call([this] {
        *m_minfosPharmacy = emptyMinfosPharmacy();
        m_minfosPharmacy->serve(*m_minfos);
    });
    std::unique_ptr<LogCapture> log = options.checkLog ? std::make_unique<LogCapture>() : nullptr;
    // A long run keeps only the give-ups, which the ledger checks either way.
    const std::unique_ptr<LogCapture> gaveUpLog = log ? nullptr : std::make_unique<LogCapture>(gaveUp);
    Report report;
    QElapsedTimer elapsed;
    elapsed.start();

    setUpRun();
    if (!m_problems.isEmpty()) {
        report.problems = m_problems;
        tearDownRun();
        return report;
    }
    // Numbers go on from run to run (no two records of a process share one);
    // each run enters its own count.
    m_firstNumber = m_nextNumber;

    QTimer beat;
    beat.setTimerType(Qt::PreciseTimer);
    beat.setInterval(10ms);
    connect(&beat, &QTimer::timeout, this, &LedgerRun::heartbeat);
    m_lastBeat = std::chrono::steady_clock::now();
    m_busySeen = m_harnessBusy;
    beat.start();
    if (options.watchStalls) {
        m_stallWatch = std::make_unique<StallWatch>();
        m_stallWatch->start();
    }

    QTimer emitter;
    emitter.setInterval(options.emitEvery);
    connect(&emitter, &QTimer::timeout, this, &LedgerRun::emitOne);
    emitter.start();

    QTimer extractions;
    extractions.setInterval(options.extractEvery);
    connect(&extractions, &QTimer::timeout, this, &LedgerRun::askForExtraction);
    extractions.start();

    // A fault at most once per read of the test partner's, which every
    // script poll makes: on a slow machine the faults come as slowly as the
    // polls, and meet them as they would on a fast one.
    QTimer faults;
    faults.setSingleShot(true);
    int readsAtFault = m_ledgerReads;
    connect(&faults, &QTimer::timeout, this, [&] {
        if (m_ledgerReads == readsAtFault) {
            faults.start(50ms);
            return;
        }
        readsAtFault = m_ledgerReads;
        injectFault();
        faults.start(std::chrono::milliseconds(random(300, 1200)));
    });
    m_faultsOn = true;
    faults.start(std::chrono::milliseconds(random(300, 1200)));

    const QDateTime faultsEnd = QDateTime::currentDateTime().addMSecs(options.faultPhase.count());
    const bool phaseEnded = waitUntil(
        [&] {
            const bool phaseOver = QDateTime::currentDateTime() >= faultsEnd || emittedCount() >= options.maxEmitted;
            if (!options.everyFault)
                return phaseOver;
            // Every kind lengthens the phase, its seconds are never cut:
            // a run of ten minutes whose kinds were met in six still meets
            // faults for ten.
            return phaseOver && (everyKindMet() || m_faultRounds > options.faultRounds);
        },
        faultPhaseBound(options));
    emitter.stop();
    faults.stop();
    extractions.stop();
    endFaults();
    // The records still on their way into the partner's database and to
    // Minfos are in.
    m_entryThread.call([] {});
    m_minfosThread.call([] {});
    // The verdict names the kinds not met (LedgerJudge::judgeFaults); this
    // says what ended the faults before them.
    if (options.everyFault && !everyKindMet())
        m_problems << (phaseEnded ? QStringLiteral("the faults ended after %1 rounds of every kind with kinds still unmet")
                                        .arg(options.faultRounds)
                                  : QStringLiteral("the faults ended by their guard of %1 s, %2 rounds of faults begun, "
                                                   "with kinds still unmet")
                                        .arg(std::chrono::duration_cast<std::chrono::seconds>(faultPhaseGuard).count())
                                        .arg(m_faultRounds));

    // The fault phase polls on short timers; the catch-up on longer ones, as
    // a pharmacy's agent would.
    m_handler->setPrescriptionPollDelayMillisec(1500);
    m_handler->setInvoicePollDelayMillisec(1500);

    // Catch-up: the register has every number, then the marks have passed
    // the last one entered, so the mark check covers the whole ledger.
    const auto allStored = [&] {
        if (options.registerKind == Register::Sql)
            readSqlRegister();
        const QMutexLocker lock(&m_lock);
        return std::all_of(m_entered.cbegin(), m_entered.cend(),
                           [&](const Entered &entered) { return m_stored.contains(storedKey(entered.source, entered.invoice)); });
    };
    const qint64 lastEntered = nowMs();
    // A record never returned holds the marks until it is given up, by
    // design: the catch-up has that long on top.
    const std::chrono::milliseconds catchUpLimit = options.catchUpLimit + options.missingItemBound;
    QElapsedTimer catchUp;
    catchUp.start();
    report.caughtUp = waitUntil(
        [&] {
            // A partner deactivated by a failure comes back when the next poll
            // finds it reachable; the settings dialog's button does the same.
            return allStored() && m_lastScriptMark.toMSecsSinceEpoch() > lastEntered + bufferMs
                   && m_lastInvoiceMark.toMSecsSinceEpoch() > lastEntered + bufferMs;
        },
        catchUpLimit);
    report.catchUp = std::chrono::milliseconds(catchUp.elapsed());
    if (!report.caughtUp) {
        m_problems << QStringLiteral("the agent did not catch up within %1 ms").arg(catchUpLimit.count());
        for (const QPointer<IntegrationApi> &integration : m_handler->integrations()) {
            if (integration && integration->isEnabled() && !integration->isActive())
                m_problems << QStringLiteral("%1 stayed inactive: %2")
                                  .arg(integration->objectName(), integration->property("error").toString());
        }
        if (!m_partnerDb.server().isRunning())
            m_problems << QStringLiteral("the partner database is not running");
    }

    // Once the faults are over, an extraction delivers both files whole. One
    // still running is let finish first: a request meanwhile is refused.
    const int completeBefore = m_uploadsComplete;
    QElapsedTimer sinceAsked;
    const bool extracted = waitUntil(
        [&] {
            if (m_uploadsComplete >= completeBefore + 2)
                return true;
            if (!sinceAsked.isValid() || sinceAsked.elapsed() >= 1000) {
                askForExtraction();
                sinceAsked.start();
            }
            return false;
        },
        extractionWait);
    if (!extracted)
        m_problems << QStringLiteral("no extraction uploaded both files once the faults were over");
    if (m_extractionErrors < m_readOnlyFaultsSeen)
        m_problems << QStringLiteral("the buffer folder was made read-only %1 times under an extraction, but only %2 "
                                     "extraction errors were reported")
                          .arg(m_readOnlyFaultsSeen)
                          .arg(m_extractionErrors);

    // A fault is counted when the fake service sends it; the agent logs it
    // once the reply has been read, which the last posting's may not have
    // been when the ledger is already whole.
    const auto unlogged = [&] {
        QStringList problems;
        const QStringList lines = log->lines();
        qsizetype unexplainedTimeouts = std::max<qsizetype>(
            0, linesWith(lines, timedOutSign.parts) - faultCount(cloudStalled) - faultCount(cloudStoodStill)
                   - faultCount(cloudAnswerLost) - [this] {
                         const QMutexLocker lock(&m_lock);
                         return m_terminalAnswersLost;
                     }());
        for (const LogSign &sign : logSigns) {
            int injected = faultCount(sign.kind);
            int alsoInjected = 0;
            for (const QString &kind : sign.alsoFor)
                alsoInjected += faultCount(kind);
            if (injected + alsoInjected == 0)
                continue;
            const qsizetype logged = sign.byRecord ? recordsGivenUp(lines, sign.parts) : linesWith(lines, sign.parts);
            qsizetype missing = sign.exact ? injected - logged : (logged == 0 ? 1 : 0);
            if (sign.each || !sign.alsoFor.isEmpty()) {
                injected += alsoInjected;
                missing = std::max<qsizetype>(0, injected - logged);
            }
            if (sign.replied && missing > 0) {
                const qsizetype timedOut = std::min(missing, unexplainedTimeouts);
                unexplainedTimeouts -= timedOut;
                missing -= timedOut;
            }
            if (missing != 0)
                problems << QStringLiteral("%1: injected %2 times, logged %3 times").arg(sign.kind).arg(injected).arg(logged);
        }
        return problems;
    };
    if (log)
        waitUntil([&] { return unlogged().isEmpty(); }, logWait);
    beat.stop();
    if (m_stallWatch) {
        m_stallWatch->stop();
        const StallWatch::Stall stall = m_stallWatch->longest();
        report.worstStallAt = stall.began;
        report.worstStallWhere = stall.where;
        m_stallWatch.reset();
    }
    tearDownRun();
    if (options.registerKind == Register::Sql)
        readSqlRegister(true);

    check(report, (log ? log.get() : gaveUpLog.get())->lines().filter(gaveUp));
    if (log)
        m_problems << unlogged();
    {
        const QMutexLocker lock(&m_lock);
        for (const QString &bad : std::as_const(m_badUploads))
            m_problems << bad;
        m_problems << m_fieldProblems;
        report.faults = m_faults;
    }
    report.problems = m_problems;
    report.worstLateness = m_worst;
    report.elapsed = std::chrono::milliseconds(elapsed.elapsed());
    report.peakMemoryKb = peakMemoryKb();
    return report;
}

void LedgerRun::setUpRun()
{
    auto settings = tv::settings::open();
    settings->clear();
    settings->setValue(QStringLiteral("Integration/missingItemBoundMillisec"), qint64(m_options.missingItemBound.count()));
    harness([&] {
        if (!m_register.sql(QStringLiteral("TRUNCATE received_scripts, received_invoices, responses, failures;")))
            m_problems << QStringLiteral("register: ") + m_register.errorString();
        if (!m_partnerDb.server().execute(QStringLiteral(
                "USE Tolvane;\nDELETE FROM Script; DELETE FROM Person; DELETE FROM Drug; DELETE FROM Stock;\n"
                "DELETE FROM OrderInvoiceItems; DELETE FROM OrderInvoice; DELETE FROM Supplier;\n"
                "INSERT INTO Supplier VALUES (1, 'Acme', '1 Dock Rd', '', 'Eagle Farm', '4009', 'QLD', '', '');\n"
                // The partner's connection test wants a product catalogue.
                "DELETE FROM AMTData; INSERT INTO AMTData (UPI, TPPConceptID, TPPDescription) "
                "VALUES ('1', 'TPP-1', 'catalogue');")))
            m_problems << QStringLiteral("partner database: ") + m_partnerDb.server().errorString();
    });
    m_partnerDb.hook().clearStatements();

    if (m_options.backlogScripts > 0 || m_options.backlogInvoices > 0)
        enterBacklog();

    settings->setValue(QStringLiteral("Integration/CorumLotsServerName"), QStringLiteral("127.0.0.1"));
    settings->setValue(QStringLiteral("Integration/CorumLotsDatabaseName"), QStringLiteral("Tolvane"));
    settings->setValue(QStringLiteral("Integration/CorumLotsUsername"), partnerLogin);
    settings->setValue(QStringLiteral("Integration/CorumLotsPassword"), encryptString(partnerPassword));
    settings->setValue(QStringLiteral("Integration/CorumLotsEnabled"), true);
    settings->setValue(ZApiSettings::urlStringKey, m_zAddress);
    settings->setValue(ZApiSettings::accessKeyKey, encryptString(zAccessKey));
    settings->setValue(ZApiSettings::encipheredKey, true);
    settings->setValue(ZApiSettings::enabledKey, true);
    // Minfos's scripts only: its invoices are another poll's, which the
    // pharmacy here does not keep.
    settings->setValue(QStringLiteral("Integration/minfosEnabled"), true);
    settings->setValue(QStringLiteral("Integration/minfosUrlString"), m_minfosAddress);
    settings->setValue(QStringLiteral("Integration/MinfosApiInvoicesEnabled"), false);
    settings->setValue(QStringLiteral("Integration/minfosSoapTimeoutMillisec"), 5000);
    settings->setValue(QStringLiteral("PyxoraCloud/baseAddress"), m_analyticsAddress);
    settings->setValue(QStringLiteral("PyxoraCloud/key"), analyticsKey);
    settings->setValue(QStringLiteral("PyxoraCloud/user"), analyticsUser);
    settings->setValue(QStringLiteral("PyxoraCloud/psswd"), encryptString(analyticsPassword));
    settings->setValue(QStringLiteral("PyxoraCloud/encrypted"), true);
    settings->setValue(QStringLiteral("PyxoraCloud/timeout"), 20000);

    if (m_options.registerKind == Register::Sql) {
        db::rdbms::backendConnectionString = m_register.connectionString();
        m_registerAdapter = std::make_shared<PostgresODBCAdapter>();
        m_registerAdapter->setOnPrepare([this, armed = m_registerStandStillArmed](const QString &statement) {
            // A hand-off's own statement, on the backend's worker: the
            // register stands still before the worker goes on to it.
            if (statement.contains(QLatin1String("AddToIntegration")) && armed->exchange(false))
                standStillFromWorker(true);
            // A batch starts. A record the register failed has done its
            // work by the next call, which may well send it again.
            if (statement.contains(QLatin1String("AddToIntegration"))) {
                binding = {};
                clearRegisterFailure();
            }
        });
        m_registerAdapter->setOnBind([this](const QString &statement, const QString &placeholder, const QVariant &value) {
            registerBinding(statement, placeholder, value);
        });
        db::rdbms::backendAdapter = m_registerAdapter;
        db::currentDb = std::make_unique<PostgresBackend>();
    } else {
        db::rest::NetworkAccessManager::initialise(m_cloudBase);
        db::rest::requestTimeout = quint32(std::chrono::milliseconds(serviceTimeout).count());
        db::rest::bearerToken = cloudToken;
        db::Db::makeDB(QStringLiteral("restapi"));
    }
    db::currentDbStatus = std::make_unique<db::DbStatus>();
    db::currentDbStatus->set(7, true, QString());

    network::currentManager = std::make_unique<network::Manager>();
    m_terminal = std::make_unique<BusTerminal>();
    if (!m_terminal->start())
        m_problems << QStringLiteral("the terminal did not connect to the bus");

    IntegrationHandler::Setup setup;
    setup.connectionsCount = [] { return 1; };
    setup.idlePrescriptionPeriod = 250ms;
    setup.idleInvoicePeriod = 400ms;
    setup.makeIntegrations = [this](IntegrationHandler *handler) {
        auto *corumLots = new CorumLotsApi(handler);
        m_compoundDirect = new CompoundDirect(handler);
        pointTenantAt(m_tenantUrl);
        m_compoundDirect->start(QStringLiteral("ledger-key"), QStringLiteral("ledger-secret"), QStringLiteral("tenant"));
        tv::settings::open()->setValue(QStringLiteral("Integration/CompoundDirectEnabled"), true);
        m_ledger = new LedgerIntegration(handler);
        m_zApi = new ZApi(handler);
        m_minfosApi = new MinfosApi(handler);
        return QList<IntegrationHandler::Published>{{QStringLiteral("CorumLotsApi"), corumLots},
                                                    {QStringLiteral("CompoundDirect"), m_compoundDirect},
                                                    {QStringLiteral("LedgerApi"), m_ledger},
                                                    {QStringLiteral("ZApi"), m_zApi},
                                                    {QStringLiteral("MinfosApi"), m_minfosApi}};
    };
    m_handler = std::make_unique<IntegrationHandler>(nullptr, nullptr, setup);
    connect(m_handler.get(), &IntegrationHandler::fileTransferStatusUpdate, this,
            [this](IntegrationHandler::FileTransferStatus status, const QString &dispensing, const QString &) {
                if (dispensing != QLatin1String("corumlots"))
                    return;
                if (status == IntegrationHandler::ExtractionError) {
                    ++m_extractionErrors;
                    // The folder the fault made read-only has done its work:
                    // an extraction under it failed.
                    m_readOnly.reset();
                } else if (status == IntegrationHandler::UploadComplete) {
                    ++m_uploadsComplete;
                }
            });
    m_ledger->switchOn();
    m_ledger->setBeforeScriptsRead([this](const QDateTime &from, const QDateTime &to) {
        ++m_ledgerReads;
        hideRead(from, to, terminalPollRead(from, to));
        beforeScriptsRead(
            QStringLiteral("ledger-"), from, to,
            [this](int number, bool changed) {
                m_ledger->setScriptChanged(number, changed);
                return true;
            },
            [this](int number) { m_ledger->dropCopies(number); });
    });
    const QList<Entered> backlog = [this] {
        const QMutexLocker lock(&m_lock);
        return m_entered;
    }();
    for (const Entered &entered : backlog) {
        if (!entered.source.startsWith(QLatin1String("ledger-")))
            continue;
        const int number = numberOf(entered.source).toInt();
        if (entered.invoice)
            m_ledger->addInvoice(number, entered.date);
        else
            m_ledger->addScript(number, entered.date);
    }
    // Z Software logs in on its own after loading its settings; Minfos was
    // probed as it loaded them, and is active once its product cache is.
    waitUntil([this] { return m_zApi->isActive() && m_minfosApi->isActive(); }, activeWait);
    for (const auto &integration : m_handler->integrations())
        if (!integration->isActive())
            m_problems << integration->identifier() + QStringLiteral(" is not active at the start");
    m_handler->setPrescriptionBufferMillisec(bufferMs);
    m_handler->setInvoiceBufferMillisec(bufferMs);
    m_handler->setPrescriptionPollDelayMillisec(250);
    m_handler->setInvoicePollDelayMillisec(400);
    m_lastScriptMark = m_handler->prescriptionLastUpdate();
    m_lastInvoiceMark = m_handler->invoiceLastUpdate();
}

void LedgerRun::tearDownRun()
{
    if (!m_handler && !m_terminal)
        return;
    m_faultsOn = false;
    endFaults();
    m_readOnly.reset();
    m_handler.reset();
    m_ledger = nullptr;
    m_compoundDirect = nullptr;
    m_zApi = nullptr;
    m_minfosApi = nullptr;
    db::currentDb.reset();
    m_registerAdapter.reset();
    QThreadPool::globalInstance()->waitForDone(int(std::chrono::milliseconds(poolWait).count()));
    waitUntil([] { return db::rest::Dispatcher::instance()->isIdle(); }, dispatcherWait);
    waitUntil([] { return PyxoraCloud::Dispatcher::instance()->isIdle(); }, dispatcherWait);
    QCoreApplication::sendPostedEvents();
    db::rest::networkAccessManager.reset();
    db::currentDbStatus.reset();
    m_terminal.reset();
    network::currentManager.reset();
    // The handler's cloud analytics link outlives it; it goes while the
    // event loop is still there for its timers.
    PyxoraCloud::retireAnalyticsLink();
}

void LedgerRun::emitOne()
{
    // Past the run's count a record is still entered while a fault waits
    // for a hand-off to meet it, or a kind is still to be met: once every
    // record is in the register the agent posts nothing more, and the fault
    // would wait for good.
    if (emittedCount() >= m_options.maxEmitted && !(m_options.everyFault && (handOverAwaited() || !everyKindMet())))
        return;
    const int number = ++m_nextNumber;
    const QDateTime now = QDateTime::currentDateTime();
    // A partner database that is down or stood still takes nothing: the
    // record goes to another partner. A Z fault waits for an order to leave
    // out: the record goes to Z.
    const bool partnerDbUp = !m_partnerDbDown && !m_partnerDb.server().isPaused();
    const int partner = m_zFaultArmed->load() ? 5 : random(0, 6);
    switch (partner) {
    case 0:
    case 4:
        if (partnerDbUp) {
            m_entryThread.post([this, number, invoice = partner == 4] { enterCorumLots(number, invoice); });
            return;
        }
        [[fallthrough]];
    case 1:
        enterAtTenant(number, now);
        return;
    case 5:
        enterAtZ(number, now);
        return;
    case 6:
        enterAtMinfos(number);
        return;
    case 2: {
        m_ledger->addScript(number, now);
        const QMutexLocker lock(&m_lock);
        m_entered.append({LedgerIntegration::scriptSource(number), now, false});
        return;
    }
    default: {
        m_ledger->addInvoice(number, now);
        const QMutexLocker lock(&m_lock);
        m_entered.append({LedgerIntegration::invoiceSource(number), now, true});
        return;
    }
    }
}

void LedgerRun::enterAtTenant(int number, const QDateTime &date)
{
    const QMutexLocker lock(&m_lock);
    m_tenantScripts.append({number, date});
    m_entered.append({QStringLiteral("compDirect-%1").arg(number), date, false});
}

void LedgerRun::enterAtZ(int number, const QDateTime &date, bool orderReturned)
{
    {
        const QMutexLocker lock(&m_lock);
        if (orderReturned) {
            m_entered.append({QStringLiteral("z-%1").arg(number), date, true});
        } else {
            m_neverReturned.append({QStringLiteral("z-%1").arg(number), date, true});
            ++m_unreturnedRecords;
        }
    }
    // One order of one line, received now; the server's arrays are kept
    // and changed on its own thread. An order never returned has its line
    // and stock record, but the order query never answers it (archived).
    const QString received = date.toString(QStringLiteral("yyyy-MM-ddThh:mm:ss.zzz"));
    m_zThread.post([this, number, received, orderReturned] {
        const QString orderId = QStringLiteral("zo-%1").arg(number);
        const QString stockId = QStringLiteral("zs-%1").arg(number);
        m_zLines.append(QJsonObject{{QStringLiteral("orderId"), orderId},
                                    {QStringLiteral("orderNo"), number},
                                    {QStringLiteral("invoiceNo"), QStringLiteral("ZI-%1").arg(number)},
                                    {QStringLiteral("receivedQty"), 2},
                                    {QStringLiteral("name"), QStringLiteral("Amoxil 500")},
                                    {QStringLiteral("id"), stockId},
                                    {QStringLiteral("receivedDate"), received},
                                    {QStringLiteral("received"), true}});
        if (orderReturned)
            m_zOrders.append(QJsonObject{{QStringLiteral("id"), orderId},
                                         {QStringLiteral("orderNo"), number},
                                         {QStringLiteral("receivedDate"), received},
                                         {QStringLiteral("orderSupplier"),
                                          QJsonObject{{QStringLiteral("supplierName"), QStringLiteral("Acme")}}}});
        m_zEthicals.append(QJsonObject{{QStringLiteral("id"), stockId},
                                       {QStringLiteral("amt"), QJsonObject{{QStringLiteral("tppId"), QStringLiteral("TPP-%1").arg(number)}}},
                                       {QStringLiteral("quantity"), 10}});
        m_z->setOrderStocks(m_zLines);
        m_z->setOrders(m_zOrders);
        m_z->setEthicals(m_zEthicals);
    });
}

void LedgerRun::enterAtMinfos(int number)
{
    addToMinfos(number, true);
}

void LedgerRun::enterNeverReturnedAtMinfos(int number)
{
    ++m_unreturnedRecords;
    addToMinfos(number, false);
}

void LedgerRun::addToMinfos(int number, bool returned)
{
    // Dispensed when the pharmacy takes it, as a dispensing program writes
    // it, in whole seconds on the pharmacy's wall clock.
    m_minfosThread.post([this, number, returned] {
        const QDateTime dispensed = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch());
        FakeMinfosPharmacy &pharmacy = *m_minfosPharmacy;
        pharmacy.dispensed << number;
        pharmacy.scripts << FakeScript{.code = number, .customerCode = number,
                                       .prescriberCode = pharmacy.prescribers.constFirst().code,
                                       .pharmacistCode = pharmacy.pharmacists.constFirst().code, .mnpn = 0,
                                       .productCode = pharmacy.products.constFirst().code,
                                       .dispensedDate = dispensed.toString(QStringLiteral("yyyy-MM-ddThh:mm:ss")),
                                       .dispensedQuantity = 20,
                                       .scriptNumber = minfosScriptNumberPrefix + QString::number(number),
                                       .description = QStringLiteral("Amoxil 500")};
        // A voided script: the search still lists it, GetScripts does not
        // return it, and it needs no customer.
        if (returned)
            pharmacy.customers << FakeCustomer{.code = number, .firstName = QStringLiteral("F%1").arg(number),
                                               .lastName = QStringLiteral("S%1").arg(number),
                                               .dateOfBirth = QStringLiteral("1970-01-02T00:00:00"),
                                               .sex = QStringLiteral("Female"), .street = QStringLiteral("1 Main St"),
                                               .town = QStringLiteral("Clayton"), .postCode = QStringLiteral("3168"),
                                               .state = QStringLiteral("VIC"),
                                               .medicareCardNumber = QStringLiteral("29512345611")};
        else
            pharmacy.voided << number;
        pharmacy.serve(*m_minfos);
        const QMutexLocker lock(&m_lock);
        (returned ? m_entered : m_neverReturned).append({QStringLiteral("MinfosID-%1").arg(number), dispensed, false});
    });
}

void LedgerRun::enterBurstAtTenant()
{
    // Spread over the buffer every poll reaches back, less a margin: a poll
    // already past its pages when they are entered ends its window at most
    // at now, so the next one starts at most a buffer before now and still
    // finds every one of them. Dated further back, they would be records
    // written later than the buffer allows, which no poll is bound to find.
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime start = now.addMSecs(-(bufferMs - 100));
    const qint64 span = start.msecsTo(now);
    const QMutexLocker lock(&m_lock);
    for (int index = 0; index < tenantBurstScripts; ++index) {
        const int number = ++m_nextNumber;
        const QDateTime date = start.addMSecs(qint64(index) * span / tenantBurstScripts);
        m_tenantScripts.append({number, date});
        m_entered.append({QStringLiteral("compDirect-%1").arg(number), date, false});
    }
    m_burstRecords += tenantBurstScripts;
}

void LedgerRun::enterCorumLots(int number, bool invoice)
{
    // A record it cannot write (the server just went) goes to Compound
    // Direct instead.
    QSqlDatabase database = corumLotsEntryConnection();
    const QDateTime now = QDateTime::currentDateTime();
    // The partner's script column keeps whole seconds.
    const QDateTime date = invoice ? now : QDateTime::fromSecsSinceEpoch(now.toSecsSinceEpoch());
    const QStringList statements =
        invoice ? QStringList{QStringLiteral("INSERT INTO Drug (DrugID, Schedule, GenericName) VALUES (%1, '4', 'generic')"),
                              QStringLiteral("INSERT INTO Stock (StockID, UPI, ProductID, PackSize) VALUES (%1, '%1000', "
                                             "'P-%1', '10')"),
                              QStringLiteral("INSERT INTO OrderInvoice VALUES (%1, 'CI%1', 1)"),
                              QStringLiteral("INSERT INTO OrderInvoiceItems VALUES (%1, %1, %1, '%2', 2, 'line')")}
                : QStringList{QStringLiteral("INSERT INTO Person (PersonId, FirstName, LastName, Gender, BirthDate, Address, "
                                             "Suburb, PostCode, State, PhoneNumber, MedicareNo) VALUES (%1, 'F%1', 'S%1', "
                                             "'F', '1970-01-02', '1 Main St', 'Brisbane', '4000', 'QLD', '0412345678', "
                                             "'29512345611')"),
                              QStringLiteral("INSERT INTO Drug (DrugID, Schedule) VALUES (%1, '4')"),
                              QStringLiteral("INSERT INTO Stock (StockID, UPI, ProductID) VALUES (%1, '%1000', 'P-%1')"),
                              QStringLiteral("INSERT INTO Script (ScriptID, ScriptNumber, PersonId, DoctorID, StaffID, "
                                             "DrugID, DateTimeDispensed, OriginalDrugName, Quantity, Phoned, Reg24, "
                                             "Deferred, Deleted) VALUES (%1, 'C%1', %1, NULL, NULL, %1, '%2', 'Amoxil', 1, "
                                             "0, 0, 0, 0)")};
    const QString dateText = date.toString(invoice ? QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")
                                                   : QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    bool written = database.isOpen();
    // One transaction: a poll sees the record whole or not at all.
    written = written && database.transaction();
    for (const QString &statement : statements) {
        if (!written)
            break;
        QSqlQuery query(database);
        written = query.exec(statement.contains(QLatin1String("%2")) ? statement.arg(number).arg(dateText)
                                                                      : statement.arg(number));
    }
    written = written && database.commit();
    if (!written) {
        // A commit the server went away under may still have been written:
        // the record is entered at Compound Direct, and should the agent
        // find this one as well, it is no stranger.
        {
            const QMutexLocker lock(&m_lock);
            m_perhapsEntered.insert(storedKey(QStringLiteral("corumLots-%1").arg(number), invoice));
        }
        database.rollback();
        database.close();
        enterAtTenant(number, QDateTime::currentDateTime());
        return;
    }
    const QMutexLocker lock(&m_lock);
    m_entered.append({QStringLiteral("corumLots-%1").arg(number), date, invoice});
}

QSqlDatabase LedgerRun::corumLotsEntryConnection()
{
    // The partner's own client: one connection kept open on this thread, as
    // a dispensing program keeps its own.
    return corumLotsConnection(entryConnection);
}

QSqlDatabase LedgerRun::corumLotsConnection(const QString &name)
{
    QSqlDatabase database = QSqlDatabase::contains(name) ? QSqlDatabase::database(name, false)
                                                         : QSqlDatabase::addDatabase(QStringLiteral("QODBC"), name);
    if (!database.isOpen()) {
        database.setDatabaseName(QStringLiteral("DRIVER={%1};Server=127.0.0.1;Port=%2;Database=Tolvane;UID=%3;PWD=%4;")
                                     .arg(MariaDbPartnerBed::sqlServerDriverName())
                                     .arg(m_partnerDb.server().port())
                                     .arg(partnerLogin, partnerPassword));
        database.open();
    }
    return database;
}

bool LedgerRun::setCorumLotsChanged(int number, bool changed)
{
    // The pharmacy voids a script and renames its product, and takes both
    // back: its row changes in place, its date kept, so the polls over its
    // date read it again. Made on the poll's own thread, right before its
    // query, over a connection of its own: made on the entry thread, the
    // change waited behind entries that wait out a server stopped or stood
    // still, and one given up on landed later, unknown to the run. The row
    // is read back, as a row already as asked counts no row changed.
    const QString name = QStringLiteral("ledger-partner-change-%1").arg(quintptr(QThread::currentThreadId()));
    const QString product = changed ? changedProduct : enteredProduct;
    bool done = false;
    {
        QSqlDatabase database = corumLotsConnection(name);
        if (database.isOpen()) {
            QSqlQuery query(database);
            done = query.exec(QStringLiteral("UPDATE Script SET Deleted = %1, OriginalDrugName = '%2' WHERE ScriptID = %3")
                                  .arg(changed ? 1 : 0)
                                  .arg(product)
                                  .arg(number))
                   && query.exec(QStringLiteral("SELECT Deleted, OriginalDrugName FROM Script WHERE ScriptID = %1").arg(number))
                   && query.next() && query.value(0).toBool() == changed && query.value(1).toString() == product;
        }
        database.close();
    }
    QSqlDatabase::removeDatabase(name);
    return done;
}

void LedgerRun::enterBacklog()
{
    // Spread over the last hour, oldest first; the marks stand a minute
    // before the first.
    const QDateTime start = QDateTime::currentDateTime().addSecs(-3600);
    const int total = m_options.backlogScripts + m_options.backlogInvoices;
    const auto dateOf = [&](int index) { return start.addMSecs(qint64(index) * 3600000 / std::max(total, 1)); };
    auto settings = tv::settings::open();
    settings->setValue(QStringLiteral("Integration/prescriptionLastUpdate"), start.addSecs(-60));
    settings->setValue(QStringLiteral("Integration/invoiceLastUpdate"), start.addSecs(-60));

    // A quarter of the scripts each from Corum LOTS and Compound Direct, the
    // rest from the test integration; a fifth of the invoices from Corum
    // LOTS, the rest from the test integration.
    QStringList persons, drugs, stocks, scripts, invoices, items;
    QMutexLocker lock(&m_lock);
    for (int index = 0; index < total; ++index) {
        const int number = ++m_nextNumber;
        const bool invoice = index >= m_options.backlogScripts;
        const int ofKind = invoice ? index - m_options.backlogScripts : index;
        const QDateTime date = dateOf(index);
        if (!invoice && ofKind % 4 == 0) {
            const QDateTime seconds = QDateTime::fromSecsSinceEpoch(date.toSecsSinceEpoch());
            persons << QStringLiteral("(%1, 'F%1', 'S%1', 'F', '1970-01-02', '1 Main St', 'Brisbane', '4000', 'QLD', "
                                      "'0412345678', '29512345611')").arg(number);
            drugs << QStringLiteral("(%1, '4', NULL)").arg(number);
            stocks << QStringLiteral("(%1, '%1000', 'P-%1', NULL)").arg(number);
            scripts << QStringLiteral("(%1, 'C%1', %1, NULL, NULL, %1, '%2', 'Amoxil', 1, 0, 0, 0, 0)")
                           .arg(number)
                           .arg(seconds.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
            m_entered.append({QStringLiteral("corumLots-%1").arg(number), seconds, false});
        } else if (!invoice && ofKind % 4 == 1) {
            m_tenantScripts.append({number, date});
            m_entered.append({QStringLiteral("compDirect-%1").arg(number), date, false});
        } else if (invoice && ofKind % 5 == 0) {
            drugs << QStringLiteral("(%1, '4', 'generic')").arg(number);
            stocks << QStringLiteral("(%1, '%1000', 'P-%1', '10')").arg(number);
            invoices << QStringLiteral("(%1, 'CI%1', 1)").arg(number);
            items << QStringLiteral("(%1, %1, %1, '%2', 2, 'line')")
                         .arg(number)
                         .arg(date.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")));
            m_entered.append({QStringLiteral("corumLots-%1").arg(number), date, true});
        } else {
            // The test integration is made with the agent; it is given these then.
            m_entered.append({invoice ? LedgerIntegration::invoiceSource(number) : LedgerIntegration::scriptSource(number),
                              date, invoice});
        }
    }
    lock.unlock();
    const auto insert = [](const char *head, const QStringList &rows) {
        QString sql;
        for (qsizetype first = 0; first < rows.size(); first += 1000)
            sql += QLatin1String(head) + rows.mid(first, 1000).join(QStringLiteral(",\n")) + QStringLiteral(";\n");
        return sql;
    };
    const QString sql = QStringLiteral("USE Tolvane;\n")
                        + insert("INSERT INTO Person (PersonId, FirstName, LastName, Gender, BirthDate, Address, Suburb, "
                                 "PostCode, State, PhoneNumber, MedicareNo) VALUES\n", persons)
                        + insert("INSERT INTO Drug (DrugID, Schedule, GenericName) VALUES\n", drugs)
                        + insert("INSERT INTO Stock (StockID, UPI, ProductID, PackSize) VALUES\n", stocks)
                        + insert("INSERT INTO Script (ScriptID, ScriptNumber, PersonId, DoctorID, StaffID, DrugID, "
                                 "DateTimeDispensed, OriginalDrugName, Quantity, Phoned, Reg24, Deferred, Deleted) "
                                 "VALUES\n", scripts)
                        + insert("INSERT INTO OrderInvoice VALUES\n", invoices)
                        + insert("INSERT INTO OrderInvoiceItems VALUES\n", items);
    if (!harness([&] { return m_partnerDb.server().execute(sql); }))
        m_problems << QStringLiteral("the backlog did not go into the partner database: ")
                          + m_partnerDb.server().errorString();
}

void LedgerRun::askForExtraction()
{
    if (m_handler)
        m_handler->extractAnalyticsData(QStringLiteral("corumlots"), QDateTime::currentDateTime().addDays(-1),
                                        QDateTime::currentDateTime().addDays(1), false, uploadToken);
}

void LedgerRun::countFault(const QString &kind)
{
    const QMutexLocker lock(&m_lock);
    ++m_faults[kind];
}

int LedgerRun::faultCount(const QString &kind) const
{
    const QMutexLocker lock(&m_lock);
    return m_faults.value(kind);
}

QStringList LedgerRun::injectedKinds() const
{
    QStringList kinds = faultKinds(m_options.registerKind);
    if (!m_options.onlyFaults.isEmpty())
        kinds.removeIf([this](const QString &kind) { return !m_options.onlyFaults.contains(kind); });
    return kinds;
}

bool LedgerRun::everyKindMet() const
{
    const QStringList kinds = injectedKinds();
    return std::all_of(kinds.cbegin(), kinds.cend(), [this](const QString &kind) { return faultCount(kind) > 0; });
}

bool LedgerRun::handOverAwaited() const
{
    if (!m_faultsOn)
        return false;
    if (m_registerStandStillArmed->load() || m_zFaultArmed->load())
        return true;
    const QMutexLocker lock(&m_lock);
    // A change, copies and a register that stores part of a batch wait
    // for reads and hand-offs of records in the window.
    const bool varying = std::any_of(m_varied.cbegin(), m_varied.cend(),
                                     [](const Varied &varied) { return varied.stage != Varied::Stage::Done; });
    return !m_cloudFaults.isEmpty() || m_hangUpsBefore >= 0 || m_partlyStoredArmed || !m_changesArmed.isEmpty()
           || varying || m_terminalAsk || !m_terminalFailure.isEmpty() || m_hidden || !m_hideArmed.isEmpty();
}

void LedgerRun::injectFault()
{
    if (!m_faultsOn)
        return;
    // Every kind once per round, in an order of the generator's, those not
    // met yet first: a kind that waits for a hand-off of its own (a change,
    // a terminal's window, a batch to store part of) has the rest of the run
    // to meet it, whatever the seed.
    if (m_kindsLeft.isEmpty()) {
        ++m_faultRounds;
        m_kindsDeferred.clear();
        m_kindsLeft = injectedKinds();
        std::shuffle(m_kindsLeft.begin(), m_kindsLeft.end(), m_random);
        std::stable_partition(m_kindsLeft.begin(), m_kindsLeft.end(),
                              [this](const QString &kind) { return faultCount(kind) == 0; });
    }
    const QString kind = m_kindsLeft.takeFirst();
    qDebug().noquote() << "ledger: fault" << kind;
    // A kind that cannot be injected now (its server already down, another
    // fault of its service still waiting for a request) waits for the end of
    // the round, once, and then for the next round: one that cannot be
    // injected at all (a change the agent never delivers holds its partner's
    // next one) must not hold the rounds, which end the faults, for good.
    const auto later = [&] {
        if (!m_kindsDeferred.contains(kind)) {
            m_kindsDeferred.insert(kind);
            m_kindsLeft.append(kind);
        }
    };
    const auto restartLater = [this](auto restart) {
        QTimer::singleShot(std::chrono::milliseconds(random(200, 1500)), this, restart);
    };
    // The lock is taken only where the fakes' threads share the state: a
    // server stopped under it would stand the fakes still as well.
    if (kind == registerStopped) {
        if (m_registerDown || m_register.cluster().isPaused())
            return later();
        harness([&] { m_register.cluster().stop(); });
        m_registerDown = true;
        countFault(kind);
        restartLater([this] {
            if (m_faultsOn)
                restartRegister();
        });
    } else if (kind == registerStoodStill) {
        if (m_registerDown || m_register.cluster().isPaused() || m_registerStandStillArmed->load())
            return later();
        m_registerStandStillArmed->store(true); // counted when a hand-off meets it
    } else if (kind == partnerDbStopped || kind == partnerDbStoodStill) {
        if (m_partnerDbDown || m_partnerDb.server().isPaused() || m_partnerDbFault->load() != DbFault::None)
            return later();
        // Counted when a poll's query meets it.
        m_partnerDbFault->store(kind == partnerDbStopped ? DbFault::Stop : DbFault::StandStill);
    } else if (kind == websocketDropped) {
        m_terminal->server().closeAll();
        countFault(kind);
    } else if (kind == tenantBurst) {
        // Too soon after the last one, this round goes without a burst:
        // waiting for it would hold every other kind back as well.
        if (!m_compoundDirect || (m_lastBurst.isValid() && m_lastBurst.durationElapsed() < tenantBurstEvery))
            return;
        enterBurstAtTenant();
        m_lastBurst.start();
        countFault(kind);
    } else if (kind == zOrderLeftOut) {
        if (m_zFaultArmed->load())
            return later();
        m_zFaultArmed->store(true); // counted when an order query meets it
        m_zThread.post([this] { m_z->leaveOutNextOrder(); });
    } else if (kind == sourceIdTwice) {
        // The test partner reads one script twice, which the agent sends
        // once (a register keeps one record per source id).
        const int number = ++m_nextNumber;
        const QDateTime now = QDateTime::currentDateTime();
        m_ledger->addScript(number, now);
        m_ledger->addScript(number, now);
        {
            const QMutexLocker lock(&m_lock);
            m_entered.append({LedgerIntegration::scriptSource(number), now, false});
        }
        countFault(kind);
    } else if (kind == corumLotsChanged || kind == ledgerChanged || kind == changeStoredThenFailed) {
        const QMutexLocker lock(&m_lock);
        // One change of a partner's at a time. A change the register stores
        // in a hand-off that then fails is one of either partner's changes
        // (beforeScriptsRead): of the first free.
        const auto free = [this](const QString &partnerKind) {
            return !m_changesArmed.contains(partnerKind)
                   && std::none_of(m_varied.cbegin(), m_varied.cend(), [&partnerKind](const Varied &varied) {
                          return varied.kind == partnerKind && varied.stage != Varied::Stage::Done;
                      });
        };
        const QString change = kind != changeStoredThenFailed ? kind
                               : free(ledgerChanged)          ? ledgerChanged
                                                              : corumLotsChanged;
        if (!free(change))
            return later();
        m_changesArmed.insert(change); // made at the partner's next read, counted once undone
    } else if (kind == ledgerCopies) {
        // Read as copies that differ until the register was given them, then
        // as the first alone (counted then).
        const QMutexLocker lock(&m_lock);
        const int number = ++m_nextNumber;
        const QDateTime now = QDateTime::currentDateTime();
        m_ledger->addScriptWithCopies(number, now);
        const QString source = LedgerIntegration::scriptSource(number);
        m_entered.append({source, now, false});
        Varied &varied = m_varied[source];
        varied.kind = kind;
        varied.number = number;
        varied.date = now;
        varied.copies = true;
    } else if (terminalKinds.contains(kind)) {
        if (!askTerminal(kind))
            return later();
    } else if (kind == hiddenFromMark || kind == hiddenInTerminal) {
        {
            const QMutexLocker lock(&m_lock);
            if (m_hidden || !m_hideArmed.isEmpty()
                || (m_terminalAsk && m_terminalAsk->kind == hiddenInTerminal))
                return later();
            if (kind == hiddenFromMark)
                m_hideArmed = kind; // counted when a read leaves the record out
        }
        if (kind == hiddenInTerminal && !askTerminal(kind))
            return later();
    } else if (kind == registerPartlyStored || kind == cloudAnswerLost) {
        const QMutexLocker lock(&m_lock);
        if (m_partlyStoredArmed)
            return later();
        m_partlyStoredArmed = true; // counted when a batch meets it
    } else if (kind == zNeverReturned) {
        enterAtZ(++m_nextNumber, QDateTime::currentDateTime(), false);
        countFault(kind);
    } else if (kind == minfosNeverReturned) {
        enterNeverReturnedAtMinfos(++m_nextNumber);
        countFault(kind);
    } else if (kind == bufferReadOnly) {
        if (m_readOnly || m_readOnlyArmed->load())
            return later();
        m_readOnlyArmed->store(true); // counted when an extraction meets it
    } else if (kind == cloudReset) {
        const QMutexLocker lock(&m_lock);
        if (m_hangUpsBefore >= 0 || !m_cloudFaults.isEmpty())
            return later();
        // The next posting goes to a server that hangs up on it.
        m_hangUpsBefore = m_hangUp.connections;
        db::rest::baseUrl = QStringLiteral("http://127.0.0.1:%1/v1").arg(m_hangUp.serverPort());
    } else if (kind == tenantReset) {
        const QMutexLocker lock(&m_lock);
        if (m_tenantHangUpsBefore >= 0 || !m_tenantFault.isEmpty() || m_tenantEndless || !m_compoundDirect)
            return later();
        // The next page (or connection test) goes to a server that hangs up.
        m_tenantHangUpsBefore = m_tenantHangUp.connections;
        QUrl origin = m_tenantUrl;
        origin.setPort(m_tenantHangUp.serverPort());
        pointTenantAt(origin);
    } else if (tenantServed.contains(kind)) {
        const QMutexLocker lock(&m_lock);
        if (!m_tenantFault.isEmpty() || m_tenantEndless || m_tenantHangUpsBefore >= 0 || m_tenantThread.isFrozen())
            return later();
        m_tenantFault = kind; // counted when a page meets it
    } else {
        const QMutexLocker lock(&m_lock);
        if (m_cloudFaults.isEmpty() && m_hangUpsBefore < 0 && !m_cloudThread.isFrozen())
            m_cloudFaults.enqueue(kind); // counted when a posting meets it
        else
            later();
    }
}

bool LedgerRun::askTerminal(const QString &kind)
{
    {
        const QMutexLocker lock(&m_lock);
        if (m_terminalAsk || !m_terminalFailure.isEmpty())
            return false;
    }
    // A request while the websocket is down is lost.
    if (!m_handler || !m_terminal || m_terminal->server().openConnections() == 0)
        return false;
    // A terminal gives its window as text, in whole seconds. It starts
    // further back than the buffer every poll reaches back (where the book
    // holds nothing the register was given), and ends a little behind the
    // mark, where the polls from it still read or not, at now (no end), or at
    // the end of the day, as a terminal's re-sync of today asks.
    const QDateTime mark = m_handler->prescriptionLastUpdate();
    const auto text = [](const QDateTime &moment) {
        return QDateTime::fromSecsSinceEpoch(moment.toSecsSinceEpoch()).toString(Qt::TextDate);
    };
    const QString start = text(mark.addMSecs(-random(3 * bufferMs, 7 * bufferMs)));
    QString end;
    if (kind == terminalBehindMark) {
        end = text(mark.addMSecs(-random(100, 2 * bufferMs)));
    } else if (kind == terminalPastNow) {
        QDateTime endOfDay(QDate::currentDate().addDays(1), QTime(0, 0));
        if (QDateTime::currentDateTime().secsTo(endOfDay) < 3600)
            endOfDay = endOfDay.addDays(1);
        end = text(endOfDay.addSecs(-1));
    }
    const QString message = start + u'|' + end + QStringLiteral("|false");
    qDebug().noquote() << "ledger: a terminal asks for" << message << "(" + kind + ")";
    m_terminal->say(network::DataType::PollPrescriptions, message);
    const QMutexLocker lock(&m_lock);
    m_terminalAsk = TerminalAsk{kind, QDateTime::fromString(start, Qt::TextDate).addMSecs(-bufferMs)};
    m_terminalReadsFrom = m_terminalAsk->readsFrom;
    return true;
}

QString LedgerRun::terminalPollRead(const QDateTime &from, const QDateTime &to)
{
    const QMutexLocker lock(&m_lock);
    // Every hand-off of the terminal's poll comes before the next poll's
    // reads: one that had nothing to fail (everything it read was kept back)
    // leaves the kind to a later round.
    if (!m_terminalFailure.isEmpty()) {
        qDebug().noquote() << "ledger: the terminal's poll handed the register nothing to fail (" + m_terminalFailure
                                  + ")";
        m_terminalFailure.clear();
    }
    m_terminalPolls.pollRead(false);
    if (!m_terminalAsk)
        return {};
    if (from != m_terminalAsk->readsFrom) {
        // Read by none of forty polls: asked while the websocket went.
        if (++m_terminalAsk->readsSince > 40) {
            qDebug().noquote() << "ledger: the terminal's request was never read (" + m_terminalAsk->kind + ")";
            m_terminalAsk.reset();
        }
        return {};
    }
    m_terminalPolls.pollRead(true);
    if (!m_faultsOn) {
        m_terminalAsk.reset();
        return {};
    }
    // Its hand-off fails at the record that the read is to return and the
    // partner then to leave out.
    if (m_terminalAsk->kind == hiddenInTerminal)
        return std::exchange(m_terminalAsk, std::nullopt)->kind;
    m_terminalFailure = m_terminalAsk->kind;
    m_terminalFailAt = random(0, 1);
    qDebug().noquote() << "ledger: the terminal's window" << from.toString(Qt::ISODateWithMs) << "to"
                       << to.toString(Qt::ISODateWithMs) << "is read; the register fails its hand-off"
                       << (m_terminalFailAt == 0 ? "whole" : "after storing a part of it");
    return std::exchange(m_terminalAsk, std::nullopt)->kind;
}

void LedgerRun::hideRead(const QDateTime &from, const QDateTime &to, const QString &terminalKind)
{
    const QMutexLocker lock(&m_lock);
    if (m_hidden) {
        const QString &source = m_hidden->source;
        if (m_hidden->readsLeftOut == 0) {
            // The read that returned it has had its hand-off: one the
            // register took, or never tried, leaves the kind to a later
            // round, the record shown as any other.
            if (!m_hidden->failed || m_given.contains(source)) {
                qDebug().noquote() << "ledger: the hand-off of" << source << "did not fail (" + m_hidden->kind + ")";
                m_hidden.reset();
                return;
            }
            m_ledger->setScriptHidden(m_hidden->number, true);
            ++m_faults[m_hidden->kind];
        }
        if (++m_hidden->readsLeftOut <= hiddenReads) {
            qDebug().noquote() << "ledger:" << source << "is left out of the read of" << from.toString(Qt::ISODateWithMs)
                               << "to" << to.toString(Qt::ISODateWithMs);
            return;
        }
        m_ledger->setScriptHidden(m_hidden->number, false);
        qDebug().noquote() << "ledger:" << source << "is shown again from the read of" << from.toString(Qt::ISODateWithMs)
                           << "to" << to.toString(Qt::ISODateWithMs);
        m_hidden.reset();
        return;
    }
    if (!m_faultsOn || !m_handler)
        return;
    // A poll from the mark reads from the mark less the buffer; a terminal's
    // window of another kind, or one whose ask was lost, reads further back.
    const QDateTime mark = m_handler->prescriptionLastUpdate();
    const bool fromMark = terminalKind.isEmpty() && from >= mark.addMSecs(-2 * bufferMs);
    QString kind;
    if (terminalKind == hiddenInTerminal)
        kind = terminalKind;
    else if (m_hideArmed == hiddenFromMark && fromMark)
        kind = std::exchange(m_hideArmed, QString());
    if (kind.isEmpty())
        return;
    // Dated just inside the polls' reach: where the book holds the mark, and
    // what the next poll's mark passes, less the buffer, when it does not.
    const int number = ++m_nextNumber;
    const QDateTime date = std::min(std::max(from, mark.addMSecs(100 - bufferMs)), to);
    m_ledger->addScript(number, date);
    const QString source = LedgerIntegration::scriptSource(number);
    m_entered.append({source, date, false});
    m_hidden = Hidden{kind, number, source};
    qDebug().noquote() << "ledger:" << source << "entered at" << date.toString(Qt::ISODateWithMs)
                       << "is returned by the read of" << from.toString(Qt::ISODateWithMs) << "to"
                       << to.toString(Qt::ISODateWithMs) << "and its hand-off is to fail (" + kind + ")";
}

void LedgerRun::endFaults()
{
    m_faultsOn = false;
    m_partnerDbFault->store(DbFault::None);
    m_registerStandStillArmed->store(false);
    m_readOnlyArmed->store(false);
    // A folder made read-only under an extraction stays so until that
    // extraction failed, or for its ten seconds: the fault that met the last
    // kind ends the phase, and a folder writable again before the file's
    // compression lets the extraction through, unreported.
    if (m_zFaultArmed->exchange(false))
        m_zThread.call([this] { m_z->leaveOutNextOrder(false); });
    {
        const QMutexLocker lock(&m_lock);
        m_cloudFaults.clear();
        m_tenantFault.clear();
        m_changesArmed.clear();
        m_partlyStoredArmed = false;
        m_partlyStoredFor.clear();
    }
    {
        // A terminal's request still on its way is read all the same, and
        // what it sends again counts as asked for. A record left out is
        // shown again.
        const QMutexLocker lock(&m_lock);
        m_terminalFailure.clear();
        m_hideArmed.clear();
        if (m_hidden && m_hidden->readsLeftOut > 0)
            m_ledger->setScriptHidden(m_hidden->number, false);
        m_hidden.reset();
    }
    m_cloudThread.thaw();
    m_tenantThread.thaw();
    if (m_hangUpsBefore >= 0) {
        db::rest::baseUrl = m_cloudBase;
        m_hangUpsBefore = -1;
    }
    if (m_tenantHangUpsBefore >= 0 && m_compoundDirect) {
        pointTenantAt(m_tenantUrl);
    }
    m_tenantHangUpsBefore = -1;
    resumeRegister();
    resumePartnerDb();
    restartRegister();
    restartPartnerDb();
    clearRegisterFailure();
    // A partner the faults deactivated is tried again by the next poll.
}

void LedgerRun::restartRegister()
{
    if (m_registerDown && !harness([&] { return m_register.cluster().start(); }))
        m_problems << QStringLiteral("the register server did not start again: ") + m_register.cluster().errorString();
    m_registerDown = false;
}

void LedgerRun::restartPartnerDb()
{
    if (m_partnerDbDown && !harness([&] { return m_partnerDb.server().start(); }))
        m_problems << QStringLiteral("the partner database did not start again: ") + m_partnerDb.server().errorString();
    m_partnerDbDown = false;
}

void LedgerRun::resumeRegister()
{
    if (m_register.cluster().isPaused() && !m_register.cluster().resume())
        m_problems << QStringLiteral("the register server could not be let go on");
}

void LedgerRun::resumePartnerDb()
{
    if (m_partnerDb.server().isPaused() && !m_partnerDb.server().resume())
        m_problems << QStringLiteral("the partner database could not be let go on");
}

void LedgerRun::pointTenantAt(const QUrl &origin)
{
    CompoundDirect::Transport transport{origin, serviceTimeout};
    transport.tls.addCaCertificate(m_ca.caCertificate());
    // A window past the cap costs a poll every page up to it; a cap smaller
    // than the production one keeps that poll from taking the run's whole
    // fault phase. A backlog's window is hundreds of pages long, as after a
    // real outage: it gets the production cap, which it fits.
    // While the register fails the marks stay put and the window grows with
    // the run; a window past the cap is read in parts, as a burst of records
    // is.
    const bool backlog = m_options.backlogScripts > 0 || m_options.backlogInvoices > 0;
    transport.maxContinuations = backlog ? CompoundDirect::maxContinuations : tenantContinuations;
    m_compoundDirect->setTransport(transport);
    m_tenantContinuations = transport.maxContinuations;
}

void LedgerRun::heartbeat()
{
    const auto now = std::chrono::steady_clock::now();
    const int busy = m_harnessBusy;
    if (busy == m_busySeen) {
        const auto late = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_lastBeat) - 10ms;
        m_worst = std::max(m_worst, late);
    }
    if (m_stallWatch)
        m_stallWatch->beat(busy == m_busySeen);
    m_busySeen = busy;
    m_lastBeat = now;

    if (m_handler) {
        const QDateTime scripts = m_handler->prescriptionLastUpdate();
        if (scripts != m_lastScriptMark) {
            m_lastScriptMark = scripts;
            m_marks.append({nowMs(), scripts.toMSecsSinceEpoch(), false});
        }
        const QDateTime invoices = m_handler->invoiceLastUpdate();
        if (invoices != m_lastInvoiceMark) {
            m_lastInvoiceMark = invoices;
            m_marks.append({nowMs(), invoices.toMSecsSinceEpoch(), true});
        }
    }
    if (m_hangUpsBefore >= 0 && m_hangUp.connections > m_hangUpsBefore) {
        db::rest::baseUrl = m_cloudBase;
        m_hangUpsBefore = -1;
        countFault(cloudReset);
    }
    if (m_tenantHangUpsBefore >= 0 && m_tenantHangUp.connections > m_tenantHangUpsBefore && m_compoundDirect) {
        pointTenantAt(m_tenantUrl);
        m_tenantHangUpsBefore = -1;
        countFault(tenantReset);
    }
    // The fakes record every request, the terminal every message and the
    // partner's hook every statement; a long run must not keep them.
    static int beats = 0;
    if (++beats % 50 == 0) {
        m_cloudThread.post([this] { m_cloud->clearRequests(); });
        m_tenantThread.post([this] { m_tenant->clearRequests(); });
        m_analyticsThread.post([this] { m_analytics->clearRequests(); });
        m_zThread.post([this] {
            m_z->clearRequests();
            m_z->clearServed();
        });
        m_minfosThread.post([this] { m_minfos->clearRequests(); });
        if (m_terminal)
            m_terminal->forget();
        m_partnerDb.hook().clearStatements();
    }
}

FakeHttpServer::Reply LedgerRun::tenantPage(const FakeHttpServer::Request &request)
{
    // A poll's pages ask for a limit; the connection test does not.
    const bool pollPage = request.query.hasQueryItem(QStringLiteral("limit"));
    const bool firstPage = !request.query.hasQueryItem(QStringLiteral("nextToken"));
    const int limit = std::max(1, request.query.queryItemValue(QStringLiteral("limit")).toInt());
    const int skip = request.query.queryItemValue(QStringLiteral("nextToken")).toInt();
    QString fault;
    {
        const QMutexLocker lock(&m_lock);
        if (pollPage && firstPage)
            m_tenantEndless = false; // a new poll: the window is the tenant's own again
        if (pollPage && !m_tenantFault.isEmpty())
            fault = std::exchange(m_tenantFault, QString());
        if (fault == tenantOverCap)
            m_tenantEndless = true;
        else if (!fault.isEmpty())
            ++m_faults[fault];
        // An endless window counts at the last page the agent's cap lets it
        // ask for: a poll cut short before it (a page that timed out) met no
        // cap, and one that met it logs it once, whatever else (a burst)
        // filled the window too.
        if (pollPage && m_tenantEndless && skip >= m_tenantContinuations * limit)
            ++m_faults[tenantOverCap];
    }
    if (fault == tenant500)
        return {500, "upstream down", "text/plain"};
    if (fault == tenant401)
        return {401, R"({"message":"key revoked"})"};
    if (fault == tenantStalled)
        return {.stall = true};
    if (fault == tenantNotJson)
        return {200, "<html>busy</html>", "text/html"};
    if (fault == tenantNoScripts) {
        const QMutexLocker lock(&m_lock);
        return {.body = m_tenantNoScriptsServed++ % 2 == 0 ? R"({"message":"rate limited"})" : R"({"scripts":"busy"})"};
    }
    if (fault == tenantStoodStill) {
        // The service stands still right here, the page unanswered, until
        // the main thread lets it go on.
        QMetaObject::invokeMethod(this, [this] {
            QTimer::singleShot(serviceStandStillTime(), this, [this] { m_tenantThread.thaw(); });
        }, Qt::QueuedConnection);
        m_tenantThread.freeze();
    }

    const auto when = [&](const QString &name) {
        QDateTime date = QDateTime::fromString(request.query.queryItemValue(name), Qt::ISODateWithMs);
        date.setTimeZone(QTimeZone::UTC);
        return date;
    };
    const QDateTime from = when(QStringLiteral("startDate"));
    const QDateTime to = request.query.hasQueryItem(QStringLiteral("endDate")) ? when(QStringLiteral("endDate")) : QDateTime();
    QJsonArray scripts;
    int matched = 0;
    bool more = false;
    const QMutexLocker lock(&m_lock);
    for (const TenantScript &script : std::as_const(m_tenantScripts)) {
        if (script.entered < from || (to.isValid() && script.entered > to))
            continue;
        if (matched++ < skip)
            continue;
        if (scripts.size() == limit) {
            more = true;
            break;
        }
        scripts.append(QJsonObject{
            {QStringLiteral("id"), script.number},
            {QStringLiteral("scriptNo"), compoundDirectScriptNumberBase + script.number},
            {QStringLiteral("dispensedDate"), script.entered.toUTC().toString(Qt::ISODateWithMs)},
            {QStringLiteral("drugDispensedName"), QStringLiteral("Cream")},
            {QStringLiteral("patient"), QJsonObject{{QStringLiteral("firstName"), QStringLiteral("F%1").arg(script.number)},
                                                   {QStringLiteral("surname"), QStringLiteral("S%1").arg(script.number)}}}});
    }
    QJsonObject page{{QStringLiteral("scripts"), scripts}};
    // Over the cap, the window seems to go on: every page hands out a token.
    if (more || (pollPage && m_tenantEndless))
        page.insert(QStringLiteral("nextToken"), QString::number(skip + limit));
    return FakeHttpServer::Reply{.body = QJsonDocument(page).toJson(QJsonDocument::Compact)};
}

FakeHttpServer::Reply LedgerRun::cloudPosting(const FakeHttpServer::Request &request, bool invoices)
{
    const QJsonObject body = QJsonDocument::fromJson(request.decodedBody().value_or(request.body)).object();
    const QList<LedgerDeliveries::Delivery> carried = LedgerDeliveries::ofPosting(body, invoices);
    const qsizetype entries = carried.size();
    // The register is given the agent's token, as the agent was given it.
    const QByteArray authorization = request.header("authorization");
    QString fault;
    QString terminalFailure;
    bool terminalStores = false;
    {
        const QMutexLocker lock(&m_lock);
        if (authorization != cloudToken.toUtf8() && !m_badAuthorizations.contains(authorization)) {
            m_badAuthorizations.insert(authorization);
            m_fieldProblems << QStringLiteral("a posting to the register carried the authorization \"%1\", the agent "
                                              "was given \"%2\"")
                                   .arg(QString::fromUtf8(authorization), cloudToken);
        }
        // A short answer needs records to leave unanswered.
        if (!m_cloudFaults.isEmpty() && !(m_cloudFaults.head() == cloudShortAnswer && entries == 0)) {
            fault = m_cloudFaults.dequeue();
            ++m_faults[fault];
        }
        // The first posting of a terminal's window, whatever it carries,
        // fails: the register takes none of it, or all of it and never
        // answers.
        if (fault.isEmpty() && !invoices && !m_terminalFailure.isEmpty()) {
            terminalFailure = std::exchange(m_terminalFailure, QString());
            terminalStores = m_terminalFailAt != 0;
            ++m_faults[terminalFailure];
        }
        // The posting that carries the record the partner is to leave out
        // fails, the register taking none of it.
        if (fault.isEmpty() && terminalFailure.isEmpty() && !invoices && m_hidden && !m_hidden->failed) {
            m_hidden->failed = std::any_of(carried.cbegin(), carried.cend(), [this](const auto &delivery) {
                return delivery.source == m_hidden->source;
            });
            if (m_hidden->failed)
                return {503, "register busy", "text/plain"};
        }
    }
    if (!terminalFailure.isEmpty() && !terminalStores)
        return {503, "register busy", "text/plain"};
    if (fault == cloud500)
        return {500, "upstream down", "text/plain"};
    if (fault == cloud401)
        return {401, R"({"message":"token expired"})"};
    if (fault == cloudStalled)
        return {.stall = true};
    if (fault == cloudNotJson)
        return {200, "<html>busy</html>", "text/html"};
    if (fault == cloudStoodStill) {
        // The register stands still with the posting in hand; it takes the
        // records once it goes on, long after the agent stopped waiting.
        QMetaObject::invokeMethod(this, [this] {
            QTimer::singleShot(serviceStandStillTime(), this, [this] { m_cloudThread.thaw(); });
        }, Qt::QueuedConnection);
        m_cloudThread.freeze();
    }
    // A short answer: the register took and answers the first half of the
    // records only; the rest never reached it, and only the agent's count of
    // the answers can tell.
    const QList<LedgerDeliveries::Delivery> deliveries = carried.first(fault == cloudShortAnswer ? entries / 2 : entries);
    QList<std::pair<QString, int>> results;
    QStringList keys;
    QStringList changesGiven;
    bool givesChange = false;
    const qint64 at = nowMs();
    const QMutexLocker lock(&m_lock);
    for (const LedgerDeliveries::Delivery &delivery : deliveries) {
        const QJsonObject &record = delivery.record;
        const QString &source = delivery.source;
        const auto text = [&record](const char *field) { return record.value(QLatin1String(field)).toString(); };
        const QString key = storedKey(source, invoices);
        keys << key;
        Stored &stored = m_stored[key];
        if ((stored.count == 0 || stored.deliveries.last() == record) && m_storedUnconfirmed.contains(key))
            ++m_lostResends[key];
        m_storedUnconfirmed.remove(key);
        if (stored.count++ == 0) {
            stored.firstAtMs = at;
            stored.scriptOrInvoiceNumber = text(invoices ? "invoice_number" : "script_number");
            stored.patientLastName = text("patient_last_name");
        }
        stored.deliveries.add(delivery);
        if (!invoices)
            m_terminalPolls.delivered(key);
        if (!invoices) {
            if (givenLocked(source, contentOf(text("script_number"), text("patient_last_name"),
                                              text("incoming_product_name"), record.value(QStringLiteral("deleted")).toBool())))
                changesGiven << source;
            givesChange = givesChange || source == m_partlyStoredFor;
        }
        results.append({source, 1});
    }
    // The register stored the posting and its answer is lost: the agent
    // waits for it until its time-out. Waiting for a change, it is the
    // posting that gives the register the change.
    const bool loseAnswer = m_partlyStoredFor.isEmpty()
                                ? !deliveries.isEmpty()
                                : givesChange && m_varied.value(m_partlyStoredFor).stage == Varied::Stage::Given;
    if (terminalStores || (fault.isEmpty() && m_partlyStoredArmed && loseAnswer)) {
        if (terminalStores) {
            ++m_terminalAnswersLost;
        } else {
            m_partlyStoredArmed = false;
            m_partlyStoredFor.clear();
            ++m_faults[cloudAnswerLost];
        }
        for (const QString &key : std::as_const(keys))
            m_storedUnconfirmed.insert(key);
        storedThenFailedLocked(changesGiven);
        return {.stall = true};
    }
    // A posting the register stood still with answers after the agent gave
    // up on it, and one answered short of its records fails: what the
    // register stored of either goes again, unchanged.
    if (fault == cloudStoodStill || fault == cloudShortAnswer) {
        for (const QString &key : std::as_const(keys))
            m_storedUnconfirmed.insert(key);
        storedThenFailedLocked(changesGiven);
    }
    return {.body = registerResults(results)};
}

void LedgerRun::checkUpload(const FakeHttpServer::Request &request)
{
    if (request.path != FakePyxoraCloud::uploadPath)
        return;
    // Whatever the faults did to an extraction, a file that goes out is whole.
    const std::optional<QByteArray> inflated = gunzip(request.body);
    QJsonParseError error;
    const QJsonDocument document = inflated ? QJsonDocument::fromJson(*inflated, &error) : QJsonDocument();
    const QMutexLocker lock(&m_lock);
    ++m_uploads;
    if (!inflated || error.error != QJsonParseError::NoError || !document.isArray())
        m_badUploads << QStringLiteral("upload %1 (%2) is not a whole JSON array: %3")
                            .arg(m_uploads)
                            .arg(request.query.queryItemValue(QStringLiteral("data_type")),
                                 inflated ? error.errorString() : QStringLiteral("not gzip"));
}

void LedgerRun::readSqlRegister(bool now)
{
    if (m_registerDown || m_register.cluster().isPaused())
        return;
    if (now) {
        // The last look, once the agent is gone: waited for (after any look
        // still on its way).
        if (!m_readerThread.call([this] { readSqlRegisterHere(); }, lastReadWait))
            m_problems << QStringLiteral("the register could not be read within %1 s")
                              .arg(std::chrono::duration_cast<std::chrono::seconds>(lastReadWait).count());
        return;
    }
    // The catch-up asks all the time; one look at a time, at most twice a
    // second, on a thread of its own: the psql client it starts would
    // otherwise hold the agent's main thread for most of the catch-up.
    if (m_lastRegisterRead.isValid() && m_lastRegisterRead.elapsed() < 500)
        return;
    if (m_registerReading->exchange(true))
        return;
    m_lastRegisterRead.start();
    m_readerThread.post([this, reading = m_registerReading] {
        readSqlRegisterHere();
        reading->store(false);
    });
}

void LedgerRun::readSqlRegisterHere()
{
    const auto read = [this](const QString &query, bool invoices) {
        QString out;
        if (!m_register.sql(query, &out))
            return;
        const QMutexLocker lock(&m_lock);
        for (const QString &line : out.split(u'\n', Qt::SkipEmptyParts)) {
            const QStringList fields = line.split(u'|');
            if (fields.size() != 5)
                continue;
            Stored &stored = m_stored[storedKey(fields[0], invoices)];
            const int count = fields[4].toInt();
            if (stored.count == 0) {
                stored.scriptOrInvoiceNumber = fields[1];
                stored.patientLastName = fields[2];
                stored.firstAtMs = fields[3].toLongLong();
            } else if (stored.scriptOrInvoiceNumber != fields[1] || stored.patientLastName != fields[2]) {
                m_fieldProblems << QStringLiteral("%1 was stored with different fields: %2/%3, then %4/%5")
                                       .arg(fields[0], stored.scriptOrInvoiceNumber, stored.patientLastName, fields[1],
                                            fields[2]);
            }
            stored.count = count;
        }
    };
    // One line per record and set of fields: a record stored twice with
    // other fields shows as two lines.
    read(QStringLiteral(
        "SELECT args->>'IntegrationQueueSourceID', args->>'ScriptNumber', args->>'PatientLastName', "
        "(extract(epoch FROM min(received)) * 1000)::bigint, count(*) FROM received_scripts GROUP BY 1, 2, 3;"),
         false);
    read(QStringLiteral("SELECT args->>'InvoiceSourceID', args->>'InvoiceNumber', '', "
                        "(extract(epoch FROM min(received)) * 1000)::bigint, count(*) FROM received_invoices "
                        "GROUP BY 1, 2;"),
         true);
}

QString LedgerRun::storedKey(const QString &source, bool invoice)
{
    return invoice ? QStringLiteral("invoice ") + source : source;
}

QString LedgerRun::expectedNumber(const QString &key) const
{
    const QString number = numberOf(key);
    if (key.startsWith(QLatin1String("invoice corumLots-")))
        return QStringLiteral("CI") + number;
    if (key.startsWith(QLatin1String("invoice z-")))
        return number;
    if (key.startsWith(QLatin1String("invoice ")))
        return QStringLiteral("INV-") + key.mid(8);
    const QString &source = key;
    if (source.startsWith(QLatin1String("corumLots-")))
        return QLatin1Char('C') + number;
    if (source.startsWith(QLatin1String("compDirect-")))
        return QString::number(compoundDirectScriptNumberBase + number.toInt());
    if (source.startsWith(QLatin1String("MinfosID-")))
        return minfosScriptNumberPrefix + number;
    return LedgerIntegration::scriptNumber(number.toInt());
}

QString LedgerRun::expectedLastName(const QString &source) const
{
    if (source.startsWith(QLatin1String("invoice ")))
        return QString();
    if (source.startsWith(QLatin1String("ledger-")))
        return QStringLiteral("Lee");
    return QLatin1Char('S') + numberOf(source);
}

QString LedgerRun::contentOf(const QString &number, const QString &lastName, const QString &product, bool deleted)
{
    return QStringLiteral("%1 %2 %3%4").arg(number, lastName, product, deleted ? QStringLiteral(" voided") : QString());
}

QString LedgerRun::partnerContent(const QString &key, bool changed) const
{
    // Only Corum LOTS's and the test integration's scripts change, and both
    // partners enter every script with the same product.
    return contentOf(expectedNumber(key), expectedLastName(key), changed ? changedProduct : enteredProduct, changed);
}

bool LedgerRun::givenLocked(const QString &key, const QString &content)
{
    m_given.insert(key, content);
    const auto varied = m_varied.find(key);
    if (varied == m_varied.end())
        return false;
    qDebug().noquote() << "ledger: the register is given" << key << "as" << content;
    // A change, or the last of copies that differ, is changed: it reached
    // the register, so a read returned it. So did its undoing once that
    // reaches the register too: then the kind was met.
    if (varied->stage == Varied::Stage::Varied && content == partnerContent(key, true)) {
        varied->stage = Varied::Stage::Given;
        return true;
    }
    if (varied->stage == Varied::Stage::Undone && content == partnerContent(key, false)) {
        varied->stage = Varied::Stage::Done;
        ++m_faults[varied->kind];
    }
    return false;
}

void LedgerRun::storedThenFailedLocked(const QStringList &changesGiven)
{
    for (const QString &key : changesGiven) {
        const auto varied = m_varied.find(key);
        if (varied == m_varied.end() || varied->stage != Varied::Stage::Given)
            continue;
        qDebug().noquote() << "ledger: the register stored the change of" << key << "and failed its hand-off";
        varied->storedThenFailed = true;
    }
}

void LedgerRun::beforeScriptsRead(const QString &sourcePrefix, const QDateTime &from, const QDateTime &to,
                                  const std::function<bool(int, bool)> &setChanged,
                                  const std::function<void(int)> &dropCopies)
{
    if (!from.isValid() || !to.isValid()) {
        const QMutexLocker lock(&m_lock);
        m_fieldProblems << QStringLiteral("a script read of %1 without a window: %2 to %3")
                               .arg(sourcePrefix, from.toString(Qt::ISODateWithMs), to.toString(Qt::ISODateWithMs));
        return;
    }
    const QString changeKind = sourcePrefix == QLatin1String("corumLots-") ? corumLotsChanged : ledgerChanged;
    // What the run changes at a partner is logged beside the agent's lines,
    // so that a record's story can be read from the log alone.
    const QString read = QStringLiteral("before the read of %1 to %2")
                             .arg(from.toString(Qt::ISODateWithMs), to.toString(Qt::ISODateWithMs));
    // What changes is chosen with the lock and changed without it: the
    // partner's entry thread takes the lock too. A change and its undoing
    // are made only before a read over the script, so that a read returns
    // each: a script the reads from the mark have passed is left as it is.
    QList<std::pair<QString, Varied>> undo;
    Entered change;
    // A terminal's window further back than the polls from the mark read
    // changes nothing: what it returned of a change, or of its undoing, no
    // later read need return again, and what a failed hand-off of it left
    // the register would stay.
    const bool terminalRead = [&] {
        const QMutexLocker lock(&m_lock);
        return from == m_terminalReadsFrom;
    }();
    if (m_faultsOn && !terminalRead) {
        const QMutexLocker lock(&m_lock);
        for (auto it = m_varied.begin(); it != m_varied.end(); ++it) {
            if (!it.key().startsWith(sourcePrefix) || it->stage != Varied::Stage::Given)
                continue;
            if (it->date >= from && it->date <= to) {
                undo.append({it.key(), it.value()});
            } else if (it->date < from) {
                qDebug().noquote() << "ledger:" << it.key() << "left as it is: no read from the mark covers it" << read;
                it->stage = Varied::Stage::Done;
                it->storedThenFailed = false;
                if (m_partlyStoredFor == it.key())
                    m_partlyStoredFor.clear();
            }
        }
        // A script of this partner's that the register was given in a
        // hand-off it took whole and that this read returns: the earliest of
        // the last second of its window, which the next read returns as
        // well, whatever this one's poll does with the mark, and which other
        // records of the batch likely follow. None there: the change waits
        // for a later read. Taken whole, the agent holds the script as
        // confirmed: a change the register keeps while the agent reads the
        // script back as before then shows whether the agent still trusts
        // that, which a script never confirmed cannot.
        if (m_changesArmed.contains(changeKind)) {
            const QDateTime recent = std::max(from, to.addMSecs(-bufferMs / 2));
            const qsizetype oldest = std::max<qsizetype>(0, m_entered.size() - 400);
            for (qsizetype i = m_entered.size() - 1; i >= oldest; --i) {
                const Entered &entered = m_entered.at(i);
                if (entered.invoice || !entered.source.startsWith(sourcePrefix) || entered.date < recent
                    || entered.date > to || !m_given.contains(entered.source) || m_varied.contains(entered.source)
                    || m_storedUnconfirmed.contains(entered.source))
                    continue;
                if (change.source.isEmpty() || entered.date <= change.date)
                    change = entered;
            }
        }
    }
    for (const auto &[source, varied] : std::as_const(undo)) {
        if (varied.copies) {
            if (!dropCopies)
                continue;
            dropCopies(varied.number);
        } else if (!setChanged(varied.number, false)) {
            qDebug().noquote() << "ledger:" << source << "could not be changed back" << read;
            continue;
        }
        qDebug().noquote() << "ledger:" << source << (varied.copies ? "read as one copy" : "changed back") << read;
        const QMutexLocker lock(&m_lock);
        Varied &undone = m_varied[source];
        undone.copies = false;
        undone.changed = false;
        undone.stage = Varied::Stage::Undone;
        // The read returns the script as the agent may still hold it
        // confirmed, while the register keeps the change.
        if (std::exchange(undone.storedThenFailed, false))
            ++m_faults[changeStoredThenFailed];
        if (m_partlyStoredFor == source)
            m_partlyStoredFor.clear();
    }
    const bool changed = !change.source.isEmpty() && setChanged(numberOf(change.source).toInt(), true);
    if (!change.source.isEmpty())
        qDebug().noquote() << "ledger:" << change.source << (changed ? "changed" : "could not be changed") << read;
    if (changed) {
        const QString partlyStored = m_options.registerKind == Register::Sql ? registerPartlyStored : cloudAnswerLost;
        const QMutexLocker lock(&m_lock);
        m_changesArmed.remove(changeKind);
        Varied &varied = m_varied[change.source];
        varied.kind = changeKind;
        varied.number = numberOf(change.source).toInt();
        varied.date = change.date;
        varied.changed = true;
        // Every other change of a partner's, the first included, and every
        // one until that was met, is given to a register that stores it and
        // fails the hand-off all the same: the agent then reads the script
        // back as it was before the change, which it had handed over whole,
        // while the register keeps the change.
        const QStringList kinds = injectedKinds();
        const bool failing = m_changesMade[changeKind]++ % 2 == 0
                             || (kinds.contains(changeStoredThenFailed) && m_faults.value(changeStoredThenFailed) == 0);
        if (failing && (kinds.contains(partlyStored) || kinds.contains(changeStoredThenFailed))) {
            m_partlyStoredArmed = true;
            m_partlyStoredFor = change.source;
        }
    }
    // What this read returns of the scripts that vary, as the partner holds
    // them now: the last of copies is changed.
    const QMutexLocker lock(&m_lock);
    for (auto it = m_varied.begin(); it != m_varied.end(); ++it) {
        if (it.key().startsWith(sourcePrefix) && it->date >= from && it->date <= to) {
            const bool changed = it->changed || it->copies;
            if (changed != it->returnedChanged)
                ++it->partnerChanges;
            it->returnedChanged = changed;
            qDebug().noquote() << "ledger:" << it.key() << "is" << partnerContent(it.key(), changed) << read;
        }
    }
}

void LedgerRun::registerBinding(const QString &statement, const QString &placeholder, const QVariant &value)
{
    const bool scripts = statement.contains(QLatin1String("AddToIntegrationQueue("));
    if (!scripts && !statement.contains(QLatin1String("AddToIntegrationInvoiceQueue(")))
        return;
    if (placeholder == QLatin1String(":IntegrationQueueSourceID") || placeholder == QLatin1String(":InvoiceSourceID")) {
        // The record before this one was stored: the batch goes on.
        if (binding.index >= 0)
            binding.stored << storedKey(binding.source, !scripts);
        ++binding.index;
        binding.source = value.toString();
        binding.failing = false;
        binding.resend = false;
        const auto countResend = qScopeGuard([this, scripts] {
            // A script is a re-send once its content proves unchanged.
            const QString key = storedKey(binding.source, !scripts);
            const QMutexLocker lock(&m_lock);
            if (binding.failing || !m_storedUnconfirmed.remove(key))
                return;
            if (scripts)
                binding.resend = true;
            else
                ++m_lostResends[key];
        });
        // The register fails this record, after it stored those before it
        // in the batch (each call is a transaction of its own); waiting for
        // a change, right after the record that gave the register the change.
        // The hand-off of a terminal's window fails at its first record or
        // the one after.
        QString failure;
        {
            const QMutexLocker lock(&m_lock);
            // A failure that outlived its batch (the register stood still or
            // was down when the next batch was to clear it) fails this batch
            // as well: what it stored before the record goes again too.
            if (!m_registerFailure.isEmpty() && m_registerFailure == binding.source) {
                binding.failing = true;
                for (const QString &key : std::as_const(binding.stored))
                    m_storedUnconfirmed.insert(key);
                return;
            }
            if (m_registerFailure.isEmpty() && scripts && m_hidden && !m_hidden->failed
                && binding.source == m_hidden->source)
                failure = m_hidden->kind;
            else if (m_registerFailure.isEmpty() && scripts && !m_terminalFailure.isEmpty()
                     && binding.index >= m_terminalFailAt)
                failure = m_terminalFailure;
            else if (m_partlyStoredArmed && m_registerFailure.isEmpty() && binding.index >= 1
                     && (m_partlyStoredFor.isEmpty()
                         || (binding.given.contains(m_partlyStoredFor)
                             && m_varied.value(m_partlyStoredFor).stage == Varied::Stage::Given)))
                failure = registerPartlyStored;
        }
        if (failure.isEmpty())
            return;
        const QString source = binding.source;
        auto failing = std::make_shared<std::atomic_bool>(false);
        onMainThread([this, source, failing] {
            failing->store(m_faultsOn && !m_registerDown && !m_register.cluster().isPaused()
                           && m_register.sql(QStringLiteral("INSERT INTO failures VALUES ('source %1');").arg(source)));
        });
        if (!*failing)
            return;
        binding.failing = true;
        const QMutexLocker lock(&m_lock);
        m_registerFailure = source;
        if (m_hidden && failure == m_hidden->kind) {
            m_hidden->failed = true; // counted when a read leaves it out
        } else {
            if (failure == registerPartlyStored) {
                m_partlyStoredArmed = false;
                m_partlyStoredFor.clear();
            } else {
                m_terminalFailure.clear();
            }
            ++m_faults[failure];
        }
        for (const QString &key : std::as_const(binding.stored))
            m_storedUnconfirmed.insert(key);
        storedThenFailedLocked(binding.changesGiven);
        return;
    }
    if (!scripts)
        return;
    if (placeholder == QLatin1String(":ScriptNumber")) {
        binding.number = value.toString();
    } else if (placeholder == QLatin1String(":PatientLastName")) {
        binding.lastName = value.toString();
    } else if (placeholder == QLatin1String(":IncomingProductName")) {
        binding.product = value.toString();
    } else if (placeholder == QLatin1String(":IsDeleted")) {
        binding.deleted = value.toBool();
    } else if (placeholder == QLatin1String(":IgnoreRemoved") && !binding.failing) {
        // The record's last value: the register is given it now.
        const QString content = contentOf(binding.number, binding.lastName, binding.product, binding.deleted);
        const QMutexLocker lock(&m_lock);
        if (binding.resend && m_given.value(binding.source) == content)
            ++m_lostResends[binding.source];
        if (givenLocked(binding.source, content))
            binding.changesGiven << binding.source;
        binding.given << binding.source;
        m_terminalPolls.delivered(binding.source);
    }
}

void LedgerRun::clearRegisterFailure()
{
    QString source;
    {
        const QMutexLocker lock(&m_lock);
        source = m_registerFailure;
    }
    if (source.isEmpty())
        return;
    auto cleared = std::make_shared<std::atomic_bool>(false);
    onMainThread([this, source, cleared] {
        cleared->store(!m_registerDown && !m_register.cluster().isPaused()
                       && m_register.sql(QStringLiteral("DELETE FROM failures WHERE what = 'source %1';").arg(source)));
    });
    if (!*cleared)
        return;
    const QMutexLocker lock(&m_lock);
    if (m_registerFailure == source)
        m_registerFailure.clear();
}

LedgerJudge::Record LedgerRun::judged(const QString &key, const Entered &entered) const
{
    LedgerJudge::Record record;
    record.key = key;
    const auto varied = m_varied.constFind(key);
    const bool changed = varied != m_varied.cend() && varied->returnedChanged;
    record.returned = LedgerContent::expected(key, entered.date, changed,
                                              m_options.registerKind == Register::Sql ? LedgerContent::Form::Sql
                                                                                      : LedgerContent::Form::Cloud);
    record.partnerChanges = varied != m_varied.cend() ? varied->partnerChanges : 0;
    record.lostResends = m_lostResends.value(key);
    record.terminalSends = m_terminalPolls.sendsOf(key);
    return record;
}

void LedgerRun::judgeSqlRegister(LedgerJudge &judge, const QHash<QString, qsizetype> &enteredAt)
{
    // Every call of the register's routine, a thousand records at a time by
    // source id and each record's in the order they came, so that a long
    // run's calls never come over at once.
    const auto readTable = [&](const QString &table, const QString &source, bool invoices) {
        QString after;
        for (;;) {
            QString out;
            const bool read = harness([&] {
                return m_register.sql(
                    QStringLiteral("WITH k AS (SELECT DISTINCT args->>'%2' COLLATE \"C\" AS s FROM %1 "
                                   "WHERE args->>'%2' COLLATE \"C\" > '%3' ORDER BY 1 LIMIT 1000) "
                                   "SELECT t.args FROM %1 t JOIN k ON k.s = t.args->>'%2' ORDER BY k.s, t.call_no;")
                        .arg(table, source, QString(after).replace(u'\'', QStringLiteral("''"))),
                    &out);
            });
            if (!read) {
                m_problems << QStringLiteral("the register's content could not be read: ") + m_register.errorString();
                return;
            }
            QStringList sources;
            LedgerDeliveries deliveries;
            const auto judgeLast = [&] {
                if (sources.isEmpty())
                    return;
                const QString key = storedKey(sources.constLast(), invoices);
                const auto at = enteredAt.constFind(key);
                if (at == enteredAt.cend())
                    return;
                LedgerJudge::Record record = judged(key, m_entered.at(*at));
                deliveries.fill(record);
                judge.judge(record);
            };
            for (const QString &line : out.split(u'\n', Qt::SkipEmptyParts)) {
                const LedgerDeliveries::Delivery delivery =
                    LedgerDeliveries::ofCall(QJsonDocument::fromJson(line.toUtf8()).object(), invoices);
                if (sources.isEmpty() || sources.constLast() != delivery.source) {
                    judgeLast();
                    sources << delivery.source;
                    deliveries = {};
                }
                deliveries.add(delivery);
            }
            judgeLast();
            if (sources.isEmpty())
                return;
            after = sources.constLast();
            if (sources.size() < 1000)
                return;
        }
    };
    readTable(QStringLiteral("received_scripts"), QStringLiteral("IntegrationQueueSourceID"), false);
    readTable(QStringLiteral("received_invoices"), QStringLiteral("InvoiceSourceID"), true);
}

void LedgerRun::check(Report &report, const QStringList &gaveUpLines)
{
    const QMutexLocker lock(&m_lock);
    QSet<QString> entered;
    for (const Entered &item : std::as_const(m_entered))
        entered.insert(storedKey(item.source, item.invoice));
    report.emitted = int(m_entered.size());

    // Every number entered is in the register.
    QStringList missing;
    for (const Entered &item : std::as_const(m_entered))
        if (!m_stored.contains(storedKey(item.source, item.invoice)))
            missing << storedKey(item.source, item.invoice);
    if (!missing.isEmpty())
        m_problems << QStringLiteral("%1 record(s) never reached the register: %2")
                          .arg(missing.size())
                          .arg(missing.mid(0, 20).join(QStringLiteral(", ")));

    // How long the records took from their partner to the register: the
    // backlog, entered before the agent started, left out.
    for (const Entered &item : std::as_const(m_entered)) {
        const auto stored = m_stored.constFind(storedKey(item.source, item.invoice));
        if (stored == m_stored.cend() || numberOf(item.source).toInt() <= m_firstNumber)
            continue;
        const qint64 took = std::max<qint64>(0, stored->firstAtMs - item.date.toMSecsSinceEpoch());
        const QString partner = item.source.left(item.source.lastIndexOf(u'-'))
                                + (item.invoice ? QStringLiteral(" invoice") : QString());
        qint64 &longest = report.longestToStoreMs[partner];
        longest = std::max(longest, took);
        if (took > report.longestToStore.count()) {
            report.longestToStore = std::chrono::milliseconds(took);
            report.longestRecord = storedKey(item.source, item.invoice);
        }
    }

    // Nothing unheard of was stored.
    for (auto it = m_stored.cbegin(); it != m_stored.cend(); ++it) {
        if (entered.contains(it.key()))
            ++report.stored;
        else if (!m_perhapsEntered.contains(it.key()))
            m_problems << QStringLiteral("the register holds %1, which no partner entered").arg(it.key());
    }

    // Every record the register holds is what its partner last returned of
    // it, and got there in as few deliveries as the changes allow.
    QHash<QString, qsizetype> enteredAt;
    enteredAt.reserve(m_entered.size());
    for (qsizetype i = 0; i < m_entered.size(); ++i)
        enteredAt.insert(storedKey(m_entered.at(i).source, m_entered.at(i).invoice), i);
    LedgerJudge judge;
    if (m_options.registerKind == Register::Sql) {
        judgeSqlRegister(judge, enteredAt);
    } else {
        for (auto it = m_stored.cbegin(); it != m_stored.cend(); ++it) {
            const auto at = enteredAt.constFind(it.key());
            if (at == enteredAt.cend())
                continue;
            LedgerJudge::Record record = judged(it.key(), m_entered.at(*at));
            it->deliveries.fill(record);
            judge.judge(record);
        }
    }
    if (m_options.everyFault) {
        report.faultKinds = injectedKinds();
        judge.judgeFaults(report.faultKinds, m_faults);
        report.faultKindsNotMet = judge.faultKindsNotMet();
    }
    report.deliveries = judge.deliveries();
    report.changeDeliveries = judge.changeSends();
    report.lostResends = judge.lostResends();
    report.askedDeliveries = judge.askedSends();
    report.mostDeliveries = judge.mostDeliveries();
    report.perRecord = judge.perRecord();
    report.perRecordMet = judge.perRecordMet();
    report.differing = judge.differing();
    m_problems << judge.problems();

    // The agent gives up only on what its partner never returned: one it
    // gave up on that its partner returned, it waited for in vain while the
    // marks stood, and then told the pharmacy it was missing.
    QSet<QString> neverReturned;
    for (const Entered &item : std::as_const(m_neverReturned))
        neverReturned.insert(item.source);
    // Each record's give-ups, by the moment each says its wait began.
    QHash<QString, QList<QDateTime>> waitsGivenUp;
    for (const QString &line : gaveUpLines) {
        const QString source = givenUpSource(line);
        if (!neverReturned.contains(source))
            m_problems << QStringLiteral("the agent gave up on %1, which its partner returned: %2").arg(source, line);
        // "... left out of every read since <moment>; the polls go on without it"
        const QString since = line.section(QStringLiteral(" since "), -1).section(u';', 0, 0);
        waitsGivenUp[source] << QDateTime::fromString(since, Qt::ISODateWithMs);
    }

    // A record its partner never returned cannot be in the register, and the
    // marks went on past it once it was given up.
    for (const Entered &item : std::as_const(m_neverReturned)) {
        if (m_stored.contains(storedKey(item.source, item.invoice)))
            m_problems << QStringLiteral("the register holds %1, which its partner never returned").arg(item.source);
        if (const QString problem = LedgerJudge::giveUpsProblem(item.source, waitsGivenUp.value(item.source),
                                                                m_options.missingItemBound, m_terminalPolls.polls());
            !problem.isEmpty())
            m_problems << problem;
        const QDateTime mark = item.invoice ? m_lastInvoiceMark : m_lastScriptMark;
        if (mark.toMSecsSinceEpoch() - bufferMs <= item.date.toMSecsSinceEpoch())
            m_problems << QStringLiteral("the %1 mark stayed at %2, before %3 (entered %4), which its partner never "
                                         "returned")
                              .arg(item.invoice ? QStringLiteral("invoice") : QStringLiteral("script"),
                                   mark.toString(Qt::ISODateWithMs), item.source, item.date.toString(Qt::ISODateWithMs));
    }

    // A mark, less the buffer every poll reaches back, never passed a record
    // that was not stored by the time the mark was seen there.
    for (const Entered &item : std::as_const(m_entered)) {
        const qint64 date = item.date.toMSecsSinceEpoch();
        for (const MarkSeen &mark : std::as_const(m_marks)) {
            if (mark.invoices != item.invoice || mark.markMs - bufferMs < date)
                continue;
            const auto stored = m_stored.constFind(storedKey(item.source, item.invoice));
            if (stored == m_stored.cend() || stored->firstAtMs > mark.atMs)
                m_problems << QStringLiteral("the %1 mark reached %2 while %3 (entered %4) was not stored")
                                  .arg(item.invoice ? QStringLiteral("invoice") : QStringLiteral("script"),
                                       QDateTime::fromMSecsSinceEpoch(mark.markMs).toString(Qt::ISODateWithMs),
                                       item.source, item.date.toString(Qt::ISODateWithMs));
            break;
        }
    }
}

} // namespace tvtest
