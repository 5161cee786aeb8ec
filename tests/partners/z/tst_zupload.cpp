// One analytics upload from Z Software, end to end: the analytics service
// asks for "z", the integration handler runs the three extractions on a pool
// thread against the Z Office server, and each of the eight buffer files is
// gzipped and arrives at the service whole. Catches a file lost or sent
// twice on the way, one that is no JSON array, and a deactivation from the
// pool thread that never reaches the integration.
#include "backend/settings/SettingsStore.h"
#include "backend/settings/StringCipher.h"
#include "cloud/pyxora/Dispatcher.h"
#include "cloud/pyxora/General.h"
#include "cloud/pyxora/IntegrationManager.h"
#include "cloud/pyxora/SharedState.h"
#include "integration/handler/IntegrationHandler.h"
#include "network/Manager.h"
#include "partners/z/ZApi.h"
#include "partners/z/ZApiSettings.h"
#include "tests/support/Await.h"
#include "tests/support/FakePyxoraCloud.h"
#include "tests/support/FakeZOffice.h"
#include "tests/support/Gzip.h"
#include "tests/support/TestMain.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include <algorithm>

using namespace std::chrono_literals;
using Cloud = tvtest::FakePyxoraCloud;
using tvtest::FakeZOffice;
using Status = IntegrationHandler::FileTransferStatus;

namespace {

// The service hands this token out with the pending upload, and it must come back unchanged in the
// query of every file sent for it.
const QString uploadToken = QStringLiteral("upload-token-z-31");
const QString cloudPassword = QStringLiteral("pa55-w0rd");

// Numbers the rows from 1, so rows("order", 2) gives the ids "order-1" and "order-2". Each data
// set gets a prefix of its own, so a file filled from another set's path fails the comparison even
// when the row counts agree.
QJsonArray rows(const QString &prefix, int count)
{
    QJsonArray made;
    for (int i = 1; i <= count; ++i)
        made.append(QJsonObject{{QStringLiteral("id"), QStringLiteral("%1-%2").arg(prefix).arg(i)}});
    return made;
}

// What each file holds for a window of two weeks: every paged set twice.
struct Expected {
    // Serves both as the data_type in the upload's query and as the file type in the handler's
    // status reports, so one spelling has to match both.
    const char *fileType;
    // The key under which the fake office keeps the rows it has served for this set.
    QString path;
    // Counted over the whole window, not per reply: the office holds 2 orders and hands them out
    // twice, which makes 4, while the 3 nursing homes are read once and stay 3.
    int elements;
};

} // namespace

// The two fake servers live for the whole run; the handler, the network manager and the settings
// are made anew for each test, so no login or report carries over.
class TestZUpload : public QObject
{
    Q_OBJECT

    Cloud m_cloud;
    FakeZOffice m_z;
    // Declared after the two servers, so it is destroyed before them even if a test ends without
    // its cleanup.
    std::unique_ptr<IntegrationHandler> m_handler;
    // Appended to in the test's own thread and in order of arrival; cleanup empties it for the
    // next test.
    QList<std::pair<Status, QString>> m_reports;

    // Null until the handler lists an integration under "z", which is why the wait in init tests
    // the pointer before using it.
    ZApi *z() const { return qobject_cast<ZApi *>(m_handler->integrations().value(QStringLiteral("z")).data()); }

