// The road of one analytics upload, against the fake analytics service: the
// service asks for an upload, the named integration's three extraction
// hooks run on a thread of the handler's own, each finished buffer file is
// gzipped at level 9 off the main thread (and off Qt's global pool) and
// uploaded whole through the cloud link, and QML
// hears each stage. Failures of any step are reported and nothing half-made
// goes on; a second request for an integration still at work is refused;
// the register backend's own data source needs an authorised backend; the
// cloud settings are stored enciphered, the login outcome reaches QML, and
// no token is logged.
#include "backend/db/DbStatus.h"
#include "backend/settings/SettingsStore.h"
#include "backend/settings/StringCipher.h"
#include "cloud/pyxora/Dispatcher.h"
#include "cloud/pyxora/General.h"
#include "cloud/pyxora/IntegrationManager.h"
#include "cloud/pyxora/SharedState.h"
#include "integration/handler/IntegrationHandler.h"
#include "partners/pyxora/PyxoraApi.h"
#include "tests/integration/handler/ScriptedDb.h"
#include "tests/support/Await.h"
#include "tests/support/FakePyxoraCloud.h"
#include "tests/support/Gate.h"
#include "tests/support/GlobalPoolHold.h"
#include "tests/support/Gzip.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScriptedIntegration.h"
#include "tests/support/TestMain.h"

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QThread>
#include <QThreadPool>
#include <QTimeZone>

#include <algorithm>

using namespace std::chrono_literals;
using tvtest::ScriptedIntegration;
using Status = IntegrationHandler::FileTransferStatus;

namespace {

// A register backend whose statistics wait until the test opens the gate.
class HeldStatsDb : public ScriptedDb
{
public:
    explicit HeldStatsDb(std::shared_ptr<tvtest::Gate> gate)
        : m_gate(std::move(gate))
    {
    }

    int statsAsked = 0;

    QCoro::Task<QJsonObject> extractStats(db::Cancel) override
    {
        ++statsAsked;
        const std::shared_ptr<tvtest::Gate> gate = m_gate;
        co_await qCoro(gate.get(), &tvtest::Gate::opened, std::chrono::milliseconds(20000));
        co_return QJsonObject{{QStringLiteral("held"), true}};
    }

private:
    std::shared_ptr<tvtest::Gate> m_gate;
};

const QString uploadToken = QStringLiteral("upload-token-5f2c9a");
const QString cloudPassword = QStringLiteral("pa55-w0rd");
using Cloud = tvtest::FakePyxoraCloud;
using Reply = tvtest::FakeHttpServer::Reply;

struct Report {
    Status status;
    QString source;
    QString fileType;
    friend bool operator==(const Report &, const Report &) = default;
};

char *toString(const Report &report)
{
    return qstrdup(QStringLiteral("(%1, %2, %3)")
                       .arg(int(report.status))
                       .arg(report.source, report.fileType)
                       .toUtf8()
                       .constData());
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QList<QJsonObject> records(const QString &prefix, int count)
{
    QList<QJsonObject> made;
    for (int i = 0; i < count; ++i)
        made << QJsonObject{{QStringLiteral("ID"), QStringLiteral("%1-%2").arg(prefix).arg(i)},
                            {QStringLiteral("NAME"), QStringLiteral("Zoë O'Brien")}};
    return made;
}

// One buffer file the scripted integration writes from the hook, with
// `count` records.
ScriptedIntegration::BufferFile bufferFile(const char *hook, const char *kind, const char *fileType, int count)
{
    return {QString::fromLatin1(hook), QString::fromLatin1(kind), QString::fromLatin1(fileType),
            records(QString::fromLatin1(kind), count)};
}

} // namespace

class TestHandlerAnalytics : public QObject
{
    Q_OBJECT

    Cloud m_cloud;
    std::unique_ptr<IntegrationHandler> m_handler;
    QList<Report> m_reports;

