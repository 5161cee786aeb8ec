// The road of one prescription (and one invoice) with the real parts: a
// terminal asks over the websocket bus, the handler polls a scripted
// integration and hands its records to the SQL Server backend's production
// operations running on PostgreSQL, or to the cloud backend posting to a
// scripted cloud, a long window in batches; the terminal receives the
// outcome, and the last-update mark moves exactly when every step (every
// batch) succeeded. Partners that give their times in UTC (Compound Direct
// on a scripted tenant, Corum Clear on its MariaDB stand-in) reach the
// register and the epoch filter on the pharmacy's clock.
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
#include "partners/corumclear/CorumClearApi.h"
#include "tests/support/Await.h"
#include "tests/support/BusTerminal.h"
#include "tests/support/CloudRegisterReplies.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/GoldenFile.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MariaDbPartnerBed.h"
#include "tests/support/PostgresODBCAdapter.h"
#include "tests/support/PostgresRegister.h"
#include "tests/support/Records.h"
#include "tests/support/ScriptedIntegration.h"
#include "tests/support/TestMain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QPointer>
#include <QScopeGuard>
#include <QSettings>
#include <QThreadPool>
#include <QTimeZone>

#include <algorithm>

using namespace std::chrono_literals;
using network::DataType;
using tvtest::ScriptedIntegration;
using Reply = tvtest::FakeHttpServer::Reply;
using PostgresBackend = db::Backend<
    db::rdbms::RdbmsImpl,
    db::rdbms::DBPoolExecutor<db::rdbms::ODBCConnectionManager<db::rdbms::ODBCBuilder<tvtest::PostgresODBCAdapter>>>>;

namespace {

const QString cloudToken = QStringLiteral("Bearer road-token");
// initTestCase creates the partner database with this login and password, and useCorumClear()
// writes the same pair to the settings, so the two sides must keep using these constants.
const QString corumClearLogin = QStringLiteral("clear");
const QString corumClearPassword = QStringLiteral("s3cret");

// Dispensed times by source id.
using Times = QMap<QString, QString>;

// Collects weak pointers to the records of a complete result, so that a test can later see whether
// each one was destroyed: a QPointer turns null when its object goes. A result of another kind
// holds no records and gives an empty list.
QList<QPointer<QObject>> track(const IntegrationApi::ScriptsResult &result)
{
    QList<QPointer<QObject>> records;
    if (const auto *complete = std::get_if<tip::ScriptsCompleteResult>(&result))
        for (QObject *record : complete->prescriptions)
            records << record;
    return records;
}

// The invoice counterpart; the result type picks the overload, so willFind() can track both kinds
// into the same m_records.
QList<QPointer<QObject>> track(const IntegrationApi::InvoicesResult &result)
{
    QList<QPointer<QObject>> records;
    if (const auto *complete = std::get_if<tip::InvoicesCompleteResult>(&result))
        for (QObject *record : complete->invoices)
            records << record;
    return records;
}

} // namespace

// The register, the partner bed and the cloud are started once and serve every test, so init()
// empties what they recorded. The bus, the terminal, the database status and the handler are made
// anew for each data row, and cleanup() takes them down again. A test first picks a backend with
// useBackend(), then queues what the integrations and the cloud will answer, and then polls; an
// answer queued after the poll would come too late.
class TestHandlerRoad : public QObject
{
    Q_OBJECT

    tvtest::PostgresRegister m_register;
    // After the register: the partner bed's ODBC catalogue, made last,
    // lists both drivers.
    tvtest::MariaDbPartnerBed m_bed{{}};
    tvtest::FakeHttpServer m_cloud;
    std::unique_ptr<tvtest::BusTerminal> m_terminal;
    std::unique_ptr<IntegrationHandler> m_handler;
    // Filled when a poll runs the queued answers, not when a test queues them. An empty list
    // therefore means that no records were handed over yet, and a wait for the records to go must
    // also check that the list is not empty.
    QList<QPointer<QObject>> m_records;

    void useBackend(const QString &kind)
    {
        // Both branches set up global state that the handler reaches through db::currentDb. The
        // connection string and the adapter are set before the SQL backend is built. A kind other
        // than "sql" selects the cloud.
        if (kind == QLatin1String("sql")) {
            db::rdbms::backendConnectionString = m_register.connectionString();
            db::rdbms::backendAdapter = std::make_shared<tvtest::PostgresODBCAdapter>();
            db::currentDb = std::make_unique<PostgresBackend>();
        } else {
            // The base address ends in /v1, which is why the scripted cloud paths in the tests
            // begin with /v1/incoming.
            db::rest::NetworkAccessManager::initialise(m_cloud.baseUrl().toString() + QStringLiteral("/v1"));
            db::rest::bearerToken = cloudToken;
            db::Db::makeDB(QStringLiteral("restapi"));
        }
    }

    // A handler over two scripted integrations, "alpha" and "beta", both on.
    void makeHandler()
    {
        // The first scripted integration listed is "alpha", and the tests rely on that order: its
        // records reach the register before those of "beta".
        IntegrationHandler::Setup setup;
        setup.makeIntegrations = [](IntegrationHandler *handler) {
            return QList<IntegrationHandler::Published>{
                {QStringLiteral("AlphaApi"), new ScriptedIntegration(QStringLiteral("alpha"), handler)},
                {QStringLiteral("BetaApi"), new ScriptedIntegration(QStringLiteral("beta"), handler)}};
        };
        // The constructor runs makeIntegrations before it returns, since the loop below looks both
        // integrations up at once, with no event loop in between.
        m_handler = std::make_unique<IntegrationHandler>(nullptr, nullptr, setup);
        for (const char *identifier : {"alpha", "beta"})
            integration(QString::fromLatin1(identifier))->switchOn();
    }

    ScriptedIntegration *integration(const QString &identifier) const
    {
        // Gives null when the current handler has no scripted integration of that name, for
        // example for "alpha" after useCompoundDirect() or useCorumClear() replaced the handler.
        // The pointer belongs to the present handler and must be fetched again once that is
        // replaced.
        return qobject_cast<ScriptedIntegration *>(m_handler->integrations().value(identifier).data());
    }

