// The cloud integration API class against a scripted cloud on loopback: the
// request each operation sends, the signals that announce its end (two on
// success, four on failure, then allPendingRequestsCompleted), the error
// texts, and the server configuration bookkeeping.
#include "tests/support/Await.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestMain.h"
#include "cloud/bcloud/PXC_IntegrationApi.h"

#include <QMetaMethod>
#include <QSignalSpy>

#include <stdexcept>

using namespace std::chrono_literals;
using namespace bcloud;
using Reply = tvtest::FakeHttpServer::Reply;

namespace {

// The same body answers invoices and prescriptions. It carries exactly one result, which is the
// count the success test expects to find in the summary.
const QByteArray okReply(R"({"code": 0, "message": "ok", "results": [{"source_id": "fo-1", "response": {"code": 1, "message": "Added"}}]})");

// Every signal of the API object, by name, in the order they came, and what
// the handlers could still read of the worker.
struct Recorder {
    // The lambdas capture this, so they are tied to the context member: when the recorder goes,
    // its connections go with it. Create it after the API object and before posting; that way it
    // sees the first signal and is destroyed before the API object.
    explicit Recorder(PXC_IntegrationApi &api)
    {
// The macro makes the recorded name from the signal it connects, so the two cannot drift apart.
// The lambda takes no parameters, which Qt allows for signals that have some, and so one form fits
// them all.
#define TV_RECORD(signal) QObject::connect(&api, &PXC_IntegrationApi::signal, &context, [this] { seen << QStringLiteral(#signal); })
        TV_RECORD(postIncomingInvoiceSignal);
        TV_RECORD(postIncomingPrescriptionSignal);
        TV_RECORD(postIncomingInvoiceSignalFull);
        TV_RECORD(postIncomingPrescriptionSignalFull);
        TV_RECORD(postIncomingInvoiceSignalE);
        TV_RECORD(postIncomingInvoiceSignalError);
        TV_RECORD(postIncomingPrescriptionSignalE);
        TV_RECORD(postIncomingPrescriptionSignalError);
        TV_RECORD(postIncomingInvoiceSignalEFull);
        TV_RECORD(postIncomingInvoiceSignalErrorFull);
        TV_RECORD(postIncomingPrescriptionSignalEFull);
        TV_RECORD(postIncomingPrescriptionSignalErrorFull);
        TV_RECORD(abortRequestsSignal);
        TV_RECORD(allPendingRequestsCompleted);
#undef TV_RECORD
        // The worker is read inside the handler and its pointer is not kept, because only the time
        // of the signal is being tested. The Full signals are the ones that pass the worker; the
        // plain ones carry no HTTP status.
        QObject::connect(&api, &PXC_IntegrationApi::postIncomingInvoiceSignalFull, &context,
                         [this](PXC_HttpRequestWorker *worker, const PXC_Post_incoming_invoice_200_response &summary) {
                             status = worker->getHttpResponseCode();
                             results = summary.getResults().size();
                         });
        QObject::connect(&api, &PXC_IntegrationApi::postIncomingInvoiceSignalErrorFull, &context,
                         [this](PXC_HttpRequestWorker *worker, QNetworkReply::NetworkError, const QString &text) {
                             status = worker->getHttpResponseCode();
                             errorText = text;
                         });
        // The E signals carry the summary and the Error signals do not, so a second handler is
        // needed to see what the model holds after a failure.
        QObject::connect(&api, &PXC_IntegrationApi::postIncomingInvoiceSignalE, &context,
                         [this](const PXC_Post_incoming_invoice_200_response &summary, QNetworkReply::NetworkError type,
                                const QString &) {
                             errorSummarySet = summary.isSet();
                             errorType = type;
                         });
    }

    QObject context;
    QStringList seen;
    int status = 0;
    // Starting at -1 keeps a signal that never came apart from a summary with an empty list, which
    // would give 0.
    qsizetype results = -1;
    QString errorText;
    // It starts as true so that the check for an unset summary can pass only if the handler really
    // ran.
    bool errorSummarySet = true;
    QNetworkReply::NetworkError errorType = QNetworkReply::NoError;
};

} // namespace