    // The settings a pharmacy has after its cloud settings page.
    void configureCloud()
    {
        auto settings = tv::settings::open();
        settings->setValue(QStringLiteral("PyxoraCloud/baseAddress"), m_cloud.address());
        settings->setValue(QStringLiteral("PyxoraCloud/key"), QStringLiteral("LOC-1"));
        settings->setValue(QStringLiteral("PyxoraCloud/user"), QStringLiteral("robin"));
        settings->setValue(QStringLiteral("PyxoraCloud/psswd"), encryptString(cloudPassword));
        settings->setValue(QStringLiteral("PyxoraCloud/encrypted"), true);
        settings->setValue(QStringLiteral("PyxoraCloud/timeout"), 10000);
    }

    static bool queueIdle()
    {
        return tvtest::waitUntil([] { return PyxoraCloud::Dispatcher::instance()->isIdle(); });
    }

    void makeHandler()
    {
        IntegrationHandler::Setup setup;
        setup.makeIntegrations = [](IntegrationHandler *handler) {
            return QList<IntegrationHandler::Published>{
                {QStringLiteral("AlphaApi"), new ScriptedIntegration(QStringLiteral("alpha"), handler)},
                {QStringLiteral("BetaApi"), new ScriptedIntegration(QStringLiteral("beta"), handler)},
                {QStringLiteral("PyxoraApi"), new PyxoraApi(handler)}};
        };
        setup.connectionsCount = [] { return 0; };
        m_handler = std::make_unique<IntegrationHandler>(nullptr, nullptr, setup);
        // Collected on this thread, whichever thread reported.
        connect(m_handler.get(), &IntegrationHandler::fileTransferStatusUpdate, this,
                [this](Status status, const QString &source, const QString &fileType) {
                    m_reports.append({status, source, fileType});
                });
    }

    ScriptedIntegration *integration(const QString &identifier) const
    {
        return qobject_cast<ScriptedIntegration *>(m_handler->integrations().value(identifier).data());
    }

    QList<Report> reportsOf(const QString &fileType) const
    {
        QList<Report> found;
        for (const Report &report : m_reports)
            if (report.fileType == fileType && report.status != IntegrationHandler::ExtractionProcessing)
                found << report;
        return found;
    }

    bool finished(const QString &source, const QString &fileType) const
    {
        for (const Report &report : m_reports)
            if (report.source == source && report.fileType == fileType
                && (report.status == IntegrationHandler::UploadComplete || report.status == IntegrationHandler::UploadError
                    || report.status == IntegrationHandler::ExtractionError))
                return true;
        return false;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_cloud.listen());
        m_cloud.setAccount(QStringLiteral("robin"), cloudPassword, QStringLiteral("LOC-1"));
    }