    // The integration answers its next poll of the kind with these records.
    void willFind(const QString &identifier, bool invoices, const QStringList &sources, const QDateTime &date = {})
    {
        ScriptedIntegration *target = integration(identifier);
        if (invoices) {
            // The answer runs later, inside the poll, so it captures the source ids and the date
            // by value; callers pass temporaries. The records are made at that moment, and each
            // queued answer serves one poll.
            target->invoiceAnswers.enqueue([this, sources, date] {
                tip::InvoicesCompleteResult complete;
                for (const QString &source : sources)
                    complete.invoices << (date.isValid() ? tvtest::makeInvoice(source, date) : tvtest::makeInvoice(source));
                // track() takes the variant, so the complete result is converted first. The copy
                // holds the same record pointers, which means the weak pointers watch the very
                // objects the handler receives.
                IntegrationApi::InvoicesResult result = complete;
                m_records << track(result);
                return result;
            });
        } else {
            // Works as the invoice branch does. Without a valid date the record keeps whatever
            // date makeScript() gives it by itself; just the epoch tests pass one.
            target->scriptAnswers.enqueue([this, sources, date] {
                tip::ScriptsCompleteResult complete;
                for (const QString &source : sources)
                    complete.prescriptions << (date.isValid() ? tvtest::makeScript(source, date) : tvtest::makeScript(source));
                IntegrationApi::ScriptsResult result = complete;
                m_records << track(result);
                return result;
            });
        }
    }

    void willFail(const QString &identifier, bool invoices, bool deactivate)
    {
        // Queues one of two failures. A DeactivateResult makes the handler switch the integration
        // off, while a default-constructed result, holding the variant's first alternative, counts
        // as a failed poll that leaves the integration active. failuresKeepTheMark() checks that
        // difference through isActive().
        ScriptedIntegration *target = integration(identifier);
        if (invoices)
            target->invoiceAnswers.enqueue([deactivate] {
                return deactivate ? IntegrationApi::InvoicesResult{tip::DeactivateResult{}} : IntegrationApi::InvoicesResult{};
            });
        else
            target->scriptAnswers.enqueue([deactivate] {
                return deactivate ? IntegrationApi::ScriptsResult{tip::DeactivateResult{}} : IntegrationApi::ScriptsResult{};
            });
    }

    QStringList registered(bool invoices)
    {
        // Lists the source ids in the order the register was called, one per call, so a comparison
        // with an expected list covers order and duplicates as well as content.
        QString out;
        const QString query = invoices
                                  ? QStringLiteral("SELECT args->>'InvoiceSourceID' FROM received_invoices ORDER BY call_no;")
                                  : QStringLiteral("SELECT args->>'IntegrationQueueSourceID' FROM received_scripts ORDER BY call_no;");
        // A failed query gives a marker entry instead of an empty list; otherwise a test that
        // expects nothing registered could pass on a broken query.
        if (!m_register.sql(query, &out))
            return {QStringLiteral("<query failed>")};
        return out.split(u'\n', Qt::SkipEmptyParts);
    }

    // Joins the ids of all postings the cloud got since its requests were last cleared, in posting
    // order, including those of a posting it answered with an error.
    QStringList posted(bool invoices) const { return tvtest::postedSourceIds(m_cloud, invoices); }

    QDateTime mark(bool invoices) const
    {
        // Scripts and invoices have a mark each, so a test reads the one of the kind it polls.
        return invoices ? m_handler->invoiceLastUpdate() : m_handler->prescriptionLastUpdate();
    }

    // A terminal's request to poll from the mark to now; returns once the
    // poll has asked both integrations and the backend had its turn.
    void terminalAsks(bool invoices)
    {
        m_terminal->say(invoices ? DataType::PollInvoices : DataType::PollPrescriptions, QStringLiteral("||true"));
    }

    // The cloud register takes every script of every posting, until the
    // guard goes; it then serves the other tests as they script it.
    [[nodiscard]] auto takeEveryPosting()
    {
        // A handler rather than queued replies, because the number of postings depends on how the
        // poll is split. It answers with one result per posted record, under that record's own
        // source id and with code 1, which the terminal sees as "new".
        m_cloud.setHandler("POST", QStringLiteral("/v1/incoming/prescriptions"), [](const tvtest::FakeHttpServer::Request &request) {
            QList<std::pair<QString, int>> results;
            // A body that cannot be decoded is read as it came, so compressed and plain postings
            // are both understood.
            const QJsonArray entries = QJsonDocument::fromJson(request.decodedBody().value_or(request.body))
                                           .object().value(QStringLiteral("prescriptions")).toArray();
            for (const QJsonValue &entry : entries)
                results.append({entry.toObject().value(QStringLiteral("source_id")).toString(), 1});
            return Reply{200, tvtest::registerResults(results)};
        });
        // The caller must keep the guard in a named variable for as long as it polls. A discarded
        // guard would run at once and take the handler away before the first posting, hence the
        // nodiscard.
        return qScopeGuard([this] { m_cloud.setHandler("POST", QStringLiteral("/v1/incoming/prescriptions"), {}); });
    }

    // A handler over a real Compound Direct alone, reading the tenant,
    // enabled; it activates on its own.
    CompoundDirect *useCompoundDirect(const tvtest::FakeHttpServer &tenant,
                                      int continuations = CompoundDirect::maxContinuations)
    {
        // The old handler goes first. Assigning the new one straight away would build it while the
        // old one still lives, and both would be on the bus together.
        m_handler.reset();
        IntegrationHandler::Setup setup;
        CompoundDirect *compoundDirect = nullptr;
        // The callback captures local variables by reference and fills in compoundDirect. That
        // holds because the handler calls it during construction, while this function is still
        // running; a later call would touch dead locals.
        setup.makeIntegrations = [&](IntegrationHandler *handler) {
            compoundDirect = new CompoundDirect(handler);
            compoundDirect->start(QStringLiteral("key"), QStringLiteral("secret"), QStringLiteral("tenant"));
            CompoundDirect::Transport transport{tenant.baseUrl(), 20s};
            // The number of follow-up pages one read may ask for after its first page, so a read
            // covers at most this number plus one pages.
            transport.maxContinuations = continuations;
            compoundDirect->setTransport(transport);
            tv::settings::open()->setValue(QStringLiteral("Integration/CompoundDirectEnabled"), true);
            return QList<IntegrationHandler::Published>{{QStringLiteral("CompoundDirectApi"), compoundDirect}};
        };
        m_handler = std::make_unique<IntegrationHandler>(nullptr, nullptr, setup);
        return compoundDirect;
    }