// One fake server serves all the tests. Each test scripts the replies it needs, makes its own
// client with api(), posts, and waits with the event loop running until
// allPendingRequestsCompleted or another expected signal arrives. Only then does it look at the
// recorded signals or at what the server received.
class TestPxcIntegrationApi : public QObject
{
    Q_OBJECT

    tvtest::FakeHttpServer m_cloud;

    // The new server is added behind the default "/" and selected for both operations, so requests
    // go to the fake server. Compression is switched on here, which is why the posting test
    // expects an Accept-Encoding header. The client is deleted when the test lets go of the
    // pointer.
    std::unique_ptr<PXC_IntegrationApi> api(const QString &base)
    {
        auto made = std::make_unique<PXC_IntegrationApi>(5000);
        made->setNewServerForAllOperations(QUrl(base), QStringLiteral("test cloud"));
        made->enableResponseCompression();
        return made;
    }

    // Each call builds an equal request, so a test can post one and compare the received body with
    // the JSON of another. The model converts to the OptionalParam that the post method takes.
    static OptionalParam<PXC_Post_incoming_invoice_request> oneInvoice()
    {
        PXC_Invoice invoice;
        invoice.setSourceId(QStringLiteral("fo-1"));
        PXC_Post_incoming_invoice_request request;
        request.setIgnoreRemoved(true);
        request.setInvoices({invoice});
        return request;
    }

private Q_SLOTS:
    // If listening fails here, Qt Test skips all the test functions, so they need not check the
    // server themselves.
    void initTestCase() { QVERIFY(m_cloud.listen()); }
    // Qt Test runs this before every data row too, so requests().first() is the request of the
    // current row.
    void init() { m_cloud.clearRequests(); }

