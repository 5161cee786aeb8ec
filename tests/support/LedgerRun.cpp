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
#include "cloud/pyxora/General.h"
#include "cloud/pyxora/IntegrationManager.h"
#include "cloud/pyxora/SharedState.h"
#include "integration/handler/IntegrationHandler.h"
#include "network/Manager.h"
#include "partners/compounddirect/CompoundDirect.h"
#include "partners/corumlots/CorumLotsApi.h"
#include "tests/support/Await.h"
#include "tests/support/CloudRegisterReplies.h"
#include "tests/support/GoldenFile.h"
#include "tests/support/LedgerIntegration.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PostgresODBCAdapter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QSet>
#include <QSettings>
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
constexpr int bufferMs = 2000;
constexpr int compoundDirectScriptNumberBase = 700000;

// The fault kinds, as the report names them.
const QString registerStopped = QStringLiteral("register server stopped");
const QString partnerDbStopped = QStringLiteral("partner database stopped mid-query");
const QString websocketDropped = QStringLiteral("terminal websocket dropped");
const QString cloud500 = QStringLiteral("cloud 500");
const QString cloud401 = QStringLiteral("cloud 401");
const QString cloudStalled = QStringLiteral("cloud stalled reply");
const QString cloudReset = QStringLiteral("cloud connection reset");
const QString cloudNotJson = QStringLiteral("cloud 2xx not JSON");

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
struct LogSign {
    QString kind;
    QStringList parts;
    bool exact = false;
    bool replied = false;
};
const LogSign timedOutSign{cloudStalled,
                           {QStringLiteral("tv.backend|warning|"), QStringLiteral("Timed out waiting for response")}};
const QList<LogSign> logSigns{
    {partnerDbStopped, {QStringLiteral("CorumLotsApi::getScripts("), QStringLiteral("FAILED: ")}},
    {cloud500, {QStringLiteral("tv.backend|warning|"), QStringLiteral("Internal Server Error")}, true, true},
    {cloud401, {QStringLiteral("tv.backend|warning|"), QStringLiteral("Host requires authentication")}, true, true},
    timedOutSign,
    {cloudReset, {QStringLiteral("tv.backend|warning|")}},
    {cloudNotJson, {QStringLiteral("tv.backend|warning|"), QStringLiteral("holds no readable results")}, true, true},
};

qsizetype linesWith(const QStringList &lines, const LogSign &sign)
{
    return std::count_if(lines.cbegin(), lines.cend(), [&](const QString &line) {
        return std::all_of(sign.parts.cbegin(), sign.parts.cend(), [&](const QString &part) { return line.contains(part); });
    });
}

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

QString numberOf(const QString &source)
{
    return source.mid(source.lastIndexOf(u'-') + 1);
}

} // namespace

LedgerRun::LedgerRun()
    : m_partnerDb(MssqlOnMariaDb::DropNoLock | MssqlOnMariaDb::AliasEquals)
    , m_hangUp(0ms)
{
}

LedgerRun::~LedgerRun()
{
    tearDownRun();
}

quint64 LedgerRun::seedFromEnvironment()
{
    bool ok = false;
    const quint64 seed = qEnvironmentVariable("TV_LEDGER_SEED").toULongLong(&ok);
    return ok ? seed : QRandomGenerator::global()->generate64();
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
            + GoldenFile::read(QStringLiteral(TV_LEDGER_DATA_DIR "/corumlots/invoices_mariadb.sql")))) {
        m_error = QStringLiteral("partner database: ") + m_partnerDb.errorString() + m_partnerDb.server().errorString();
        return false;
    }
    if (!m_ca.create()) {
        m_error = QStringLiteral("certificates: ") + m_ca.error();
        return false;
    }
    if (!m_tenant.listen(m_ca.serverConfiguration()) || !m_cloud.listen()
        || !m_hangUp.isListening()) {
        m_error = QStringLiteral("cannot listen on loopback");
        return false;
    }
    m_tenant.setHandler("GET", QString::fromLatin1(CompoundDirect::scriptPath),
                        [this](const FakeHttpServer::Request &request) { return tenantPage(request); });
    m_cloud.setHandler("POST", scriptsPath, [this](const FakeHttpServer::Request &request) {
        return cloudPosting(request, false);
    });
    m_cloud.setHandler("POST", invoicesPath, [this](const FakeHttpServer::Request &request) {
        return cloudPosting(request, true);
    });
    m_partnerDb.hook().setOnStatement([armed = m_stopPartnerDbArmed, this](const QString &statement) {
        // The poll's own statement, on its pool thread: the server goes
        // while the worker waits here, so the query meets a dead server.
        if (!statement.contains(QLatin1String("[SScriptId]")) || !armed->exchange(false))
            return;
        auto stopped = std::make_shared<QSemaphore>();
        QMetaObject::invokeMethod(this, [this, stopped] {
            // The poll may have taken the fault just before the fault phase
            // ended: nothing would start the server again then.
            if (m_faultsOn) {
                harness([&] { m_partnerDb.server().stop(); });
                m_partnerDbDown = true;
                countFault(partnerDbStopped);
                QTimer::singleShot(std::chrono::milliseconds(random(200, 1500)), this, [this] {
                    if (m_faultsOn)
                        restartPartnerDb();
                });
            }
            stopped->release();
        }, Qt::QueuedConnection);
        stopped->tryAcquire(1, 15000);
    });
    return true;
}

