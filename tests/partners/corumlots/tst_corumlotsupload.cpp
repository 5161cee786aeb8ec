// One analytics upload from Corum LOTS, end to end: the analytics service
// asks for "corumlots", the integration handler runs the extractions on a
// pool thread against a throwaway MariaDB, and both buffer files arrive at
// the service gzipped and whole. Catches a file lost, sent twice or changed
// on the way, and a busy partner or a buffer folder that cannot be written
// that leaves the request waiting instead of ending as an extraction error.
#include "backend/settings/SettingsStore.h"
#include "backend/settings/StringCipher.h"
#include "cloud/pyxora/Dispatcher.h"
#include "cloud/pyxora/General.h"
#include "cloud/pyxora/IntegrationManager.h"
#include "cloud/pyxora/SharedState.h"
#include "integration/handler/IntegrationHandler.h"
#include "network/Manager.h"
#include "partners/corumlots/CorumLotsApi.h"
#include "tests/support/Await.h"
#include "tests/support/FakePyxoraCloud.h"
#include "tests/support/Gzip.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MariaDbPartnerBed.h"
#include "tests/support/PartnerQueryTimeout.h"
#include "tests/support/PartnerServerPause.h"
#include "tests/support/ReadOnlyFolder.h"
#include "tests/support/TestMain.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QElapsedTimer>
#include <QPointer>
#include <QStandardPaths>

#include <condition_variable>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using Cloud = tvtest::FakePyxoraCloud;
using Status = IntegrationHandler::FileTransferStatus;
using tvtest::MssqlOnMariaDb;

namespace {

const QString uploadToken = QStringLiteral("upload-token-lots-4");
const QString cloudPassword = QStringLiteral("pa55-w0rd");
const QString login = QStringLiteral("lots");
const QString password = QStringLiteral("lots-secret");

QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString bufferFile(const QString &kind)
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/corumlots_initialBuffer")
           + kind + QStringLiteral(".json");
}

} // namespace

class TestCorumLotsUpload : public QObject
{
    Q_OBJECT

    tvtest::MariaDbPartnerBed m_bed{MssqlOnMariaDb::DropNoLock | MssqlOnMariaDb::AliasEquals};
    Cloud m_cloud;
    std::unique_ptr<IntegrationHandler> m_handler;
    QList<std::pair<Status, QString>> m_reports;

    bool sql(const QString &statement) { return m_bed.server().execute(QStringLiteral("USE Tolvane;\n") + statement); }

    CorumLotsApi *lots() const
    {
        return qobject_cast<CorumLotsApi *>(m_handler->integrations().value(QStringLiteral("corumlots")).data());
    }

    bool reported(Status status, const QString &fileType) const
    {
        return m_reports.contains(std::pair{status, fileType});
    }

    bool reportedForBoth(Status status) const
    {
        return reported(status, QStringLiteral("patient")) && reported(status, QStringLiteral("script"));
    }

    bool reportedForEither(Status status) const
    {
        return reported(status, QStringLiteral("patient")) || reported(status, QStringLiteral("script"));
    }

    void askForCorumLots()
    {
        m_cloud.setPendingUploads({Cloud::pendingUpload(QStringLiteral("corumlots"),
                                                        QStringLiteral("2024-03-01T00:00:00.000Z"),
                                                        QStringLiteral("2024-03-31T00:00:00.000Z"), true, uploadToken)});
        m_handler->initiateManualUpload();
    }