    // Looks for the completed state alone; a file that was merely started or that failed does not
    // count.
    bool uploaded(const QString &fileType) const
    {
        return m_reports.contains(std::pair{IntegrationHandler::UploadComplete, fileType});
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_cloud.listen());
        m_cloud.setAccount(QStringLiteral("robin"), cloudPassword, QStringLiteral("LOC-1"));
        QVERIFY(m_z.listen());
    }

    void init()
    {
        // Everything below has to be stored before the handler is built, because no later step of
        // the test loads the settings again.
        tv::settings::open()->clear();
        auto settings = tv::settings::open();
        settings->setValue(QStringLiteral("PyxoraCloud/baseAddress"), m_cloud.address());
        settings->setValue(QStringLiteral("PyxoraCloud/key"), QStringLiteral("LOC-1"));
        settings->setValue(QStringLiteral("PyxoraCloud/user"), QStringLiteral("robin"));
        settings->setValue(QStringLiteral("PyxoraCloud/psswd"), encryptString(cloudPassword));
        settings->setValue(QStringLiteral("PyxoraCloud/encrypted"), true);
        settings->setValue(QStringLiteral("PyxoraCloud/timeout"), 10000);

        // The partner key is read from the store just cleared rather than written out here, and
        // KEY-1 must equal the access key stored encrypted below, or the login is refused.
        m_z.setAccount(QStringLiteral("KEY-1"), ZApiSettings::partnerKey(*settings));
        m_z.setApiDescription(QStringLiteral("Build 1.0.201"));
        m_z.setClients(FakeZOffice::fixture(QStringLiteral("client_dispenseinfo_one")));
        m_z.setScripts(FakeZOffice::fixture(QStringLiteral("script_query_two")));
        m_z.setOrders(rows(QStringLiteral("order"), 2));
        m_z.setOrderStocks(rows(QStringLiteral("stock"), 1));
        m_z.setNursingHomes(rows(QStringLiteral("home"), 3));
        m_z.setReceiptItems(rows(QStringLiteral("item"), 2));
        m_z.setReceipts(rows(QStringLiteral("receipt"), 1));
        m_z.setClaimScripts(rows(QStringLiteral("claim"), 2));
        settings->setValue(ZApiSettings::urlStringKey, m_z.address());
        settings->setValue(ZApiSettings::accessKeyKey, encryptString(QStringLiteral("KEY-1")));
        settings->setValue(ZApiSettings::encipheredKey, true);
        settings->setValue(ZApiSettings::enabledKey, true);

        network::currentManager = std::make_unique<network::Manager>();
        IntegrationHandler::Setup setup;
        // One real ZApi is the only integration. It is published as "ZApi", yet z() looks it up
        // under "z".
        setup.makeIntegrations = [](IntegrationHandler *handler) {
            return QList<IntegrationHandler::Published>{{QStringLiteral("ZApi"), new ZApi(handler)}};
        };
        setup.connectionsCount = [] { return 0; };
        m_handler = std::make_unique<IntegrationHandler>(nullptr, nullptr, setup);
        // With the test object as context, a report emitted on a pool thread is queued to the
        // test's thread, so the list needs no lock.
        connect(m_handler.get(), &IntegrationHandler::fileTransferStatusUpdate, this,
                [this](Status status, const QString &, const QString &fileType) { m_reports.append({status, fileType}); });
        QVERIFY(tvtest::waitUntil([this] { return z() && z()->isActive() && !m_cloud.currentToken().isEmpty(); }));
        QVERIFY(tvtest::waitUntil([] { return PyxoraCloud::Dispatcher::instance()->isIdle(); }));
        // Startup talks to the office as well. Forgetting that traffic once both sides are at rest
        // leaves only what the upload itself asks for.
        m_z.clearRequests();
        m_z.clearServed();
    }

    void cleanup()
    {
        // Teardown follows the data: first the extractions end, then the dispatcher sends what
        // they produced, and only then may the handler go.
        QVERIFY(m_handler->waitForAnalyticsThreads(20s));
        QVERIFY(tvtest::waitUntil([] { return PyxoraCloud::Dispatcher::instance()->isIdle(); }));
        m_handler.reset();
        // Reports already queued to this object outlive the handler that sent them. They are
        // delivered here, so that clearing the list below removes them too.
        QCoreApplication::sendPostedEvents();
        PyxoraCloud::retireAnalyticsLink();
        network::currentManager.reset();
        m_reports.clear();
        m_cloud.reset();
    }

    void allEightFilesArriveWhole()
    {
        m_cloud.setPendingUploads({Cloud::pendingUpload(QStringLiteral("z"), QStringLiteral("2024-05-01T00:00:00.000Z"),
                                                        QStringLiteral("2024-05-11T00:00:00.000Z"), true, uploadToken)});
        m_handler->initiateManualUpload();

        const QList<Expected> expected{
            {"patient", FakeZOffice::dispenseInfoPath, 1},   {"script", FakeZOffice::scriptsPath, 4},
            {"orders", FakeZOffice::ordersPath, 4},          {"orderstocks", FakeZOffice::orderStocksPath, 2},
            {"nursingHome", FakeZOffice::nursingHomesPath, 3}, {"receiptitems", FakeZOffice::receiptItemsPath, 4},
            {"receipts", FakeZOffice::receiptsPath, 2},      {"claimscripts", FakeZOffice::claimScriptsPath, 4}};
        QVERIFY(tvtest::waitUntil(
            [&] {
                return std::all_of(expected.begin(), expected.end(),
                                   [this](const Expected &file) { return uploaded(QString::fromLatin1(file.fileType)); });
            },
            60s));
        // Waiting for idle after the last report lets a file that is sent twice arrive before the
        // uploads are counted.
        QVERIFY(tvtest::waitUntil([] { return PyxoraCloud::Dispatcher::instance()->isIdle(); }));

        const QList<Cloud::Request> uploads = m_cloud.requestsTo(Cloud::uploadPath);
        // Eight uploads in total and exactly one per expected type, checked below, together rule
        // out a lost file, a repeated one and one of an unknown type.
        QCOMPARE(uploads.size(), expected.size());
        for (const Expected &file : expected) {
            const QString type = QString::fromLatin1(file.fileType);
            QList<Cloud::Request> sent;
            for (const Cloud::Request &request : uploads)
                if (request.query.queryItemValue(QStringLiteral("data_type")) == type)
                    sent << request;
            QCOMPARE(sent.size(), 1);
            QCOMPARE(sent[0].query.queryItemValue(QStringLiteral("dispensing")), QStringLiteral("z"));
            QCOMPARE(sent[0].query.queryItemValue(QStringLiteral("token")), uploadToken);
            const std::optional<QByteArray> inflated = tvtest::gunzip(sent[0].body);
            QVERIFY2(inflated, file.fileType);
            QJsonParseError error;
            const QJsonDocument document = QJsonDocument::fromJson(*inflated, &error);
            QVERIFY2(error.error == QJsonParseError::NoError && document.isArray(), file.fileType);
            QCOMPARE(document.array(), m_z.served(file.path));
            // Needed beside the comparison above, which would also hold if the office had served
            // nothing and the file were an empty array.
            QCOMPARE(document.array().size(), file.elements);
        }
        for (const auto &[status, fileType] : std::as_const(m_reports))
            QVERIFY2(status != IntegrationHandler::ExtractionError && status != IntegrationHandler::UploadError,
                     qPrintable(fileType));
        QVERIFY(z()->isActive());
    }

    // A request that fails on the pool thread switches the integration off
    // on its own thread; the data sets after it are still uploaded.
    void failureOnThePoolThreadDeactivates()
    {
        m_z.enqueue("GET", FakeZOffice::receiptsPath, {500, R"({"message":"boom"})"});
        // Created after init has seen the integration become active, so whatever it records
        // happened during the upload.
        QSignalSpy activeChanged(z(), &IntegrationApi::activeChanged);
        m_cloud.setPendingUploads({Cloud::pendingUpload(QStringLiteral("z"), QStringLiteral("2024-05-01T00:00:00.000Z"),
                                                        QStringLiteral("2024-05-03T00:00:00.000Z"), false, uploadToken)});
        m_handler->initiateManualUpload();
        // That receipts is missing means something only once the run has got past the failed
        // request; the arrival of claimscripts marks that point.
        QVERIFY(tvtest::waitUntil([this] { return uploaded(QStringLiteral("claimscripts")); }, 60s));
        // A wait of its own, since the switch-off crosses from the pool thread to the
        // integration's thread and may land after the last upload report.
        QVERIFY(tvtest::waitUntil([this] { return !z()->isActive(); }));
        QVERIFY(!activeChanged.isEmpty());
        QVERIFY(!uploaded(QStringLiteral("receipts")));
        QVERIFY(uploaded(QStringLiteral("receiptitems")));
    }
};

TV_TEST_MAIN(TestZUpload)
#include "tst_zupload.moc"