    void init()
    {
        tv::settings::open()->clear();
        m_cloud.reset();
        configureCloud();
        QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).removeRecursively();
        m_reports.clear();
        db::currentDbStatus = std::make_unique<db::DbStatus>();
        db::currentDbStatus->set(7, true, QString());
        db::currentDb = std::make_unique<ScriptedDb>();
        makeHandler();
        // The link logged in at start-up.
        QVERIFY(tvtest::waitUntil([this] { return !m_cloud.currentToken().isEmpty(); }));
        QVERIFY(queueIdle());
    }

    void cleanup()
    {
        QVERIFY(m_handler->waitForAnalyticsThreads(20s));
        QVERIFY(queueIdle());
        m_handler.reset();
        // Reports a pool thread queued still arrive; they belong to this test.
        QCoreApplication::sendPostedEvents();
        PyxoraCloud::retireAnalyticsLink();
        db::currentDb.reset();
        db::currentDbStatus.reset();
    }

    // The service asks; the hooks run in order on one pool thread with an
    // access manager of that thread; every finished file is compressed and
    // arrives whole; each stage is reported in order.
    void theRoadOfOneUpload()
    {
        ScriptedIntegration *alpha = integration(QStringLiteral("alpha"));
        alpha->switchOn();
        alpha->bufferFiles = {bufferFile("patient", "Patient", "patient", 2),
                              bufferFile("script", "Script", "script", 500),
                              bufferFile("pos", "Orders", "orders", 0)};
        m_cloud.setPendingUploads({Cloud::pendingUpload(QStringLiteral("alpha"),
                                                        QStringLiteral("2024-01-01T00:00:00.000Z"),
                                                        QStringLiteral("2024-01-31T12:00:00.000Z"), true, uploadToken)});
        const QDateTime from = QDateTime(QDate(2024, 1, 1), QTime(0, 0), QTimeZone::UTC).toLocalTime();
        const QDateTime to = QDateTime(QDate(2024, 1, 31), QTime(12, 0), QTimeZone::UTC).toLocalTime();
        tvtest::LogCapture log;
        m_handler->initiateManualUpload();

        QVERIFY(tvtest::waitUntil([&] {
            return finished(QStringLiteral("alpha"), QStringLiteral("patient"))
                   && finished(QStringLiteral("alpha"), QStringLiteral("script"))
                   && finished(QStringLiteral("alpha"), QStringLiteral("orders"));
        }));
        const QList<ScriptedIntegration::HookCall> calls = alpha->hookCalls();
        QCOMPARE(calls.size(), 3);
        QStringList hooks;
        for (const auto &call : calls) {
            hooks << call.hook;
            QVERIFY(call.thread != QThread::currentThread());
            QCOMPARE(call.thread, calls[0].thread);
            QCOMPARE(call.managerThread, call.thread);
            QCOMPARE(call.from, from);
            QCOMPARE(call.to, to);
            QVERIFY(call.isInitialUpload);
            QCOMPARE(call.token, uploadToken);
        }
        QCOMPARE(hooks, (QStringList{"patient", "script", "pos"}));

        QList<Report> processing;
        for (const Report &report : std::as_const(m_reports))
            if (report.status == IntegrationHandler::ExtractionProcessing)
                processing << report;
        QCOMPARE(processing, (QList<Report>{{IntegrationHandler::ExtractionProcessing, "alpha", "patient"},
                                            {IntegrationHandler::ExtractionProcessing, "alpha", "script"},
                                            {IntegrationHandler::ExtractionProcessing, "alpha", "pos"}}));
        const QList<Cloud::Request> uploads = m_cloud.requestsTo(Cloud::uploadPath);
        QCOMPARE(uploads.size(), 3);
        for (const auto &[kind, fileType] : {std::pair{"Patient", "patient"}, {"Script", "script"}, {"Orders", "orders"}}) {
            const QString type = QString::fromLatin1(fileType);
            QCOMPARE(reportsOf(type), (QList<Report>{{IntegrationHandler::ExtractionComplete, "alpha", type},
                                                     {IntegrationHandler::UploadProcessing, "alpha", type},
                                                     {IntegrationHandler::UploadComplete, "alpha", type}}));
            const auto sent = std::find_if(uploads.begin(), uploads.end(), [&](const Cloud::Request &request) {
                return request.query.queryItemValue(QStringLiteral("data_type")) == type;
            });
            QVERIFY2(sent != uploads.end(), fileType);
            QCOMPARE(sent->query.queryItemValue(QStringLiteral("dispensing")), QStringLiteral("alpha"));
            QCOMPARE(sent->query.queryItemValue(QStringLiteral("initial_upload")), QStringLiteral("true"));
            QCOMPARE(sent->query.queryItemValue(QStringLiteral("token")), uploadToken);
            QCOMPARE(sent->header("authorization"), QByteArray("Bearer token-1"));
            // What the service received is the compressed file, and it
            // inflates to the buffer file.
            QCOMPARE(sent->body, readAll(alpha->gzipPath(QString::fromLatin1(kind))));
            const auto inflated = tvtest::gunzip(sent->body);
            QVERIFY2(inflated, kind);
            QCOMPARE(*inflated, readAll(alpha->jsonPath(QString::fromLatin1(kind))));
        }
        QCOMPARE(QJsonDocument::fromJson(readAll(alpha->jsonPath(QStringLiteral("Script")))).array().size(), 500);
        for (const QString &line : log.lines())
            QVERIFY2(!line.contains(uploadToken) && !line.contains(QStringLiteral("token-1")), qPrintable(line));
    }

    // On a two-processor PC Qt's global pool has two threads. Held all
    // along, as by anything else of the program's, an extraction still runs
    // and each of its files is compressed and uploaded: the analytics work
    // has threads of its own.
    void extractionAndCompressionEndWhileTheGlobalPoolIsHeld()
    {
        ScriptedIntegration *alpha = integration(QStringLiteral("alpha"));
        alpha->switchOn();
        alpha->bufferFiles = {bufferFile("script", "Script", "script", 50), bufferFile("pos", "Orders", "orders", 5)};
        const tvtest::GlobalPoolHold pool;
        QVERIFY(pool.held());
        m_handler->extractAnalyticsData(QStringLiteral("alpha"), QDateTime::currentDateTime(), QDateTime::currentDateTime(),
                                        false, uploadToken);
        QVERIFY(tvtest::waitUntil([&] {
            return finished(QStringLiteral("alpha"), QStringLiteral("script"))
                   && finished(QStringLiteral("alpha"), QStringLiteral("orders"));
        }));
        for (const char *type : {"script", "orders"}) {
            const QString fileType = QString::fromLatin1(type);
            QCOMPARE(reportsOf(fileType), (QList<Report>{{IntegrationHandler::ExtractionComplete, "alpha", fileType},
                                                         {IntegrationHandler::UploadProcessing, "alpha", fileType},
                                                         {IntegrationHandler::UploadComplete, "alpha", fileType}}));
        }
        const auto inflated = tvtest::gunzip(readAll(alpha->gzipPath(QStringLiteral("Script"))));
        QVERIFY(inflated);
        QCOMPARE(*inflated, readAll(alpha->jsonPath(QStringLiteral("Script"))));
        QCOMPARE(QThreadPool::globalInstance()->activeThreadCount(), 2);
    }

    // The service turns an upload down: that file ends in an upload error;
    // the others of the request are uploaded.
    void refusedUploadIsReported()
    {
        ScriptedIntegration *alpha = integration(QStringLiteral("alpha"));
        alpha->switchOn();
        alpha->bufferFiles = {bufferFile("script", "Script", "script", 3),
                              bufferFile("pos", "Orders", "orders", 3)};
        m_cloud.enqueue("POST", Cloud::uploadPath, Reply{500, "storage full", "text/plain"});
        m_handler->extractAnalyticsData(QStringLiteral("alpha"), QDateTime::currentDateTime(), QDateTime::currentDateTime(), false,
                                        uploadToken);
        QVERIFY(tvtest::waitUntil([&] {
            return finished(QStringLiteral("alpha"), QStringLiteral("script"))
                   && finished(QStringLiteral("alpha"), QStringLiteral("orders"));
        }));
        // The two files are compressed side by side, so either may reach
        // the service first: the one that met the refusal ends in the error.
        const QList<Cloud::Request> uploads = m_cloud.requestsTo(Cloud::uploadPath);
        QCOMPARE(uploads.size(), 2);
        const QString refused = uploads.constFirst().query.queryItemValue(QStringLiteral("data_type"));
        const QString accepted = refused == QStringLiteral("script") ? QStringLiteral("orders") : QStringLiteral("script");
        QCOMPARE(uploads.constLast().query.queryItemValue(QStringLiteral("data_type")), accepted);
        QCOMPARE(reportsOf(refused).constLast(), (Report{IntegrationHandler::UploadError, "alpha", refused}));
        QCOMPARE(reportsOf(accepted).constLast(), (Report{IntegrationHandler::UploadComplete, "alpha", accepted}));
    }

    // Compressed at level 9 with gzip framing: the header says so.
    void compressionIsGzipAtLevelNine()
    {
        ScriptedIntegration *alpha = integration(QStringLiteral("alpha"));
        alpha->switchOn();
        alpha->bufferFiles = {bufferFile("script", "Script", "script", 50)};
        m_handler->extractAnalyticsData(QStringLiteral("alpha"), QDateTime::currentDateTime(), QDateTime::currentDateTime(), false,
                                        uploadToken);
        QVERIFY(tvtest::waitUntil([&] { return finished(QStringLiteral("alpha"), QStringLiteral("script")); }));
        const QByteArray gz = readAll(alpha->gzipPath(QStringLiteral("Script")));
        QVERIFY(gz.size() > 10);
        QCOMPARE(quint8(gz[0]), quint8(0x1f));
        QCOMPARE(quint8(gz[1]), quint8(0x8b));
        QCOMPARE(quint8(gz[8]), quint8(2)); // extra flags: maximum compression
    }

    // Nothing to extract from: no status, no hook, no file.
    void unknownOrInactiveSourcesEndSilently_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("unknown source") << QStringLiteral("nobody") << true;
        QTest::newRow("enabled but inactive") << QStringLiteral("beta") << true;
        QTest::newRow("names are matched with case") << QStringLiteral("Alpha") << true;
    }

    void unknownOrInactiveSourcesEndSilently()
    {
        QFETCH(QString, source);
        QFETCH(bool, enabled);
        integration(QStringLiteral("alpha"))->switchOn();
        integration(QStringLiteral("beta"))->switchOn(false);
        integration(QStringLiteral("beta"))->setEnabled(enabled);
        m_handler->extractAnalyticsData(source, QDateTime::currentDateTime(), QDateTime::currentDateTime(), false, uploadToken);
        QVERIFY(m_handler->waitForAnalyticsThreads(20s));
        QCoreApplication::processEvents();
        QVERIFY(m_reports.isEmpty());
        QVERIFY(integration(QStringLiteral("alpha"))->hookCalls().isEmpty());
        QVERIFY(integration(QStringLiteral("beta"))->hookCalls().isEmpty());
    }

    // A file that could not be written, or that could not be compressed,
    // ends as an extraction error and is not uploaded; the other files of
    // the same request go on.
    void failedFilesAreReported()
    {
        ScriptedIntegration *alpha = integration(QStringLiteral("alpha"));
        alpha->switchOn();
        ScriptedIntegration::BufferFile broken = bufferFile("patient", "Patient", "patient", 2);
        broken.unwritable = true;
        alpha->bufferFiles = {broken,
                              bufferFile("script", "Script", "script", 2),
                              bufferFile("pos", "Orders", "orders", 2)};
        // The compressed twin of the orders cannot be created.
        QVERIFY(QDir().mkpath(alpha->gzipPath(QStringLiteral("Orders"))));
        m_handler->extractAnalyticsData(QStringLiteral("alpha"), QDateTime::currentDateTime(), QDateTime::currentDateTime(), false,
                                        uploadToken);
        QVERIFY(tvtest::waitUntil([&] {
            return finished(QStringLiteral("alpha"), QStringLiteral("patient"))
                   && finished(QStringLiteral("alpha"), QStringLiteral("script"))
                   && finished(QStringLiteral("alpha"), QStringLiteral("orders"));
        }));
        QCOMPARE(reportsOf(QStringLiteral("patient")), (QList<Report>{{IntegrationHandler::ExtractionError, "alpha", "patient"}}));
        QCOMPARE(reportsOf(QStringLiteral("orders")), (QList<Report>{{IntegrationHandler::ExtractionError, "alpha", "orders"}}));
        QCOMPARE(reportsOf(QStringLiteral("script")).value(0), (Report{IntegrationHandler::ExtractionComplete, "alpha", "script"}));
    }

    // While an integration's extraction runs, or its files are still on the
    // way to their upload, a new request for it is refused; other
    // integrations are not held up, and once it is done it can run again.
    void oneExtractionPerIntegrationAtATime()
    {
        ScriptedIntegration *alpha = integration(QStringLiteral("alpha"));
        ScriptedIntegration *beta = integration(QStringLiteral("beta"));
        alpha->switchOn();
        beta->switchOn();
        alpha->bufferFiles = {bufferFile("script", "Script", "script", 2)};
        alpha->holdHooks = true;
        tvtest::LogCapture log;
        const QDateTime now = QDateTime::currentDateTime();
        m_handler->extractAnalyticsData(QStringLiteral("alpha"), now, now, false, uploadToken);
        QVERIFY(tvtest::waitUntil([&] { return alpha->hookCalls().size() == 1; }));
        m_handler->extractAnalyticsData(QStringLiteral("alpha"), now, now, false, uploadToken);
        QCOMPARE(log.messages(QStringLiteral("default")).filter(QStringLiteral("Refused")),
                 QStringList{QStringLiteral("IntegrationHandler::extractAnalyticsData    Refused: the previous extraction "
                                            "of alpha is still running")});
        m_handler->extractAnalyticsData(QStringLiteral("beta"), now, now, false, uploadToken);
        QVERIFY(tvtest::waitUntil([&] { return beta->hookCalls().size() == 3; }));

        for (int i = 0; i < 3; ++i)
            alpha->releaseHook();
        QVERIFY(tvtest::waitUntil([&] { return finished(QStringLiteral("alpha"), QStringLiteral("script")); }));
        QCOMPARE(alpha->hookCalls().size(), 3);
        // Done: the next request runs.
        alpha->holdHooks = false;
        QVERIFY(tvtest::waitUntil([&] {
            m_handler->extractAnalyticsData(QStringLiteral("alpha"), now, now, false, uploadToken);
            return alpha->hookCalls().size() > 3;
        }));
        m_reports.clear();
        QVERIFY(tvtest::waitUntil([&] { return finished(QStringLiteral("alpha"), QStringLiteral("script")); }));
    }

    // The register backend is the data source of "pyxora": without a
    // backend that accepts this agent the request ends as an extraction
    // error; with one, the Pyxora integration takes the request on this
    // thread, and no extraction job runs.
    void pyxoraNeedsAnAuthorisedBackend_data()
    {
        QTest::addColumn<bool>("backend");
        QTest::addColumn<bool>("authorised");
        QTest::addColumn<bool>("handedOn");
        QTest::newRow("no backend yet") << false << true << false;
        QTest::newRow("backend not authorised") << true << false << false;
        QTest::newRow("authorised backend") << true << true << true;
    }

    void pyxoraNeedsAnAuthorisedBackend()
    {
        QFETCH(bool, backend);
        QFETCH(bool, authorised);
        QFETCH(bool, handedOn);
        if (!backend)
            db::currentDb.reset();
        db::currentDbStatus->set(7, authorised, QStringLiteral("not yet"));
        tvtest::LogCapture log;
        m_handler->extractAnalyticsData(QStringLiteral("pyxora"), QDateTime(QDate(2024, 1, 1), QTime(0, 0)),
                                        QDateTime(QDate(2024, 2, 1), QTime(0, 0)), true, uploadToken);
        QCoreApplication::processEvents();
        const QStringList requests = log.messages(QStringLiteral("default")).filter(QStringLiteral("Recieved request to upload"));
        // The handler's line, and the integration's own when it takes the request.
        QCOMPARE(requests.size(), handedOn ? 2 : 1);
        QVERIFY(requests[0].contains(QStringLiteral(" For- \"pyxora\"")));
        if (handedOn) {
            // No extraction job: its three files come straight from the
            // backend and are uploaded like any other.
            const QStringList types{"stats", "productlist", "drugregister"};
            QVERIFY(tvtest::waitUntil([&] {
                return std::all_of(types.begin(), types.end(),
                                   [this](const QString &type) { return finished(QStringLiteral("pyxora"), type); });
            }));
            for (const QString &type : types)
                QCOMPARE(reportsOf(type), (QList<Report>{{IntegrationHandler::ExtractionComplete, "pyxora", type},
                                                         {IntegrationHandler::UploadProcessing, "pyxora", type},
                                                         {IntegrationHandler::UploadComplete, "pyxora", type}}));
            for (const Report &report : std::as_const(m_reports))
                QVERIFY(report.status != IntegrationHandler::ExtractionProcessing);
        } else {
            QCOMPARE(m_reports, (QList<Report>{{IntegrationHandler::ExtractionError, "pyxora", QString()}}));
        }
        for (const QString &line : log.lines())
            QVERIFY2(!line.contains(uploadToken), qPrintable(line));
    }

    // A second request while the register is still being read would write
    // the same files: it is refused, and the first still finishes.
    void pyxoraOneAtATime()
    {
        auto gate = std::make_shared<tvtest::Gate>();
        auto *held = new HeldStatsDb(gate);
        db::currentDb.reset(held);
        const QDateTime from(QDate(2024, 1, 1), QTime(0, 0));
        const QDateTime to(QDate(2024, 2, 1), QTime(0, 0));
        tvtest::LogCapture log;
        m_handler->extractAnalyticsData(QStringLiteral("pyxora"), from, to, false, uploadToken);
        QVERIFY(tvtest::waitUntil([&] { return finished(QStringLiteral("pyxora"), QStringLiteral("drugregister")); }));
        m_handler->extractAnalyticsData(QStringLiteral("pyxora"), from, to, false, uploadToken);
        QVERIFY(log.messages(QStringLiteral("default"))
                    .contains(QStringLiteral("IntegrationHandler::extractAnalyticsData    Refused: the previous "
                                             "extraction of pyxora is still running")));
        QCOMPARE(held->statsAsked, 1);
        gate->open();
        QVERIFY(tvtest::waitUntil([&] { return finished(QStringLiteral("pyxora"), QStringLiteral("stats")); }));
        QVERIFY(tvtest::waitUntil([] { return PyxoraCloud::Dispatcher::instance()->isIdle(); }));
        QCoreApplication::processEvents();
        // Once every file has gone, the next request is taken.
        m_handler->extractAnalyticsData(QStringLiteral("pyxora"), from, to, false, uploadToken);
        QCOMPARE(held->statsAsked, 2);
        gate->open();
        // Both requests' files are uploaded before the log capture goes:
        // nothing of them logs from the pool afterwards.
        const auto uploads = [this](const QString &type) {
            return std::count(m_reports.cbegin(), m_reports.cend(),
                              Report{IntegrationHandler::UploadComplete, QStringLiteral("pyxora"), type});
        };
        QVERIFY(tvtest::waitUntil([&] {
            return uploads(QStringLiteral("stats")) == 2 && uploads(QStringLiteral("productlist")) == 2
                   && uploads(QStringLiteral("drugregister")) == 2;
        }));
        QVERIFY(m_handler->waitForAnalyticsThreads(20s));
    }

    void cloudSettingsRead_data()
    {
        QTest::addColumn<QVariant>("encrypted");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("password");
        QTest::newRow("nothing stored") << QVariant() << QVariant() << QString();
        QTest::newRow("plain, as older versions stored it")
            << QVariant(false) << QVariant(QStringLiteral("pl@in")) << QStringLiteral("pl@in");
        QTest::newRow("enciphered") << QVariant(true) << QVariant(encryptString(u"s3cret")) << QStringLiteral("s3cret");
        QTest::newRow("enciphered flag, nothing stored") << QVariant(true) << QVariant() << QString();
        QTest::newRow("unreadable") << QVariant(true) << QVariant(QStringLiteral("not hex")) << QString();
    }

    void cloudSettingsRead()
    {
        QFETCH(QVariant, encrypted);
        QFETCH(QVariant, stored);
        QFETCH(QString, password);
        auto settings = tv::settings::open();
        settings->remove(QStringLiteral("PyxoraCloud"));
        if (encrypted.isValid())
            settings->setValue(QStringLiteral("PyxoraCloud/encrypted"), encrypted);
        if (stored.isValid())
            settings->setValue(QStringLiteral("PyxoraCloud/psswd"), stored);
        QCOMPARE(m_handler->cloudPassword(), password);
        QCOMPARE(m_handler->cloudUploadFrequencyDays(), 7);
        QCOMPARE(m_handler->cloudServer(), QString());
        QVERIFY(!m_handler->isCloudActive());
    }

    // The password never lies in the file in clear, not even briefly.
    void cloudPasswordIsStoredEnciphered()
    {
        QSignalSpy changed(m_handler.get(), &IntegrationHandler::cloudPasswordChanged);
        tvtest::LogCapture log;
        m_handler->setCloudPassword(QStringLiteral("s3cret"));
        m_handler->setCloudUsername(QStringLiteral("pharmacy"));
        m_handler->setCloudLocationKey(QStringLiteral("LOC-1"));
        QCOMPARE(changed.count(), 1);
        auto settings = tv::settings::open();
        QCOMPARE(settings->value(QStringLiteral("PyxoraCloud/encrypted")).toBool(), true);
        QCOMPARE(settings->value(QStringLiteral("PyxoraCloud/psswd")).toString(), encryptString(u"s3cret"));
        QCOMPARE(m_handler->cloudPassword(), QStringLiteral("s3cret"));
        QCOMPARE(m_handler->cloudUsername(), QStringLiteral("pharmacy"));
        QCOMPARE(m_handler->cloudLocationKey(), QStringLiteral("LOC-1"));
        settings->sync();
        QVERIFY(!readAll(tvtest::TestEnvironment::instance()->settingsFile()).contains("s3cret"));
        for (const QString &line : log.lines())
            QVERIFY2(!line.contains(QStringLiteral("s3cret")), qPrintable(line));
    }

    // The log-in the link makes at start-up does not count; after the
    // settings are saved, every login outcome does - and each only once, however
    // often they were saved.
    void savedSettingsLogInAndReachQml()
    {
        QVERIFY(!m_handler->isCloudActive());
        QSignalSpy active(m_handler.get(), &IntegrationHandler::isCloudActiveChanged);
        QSignalSpy server(m_handler.get(), &IntegrationHandler::cloudServerChanged);
        QSignalSpy frequency(m_handler.get(), &IntegrationHandler::cloudUploadFrequencyDaysChanged);
        const int loginsBefore = int(m_cloud.requestsTo(Cloud::loginPath).size());
        tvtest::LogCapture log;

        m_handler->setCloudParameters(m_cloud.address(), QStringLiteral("LOC-1"), QStringLiteral("robin"), cloudPassword, 3);
        QVERIFY(active.wait(20000));
        QVERIFY(m_handler->isCloudActive());
        QCOMPARE(server.count(), 1);
        QCOMPARE(frequency.count(), 1);
        QCOMPARE(m_handler->cloudUploadFrequencyDays(), 3);
        QCOMPARE(m_handler->cloudServer(), m_cloud.address());
        QCOMPARE(m_cloud.requestsTo(Cloud::loginPath).size(), loginsBefore + 1);

        // Saved again with a wrong password: one outcome, one signal.
        m_handler->setCloudParameters(m_cloud.address(), QStringLiteral("LOC-1"), QStringLiteral("robin"),
                                      QStringLiteral("wrong"), 3);
        QVERIFY(tvtest::waitUntil([&] { return active.count() >= 2; }));
        QVERIFY(queueIdle());
        QCoreApplication::processEvents();
        QCOMPARE(active.count(), 2);
        QVERIFY(!m_handler->isCloudActive());
        QCOMPARE(m_handler->cloudPassword(), QStringLiteral("wrong"));
        for (const QString &line : log.lines())
            QVERIFY2(!line.contains(cloudPassword) && !line.contains(QStringLiteral("wrong")), qPrintable(line));
    }

    // The account alone: stored, read again by the link, but no log-in, and
    // the address and frequency stay.
    void accountAloneDoesNotLogIn()
    {
        m_handler->setCloudParameters(QStringLiteral("LOC-2"), QStringLiteral("sam"), QStringLiteral("other"));
        QVERIFY(queueIdle());
        QCOMPARE(m_cloud.requestsTo(Cloud::loginPath).size(), 1); // the one at start-up
        QCOMPARE(m_handler->cloudServer(), m_cloud.address());
        QCOMPARE(m_handler->cloudUploadFrequencyDays(), 7);
        QCOMPARE(PyxoraCloud::currentIntegrationManager->getKey(), QStringLiteral("LOC-2"));
        QCOMPARE(PyxoraCloud::currentIntegrationManager->getUser(), QStringLiteral("sam"));
        QVERIFY(!m_handler->isCloudActive());
    }
};

TV_TEST_MAIN(TestHandlerAnalytics)
#include "tst_handleranalytics.moc"