    // Asks while a fault holds and lets the request's extractions end; true
    // when both ended as extraction errors.
    bool askEndsInTwoExtractionErrors()
    {
        askForCorumLots();
        const bool ended =
            tvtest::waitUntil([this] { return reportedForBoth(IntegrationHandler::ExtractionError); }, 60s);
        m_handler->waitForAnalyticsThreads(20s);
        QCoreApplication::sendPostedEvents();
        return ended;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_cloud.listen());
        m_cloud.setAccount(QStringLiteral("robin"), cloudPassword, QStringLiteral("LOC-1"));
        QVERIFY2(m_bed.start(), qPrintable(m_bed.errorString()));
        m_bed.hook().mapName(QStringLiteral("[Lots].[Tolvane]."), QStringLiteral("[Tolvane]."));
        QVERIFY2(m_bed.server().createDatabase(QStringLiteral("Tolvane"), login, password),
                 qPrintable(m_bed.server().errorString()));
        const auto fixture = [](const char *name) {
            return QString::fromUtf8(readBytes(QStringLiteral(TV_TEST_DATA_DIR "/corumlots/") + QLatin1String(name)));
        };
        QVERIFY2(sql(fixture("schema_mariadb.sql") + fixture("invoices_mariadb.sql") + fixture("extraction_mariadb.sql")
                     + QStringLiteral(
                         "INSERT INTO Person (PersonId, FirstName, BirthDate) VALUES (1, 'Ann', '1970-01-02'),"
                         "(2, 'Bo', NULL);"
                         "INSERT INTO Drug (DrugID, Schedule) VALUES (1, '4');"
                         "INSERT INTO Stock (StockID, UPI) VALUES (1, '100');"
                         "INSERT INTO AMTData (UPI, TPPConceptID) VALUES ('100', 'TPP-1');"
                         "INSERT INTO Script (ScriptID, ScriptNumber, PersonId, DrugID, DateTimeDispensed) VALUES "
                         "(1, 'N-1', 1, 1, '2024-03-02 10:00:00'), (2, 'N-2', 2, 1, '2024-03-03 11:00:00');")),
                 qPrintable(m_bed.server().errorString()));
    }

    void init()
    {
        tv::settings::open()->clear();
        auto settings = tv::settings::open();
        settings->setValue(QStringLiteral("PyxoraCloud/baseAddress"), m_cloud.address());
        settings->setValue(QStringLiteral("PyxoraCloud/key"), QStringLiteral("LOC-1"));
        settings->setValue(QStringLiteral("PyxoraCloud/user"), QStringLiteral("robin"));
        settings->setValue(QStringLiteral("PyxoraCloud/psswd"), encryptString(cloudPassword));
        settings->setValue(QStringLiteral("PyxoraCloud/encrypted"), true);
        settings->setValue(QStringLiteral("PyxoraCloud/timeout"), 10000);
        settings->setValue(QStringLiteral("Integration/CorumLotsServerName"), QStringLiteral("127.0.0.1"));
        settings->setValue(QStringLiteral("Integration/CorumLotsDatabaseName"), QStringLiteral("Tolvane"));
        settings->setValue(QStringLiteral("Integration/CorumLotsUsername"), login);
        settings->setValue(QStringLiteral("Integration/CorumLotsPassword"), encryptString(password));
        settings->setValue(QStringLiteral("Integration/CorumLotsEnabled"), true);

        network::currentManager = std::make_unique<network::Manager>();
        IntegrationHandler::Setup setup;
        setup.makeIntegrations = [](IntegrationHandler *handler) {
            return QList<IntegrationHandler::Published>{{QStringLiteral("CorumLotsApi"), new CorumLotsApi(handler)}};
        };
        setup.connectionsCount = [] { return 0; };
        m_handler = std::make_unique<IntegrationHandler>(nullptr, nullptr, setup);
        connect(m_handler.get(), &IntegrationHandler::fileTransferStatusUpdate, this,
                [this](Status status, const QString &, const QString &fileType) { m_reports.append({status, fileType}); });
        QVERIFY(tvtest::waitUntil([this] { return lots() && lots()->isActive() && !m_cloud.currentToken().isEmpty(); }));
        QVERIFY(tvtest::waitUntil([] { return PyxoraCloud::Dispatcher::instance()->isIdle(); }));
    }

    void cleanup()
    {
        // A test may have let the handler go already.
        if (m_handler)
            QVERIFY(m_handler->waitForAnalyticsThreads(20s));
        QVERIFY(tvtest::waitUntil([] { return PyxoraCloud::Dispatcher::instance()->isIdle(); }));
        m_handler.reset();
        QCoreApplication::sendPostedEvents();
        PyxoraCloud::retireAnalyticsLink();
        network::currentManager.reset();
        m_reports.clear();
        m_cloud.reset();
    }

    void bothFilesArriveWhole()
    {
        askForCorumLots();
        QVERIFY(tvtest::waitUntil(
            [this] { return reportedForBoth(IntegrationHandler::UploadComplete); },
            60s));
        QVERIFY(tvtest::waitUntil([] { return PyxoraCloud::Dispatcher::instance()->isIdle(); }));

        const QList<Cloud::Request> uploads = m_cloud.requestsTo(Cloud::uploadPath);
        QCOMPARE(uploads.size(), 2);
        const QList<std::pair<QString, int>> expected{{QStringLiteral("patient"), 2}, {QStringLiteral("script"), 2}};
        for (const auto &[fileType, count] : expected) {
            const auto sent = std::find_if(uploads.cbegin(), uploads.cend(), [&fileType](const Cloud::Request &request) {
                return request.query.queryItemValue(QStringLiteral("data_type")) == fileType;
            });
            QVERIFY2(sent != uploads.cend(), qPrintable(fileType));
            QCOMPARE(sent->query.queryItemValue(QStringLiteral("dispensing")), QStringLiteral("corumlots"));
            QCOMPARE(sent->query.queryItemValue(QStringLiteral("token")), uploadToken);
            const std::optional<QByteArray> inflated = tvtest::gunzip(sent->body);
            QVERIFY2(inflated, qPrintable(fileType));
            const QString kind = fileType == QLatin1String("patient") ? QStringLiteral("Patient") : QStringLiteral("Script");
            QCOMPARE(*inflated, readBytes(bufferFile(kind)));
            QCOMPARE(QJsonDocument::fromJson(*inflated).array().size(), count);
        }
        for (const auto &[status, fileType] : std::as_const(m_reports))
            QVERIFY2(status != IntegrationHandler::ExtractionError && status != IntegrationHandler::UploadError,
                     qPrintable(fileType));
    }

    // A poll holds the partner for the whole request: both extractions
    // give up, and the request ends as two extraction errors, not a wait.
    void busyPartnerEndsAsExtractionErrors()
    {
        {
            const QMutexLocker held(&lots()->partnerMutex());
            QVERIFY(askEndsInTwoExtractionErrors());
        }
        QVERIFY(m_cloud.requestsTo(Cloud::uploadPath).isEmpty());
        QVERIFY(!reportedForEither(IntegrationHandler::ExtractionComplete));
    }

    // The buffer folder turns read-only: both extractions end as errors with
    // the file named in the log, nothing goes out, and once the folder can
    // be written again the next request delivers both files whole.
    void readOnlyBufferFolderFailsTheExtraction()
    {
        const QString folder = QFileInfo(bufferFile(QStringLiteral("Patient"))).absolutePath();
        tvtest::LogCapture log;
        {
            tvtest::ReadOnlyFolder readOnly(folder);
            QVERIFY2(readOnly.isReadOnly(), qPrintable(readOnly.errorString()));
            QVERIFY(askEndsInTwoExtractionErrors());
        }
        QVERIFY(m_cloud.requestsTo(Cloud::uploadPath).isEmpty());
        QVERIFY(!reportedForEither(IntegrationHandler::ExtractionComplete));
        const QStringList lines = log.lines();
        for (const QString &kind : {QStringLiteral("Patient"), QStringLiteral("Script")})
            QVERIFY2(std::any_of(lines.cbegin(), lines.cend(),
                                 [&kind](const QString &line) {
                                     return line.contains(QLatin1String("Error opening buffer file"))
                                            && line.contains(bufferFile(kind));
                                 }),
                     qPrintable(lines.join(u'\n')));

        m_reports.clear();
        askForCorumLots();
        QVERIFY(tvtest::waitUntil(
            [this] { return reportedForBoth(IntegrationHandler::UploadComplete); },
            60s));
        QVERIFY(!reportedForEither(IntegrationHandler::ExtractionError));
    }

    // The program ends (its integration handler goes) while an extraction
    // sits in the driver of a partner server that has stopped answering
    // (stopped with SIGSTOP), met when the step connects or once its
    // statement goes out. MariaDB's driver keeps neither its login time-out
    // nor the statement time-out there, as a stopped server never acts on
    // them: the step comes back only once the server runs again. The
    // handler goes within a bound all the same, as a poll gives up on such a
    // server after the statement time-out and its grace; it does not wait
    // for the server. Here the server runs again once the handler went, or
    // at the latest well past the bound. The step then comes back and ends
    // on an integration that outlived the handler, which goes after it:
    // nothing of either is freed under the step (the tests run under
    // AddressSanitizer).
    void theHandlerGoesWhileAStoppedServerHoldsAnExtraction_data()
    {
        QTest::addColumn<tvtest::PartnerServerPause::At>("at");
        QTest::newRow("stopped when the step connects") << tvtest::PartnerServerPause::At::Connecting;
        QTest::newRow("stopped when the step's statement goes out") << tvtest::PartnerServerPause::At::Statement;
    }

    void theHandlerGoesWhileAStoppedServerHoldsAnExtraction()
    {
        QFETCH(tvtest::PartnerServerPause::At, at);
        constexpr auto bound = 20s;
        constexpr auto resumeAtTheLatest = 60s;
        const auto restore = tvtest::partnerQueryTimeout(1s);
        tvtest::PartnerServerPause pause(m_bed, at);
        m_handler->extractAnalyticsData(QStringLiteral("corumlots"), QDateTime(QDate(2024, 3, 1), QTime(0, 0)),
                                        QDateTime(QDate(2024, 3, 31), QTime(0, 0)), true, uploadToken);
        QVERIFY(pause.reached());
        // Reported from the extraction thread as the step begins: past its
        // last look at whether the handler goes.
        QVERIFY(tvtest::waitUntil([this] { return reported(IntegrationHandler::ExtractionProcessing, QStringLiteral("patient")); }));

        std::mutex mutex;
        std::condition_variable changed;
        bool gone = false;
        std::thread watchdog([&] {
            std::unique_lock lock(mutex);
            changed.wait_for(lock, resumeAtTheLatest, [&gone] { return gone; });
            pause.resume();
        });
        const QPointer<IntegrationApi> left(lots());
        QElapsedTimer going;
        going.start();
        m_handler.reset();
        const qint64 took = going.elapsed();
        {
            const std::lock_guard lock(mutex);
            gone = true;
        }
        changed.notify_one();
        watchdog.join();
        QVERIFY2(took < std::chrono::milliseconds(bound).count(),
                 qPrintable(QStringLiteral("the handler took %1 ms to go").arg(took)));
        QVERIFY2(tvtest::waitUntil([&left] { return left.isNull(); }, 60s),
                 "the step left behind did not end once the server ran again");
    }
};

TV_TEST_MAIN(TestCorumLotsUpload)
#include "tst_corumlotsupload.moc"