    // A handler over a real Corum Clear alone, reading its view on the
    // partner bed, enabled; it activates as the handler loads its settings.
    CorumClearApi *useCorumClear()
    {
        m_handler.reset();
        auto settings = tv::settings::open();
        // Server, database and login must match what initTestCase set up on the partner bed. They
        // are written before the handler exists because it loads them while it is being built.
        settings->setValue(QStringLiteral("Integration/CorumClearServerName"), m_bed.server().host());
        settings->setValue(QStringLiteral("Integration/CorumClearDatabaseName"), QStringLiteral("Tolvane"));
        settings->setValue(QStringLiteral("Integration/CorumClearUsername"), corumClearLogin);
        // The settings hold the password in encrypted form, so it goes through encryptString()
        // here, while the database server was given the plain text.
        settings->setValue(QStringLiteral("Integration/CorumClearPassword"), encryptString(corumClearPassword));
        settings->setValue(QStringLiteral("Integration/CorumClearEnabled"), true);
        // Lets go of this settings object before the handler opens its own, so that the values
        // above are written out by then.
        settings.reset();
        IntegrationHandler::Setup setup;
        CorumClearApi *corumClear = nullptr;
        setup.makeIntegrations = [&](IntegrationHandler *handler) {
            corumClear = new CorumClearApi(handler);
            return QList<IntegrationHandler::Published>{{QStringLiteral("CorumClearApi"), corumClear}};
        };
        m_handler = std::make_unique<IntegrationHandler>(nullptr, nullptr, setup);
        return corumClear;
    }

    // The dispensed time of each script the register holds, by source id:
    // the SQL register's text, or what the cloud was posted.
    Times dispensedTimes(const QString &backend)
    {
        // Keyed by source id, so a script that was stored twice shows up once, with its last time.
        // Tests that must notice duplicates compare registered() or posted() instead.
        Times times;
        if (backend == QLatin1String("sql")) {
            QString out;
            // Each row comes back as one line, the source id and the time joined by a bar. The
            // text is cut at the first bar, and everything behind it is the time, colons and all.
            if (!m_register.sql(QStringLiteral("SELECT args->>'IntegrationQueueSourceID' || '|' || (args->>'DispensedDate') "
                                               "FROM received_scripts ORDER BY call_no;"),
                                &out))
                return {{QStringLiteral("<query failed>"), QString()}};
            for (const QString &line : out.split(u'\n', Qt::SkipEmptyParts))
                times.insert(line.section(u'|', 0, 0), line.section(u'|', 1));
            return times;
        }
        // Reads every prescription posting since the last clear, so a window sent in several
        // postings ends up in one map.
        for (const tvtest::FakeHttpServer::Request &request : m_cloud.requests()) {
            if (request.path != QLatin1String("/v1/incoming/prescriptions"))
                continue;
            const QJsonArray entries = QJsonDocument::fromJson(request.decodedBody().value_or(request.body))
                                           .object().value(QStringLiteral("prescriptions")).toArray();
            for (const QJsonValue &entry : entries)
                times.insert(entry.toObject().value(QStringLiteral("source_id")).toString(),
                             entry.toObject().value(QStringLiteral("dispensed_date")).toString());
        }
        return times;
    }

    // Four rows, each backend with each kind, for example "sql: scripts" and "rest: invoices".
    static void cases()
    {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<bool>("invoices");
        for (const char *backend : {"sql", "rest"})
            for (const bool invoices : {false, true})
                QTest::newRow(QByteArray(backend) + (invoices ? ": invoices" : ": scripts"))
                    << QString::fromLatin1(backend) << invoices;
    }

private Q_SLOTS:
    // Every handler made a cloud analytics link, which outlives it; it goes
    // while the event loop is still there for its timers.
    void cleanupTestCase()
    {
        PyxoraCloud::retireAnalyticsLink();
    }

    void initTestCase()
    {
        QVERIFY2(m_register.start(), qPrintable(m_register.errorString()));
        QVERIFY2(m_bed.start(), qPrintable(m_bed.errorString()));
        QVERIFY2(m_bed.server().createDatabase(QStringLiteral("Tolvane"), corumClearLogin, corumClearPassword),
                 qPrintable(m_bed.server().errorString()));
        // The schema script does not choose a database itself, so the USE line goes in front of
        // it. This runs after createDatabase(), which makes the database it names.
        QVERIFY2(m_bed.server().execute(
                     QStringLiteral("USE Tolvane;\n")
                     + tvtest::GoldenFile::read(QStringLiteral(TV_TEST_DATA_DIR "/corumclear/schema_mariadb.sql"))),
                 qPrintable(m_bed.server().errorString()));
        // The cloud must be listening before a test calls useBackend("rest"), which builds the
        // backend's address from baseUrl().
        QVERIFY(m_cloud.listen());
    }

    void init()
    {
        // Clears what an earlier test stored, such as the switches that enable Compound Direct or
        // Corum Clear, so that each handler starts from empty settings.
        tv::settings::open()->clear();
        // Two of these tables record what the register was sent, and the other two script its
        // behaviour: responses gives the outcome for a source id and failures makes it reject one.
        // Rows left in either pair would change the next test.
        QVERIFY(m_register.sql(QStringLiteral("TRUNCATE received_scripts, received_invoices, responses, failures;")));
        m_cloud.clearRequests();
        m_records.clear();
        // The bus manager comes first, because the terminal and the handler made below both talk
        // over it.
        network::currentManager = std::make_unique<network::Manager>();
        m_terminal = std::make_unique<tvtest::BusTerminal>();
        QVERIFY(m_terminal->start());
        db::currentDbStatus = std::make_unique<db::DbStatus>();
        db::currentDbStatus->set(7, true, QString());
        // Made last, when the bus and the database status exist. The tests with a real partner
        // throw this handler away and build their own.
        makeHandler();
    }

    void cleanup()
    {
        // The handler goes first so that it starts no further work, then the backend. Only then
        // does waiting for the outstanding work make sense, since nothing is left to add to it.
        m_handler.reset();
        db::currentDb.reset();
        // Database work may still be running on pool threads, and cloud requests may still be open
        // in the dispatcher. Both must finish before the network access manager and the database
        // status they may use are destroyed.
        QVERIFY(QThreadPool::globalInstance()->waitForDone(10000));
        QVERIFY(tvtest::waitUntil([] { return db::rest::Dispatcher::instance()->isIdle(); }, 10s));
        // Delivers what the finished work posted to this thread, while the remaining globals still
        // exist.
        QCoreApplication::sendPostedEvents();
        db::rest::networkAccessManager.reset();
        db::currentDbStatus.reset();
        m_terminal.reset();
        network::currentManager.reset();
    }