LedgerRun::Report LedgerRun::run(const Options &options)
{
    m_options = options;
    m_random.seed(options.seed);
    m_entered.clear();
    m_stored.clear();
    m_marks.clear();
    m_faults.clear();
    m_problems.clear();
    m_tenantScripts.clear();
    m_cloudFaults.clear();
    m_kindsLeft.clear();
    m_worst = 0ms;
    std::unique_ptr<LogCapture> log = options.checkLog ? std::make_unique<LogCapture>() : nullptr;
    Report report;
    QElapsedTimer elapsed;
    elapsed.start();

    setUpRun();
    if (!m_problems.isEmpty()) {
        report.problems = m_problems;
        tearDownRun();
        return report;
    }

    QTimer beat;
    beat.setTimerType(Qt::PreciseTimer);
    beat.setInterval(10ms);
    connect(&beat, &QTimer::timeout, this, &LedgerRun::heartbeat);
    m_lastBeat = std::chrono::steady_clock::now();
    m_busySeen = m_harnessBusy;
    beat.start();

    QTimer emitter;
    emitter.setInterval(options.emitEvery);
    connect(&emitter, &QTimer::timeout, this, &LedgerRun::emitOne);
    emitter.start();

    QTimer faults;
    faults.setSingleShot(true);
    connect(&faults, &QTimer::timeout, this, [&] {
        injectFault();
        faults.start(std::chrono::milliseconds(random(300, 1200)));
    });
    m_faultsOn = true;
    faults.start(std::chrono::milliseconds(random(300, 1200)));

    const QDateTime faultsEnd = QDateTime::currentDateTime().addMSecs(options.faultPhase.count());
    waitUntil([&] { return QDateTime::currentDateTime() >= faultsEnd || m_nextNumber >= options.maxEmitted; },
              options.faultPhase + 5s);
    emitter.stop();
    faults.stop();
    endFaults();

    // The fault phase polls on short timers; catching up on them, polls
    // overlap and each posts the same window again, and on a loaded machine
    // the postings pile up faster than the register takes them.
    m_handler->setPrescriptionPollDelayMillisec(1500);
    m_handler->setInvoicePollDelayMillisec(1500);

    // Catch-up: the register has every number, then the marks have passed
    // the last one entered, so the mark check covers the whole ledger.
    const auto allStored = [&] {
        if (options.registerKind == Register::Sql)
            readSqlRegister();
        return std::all_of(m_entered.cbegin(), m_entered.cend(),
                           [&](const Entered &entered) { return m_stored.contains(storedKey(entered.source, entered.invoice)); });
    };
    const qint64 lastEntered = nowMs();
    const bool caughtUp = waitUntil(
        [&] {
            // A partner deactivated by a failure comes back when the next poll
            // finds it reachable; the settings dialog's button does the same.
            return allStored() && m_lastScriptMark.toMSecsSinceEpoch() > lastEntered + bufferMs
                   && m_lastInvoiceMark.toMSecsSinceEpoch() > lastEntered + bufferMs;
        },
        options.catchUpLimit);
    if (!caughtUp) {
        m_problems << QStringLiteral("the agent did not catch up within %1 ms").arg(options.catchUpLimit.count());
        for (const QPointer<IntegrationApi> &integration : m_handler->integrations()) {
            if (integration && integration->isEnabled() && !integration->isActive())
                m_problems << QStringLiteral("%1 stayed inactive: %2")
                                  .arg(integration->objectName(), integration->property("error").toString());
        }
        if (!m_partnerDb.server().isRunning())
            m_problems << QStringLiteral("the partner database is not running");
    }
    // A fault is counted when the fake service sends it; the agent logs it
    // once the reply has been read, which the last posting's may not have
    // been when the ledger is already whole.
    const auto unlogged = [&] {
        QStringList problems;
        const QStringList lines = log->lines();
        qsizetype unexplainedTimeouts =
            std::max<qsizetype>(0, linesWith(lines, timedOutSign) - m_faults.value(cloudStalled));
        for (const LogSign &sign : logSigns) {
            const int injected = m_faults.value(sign.kind);
            if (injected == 0)
                continue;
            const qsizetype logged = linesWith(lines, sign);
            qsizetype missing = sign.exact ? injected - logged : (logged == 0 ? 1 : 0);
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
        waitUntil([&] { return unlogged().isEmpty(); }, 10s);
    beat.stop();
    tearDownRun();
    if (options.registerKind == Register::Sql)
        readSqlRegister();

    check(report);
    if (log)
        m_problems << unlogged();
    report.problems = m_problems;
    report.faults = m_faults;
    report.worstLateness = m_worst;
    report.elapsed = std::chrono::milliseconds(elapsed.elapsed());
    return report;
}

void LedgerRun::setUpRun()
{
    auto settings = tv::settings::open();
    settings->clear();
    harness([&] {
        if (!m_register.sql(QStringLiteral("TRUNCATE received_scripts, received_invoices, responses;")))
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

    settings->setValue(QStringLiteral("Integration/CorumLotsServerName"), QStringLiteral("127.0.0.1"));
    settings->setValue(QStringLiteral("Integration/CorumLotsDatabaseName"), QStringLiteral("Tolvane"));
    settings->setValue(QStringLiteral("Integration/CorumLotsUsername"), partnerLogin);
    settings->setValue(QStringLiteral("Integration/CorumLotsPassword"), encryptString(partnerPassword));
    settings->setValue(QStringLiteral("Integration/CorumLotsEnabled"), true);

    if (m_options.registerKind == Register::Sql) {
        db::rdbms::backendConnectionString = m_register.connectionString();
        db::rdbms::backendAdapter = std::make_shared<PostgresODBCAdapter>();
        db::currentDb = std::make_unique<PostgresBackend>();
    } else {
        m_cloudBase = m_cloud.baseUrl().toString() + QStringLiteral("/v1");
        db::rest::NetworkAccessManager::initialise(m_cloudBase);
        db::rest::requestTimeout = 2000; // a stalled reply fails soon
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
        auto *compoundDirect = new CompoundDirect(handler);
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificate(m_ca.caCertificate());
        compoundDirect->setTransport({m_tenant.baseUrl(), 5s, tls});
        compoundDirect->start(QStringLiteral("ledger-key"), QStringLiteral("ledger-secret"), QStringLiteral("tenant"));
        tv::settings::open()->setValue(QStringLiteral("Integration/CompoundDirectEnabled"), true);
        m_ledger = new LedgerIntegration(handler);
        return QList<IntegrationHandler::Published>{{QStringLiteral("CorumLotsApi"), corumLots},
                                                    {QStringLiteral("CompoundDirect"), compoundDirect},
                                                    {QStringLiteral("LedgerApi"), m_ledger}};
    };
    m_handler = std::make_unique<IntegrationHandler>(nullptr, nullptr, setup);
    m_ledger->switchOn();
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
    m_handler.reset();
    m_ledger = nullptr;
    db::currentDb.reset();
    QThreadPool::globalInstance()->waitForDone(30000);
    waitUntil([] { return db::rest::Dispatcher::instance()->isIdle(); }, 20s);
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
    if (m_nextNumber >= m_options.maxEmitted)
        return;
    const int number = ++m_nextNumber;
    const QDateTime now = QDateTime::currentDateTime();
    switch (random(0, 4)) {
    case 0: {
        // The partner's script column keeps whole seconds.
        const QDateTime date = QDateTime::fromSecsSinceEpoch(now.toSecsSinceEpoch());
        if (!m_partnerDbDown && emitCorumLots(number, date, false)) {
            m_entered.append({QStringLiteral("corumLots-%1").arg(number), date, false});
            return;
        }
        [[fallthrough]];
    }
    case 4:
        if (!m_partnerDbDown && emitCorumLots(number, now, true)) {
            m_entered.append({QStringLiteral("corumLots-%1").arg(number), now, true});
            return;
        }
        [[fallthrough]];
    case 1:
        m_tenantScripts.append({number, now});
        m_entered.append({QStringLiteral("compDirect-%1").arg(number), now, false});
        return;
    case 2:
        m_ledger->addScript(number, now);
        m_entered.append({LedgerIntegration::scriptSource(number), now, false});
        return;
    default:
        m_ledger->addInvoice(number, now);
        m_entered.append({LedgerIntegration::invoiceSource(number), now, true});
        return;
    }
}

bool LedgerRun::emitCorumLots(int number, const QDateTime &date, bool invoice)
{
    if (invoice) {
        const QString sql =
            QStringLiteral("USE Tolvane;\n"
                           "INSERT INTO Drug (DrugID, Schedule, GenericName) VALUES (%1, '4', 'generic');\n"
                           "INSERT INTO Stock (StockID, UPI, ProductID, PackSize) VALUES (%1, '%1000', 'P-%1', '10');\n"
                           "INSERT INTO OrderInvoice VALUES (%1, 'CI%1', 1);\n"
                           "INSERT INTO OrderInvoiceItems VALUES (%1, %1, %1, '%2', 2, 'line');\n")
                .arg(number)
                .arg(date.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")));
        return harness([&] { return m_partnerDb.server().execute(sql); });
    }
    const QString sql =
        QStringLiteral("USE Tolvane;\n"
                       "INSERT INTO Person VALUES (%1, 'F%1', 'S%1', 'F', '1970-01-02', '1 Main St', 'Brisbane', "
                       "'4000', 'QLD', '0412345678', '29512345611');\n"
                       "INSERT INTO Drug (DrugID, Schedule) VALUES (%1, '4');\n"
                       "INSERT INTO Stock (StockID, UPI, ProductID) VALUES (%1, '%1000', 'P-%1');\n"
                       "INSERT INTO Script VALUES (%1, 'C%1', %1, NULL, NULL, %1, '%2', 'Amoxil', 1, 0, 0, 0, 0);\n")
            .arg(number)
            .arg(date.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
    return harness([&] { return m_partnerDb.server().execute(sql); });
}

void LedgerRun::injectFault()
{
    if (!m_faultsOn)
        return;
    QStringList kinds{partnerDbStopped, websocketDropped};
    if (m_options.registerKind == Register::Sql)
        kinds << registerStopped;
    else
        kinds << cloud500 << cloud401 << cloudStalled << cloudReset << cloudNotJson;
    // Every kind once per round, in an order of the generator's.
    if (m_kindsLeft.isEmpty()) {
        m_kindsLeft = kinds;
        std::shuffle(m_kindsLeft.begin(), m_kindsLeft.end(), m_random);
    }
    const QString kind = m_kindsLeft.takeFirst();
    qDebug().noquote() << "ledger: fault" << kind;
    // A kind that cannot be injected now (its server already down, another
    // cloud fault still waiting for a posting) waits for the next turn.
    const auto later = [&] { m_kindsLeft.append(kind); };
    const auto restartLater = [this](auto restart) {
        QTimer::singleShot(std::chrono::milliseconds(random(200, 1500)), this, restart);
    };

    if (kind == registerStopped) {
        if (m_registerDown)
            return later();
        harness([&] { m_register.cluster().stop(); });
        m_registerDown = true;
        countFault(kind);
        restartLater([this] {
            if (m_faultsOn)
                restartRegister();
        });
    } else if (kind == partnerDbStopped) {
        if (m_partnerDbDown || m_stopPartnerDbArmed->load())
            return later();
        m_stopPartnerDbArmed->store(true); // counted when a poll's query meets it
    } else if (kind == websocketDropped) {
        m_terminal->server().closeAll();
        countFault(kind);
    } else if (kind == cloudReset) {
        if (m_hangUpsBefore >= 0 || !m_cloudFaults.isEmpty())
            return later();
        // The next posting goes to a server that hangs up on it.
        m_hangUpsBefore = m_hangUp.connections;
        db::rest::baseUrl = QStringLiteral("http://127.0.0.1:%1/v1").arg(m_hangUp.serverPort());
    } else if (m_cloudFaults.isEmpty() && m_hangUpsBefore < 0) {
        m_cloudFaults.enqueue(kind); // counted when a posting meets it
    } else {
        later();
    }
}

void LedgerRun::endFaults()
{
    m_faultsOn = false;
    m_stopPartnerDbArmed->store(false);
    m_cloudFaults.clear();
    if (m_hangUpsBefore >= 0) {
        db::rest::baseUrl = m_cloudBase;
        m_hangUpsBefore = -1;
    }
    restartRegister();
    restartPartnerDb();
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

void LedgerRun::heartbeat()
{
    const auto now = std::chrono::steady_clock::now();
    const int busy = m_harnessBusy;
    if (busy == m_busySeen) {
        const auto late = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_lastBeat) - 10ms;
        m_worst = std::max(m_worst, late);
    }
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
    // The fakes record every request; a long run must not keep them.
    m_cloud.clearRequests();
    m_tenant.clearRequests();
}

FakeHttpServer::Reply LedgerRun::tenantPage(const FakeHttpServer::Request &request)
{
    const auto when = [&](const QString &name) {
        QDateTime date = QDateTime::fromString(request.query.queryItemValue(name), Qt::ISODateWithMs);
        date.setTimeZone(QTimeZone::UTC);
        return date;
    };
    const QDateTime from = when(QStringLiteral("startDate"));
    const QDateTime to = request.query.hasQueryItem(QStringLiteral("endDate")) ? when(QStringLiteral("endDate")) : QDateTime();
    const int limit = std::max(1, request.query.queryItemValue(QStringLiteral("limit")).toInt());
    const int skip = request.query.queryItemValue(QStringLiteral("nextToken")).toInt();
    QJsonArray scripts;
    int matched = 0;
    bool more = false;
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
    if (more)
        page.insert(QStringLiteral("nextToken"), QString::number(skip + limit));
    return FakeHttpServer::Reply{.body = QJsonDocument(page).toJson(QJsonDocument::Compact)};
}

FakeHttpServer::Reply LedgerRun::cloudPosting(const FakeHttpServer::Request &request, bool invoices)
{
    if (!m_cloudFaults.isEmpty()) {
        const QString kind = m_cloudFaults.dequeue();
        countFault(kind);
        if (kind == cloud500)
            return {500, "upstream down", "text/plain"};
        if (kind == cloud401)
            return {401, R"({"message":"token expired"})"};
        if (kind == cloudStalled)
            return {.stall = true};
        return {200, "<html>busy</html>", "text/html"};
    }
    const QJsonArray entries = QJsonDocument::fromJson(request.decodedBody().value_or(request.body))
                                   .object()
                                   .value(invoices ? QStringLiteral("invoices") : QStringLiteral("prescriptions"))
                                   .toArray();
    QList<std::pair<QString, int>> results;
    const qint64 at = nowMs();
    for (const QJsonValue &value : entries) {
        const QJsonObject entry = value.toObject();
        const QString source = entry.value(QStringLiteral("source_id")).toString();
        Stored &stored = m_stored[storedKey(source, invoices)];
        if (stored.count++ == 0) {
            stored.firstAtMs = at;
            stored.scriptOrInvoiceNumber =
                entry.value(invoices ? QStringLiteral("invoice_number") : QStringLiteral("script_number")).toString();
            stored.patientLastName = entry.value(QStringLiteral("patient_last_name")).toString();
        }
        results.append({source, 1});
    }
    return {.body = registerResults(results)};
}

void LedgerRun::readSqlRegister()
{
    if (m_registerDown)
        return;
    const auto read = [this](const QString &query, bool invoices) {
        QString out;
        if (!harness([&] { return m_register.sql(query, &out); }))
            return;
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
                m_problems << QStringLiteral("%1 was stored with different fields: %2/%3, then %4/%5")
                                  .arg(fields[0], stored.scriptOrInvoiceNumber, stored.patientLastName, fields[1], fields[2]);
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
    if (key.startsWith(QLatin1String("invoice ")))
        return QStringLiteral("INV-") + key.mid(8);
    const QString &source = key;
    if (source.startsWith(QLatin1String("corumLots-")))
        return QLatin1Char('C') + number;
    if (source.startsWith(QLatin1String("compDirect-")))
        return QString::number(compoundDirectScriptNumberBase + number.toInt());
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

void LedgerRun::check(Report &report)
{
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

    // Every record holds its own fields, and nothing unheard of was stored.
    for (auto it = m_stored.cbegin(); it != m_stored.cend(); ++it) {
        report.deliveries += it->count;
        if (!entered.contains(it.key())) {
            m_problems << QStringLiteral("the register holds %1, which no partner entered").arg(it.key());
            continue;
        }
        ++report.stored;
        if (it->scriptOrInvoiceNumber != expectedNumber(it.key()) || it->patientLastName != expectedLastName(it.key()))
            m_problems << QStringLiteral("%1 holds another record's fields: number %2, patient %3")
                              .arg(it.key(), it->scriptOrInvoiceNumber, it->patientLastName);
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