    // Starting at methodOffset leaves out what QObject itself brings. The list is compared in
    // order, so adding, renaming or moving a signal or slot breaks the test; moc lists signals
    // first, which puts the tokenAvailable slot last.
    void theMetaObjectHasTheGeneratedShape()
    {
        PXC_IntegrationApi api;
        const QMetaObject *meta = api.metaObject();
        QCOMPARE(meta->className(), "bcloud::PXC_IntegrationApi");
        QStringList members;
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i)
            members << QString::fromLatin1(meta->method(i).name());
        QCOMPARE(members, (QStringList{
                              "postIncomingInvoiceSignal", "postIncomingPrescriptionSignal",
                              "postIncomingInvoiceSignalFull", "postIncomingPrescriptionSignalFull",
                              "postIncomingInvoiceSignalE", "postIncomingInvoiceSignalError",
                              "postIncomingPrescriptionSignalE", "postIncomingPrescriptionSignalError",
                              "postIncomingInvoiceSignalEFull", "postIncomingInvoiceSignalErrorFull",
                              "postIncomingPrescriptionSignalEFull", "postIncomingPrescriptionSignalErrorFull",
                              "abortRequestsSignal", "allPendingRequestsCompleted", "tokenAvailable"}));
    }

    // Each operation starts with one entry, "/", at index 0. Adding a server for all operations
    // appends it and selects it at once, so two additions give three entries and index 2 for both.
    void serverConfigurations()
    {
        PXC_IntegrationApi api;
        QCOMPARE(api.serverIndex(QStringLiteral("postIncomingInvoice")), 0);
        QCOMPARE(api.serverConfigurations(QStringLiteral("postIncomingInvoice")).first().URL(), QStringLiteral("/"));
        api.setNewServerForAllOperations(QUrl(QStringLiteral("http://a/")));
        api.setNewServerForAllOperations(QUrl(QStringLiteral("http://b/")));
        for (const char *operation : {"postIncomingInvoice", "postIncomingPrescription"}) {
            QCOMPARE(api.serverIndex(QString::fromLatin1(operation)), 2);
            QCOMPARE(api.serverConfigurations(QString::fromLatin1(operation)).size(), 3);
        }
        // With three entries the valid indexes are 0 to 2. Both 3 and -1 are ignored without an
        // error and leave the selection at 2, and an unknown operation is not created by setting
        // its index: it keeps answering -1.
        api.setServerIndex(QStringLiteral("postIncomingInvoice"), 3);
        api.setServerIndex(QStringLiteral("postIncomingInvoice"), -1);
        api.setServerIndex(QStringLiteral("nothing"), 0);
        QCOMPARE(api.serverIndex(QStringLiteral("postIncomingInvoice")), 2);
        QCOMPARE(api.serverIndex(QStringLiteral("nothing")), -1);
        QCOMPARE(api.addServerConfiguration(QStringLiteral("nothing"), QUrl(QStringLiteral("http://c/"))), -1);
        api.setServerIndex(QStringLiteral("postIncomingInvoice"), 1);
        QCOMPARE(api.serverIndex(QStringLiteral("postIncomingInvoice")), 1);
    }

    // The second constructor argument fills the placeholder and the third lists the values
    // allowed. Every occurrence is replaced, so {region} becomes au twice, and the empty list for
    // v lets any value through.
    void serverVariables()
    {
        const QMap<QString, ServerVariable> variables{
            {QStringLiteral("region"), ServerVariable(QStringLiteral("r"), QStringLiteral("au"), {QStringLiteral("au"), QStringLiteral("nz")})},
            {QStringLiteral("v"), ServerVariable(QStringLiteral("version"), QStringLiteral("1"), {})},
        };
        const ServerConfiguration config(QUrl(QStringLiteral("https://cloud.example/{region}/v{v}/{region}")), QString(), variables);
        QCOMPARE(config.URL(), QStringLiteral("https://cloud.example/au/v1/au"));
        // The default value is checked against the list as well: "us" is not in {"au"}. The
        // exception comes from URL(), not from the constructor, so a wrong configuration goes
        // unnoticed until its URL is asked for.
        const ServerConfiguration wrong(QUrl(QStringLiteral("https://cloud.example/{region}")), QString(),
                                        {{QStringLiteral("region"), ServerVariable(QString(), QStringLiteral("us"), {QStringLiteral("au")})}});
        try {
            (void)wrong.URL();
            QFAIL("no exception");
        } catch (const std::runtime_error &error) {
            QCOMPARE(QString::fromLatin1(error.what()), QStringLiteral("The variable region in the server URL has invalid value us."));
        }
    }

    // Server and operation path are joined as plain text. A base ending in a slash therefore gives
    // "/v1//incoming/invoices", a different path for a server that matches it literally, so
    // configure the base without one.
    void postingSendsTheModelUnderTheServer_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("path");
        QTest::newRow("base without slash") << "/v1" << "/v1/incoming/invoices";
        QTest::newRow("base with slash") << "/v1/" << "/v1//incoming/invoices";
    }
    // The reply is queued under the exact path before posting, and the spy is created before
    // posting too, so that the end of the request cannot be missed.
    void postingSendsTheModelUnderTheServer()
    {
        QFETCH(QString, base);
        QFETCH(QString, path);
        m_cloud.enqueue("POST", path, Reply{200, okReply});
        auto cloud = api(m_cloud.baseUrl().toString() + base);
        cloud->setBearerToken(QStringLiteral("tok-1"));
        QSignalSpy done(cloud.get(), &PXC_IntegrationApi::allPendingRequestsCompleted);
        cloud->postIncomingInvoice(oneInvoice());
        QVERIFY(tvtest::waitUntil([&] { return done.count() == 1; }));
        const auto sent = m_cloud.requests().first();
        QCOMPARE(sent.method, QByteArray("POST"));
        QCOMPARE(sent.path, path);
        QCOMPARE(sent.header("Authorization"), QByteArray("Bearer tok-1"));
        QCOMPARE(sent.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(sent.header("Accept-Encoding"), QByteArray("gzip"));
        QCOMPARE(sent.header("User-Agent"), QByteArray("OpenAPI-Generator/1.0.0/cpp-qt"));
        // The body is the model's own JSON byte for byte, indentation included, not a compacted
        // form.
        QCOMPARE(sent.body, oneInvoice().value().asJson().toUtf8());
    }

    // Each request is awaited before the token changes, so the three recorded requests line up
    // with the three states: no token, "t2", and an empty token. The last still sends "Bearer t2":
    // an empty token does not take the header away.
    void theBearerHeaderStaysOnTheObject()
    {
        // A standing reply is used because the same path is posted to three times, where a queued
        // one serves a single request.
        m_cloud.setStanding("POST", QStringLiteral("/incoming/prescriptions"), Reply{200, okReply});
        auto cloud = api(m_cloud.baseUrl().toString());
        QSignalSpy done(cloud.get(), &PXC_IntegrationApi::allPendingRequestsCompleted);
        cloud->postIncomingPrescription(); // no token, no body
        QVERIFY(tvtest::waitUntil([&] { return done.count() == 1; }));
        cloud->setBearerToken(QStringLiteral("t2"));
        cloud->postIncomingPrescription();
        QVERIFY(tvtest::waitUntil([&] { return done.count() == 2; }));
        cloud->setBearerToken(QString());
        cloud->postIncomingPrescription();
        QVERIFY(tvtest::waitUntil([&] { return done.count() == 3; }));
        const auto sent = m_cloud.requests();
        QCOMPARE(sent.size(), 3);
        QVERIFY(!sent[0].headers.contains("Authorization"));
        QCOMPARE(sent[0].body, QByteArray());
        // Without a model there is no JSON to announce, so the empty body goes out with the form
        // content type instead of application/json.
        QCOMPARE(sent[0].header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        QCOMPARE(sent[1].header("Authorization"), QByteArray("Bearer t2"));
        QCOMPARE(sent[2].header("Authorization"), QByteArray("Bearer t2"));
    }

    // A 201 counts as success just like a 200. The plain signal comes before the Full one, so a
    // caller should connect to one of them only, or it will handle the same reply twice.
    void successIsAnnouncedTwice()
    {
        m_cloud.enqueue("POST", QStringLiteral("/incoming/invoices"), Reply{201, okReply});
        auto cloud = api(m_cloud.baseUrl().toString());
        Recorder recorder(*cloud);
        cloud->postIncomingInvoice(oneInvoice());
        // Waiting for the last signal of the sequence makes sure the exact comparison below sees
        // the complete list.
        QVERIFY(tvtest::waitUntil([&] { return recorder.seen.contains(QStringLiteral("allPendingRequestsCompleted")); }));
        QCOMPARE(recorder.seen, (QStringList{"postIncomingInvoiceSignal", "postIncomingInvoiceSignalFull",
                                             "allPendingRequestsCompleted"}));
        QCOMPARE(recorder.status, 201); // the worker is still alive during the signal
        QCOMPARE(recorder.results, 1);
    }

    // The first row checks that the body of a failed reply ends up in the error text. In the
    // second the server never answers, so there is no HTTP status and -1 is expected; there is no
    // body either, and the text stops after the comma.
    void failuresAreAnnouncedFourTimes_data()
    {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<int>("timeout");
        QTest::addColumn<int>("errorType");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("suffix");
        QTest::newRow("server error, not JSON") << Reply{500, "upstream down", "text/plain"} << 5000
                                                << int(QNetworkReply::InternalServerError) << 500 << ", upstream down";
        Reply silent;
        silent.stall = true;
        QTest::newRow("time-out") << silent << 300 << int(QNetworkReply::TimeoutError) << -1
                                  << "Timed out waiting for response, ";
    }
    // The order is fixed: both E signals, then both Error signals, then the completion. All four
    // report the same failure, so handling more than one of them counts it several times.
    void failuresAreAnnouncedFourTimes()
    {
        QFETCH(Reply, reply);
        QFETCH(int, timeout);
        QFETCH(int, errorType);
        QFETCH(int, status);
        QFETCH(QString, suffix);
        m_cloud.enqueue("POST", QStringLiteral("/incoming/invoices"), reply);
        auto cloud = api(m_cloud.baseUrl().toString());
        // This replaces the 5000 given by api(), so the silent row ends after 300 instead of
        // holding up the run.
        cloud->setTimeOut(timeout);
        Recorder recorder(*cloud);
        cloud->postIncomingInvoice(oneInvoice());
        QVERIFY(tvtest::waitUntil([&] { return recorder.seen.contains(QStringLiteral("allPendingRequestsCompleted")); }));
        QCOMPARE(recorder.seen, (QStringList{"postIncomingInvoiceSignalE", "postIncomingInvoiceSignalEFull",
                                             "postIncomingInvoiceSignalError", "postIncomingInvoiceSignalErrorFull",
                                             "allPendingRequestsCompleted"}));
        QCOMPARE(int(recorder.errorType), errorType);
        QCOMPARE(recorder.status, status);
        // Only the end of the text is compared, because for the server error other wording stands
        // in front of the body. The next check requires that wording to be there, while for the
        // time-out the suffix may be the entire text.
        QVERIFY2(recorder.errorText.endsWith(suffix), qPrintable(recorder.errorText));
        QVERIFY(recorder.errorText.size() > suffix.size() || errorType == int(QNetworkReply::TimeoutError));
        QVERIFY(!recorder.errorSummarySet);
    }

    // The invoice is posted first but answered 200 ms late, so the prescription finishes while the
    // invoice is still pending. Completion is announced once for the two together, not once per
    // request.
    void allPendingRequestsCompletedFollowsTheLastWorker()
    {
        Reply slow{200, okReply};
        slow.delay = 200ms;
        m_cloud.enqueue("POST", QStringLiteral("/incoming/invoices"), slow);
        m_cloud.enqueue("POST", QStringLiteral("/incoming/prescriptions"), Reply{200, okReply});
        auto cloud = api(m_cloud.baseUrl().toString());
        QSignalSpy done(cloud.get(), &PXC_IntegrationApi::allPendingRequestsCompleted);
        QSignalSpy prescriptions(cloud.get(), &PXC_IntegrationApi::postIncomingPrescriptionSignal);
        QSignalSpy invoices(cloud.get(), &PXC_IntegrationApi::postIncomingInvoiceSignal);
        cloud->postIncomingInvoice(oneInvoice());
        cloud->postIncomingPrescription(PXC_Post_incoming_prescription_request());
        QVERIFY(tvtest::waitUntil([&] { return invoices.count() == 1; }));
        QCOMPARE(prescriptions.count(), 1);
        QVERIFY(tvtest::waitUntil([&] { return done.count() == 1; }));
        // The extra wait gives a second, unwanted completion signal time to show up before the
        // count is checked again.
        QTest::qWait(100);
        QCOMPARE(done.count(), 1);
    }

    // An aborted request ends without any success or error signal; only
    // allPendingRequestsCompleted follows. A caller that waits for the outcome of its own request
    // has to listen for that one as well.
    void abortingDropsThePendingWorkers()
    {
        Reply never;
        never.stall = true;
        m_cloud.enqueue("POST", QStringLiteral("/incoming/invoices"), never);
        auto cloud = api(m_cloud.baseUrl().toString());
        Recorder recorder(*cloud);
        cloud->postIncomingInvoice(oneInvoice());
        // The abort waits until the request has reached the server, so that a worker is certainly
        // pending when it comes.
        QVERIFY(tvtest::waitUntil([&] { return m_cloud.requests().size() == 1; }));
        Q_EMIT cloud->abortRequestsSignal();
        QVERIFY(tvtest::waitUntil([&] { return recorder.seen.contains(QStringLiteral("allPendingRequestsCompleted")); }));
        QCOMPARE(recorder.seen, (QStringList{"abortRequestsSignal", "allPendingRequestsCompleted"}));
    }

    // The slot is called directly, on an object with no OAuth flow set up. It must log exactly one
    // message in the default category, and the capture has to exist before the call to catch it.
    void tokenAvailableWithoutAFlowOnlySaysSo()
    {
        PXC_IntegrationApi cloud;
        tvtest::LogCapture capture;
        cloud.tokenAvailable();
        QCOMPARE(capture.messages(QStringLiteral("default")), QStringList{QStringLiteral("No Oauth method set!")});
    }
};

TV_TEST_MAIN(TestPxcIntegrationApi)
#include "tst_pxc_integrationapi.moc"