    void recordsReachTheBackendAndTheTerminal_data() { cases(); }

    void recordsReachTheBackendAndTheTerminal()
    {
        QFETCH(QString, backend);
        QFETCH(bool, invoices);
        useBackend(backend);
        willFind(QStringLiteral("alpha"), invoices, {QStringLiteral("alpha-1"), QStringLiteral("alpha-2")});
        willFind(QStringLiteral("beta"), invoices, {QStringLiteral("beta-1")});
        if (backend == QLatin1String("sql")) {
            // alpha-1 has no row here, so the register gives it its default outcome, which is
            // "new". Code 2 ends up as "modified" and code 3 as "deleted" in the terminal's
            // message.
            QVERIFY(m_register.sql(QStringLiteral("INSERT INTO responses VALUES ('alpha-2', 2, 'Updated'), "
                                                  "('beta-1', 3, 'Removed');")));
        } else {
            // One reply carries the results of all three records, because the records of both
            // integrations go out in a single posting. The codes are the same as on the SQL side,
            // so both backends must lead to the same message.
            m_cloud.enqueue("POST", invoices ? QStringLiteral("/v1/incoming/invoices") : QStringLiteral("/v1/incoming/prescriptions"),
                            Reply{200, tvtest::registerResults({{QStringLiteral("alpha-1"), 1},
                                                     {QStringLiteral("alpha-2"), 2},
                                                     {QStringLiteral("beta-1"), 3}})});
        }
        const QDateTime before = mark(invoices);
        const DataType update = invoices ? DataType::InvoiceUpdate : DataType::PrescriptionUpdate;

        terminalAsks(invoices);
        QVERIFY(m_terminal->waitFor(update));
        // The message is compared as text: compact JSON with its keys in alphabetical order, as
        // QJsonObject writes them.
        QCOMPARE(m_terminal->messages(update).constFirst(),
                 QStringLiteral(R"({"deleted":["beta-1"],"modified":["alpha-2"],"new":["alpha-1"]})"));
        const QStringList expected{QStringLiteral("alpha-1"), QStringLiteral("alpha-2"), QStringLiteral("beta-1")};
        QCOMPARE(backend == QLatin1String("sql") ? registered(invoices) : posted(invoices), expected);
        // The terminal may hear of the outcome before the mark is moved, so the test waits for the
        // mark instead of comparing it at once.
        QVERIFY(tvtest::waitUntil([&] { return mark(invoices) > before; }));
        const auto &windows = invoices ? integration(QStringLiteral("beta"))->invoiceWindows
                                       : integration(QStringLiteral("beta"))->scriptWindows;
        // The mark becomes the end of the window the integrations were asked for, not the time at
        // which the poll finished. Records that turn up while a poll is running therefore fall
        // into the next window.
        QCOMPARE(mark(invoices), windows.constFirst().to);
        // Every record must be destroyed once the backend has dealt with it; a pointer that still
        // holds here is a leak.
        for (const QPointer<QObject> &record : std::as_const(m_records))
            QVERIFY(!record);
    }

    // Any failure keeps the mark, so the next poll asks for the same window
    // again; the other integration's records still reach the backend.
    void failuresKeepTheMark_data()
    {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<bool>("invoices");
        QTest::addColumn<QString>("failure");
        // Twelve rows: two backends, two kinds and three ways to fail.
        for (const char *backend : {"sql", "rest"})
            for (const bool invoices : {false, true})
                for (const char *failure : {"backend error", "integration failure", "deactivate"})
                    QTest::newRow(QByteArray(backend) + (invoices ? ", invoices: " : ", scripts: ") + failure)
                        << QString::fromLatin1(backend) << invoices << QString::fromLatin1(failure);
    }

    void failuresKeepTheMark()
    {
        QFETCH(QString, backend);
        QFETCH(bool, invoices);
        QFETCH(QString, failure);
        useBackend(backend);
        const bool backendError = failure == QLatin1String("backend error");
        const bool rest = backend == QLatin1String("rest");
        const QString path = invoices ? QStringLiteral("/v1/incoming/invoices") : QStringLiteral("/v1/incoming/prescriptions");
        if (backendError) {
            // The register rejects "fail" rows; the cloud fails the posting.
            willFind(QStringLiteral("alpha"), invoices, {QStringLiteral("fail-1")});
            if (rest)
                m_cloud.enqueue("POST", path, Reply{500, "upstream down", "text/plain"});
        } else {
            // Alpha delivers no records in this branch, so the cloud is asked to register beta-1
            // alone and its single result is a full answer. That keeps the backend out of the
            // failure: the mark stays because of alpha.
            willFail(QStringLiteral("alpha"), invoices, failure == QLatin1String("deactivate"));
            if (rest)
                m_cloud.enqueue("POST", path, Reply{200, tvtest::registerResults({{QStringLiteral("beta-1"), 1}})});
        }
        willFind(QStringLiteral("beta"), invoices, {QStringLiteral("beta-1")});
        const QDateTime before = mark(invoices);
        const DataType update = invoices ? DataType::InvoiceUpdate : DataType::PrescriptionUpdate;

        terminalAsks(invoices);
        if (backendError) {
            // The records go once the backend has answered.
            QVERIFY(tvtest::waitUntil([&] {
                // There is no message to wait for in this case, so the end of the poll is
                // recognised by its records having been destroyed.
                for (const QPointer<QObject> &record : std::as_const(m_records))
                    if (record)
                        return false;
                // Before the poll has run its answers the list is empty and the loop above finds
                // nothing alive. Without this check the wait would end before anything happened.
                return !m_records.isEmpty();
            }));
            // Gives a message sent by mistake time to arrive; checking at once would prove little.
            QTest::qWait(50);
            QVERIFY(m_terminal->messages(update).isEmpty());
        } else {
            QVERIFY(m_terminal->waitFor(update));
            QCOMPARE(m_terminal->messages(update).constFirst(), QStringLiteral(R"({"deleted":[],"modified":[],"new":["beta-1"]})"));
            // A deactivated integration is off after the poll, while one that merely failed stays
            // on and is asked again.
            QCOMPARE(integration(QStringLiteral("alpha"))->isActive(), failure != QLatin1String("deactivate"));
        }
        QCOMPARE(mark(invoices), before);
        for (const QPointer<QObject> &record : std::as_const(m_records))
            QVERIFY(!record);

        // The next poll covers the same window again.
        terminalAsks(invoices);
        // A reference to the integration's own list, so that the wait below sees it grow when the
        // second poll asks.
        const auto &windows = invoices ? integration(QStringLiteral("beta"))->invoiceWindows
                                       : integration(QStringLiteral("beta"))->scriptWindows;
        QVERIFY(tvtest::waitUntil([&] { return windows.size() == 2; }));
        // Just the starts are compared. The end of the second window is the time of the second
        // request and so differs from the first.
        QCOMPARE(windows[1].from, windows[0].from);
    }

