// The analytics road inside the handler: an upload request runs the named
// integration's three extraction hooks on a pool thread, each finished
// buffer file is gzipped at level 9 off the main thread, and QML hears each
// stage; failures of any step are reported and nothing half-made goes on;
// a second request for an integration still at work is refused; the
// register backend's own data source needs an authorised backend; the cloud
// settings read and write the password enciphered, and no token is logged.
#include "integration/handler/IntegrationHandler.h"
#include "tests/integration/handler/ScriptedDb.h"
#include "tests/support/Await.h"
#include "tests/support/Gzip.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScriptedIntegration.h"
#include "tests/support/TestMain.h"
#include "backend/db/DbStatus.h"
#include "backend/settings/SettingsStore.h"
#include "backend/settings/StringCipher.h"
#include "partners/pyxora/PyxoraApi.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QThread>
#include <QThreadPool>

using namespace std::chrono_literals;
using tvtest::ScriptedIntegration;
using Status = IntegrationHandler::FileTransferStatus;

namespace {

const QString uploadToken = QStringLiteral("upload-token-5f2c9a");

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

} // namespace

class TestHandlerAnalytics : public QObject
{
    Q_OBJECT

    std::unique_ptr<IntegrationHandler> m_handler;
    QList<Report> m_reports;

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
    void init()
    {
        tv::settings::open()->clear();
        QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).removeRecursively();
        m_reports.clear();
        db::currentDbStatus = std::make_unique<db::DbStatus>();
        db::currentDbStatus->set(7, true, QString());
        db::currentDb = std::make_unique<ScriptedDb>();
        makeHandler();
    }

    void cleanup()
    {
        QThreadPool::globalInstance()->waitForDone(20000);
        m_handler.reset();
        db::currentDb.reset();
        db::currentDbStatus.reset();
    }

    // The hooks run in order on one pool thread with an access manager of
    // that thread; every finished file is compressed whole.
    void filesAreExtractedAndCompressed()
    {
        ScriptedIntegration *alpha = integration(QStringLiteral("alpha"));
        alpha->switchOn();
        alpha->bufferFiles = {{QStringLiteral("patient"), QStringLiteral("Patient"), QStringLiteral("patient"), records(QStringLiteral("p"), 2)},
                              {QStringLiteral("script"), QStringLiteral("Script"), QStringLiteral("script"), records(QStringLiteral("s"), 500)},
                              {QStringLiteral("pos"), QStringLiteral("Orders"), QStringLiteral("orders"), {}}};
        const QDateTime from(QDate(2024, 1, 1), QTime(0, 0));
        const QDateTime to(QDate(2024, 1, 31), QTime(23, 59, 59));
        tvtest::LogCapture log;
        m_handler->extractAnalyticsData(QStringLiteral("alpha"), from, to, true, uploadToken);

        QVERIFY(tvtest::waitUntil([&] {
            return finished(QStringLiteral("alpha"), QStringLiteral("patient")) && finished(QStringLiteral("alpha"), QStringLiteral("script"))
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
        for (const auto &[kind, fileType] : {std::pair{"Patient", "patient"}, {"Script", "script"}, {"Orders", "orders"}}) {
            const QList<Report> stages = reportsOf(QString::fromLatin1(fileType));
            QVERIFY2(stages.size() >= 2, fileType);
            QCOMPARE(stages[0], (Report{IntegrationHandler::ExtractionComplete, "alpha", QString::fromLatin1(fileType)}));
            QCOMPARE(stages[1], (Report{IntegrationHandler::UploadProcessing, "alpha", QString::fromLatin1(fileType)}));
            const QByteArray json = readAll(alpha->jsonPath(QString::fromLatin1(kind)));
            const auto inflated = tvtest::gunzip(readAll(alpha->gzipPath(QString::fromLatin1(kind))));
            QVERIFY2(inflated, kind);
            QCOMPARE(*inflated, json);
        }
        QCOMPARE(QJsonDocument::fromJson(readAll(alpha->jsonPath(QStringLiteral("Script")))).array().size(), 500);
        for (const QString &line : log.lines())
            QVERIFY2(!line.contains(uploadToken), qPrintable(line));
    }

    // Compressed at level 9 with gzip framing: the header says so.
    void compressionIsGzipAtLevelNine()
    {
        ScriptedIntegration *alpha = integration(QStringLiteral("alpha"));
        alpha->switchOn();
        alpha->bufferFiles = {{QStringLiteral("script"), QStringLiteral("Script"), QStringLiteral("script"), records(QStringLiteral("s"), 50)}};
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
        QThreadPool::globalInstance()->waitForDone(20000);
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
        ScriptedIntegration::BufferFile broken{QStringLiteral("patient"), QStringLiteral("Patient"), QStringLiteral("patient"),
                                               records(QStringLiteral("p"), 2)};
        broken.unwritable = true;
        alpha->bufferFiles = {broken,
                              {QStringLiteral("script"), QStringLiteral("Script"), QStringLiteral("script"), records(QStringLiteral("s"), 2)},
                              {QStringLiteral("pos"), QStringLiteral("Orders"), QStringLiteral("orders"), records(QStringLiteral("o"), 2)}};
        // The compressed twin of the orders cannot be created.
        QVERIFY(QDir().mkpath(alpha->gzipPath(QStringLiteral("Orders"))));
        m_handler->extractAnalyticsData(QStringLiteral("alpha"), QDateTime::currentDateTime(), QDateTime::currentDateTime(), false,
                                        uploadToken);
        QVERIFY(tvtest::waitUntil([&] {
            return finished(QStringLiteral("alpha"), QStringLiteral("patient")) && finished(QStringLiteral("alpha"), QStringLiteral("script"))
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
        alpha->bufferFiles = {{QStringLiteral("script"), QStringLiteral("Script"), QStringLiteral("script"), records(QStringLiteral("s"), 2)}};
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
        if (handedOn)
            QVERIFY(m_reports.isEmpty());
        else
            QCOMPARE(m_reports, (QList<Report>{{IntegrationHandler::ExtractionError, "pyxora", QString()}}));
        for (const QString &line : log.lines())
            QVERIFY2(!line.contains(uploadToken), qPrintable(line));
    }

    void cloudSettingsRead_data()
    {
        QTest::addColumn<QVariant>("encrypted");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("password");
        QTest::newRow("nothing stored") << QVariant() << QVariant() << QString();
        QTest::newRow("plain, as older versions stored it") << QVariant(false) << QVariant(QStringLiteral("pl@in")) << QStringLiteral("pl@in");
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
};

TV_TEST_MAIN(TestHandlerAnalytics)
#include "tst_handleranalytics.moc"