    // A window of 1,200 records reaches the register in three batches (500,
    // 500, 200). The second batch fails (the register rejects a record, the
    // cloud answers 500): the third is not sent, the mark stays and the
    // terminal hears nothing; the next poll sends all 1,200 again and moves
    // the mark once the register has taken every batch.
    void longWindowsGoInBatches_data()
    {
        // Both kinds go alike (tst_handlerpolling): scripts to one register,
        // invoices to the other.
        QTest::addColumn<QString>("backend");
        QTest::addColumn<bool>("invoices");
        QTest::newRow("sql: scripts") << QStringLiteral("sql") << false;
        QTest::newRow("rest: invoices") << QStringLiteral("rest") << true;
    }

    void longWindowsGoInBatches()
    {
        QFETCH(QString, backend);
        QFETCH(bool, invoices);
        useBackend(backend);
        const bool rest = backend == QLatin1String("rest");
        QStringList sources;
        // Ids run from long-0000 to long-1199, so an id's number is also its position in the list.
        // long-0700 is thus the 701st record and lies in the second batch, which covers 500 to
        // 999.
        for (int i = 0; i < 1200; ++i)
            sources << QStringLiteral("long-%1").arg(i, 4, 10, QLatin1Char('0'));
        const QString path = invoices ? QStringLiteral("/v1/incoming/invoices") : QStringLiteral("/v1/incoming/prescriptions");
        // Queues one reply that answers a whole batch as new. It has to name every record of the
        // batch, since an answer with fewer results would count as a failure.
        const auto accept = [&](const QStringList &batch) {
            QList<std::pair<QString, int>> results;
            for (const QString &source : batch)
                results.append({source, 1});
            m_cloud.enqueue("POST", path, Reply{200, tvtest::registerResults(results)});
        };
        willFind(QStringLiteral("alpha"), invoices, sources);
        if (rest) {
            accept(sources.mid(0, 500));
            // Replies are used in order, so this one meets the second batch. None is queued for a
            // third, because none should be sent.
            m_cloud.enqueue("POST", path, Reply{500, "upstream down", "text/plain"});
        } else {
            QVERIFY(m_register.sql(QStringLiteral("INSERT INTO failures VALUES ('source long-0700');")));
        }
        const QDateTime before = mark(invoices);
        const DataType update = invoices ? DataType::InvoiceUpdate : DataType::PrescriptionUpdate;
        const auto sizes = [&] {
            QList<qsizetype> sent;
            for (const QStringList &posting : tvtest::postings(m_cloud, invoices))
                sent << posting.size();
            return sent;
        };

        terminalAsks(invoices);
        // Waits until all 1,200 records are gone, including the 200 of the third batch: the
        // handler must release those too although they were not sent. The longer limit allows for
        // the number of records.
        QVERIFY(tvtest::waitUntil([&] {
            return !m_records.isEmpty() && std::none_of(m_records.cbegin(), m_records.cend(), [](const auto &r) { return bool(r); });
        }, 60s));
        // The cloud was sent two postings, the accepted one and the failed one. On the SQL side
        // records go one at a time, so long-0000 to long-0699 are in the register, 500 from the
        // first batch and 200 from the second.
        if (rest)
            QCOMPARE(sizes(), (QList<qsizetype>{500, 500}));
        else // the register took the records before the one it rejected
            QCOMPARE(registered(invoices), sources.mid(0, 700));
        QCOMPARE(mark(invoices), before);
        QTest::qWait(50);
        QVERIFY(m_terminal->messages(update).isEmpty());

        // The second poll must be judged by itself: old pointers, requests and register rows are
        // dropped, and emptying failures lets long-0700 pass this time.
        m_records.clear();
        m_cloud.clearRequests();
        QVERIFY(m_register.sql(QStringLiteral("TRUNCATE received_scripts, received_invoices, failures;")));
        willFind(QStringLiteral("alpha"), invoices, sources);
        if (rest) {
            accept(sources.mid(0, 500));
            accept(sources.mid(500, 500));
            accept(sources.mid(1000));
        }
        terminalAsks(invoices);
        QVERIFY(m_terminal->waitFor(update, 1, 60s));
        // The terminal gets the outcome of the three batches in one message, so its "new" list
        // holds all 1,200 records.
        QCOMPARE(QJsonDocument::fromJson(m_terminal->messages(update).constFirst().toUtf8()).object().value(u"new").toArray().size(),
                 1200);
        if (rest)
            QCOMPARE(sizes(), (QList<qsizetype>{500, 500, 200}));
        // The ids are compared as a list: every record arrived once, and the order was kept across
        // the batch borders.
        QCOMPARE(rest ? posted(invoices) : registered(invoices), sources);
        QVERIFY(tvtest::waitUntil([&] { return mark(invoices) > before; }));
        for (const QPointer<QObject> &record : std::as_const(m_records))
            QVERIFY(!record);
    }

    // The cloud's answer is checked against what was posted: fewer results
    // than records keep the mark and announce nothing; results in another
    // order are paired by their source ids; a result for a record not sent
    // is left out.
    void cloudAnswersArePairedBySourceId_data()
    {
        QTest::addColumn<bool>("invoices");
        QTest::addColumn<QStringList>("answered");
        QTest::addColumn<bool>("markMoves");
        QStringList ten;
        for (int n = 0; n < 10; ++n)
            ten << QStringLiteral("cloud-%1").arg(n);
        // Eight rows, the same four answers for each kind.
        for (const bool invoices : {false, true}) {
            const QByteArray kind = invoices ? "invoices: " : "scripts: ";
            QTest::newRow(kind + "0 of 10") << invoices << QStringList() << false;
            QTest::newRow(kind + "3 of 10") << invoices << ten.mid(0, 3) << false;
            QTest::newRow(kind + "10 of 10 reversed") << invoices << QStringList(ten.crbegin(), ten.crend()) << true;
            // The answer has ten results for ten records, so a check of the count alone would
            // accept it. It still fails, because cloud-9 has no result and cloud-x was not posted.
            QTest::newRow(kind + "9 of 10 and one not sent")
                << invoices << (ten.mid(0, 9) + QStringList{QStringLiteral("cloud-x")}) << false;
        }
    }

    void cloudAnswersArePairedBySourceId()
    {
        QFETCH(bool, invoices);
        QFETCH(QStringList, answered);
        QFETCH(bool, markMoves);
        useBackend(QStringLiteral("rest"));
        QStringList sent;
        for (int n = 0; n < 10; ++n)
            sent << QStringLiteral("cloud-%1").arg(n);
        willFind(QStringLiteral("alpha"), invoices, sent);
        // The first record answered is new, the others modified.
        QList<std::pair<QString, int>> results;
        // The code is chosen before the result is appended, so the first source gets 1 and the
        // rest 2. In the reversed row cloud-9 comes first and is the new one.
        for (const QString &source : std::as_const(answered))
            results.append({source, results.isEmpty() ? 1 : 2});
        m_cloud.enqueue("POST", invoices ? QStringLiteral("/v1/incoming/invoices") : QStringLiteral("/v1/incoming/prescriptions"),
                        Reply{200, tvtest::registerResults(results)});
        const QDateTime before = mark(invoices);
        const DataType update = invoices ? DataType::InvoiceUpdate : DataType::PrescriptionUpdate;
        // The test sets the end of the window itself and polls through the handler directly, so it
        // can compare the mark with an exact time and wait for the poll to finish.
        const QDateTime to = QDateTime::currentDateTime();

        QVERIFY(tvtest::await(invoices ? m_handler->pollInvoices(before, to, false)
                                       : m_handler->pollPrescriptions(before, to, false), 30s));
        // The cloud has all ten records whatever it answers; what the answer decides is the mark
        // and the message.
        QCOMPARE(posted(invoices), sent);
        QCOMPARE(mark(invoices), markMoves ? to : before);
        if (markMoves) {
            QVERIFY(m_terminal->waitFor(update));
            // The answer listed cloud-8 down to cloud-0, yet the message is expected in the order
            // of posting, cloud-0 to cloud-8. Pairing by position would have reported cloud-0 as
            // the new one.
            QStringList modified = sent.mid(0, 9);
            QCOMPARE(m_terminal->messages(update).constFirst(),
                     QStringLiteral(R"({"deleted":[],"modified":["%1"],"new":["cloud-9"]})")
                         .arg(modified.join(QStringLiteral("\",\""))));
        } else {
            QTest::qWait(50);
            QVERIFY(m_terminal->messages(update).isEmpty());
        }
        for (const QPointer<QObject> &record : std::as_const(m_records))
            QVERIFY(!record);
    }

    // Compound Direct against a tenant whose scripts carry their times: a
    // window one and a half times over the page cap is read again in two
    // halves that each fit, every part's end sent to the tenant, each part
    // posted in turn, every script once, and the mark passes the window. A
    // tenant that hands out tokens without end fails the poll after the
    // halvings the handler makes a poll: nothing posted, the mark kept and
    // Compound Direct still active. Each split is logged.
    void compoundDirectPastItsPageCapIsReadInParts_data()
    {
        QTest::addColumn<bool>("endless");
        QTest::newRow("one and a half times the cap") << false;
        QTest::newRow("a token chain without end") << true;
    }

    void compoundDirectPastItsPageCapIsReadInParts()
    {
        QFETCH(bool, endless);
        useBackend(QStringLiteral("rest"));
        constexpr int pageSize = 20;
        constexpr int continuations = 5; // the production cap only costs time here
        // One read covers six pages of 20, the first and five continuations, which makes 120
        // scripts. Half as many again is 180. Each half of the window then holds about 90, which
        // is five pages and fits.
        const int scripts = (continuations + 1) * pageSize * 3 / 2;
        const QDateTime to = QDateTime::currentDateTime();
        const QDateTime before = to.addSecs(-3600);
        m_handler->setPrescriptionLastUpdate(before);
        // One script a few seconds, spread over the hour.
        QList<QDateTime> dispensed;
        // The hour is divided into 181 steps of about 19.9 seconds. The first script lies one step
        // after the start and the last one step before the end, so none sits on an edge of the
        // window.
        for (int n = 0; n < scripts; ++n)
            dispensed << before.addMSecs(qint64(n + 1) * 3600000 / (scripts + 1));
        tvtest::FakeHttpServer tenant;
        QVERIFY(tenant.listen());
        tenant.setHandler("GET", QString::fromLatin1(CompoundDirect::scriptPath),
                          [&](const tvtest::FakeHttpServer::Request &request) {
                              const auto when = [&](const QString &name) {
                                  QDateTime date = QDateTime::fromString(request.query.queryItemValue(name), Qt::ISODateWithMs);
                                  // Sets the zone without moving the clock digits, so a time sent
                                  // without an offset is taken as UTC. Comparing it with the local
                                  // dispensed times then compares moments.
                                  date.setTimeZone(QTimeZone::UTC);
                                  return date;
                              };
                              const QDateTime from = when(QStringLiteral("startDate"));
                              // A request without an end date has no upper limit, which the
                              // invalid date stands for in the check below.
                              const QDateTime end = request.query.hasQueryItem(QStringLiteral("endDate"))
                                                        ? when(QStringLiteral("endDate")) : QDateTime();
                              // The tenant's token is simply the number of matching scripts
                              // already handed out. A first request has none, and the empty text
                              // gives 0.
                              const int skip = request.query.queryItemValue(QStringLiteral("nextToken")).toInt();
                              QJsonArray page;
                              int matched = 0;
                              bool more = false;
                              for (int n = 0; n < scripts; ++n) {
                                  // The order of the conditions matters: matched is counted up
                                  // just for scripts inside the window. With a token of 20 the
                                  // matches numbered 0 to 19 are passed over and the page begins
                                  // with the next one.
                                  if (dispensed[n] < from || (end.isValid() && dispensed[n] > end) || matched++ < skip)
                                      continue;
                                  // The page is full and another match exists, so a token is due.
                                  // A last page that happens to be exactly full gets none, since
                                  // the loop ends without coming here.
                                  if (page.size() == pageSize) {
                                      more = true;
                                      break;
                                  }
                                  page.append(QJsonObject{{QStringLiteral("id"), n + 1}, {QStringLiteral("scriptNo"), 100 + n}});
                              }
                              QJsonObject body{{QStringLiteral("scripts"), page}};
                              // The endless tenant adds a token to every page, even an empty one,
                              // so no window is short enough to be read to its end.
                              if (more || endless)
                                  body.insert(QStringLiteral("nextToken"), QString::number(skip + pageSize));
                              return Reply{.body = QJsonDocument(body).toJson(QJsonDocument::Compact)};
                          });
        // Stays until the test returns, so that the handler can post each part whenever it is
        // ready.
        const auto unhandled = takeEveryPosting();
        CompoundDirect *compoundDirect = useCompoundDirect(tenant, continuations);
        QVERIFY(tvtest::waitUntil([&] { return compoundDirect->tryActivate(); }));
        // Drops what activation asked for; the count of first requests further down must cover the
        // poll alone.
        tenant.clearRequests();
        tvtest::LogCapture log;

        QVERIFY(tvtest::await(m_handler->pollPrescriptions(before, to, false), 120s));
        const QStringList lines = log.messages(QStringLiteral("default"));
        const QStringList splits = lines.filter(QStringLiteral("IntegrationHandler::pollPrescriptions    compounddirect holds more in "));
        QVERIFY(compoundDirect->isActive());
        if (endless) {
            // Sixteen splits are the limit for one poll. After them the handler gives up with a
            // single failure line instead of halving for ever.
            QCOMPARE(splits.filter(QStringLiteral("split at ")).size(), 16);
            QCOMPARE(lines.filter(QStringLiteral("IntegrationHandler::pollPrescriptions    FAILED: compounddirect holds more in ")).size(), 1);
            QCOMPARE(mark(false), before);
            QVERIFY(posted(false).isEmpty());
            return;
        }
        // The whole window was split once, and the page cap was hit once: neither half needed a
        // further split.
        QCOMPARE(splits.size(), 1);
        QCOMPARE(lines.filter(QStringLiteral("Request maximum exceeded")).size(), 1);
        QStringList expected;
        for (int n = 1; n <= scripts; ++n)
            expected << QStringLiteral("compDirect-%1").arg(n);
        QStringList got = posted(false);
        // The count is checked as well as the content, so a script posted by both parts would
        // show.
        QCOMPARE(got.size(), scripts);
        // Both lists are sorted as text, which puts compDirect-10 before compDirect-2. That does
        // no harm, because what counts is that they hold the same ids.
        got.sort();
        expected.sort();
        QCOMPARE(got, expected);
        // The whole window first (no end: it ends today), then two parts,
        // each asked up to its end.
        QStringList ends;
        // Continuations carry a token, so the requests without one are the first pages, one for
        // each read of a window or part.
        for (const auto &request : tenant.requests())
            if (!request.query.hasQueryItem(QStringLiteral("nextToken")))
                ends << request.query.queryItemValue(QStringLiteral("endDate"));
        QCOMPARE(ends.size(), 3);
        QVERIFY(ends[0].isEmpty());
        QVERIFY(!ends[1].isEmpty() && !ends[2].isEmpty());
        // One posting for each half. The read of the whole window that ran into the cap posted
        // nothing.
        QCOMPARE(tvtest::postings(m_cloud, false).size(), 2);
        QCOMPARE(mark(false), to);
    }

    // Partners that give their times in UTC, Compound Direct with a "Z",
    // Corum Clear's view without a word (its window is bound in UTC); the
    // pharmacy, ten hours ahead here, keeps local time. A script dispensed
    // at 09:30 on the epoch day (23:30 the day before in UTC) reaches the
    // register, the SQL register in local time and the cloud in its
    // posting's UTC form, as does one at 18:15; one dispensed late on the
    // day before stays back.
    void utcTimesAreThePharmacys_data()
    {
        QTest::addColumn<QString>("partner");
        QTest::addColumn<QString>("backend");
        QTest::addColumn<QString>("sourcePrefix");
        // Four rows, each partner with each backend. The prefix is what the partner's integration
        // puts before its own id to form the source id.
        for (const auto &[partner, prefix] : {std::pair{"Compound Direct", "compDirect-"}, {"Corum Clear", "corum-clear-C-"}})
            for (const char *backend : {"sql", "rest"})
                QTest::newRow(QByteArray(partner) + ": " + backend)
                    << QString::fromLatin1(partner) << QString::fromLatin1(backend) << QString::fromLatin1(prefix);
    }

    void utcTimesAreThePharmacys()
    {
        QFETCH(QString, partner);
        QFETCH(QString, backend);
        QFETCH(QString, sourcePrefix);
        // The whole test depends on the process running ten hours ahead of UTC on this date.
        // Checking it first turns a wrong time zone into a clear failure here.
        QCOMPARE(QDateTime(QDate(2024, 5, 2), QTime(0, 0)).offsetFromUtc(), 10 * 3600);
        useBackend(backend);
        // All three are UTC. Ten hours on they read 09:30 and 18:15 on 2 May and 22:00 on 1 May,
        // so with an epoch of 2 May the first two are kept and the third is dropped, although the
        // first and the third share a UTC date.
        const QStringList dispensed{QStringLiteral("2024-05-01T23:30:00"), QStringLiteral("2024-05-02T08:15:00"),
                                    QStringLiteral("2024-05-01T12:00:00")};
        // Declared outside the branch because the poll below still reads from it.
        tvtest::FakeHttpServer tenant;
        if (partner == QLatin1String("Compound Direct")) {
            QVERIFY(tenant.listen());
            QJsonArray scripts;
            for (int id = 1; id <= dispensed.size(); ++id)
                scripts.append(QJsonObject{{QStringLiteral("id"), id},
                                           {QStringLiteral("scriptNo"), 700 + id},
                                           {QStringLiteral("dispensedDate"), dispensed[id - 1] + QStringLiteral(".000Z")}});
            // A standing reply serves every request alike, those of activation and those of the
            // poll, and ignores the window asked for.
            tenant.setStanding("GET", QString::fromLatin1(CompoundDirect::scriptPath),
                               Reply{.body = QJsonDocument(QJsonObject{{QStringLiteral("scripts"), scripts}}).toJson()});
            CompoundDirect *compoundDirect = useCompoundDirect(tenant);
            QVERIFY(tvtest::waitUntil([&] { return compoundDirect->tryActivate(); }));
        } else {
            QStringList rows;
            for (int id = 1; id <= dispensed.size(); ++id)
                rows << QStringLiteral("('C-%1', '%2')").arg(id).arg(QString(dispensed[id - 1]).replace(u'T', u' '));
            // The partner database outlives a test, and Corum Clear runs once for each backend, so
            // the rows of the earlier run are deleted first.
            QVERIFY2(m_bed.server().execute(QStringLiteral("USE Tolvane;\nDELETE FROM PrescriptionRows;\n"
                                                           "INSERT INTO PrescriptionRows (ScriptNumber, DDateTime) VALUES ")
                                            + rows.join(QStringLiteral(", ")) + u';'),
                     qPrintable(m_bed.server().errorString()));
            const CorumClearApi *corumClear = useCorumClear();
            QVERIFY2(corumClear->isActive(), qPrintable(corumClear->error()));
        }
        const auto unhandled = takeEveryPosting();
        // The epoch belongs to the handler, so it is set after the partner's handler has replaced
        // the one from init().
        m_handler->setEpochDate(QDateTime(QDate(2024, 5, 2), QTime(0, 0)));
        tvtest::LogCapture log;

        const QDateTime to = QDateTime::currentDateTime();
        // The window starts at local midnight on 1 May, which is 14:00 on 30 April in UTC, and so
        // includes all three scripts. The third is thus held back by the epoch filter and not by
        // the window.
        QVERIFY(tvtest::await(m_handler->pollPrescriptions(QDateTime(QDate(2024, 5, 1), QTime(0, 0)), to, false), 60s));
        // The same two moments in each register's form: local time with milliseconds for SQL, UTC
        // with a "Z" for the cloud. The maps are compared whole, so a stored third script would
        // fail the test as well.
        const Times stored =
            backend == QLatin1String("sql")
                ? Times{{sourcePrefix + u'1', QStringLiteral("2024-05-02 09:30:00:000")},
                        {sourcePrefix + u'2', QStringLiteral("2024-05-02 18:15:00:000")}}
                : Times{{sourcePrefix + u'1', QStringLiteral("2024-05-01T23:30:00Z")},
                        {sourcePrefix + u'2', QStringLiteral("2024-05-02T08:15:00Z")}};
        QCOMPARE(dispensedTimes(backend), stored);
        const QStringList before = log.messages(QStringLiteral("default")).filter(QStringLiteral("Before Epoch Date"));
        QCOMPARE(before.size(), 1);
        // The comma after the 3 ends the id, so the line must be about the third script and not
        // about one whose id merely begins that way.
        QVERIFY2(before.constFirst().contains(QStringLiteral("sourceID: ") + sourcePrefix + QStringLiteral("3,")),
                 qPrintable(before.constFirst()));
    }

    // Records from before the epoch date never reach the register. The
    // epoch is a day of the pharmacy's (ten hours ahead of UTC here): a
    // record given in UTC counts by its moment's local day, whatever day
    // its UTC digits name.
    void epochDateFilter_data()
    {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<bool>("invoices");
        QTest::addColumn<QDateTime>("kept");
        QTest::addColumn<QDateTime>("dropped");
        // These two lie two minutes apart around local midnight. At ten hours ahead they are 13:59
        // and 14:01 on 29 February in UTC, so both UTC forms name the same day, and a filter that
        // read the UTC date would drop the record that should be kept.
        const QDateTime lastMinuteBefore(QDate(2024, 2, 29), QTime(23, 59));
        const QDateTime firstMinute(QDate(2024, 3, 1), QTime(0, 1));
        for (const char *backend : {"sql", "rest"})
            for (const bool invoices : {false, true})
                for (const bool utc : {false, true})
                    QTest::newRow(QByteArray(backend) + (invoices ? ": invoices" : ": scripts")
                                  + (utc ? ", given in UTC" : ", in local time"))
                        << QString::fromLatin1(backend) << invoices
                        << (utc ? firstMinute.toUTC() : firstMinute) << (utc ? lastMinuteBefore.toUTC() : lastMinuteBefore);
    }

    void epochDateFilter()
    {
        QFETCH(QString, backend);
        QFETCH(bool, invoices);
        QFETCH(QDateTime, kept);
        QFETCH(QDateTime, dropped);
        useBackend(backend);
        // The epoch is given as noon, yet the record from 00:01 that day must be kept: the day
        // counts and the time of day does not.
        m_handler->setEpochDate(QDateTime(QDate(2024, 3, 1), QTime(12, 0)));
        willFind(QStringLiteral("alpha"), invoices, {QStringLiteral("old-1")}, dropped);
        willFind(QStringLiteral("beta"), invoices, {QStringLiteral("new-1")}, kept);
        // The answer names new-1 alone, which is complete only if old-1 was left out of the
        // posting.
        if (backend == QLatin1String("rest"))
            m_cloud.enqueue("POST", invoices ? QStringLiteral("/v1/incoming/invoices") : QStringLiteral("/v1/incoming/prescriptions"),
                            Reply{200, tvtest::registerResults({{QStringLiteral("new-1"), 1}})});
        const DataType update = invoices ? DataType::InvoiceUpdate : DataType::PrescriptionUpdate;
        terminalAsks(invoices);
        QVERIFY(m_terminal->waitFor(update));
        QCOMPARE(m_terminal->messages(update).constFirst(), QStringLiteral(R"({"deleted":[],"modified":[],"new":["new-1"]})"));
        QCOMPARE(backend == QLatin1String("sql") ? registered(invoices) : posted(invoices), QStringList{QStringLiteral("new-1")});
        // This covers old-1 too: a record that the filter drops does not reach the backend, but it
        // must be destroyed all the same.
        for (const QPointer<QObject> &record : std::as_const(m_records))
            QVERIFY(!record);
    }
};

// The class with Q_OBJECT is defined in this source file, so its generated meta-object code has to
// be included here, after the class.
TV_TEST_MAIN(TestHandlerRoad)
#include "tst_handlerroad.moc"
