// The medication-management API against a fake Fred cloud: the exact URL,
// query and headers of each operation, how replies become model lists or
// failures (an unexpected body is a failure, not an empty success), the
// order of its signals and the completion that frees the job layer.
#include "tests/support/Await.h"
#include "tests/support/FakeFredCloud.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestMain.h"
#include "frednxt/api/FredDispensePlusMedicationManagementApi.h"
#include "frednxt/api/FredDispensePlusPatientsApi.h"
#include "frednxt/api/FredDispensePlusScriptsApi.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <functional>
#include <memory>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using namespace FredDispensePlus;
using Api = FredDispensePlusMedicationManagementApi;
using Script = FredDispensePlusTPI_Integration_Api_V1_2_Models_Script;
using Patient = FredDispensePlusTPI_Integration_Api_V1_1_Models_Patient;
using Reply = tvtest::FakeHttpServer::Reply;
using Call = std::function<void(Api &)>;
// Data rows keep their cells as meta types, so the std::function has to be one to get from the
// _data slot to the test.
Q_DECLARE_METATYPE(Call)

namespace {

const QString accessKey = QStringLiteral("pharmacy-access-key");
const QString subscriptionKey = QStringLiteral("0123456789abcdef0123456789abcdef");

// What one instance reported, in order.
struct Record {
    // Names in the order of emission, so a test can compare the whole sequence and notice an
    // extra, missing or misplaced signal.
    QStringList events;
    QList<Patient> patients;
    QList<Script> scripts;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorText;
    // Set by the two patients signals that pass the worker along; for the script operations it
    // stays 0, as no such signal is connected for them.
    int workerStatus = 0;
    // Tests wait for this one and not for a result, because completion is the last signal and
    // everything before it has been recorded by then.
    bool completed = false;
};

// Connects one Record to the signals of one instance. The lambdas refer to the caller's Record,
// not to a copy, so it has to stay in place while the instance can still emit. With the instance
// itself as receiver, the connections end together with it.
void watch(Api &api, Record &record)
{
    QObject::connect(&api, &Api::patientsSignal, &api, [&](const QList<Patient> &list) {
        record.events << QStringLiteral("patients");
        record.patients = list;
    });
    QObject::connect(&api, &Api::patientsSignalFull, &api, [&](FredDispensePlusHttpRequestWorker *worker, QList<Patient>) {
        record.events << QStringLiteral("patientsFull");
        // The worker is read during the emission; the test keeps no pointer to it afterwards.
        record.workerStatus = worker->getHttpResponseCode();
    });
    QObject::connect(&api, &Api::patientsSignalE, &api,
                     [&](QList<Patient>, QNetworkReply::NetworkError error, const QString &text) {
                         record.events << QStringLiteral("patientsE");
                         record.error = error;
                         record.errorText = text;
                     });
    QObject::connect(&api, &Api::patientsSignalEFull, &api,
                     [&](FredDispensePlusHttpRequestWorker *worker, QNetworkReply::NetworkError, QString) {
                         record.events << QStringLiteral("patientsEFull");
                         record.workerStatus = worker->getHttpResponseCode();
                     });
    // Both script operations share this handler, so the event name does not tell them apart; a
    // test that needs to know checks the request instead.
    auto scripts = [&](const QList<Script> &list) {
        record.events << QStringLiteral("scripts");
        record.scripts = list;
    };
    QObject::connect(&api, &Api::getV12DispensescriptsPiiDispenseddateFromdateFromdateTodateTodateSignal, &api, scripts);
    QObject::connect(&api, &Api::getV12DispensescriptsPiiFromdateFromdateTodateTodateSignal, &api, scripts);
    auto scriptsFailed = [&](QList<Script>, QNetworkReply::NetworkError error, const QString &text) {
        record.events << QStringLiteral("scriptsE");
        record.error = error;
        record.errorText = text;
    };
    QObject::connect(&api, &Api::getV12DispensescriptsPiiDispenseddateFromdateFromdateTodateTodateSignalE, &api,
                     scriptsFailed);
    QObject::connect(&api, &Api::getV12DispensescriptsPiiFromdateFromdateTodateTodateSignalE, &api, scriptsFailed);
    QObject::connect(&api, &Api::allPendingRequestsCompleted, &api, [&] {
        record.events << QStringLiteral("completed");
        record.completed = true;
    });
}

} // namespace

// Most tests follow one path: prepare the cloud's reply, create an instance, attach a Record with
// watch(), call an operation and wait for completion before checking anything. No Dispatcher is
// involved here, so requests of one instance may overlap, and each test owns its instance
// outright.
class TestFredMedicationApi : public QObject
{
    Q_OBJECT

    std::unique_ptr<tvtest::FakeFredCloud> m_cloud;

    std::unique_ptr<Api> makeApi(QString base = {})
    {
        // An empty argument selects the current cloud; any other base is handed on unchanged,
        // which the trailing-slash test depends on.
        if (base.isEmpty())
            base = m_cloud->tpiBaseUrl();
        return std::make_unique<Api>(base, subscriptionKey, 5000);
    }

private Q_SLOTS:
    void init()
    {
        m_cloud = std::make_unique<tvtest::FakeFredCloud>();
        QVERIFY(m_cloud->listen());
    }

    void cleanup() { m_cloud.reset(); }

    void operationsSendExactRequests_data()
    {
        QTest::addColumn<Call>("call");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<bool>("keyed");

        const QString from = QStringLiteral("2024-03-01T00:00:00");
        const QString to = QStringLiteral("2024-03-02T00:00:00");
        // The encoded form of the two times above, with each colon as %3A. The operations receive
        // them plain and have to do the encoding.
        const QByteArray window = "fromDate=2024-03-01T00%3A00%3A00&toDate=2024-03-02T00%3A00%3A00";
        const OptionalParam<QString> key(accessKey);
        // An OptionalParam without a value is different from one holding an empty string: this one
        // leaves its parameter out of the query.
        const OptionalParam<QString> none;

        // The lambdas copy the strings they use, because the rows run after this function has
        // returned and its locals are gone.
        QTest::newRow("scripts by dispensed date, no flag, no key")
            << Call([=](Api &api) { api.getV12DispensescriptsPiiDispenseddateFromdateFromdateTodateTodate(from, to); })
            << "/tpi/v1.2/DispenseScripts/PII/DispensedDate?" + window << false;
        QTest::newRow("scripts by dispensed date, flag and key")
            << Call([=](Api &api) {
                   api.getV12DispensescriptsPiiDispenseddateFromdateFromdateTodateTodate(
                       from, to, key, OptionalParam<QString>(QStringLiteral("None")));
               })
            << "/tpi/v1.2/DispenseScripts/PII/DispensedDate?" + window + "&isHospitalOrFacilityPatient=None" << true;
        // A flag that is set but empty still appears, as a name with nothing after the equals
        // sign. Leaving it out would make it look like the row without a flag.
        QTest::newRow("scripts by modified date, empty flag still sent")
            << Call([=](Api &api) {
                   api.getV12DispensescriptsPiiFromdateFromdateTodateTodate(from, to, key,
                                                                            OptionalParam<QString>(QString()));
               })
            << "/tpi/v1.2/DispenseScripts/PII?" + window + "&isHospitalOrFacilityPatient=" << true;
        // The key follows another rule than the flag: set but empty counts as no key, and the
        // subscription key is then withheld too.
        QTest::newRow("an empty key sends neither key header")
            << Call([=](Api &api) {
                   api.getV12DispensescriptsPiiFromdateFromdateTodateTodate(from, to, OptionalParam<QString>(QString()));
               })
            << "/tpi/v1.2/DispenseScripts/PII?" + window << false;
        QTest::newRow("patients, nothing optional") << Call([](Api &api) { api.patients(); })
                                                    << QByteArray("/tpi/v1.2/Patients") << false;
        // Arguments are positional, so three empty parameters fill the places before the time.
        // They must leave no stray ampersand behind.
        QTest::newRow("patients, only modifiedDateTime")
            << Call([=](Api &api) {
                   api.patients(key, none, none, none, OptionalParam<QString>(QStringLiteral("2024-03-01T09:30:00+10:00")));
               })
            << QByteArray("/tpi/v1.2/Patients?modifiedDateTime=2024-03-01T09%3A30%3A00%2B10%3A00") << true;
        // The last name holds characters that could break a query: & becomes %26 and = becomes
        // %3D, so they cannot start another parameter, and Ñ becomes its two UTF-8 bytes %C3%91.
        // Spaces are %20, not plus signs. This operation spells its flag with a lower-case "or",
        // unlike the script operations, and the difference has to be kept.
        QTest::newRow("patients, every parameter in order, lower-case o")
            << Call([=](Api &api) {
                   api.patients(key, OptionalParam<QString>(QStringLiteral("2123 45670 1")),
                                OptionalParam<QString>(QStringLiteral("O'Brien-Ñ&x=1")),
                                OptionalParam<QString>(QStringLiteral("false")),
                                OptionalParam<QString>(QStringLiteral("2024-03-01T09:30:00")));
               })
            << QByteArray("/tpi/v1.2/Patients?medicareNumber=2123%2045670%201&lastName=O%27Brien-%C3%91%26x%3D1"
                          "&isHospitalorFacilityPatient=false&modifiedDateTime=2024-03-01T09%3A30%3A00")
            << true;
    }

    void operationsSendExactRequests()
    {
        QFETCH(Call, call);
        QFETCH(QByteArray, target);
        QFETCH(bool, keyed);
        // All three paths answer alike, so the target check further down is what tells whether the
        // operation chose the right one.
        for (const QString &path : {tvtest::FakeFredCloud::patientsPath, tvtest::FakeFredCloud::scriptsByDispensedDatePath,
                                    tvtest::FakeFredCloud::scriptsByModifiedDatePath})
            m_cloud->setStanding("GET", path, Reply{.body = "[]"});

        auto api = makeApi();
        Record record;
        watch(*api, record);
        call(*api);
        QVERIFY(tvtest::waitUntil([&] { return record.completed; }, 10s));

        QCOMPARE(m_cloud->requests().size(), 1);
        const auto request = m_cloud->requests().first();
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.target, target);
        QCOMPARE(request.header("FredApiKey"), keyed ? accessKey.toUtf8() : QByteArray());
        // Every instance is given the subscription key, but it goes out only when the call carries
        // an access key.
        QCOMPARE(request.header("Ocp-Apim-Subscription-Key"), keyed ? subscriptionKey.toUtf8() : QByteArray());
        QCOMPARE(request.header("Authorization"), QByteArray());
        QCOMPARE(request.header("User-Agent"), QByteArray("OpenAPI-Generator/1.0.0/cpp-qt"));
        // Asks for an uncompressed reply. Setting this header by hand also switches off Qt's
        // automatic decompression, so a gzip body that arrives anyway has to be inflated by the
        // worker.
        QCOMPARE(request.header("Accept-Encoding"), QByteArray("identity"));
        // A GET without a body has no content to describe, so no type is announced.
        QCOMPARE(request.header("Content-Type"), QByteArray());
        QVERIFY(request.body.isEmpty());
    }

    void aBaseEndingInASlashIsKeptAsItIs()
    {
        // The base ends in a slash and the operation's path starts with one, so "/tpi/" and
        // "/v1.2/Patients" join to a double slash. The reply is registered under exactly that
        // path.
        m_cloud->setStanding("GET", QStringLiteral("/tpi//v1.2/Patients"), Reply{.body = "[]"});
        auto api = makeApi(m_cloud->tpiBaseUrl() + QLatin1Char('/'));
        Record record;
        watch(*api, record);
        api->patients();
        QVERIFY(tvtest::waitUntil([&] { return record.completed; }, 10s));
        QCOMPARE(m_cloud->requests().first().target, QByteArray("/tpi//v1.2/Patients"));
        QCOMPARE(record.events.first(), QStringLiteral("patients"));
    }

    void repliesBecomeListsOrFailures_data()
    {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<int>("models");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("errorText"); // the part after the worker's own text
        QTest::addColumn<int>("status");

        // The plain signal comes first, then the one with the worker, then completion; failures
        // below follow the same pattern.
        const QStringList ok{QStringLiteral("patients"), QStringLiteral("patientsFull"), QStringLiteral("completed")};
        const QStringList failed{QStringLiteral("patientsE"), QStringLiteral("patientsEFull"), QStringLiteral("completed")};
        const int none = QNetworkReply::NoError;
        QTest::newRow("[] is an empty list") << Reply{.body = "[]"} << ok << 0 << none << QString() << 200;
        QTest::newRow("gzip []") << Reply{.body = "[]", .gzip = true} << ok << 0 << none << QString() << 200;
        QTest::newRow("a fixture") << tvtest::FakeFredCloud::fixtureReply(QStringLiteral("patients_full")) << ok << 1
                                   << none << QString() << 200;
        // Neither 5 nor {} yields a model with content, but both still count: two elements in, two
        // unset models out, so positions in the list match those in the reply.
        QTest::newRow("elements that are no objects keep their place")
            << Reply{.body = "[5, {}]"} << ok << 2 << none << QString() << 200;
        QTest::newRow("{} is a failure")
            << Reply{.body = "{}"} << failed << 0 << int(QNetworkReply::ProtocolFailure)
            << QStringLiteral("Reply is not a JSON array, {}") << 200;
        QTest::newRow("text is a failure")
            << Reply{.body = "<html>busy</html>", .contentType = "text/html"} << failed << 0
            << int(QNetworkReply::ProtocolFailure) << QStringLiteral("Reply is not a JSON array, <html>busy</html>")
            << 200;
        // An empty body is not taken for "no patients"; a caller would otherwise mistake a broken
        // reply for an empty result.
        QTest::newRow("an empty body is a failure") << Reply{.body = ""} << failed << 0
                                                    << int(QNetworkReply::ProtocolFailure)
                                                    << QStringLiteral("Reply is not a JSON array, ") << 200;
        // The header claims gzip while the body is plain text, so inflating fails. The HTTP status
        // remains 200, and the error alone marks the failure.
        QTest::newRow("a body that does not inflate is a failure")
            << Reply{.body = "not gzip at all", .headers = {{"Content-Encoding", "gzip"}}} << failed << 0
            << int(QNetworkReply::ProtocolFailure) << QStringLiteral("Could not inflate the reply body, ") << 200;
        // The body would be a valid empty array, but its coding is not understood. The text after
        // the comma is empty, so the undecoded bytes are not quoted.
        QTest::newRow("an unknown coding is a failure")
            << Reply{.body = "[]", .headers = {{"Content-Encoding", "br"}}} << failed << 0
            << int(QNetworkReply::ProtocolFailure) << QStringLiteral("Reply is not a JSON array, ") << 200;
        // For HTTP errors the text is the worker's message, a comma and a space, then the body;
        // the next row shows that the separator stays when the body is empty.
        QTest::newRow("500 with a body") << Reply{.status = 500, .body = R"({"error":"down"})"} << failed << 0
                                         << int(QNetworkReply::InternalServerError) << QStringLiteral(R"(, {"error":"down"})")
                                         << 500;
        QTest::newRow("403 without a body") << Reply{.status = 403, .body = ""} << failed << 0
                                            << int(QNetworkReply::ContentAccessDenied) << QStringLiteral(", ") << 403;
        // The body is parsed despite the 401, so the failure signal carries one model. A caller
        // must go by which signal arrived, not by whether the list has entries.
        QTest::newRow("401 with an array still fails")
            << Reply{.status = 401, .body = "[{}]"} << failed << 1 << int(QNetworkReply::AuthenticationRequiredError)
            << QStringLiteral(", [{}]") << 401;
    }

    void repliesBecomeListsOrFailures()
    {
        QFETCH(Reply, reply);
        QFETCH(QStringList, events);
        QFETCH(int, models);
        QFETCH(int, error);
        QFETCH(QString, errorText);
        QFETCH(int, status);
        m_cloud->setStanding("GET", tvtest::FakeFredCloud::patientsPath, reply);

        auto api = makeApi();
        Record record;
        watch(*api, record);
        // The Record drops the list that comes with a failure, so a second connection collects it
        // here.
        QList<Patient> failedList;
        connect(api.get(), &Api::patientsSignalE, this, [&](const QList<Patient> &list) { failedList = list; });
        api->patients(OptionalParam<QString>(accessKey));
        QVERIFY(tvtest::waitUntil([&] { return record.completed; }, 10s));
        QCOMPARE(record.events, events);
        QCOMPARE(int(record.error), error);
        QCOMPARE(record.workerStatus, status);
        // A call ends in either success or failure, so one of the two lists is empty and the sum
        // is the number of models delivered.
        QCOMPARE(record.patients.size() + failedList.size(), models);
        // Compares the end of the text and leaves the worker's own wording in front of it open.
        if (error != QNetworkReply::NoError)
            QVERIFY2(record.errorText.endsWith(errorText), qPrintable(record.errorText));
        // Picks out the fixture row, the one success with a single filled model. Comparing the key
        // sets shows a field that the model lost or added on the way from JSON and back.
        if (models == 1 && error == QNetworkReply::NoError && record.patients.first().isSet()) {
            const QJsonObject expected =
                QJsonDocument::fromJson(tvtest::FakeFredCloud::fixture(QStringLiteral("patients_full"))).array().first().toObject();
            QCOMPARE(record.patients.first().asJsonObject().keys(), expected.keys());
        }
        if (models == 2)
            QVERIFY(!record.patients.at(0).isSet() && !record.patients.at(1).isSet());
    }

    void scriptsArriveAsScriptModels()
    {
        m_cloud->setStanding("GET", tvtest::FakeFredCloud::scriptsByModifiedDatePath,
                             tvtest::FakeFredCloud::fixtureReply(QStringLiteral("dispensescripts_full")));
        auto api = makeApi();
        Record record;
        watch(*api, record);
        // The window's ends are plain strings that the operation passes on unchecked, so "a" and
        // "b" will do.
        api->getV12DispensescriptsPiiFromdateFromdateTodateTodate(QStringLiteral("a"), QStringLiteral("b"));
        QVERIFY(tvtest::waitUntil([&] { return record.completed; }, 10s));
        QCOMPARE(record.scripts.size(), 1);
        // Every field that the model holds comes out again; a field dropped from the model or
        // misspelt in it would lower the count of 91.
        QCOMPARE(record.scripts.first().asJsonObject().size(), 91);
    }

    void twoRequestsCompleteOnce()
    {
        // The replies are 350 ms apart, so the first request is long finished while the second is
        // open. A completion signalled per request would show up between the two results.
        m_cloud->setStanding("GET", tvtest::FakeFredCloud::patientsPath, Reply{.body = "[]", .delay = 50ms});
        m_cloud->setStanding("GET", tvtest::FakeFredCloud::scriptsByModifiedDatePath, Reply{.body = "[]", .delay = 400ms});
        auto api = makeApi();
        Record record;
        watch(*api, record);
        api->patients();
        api->getV12DispensescriptsPiiFromdateFromdateTodateTodate(QStringLiteral("a"), QStringLiteral("b"));
        QVERIFY(tvtest::waitUntil([&] { return record.completed; }, 10s));
        // Waiting a little longer gives a surplus completion the chance to arrive and spoil the
        // comparison.
        QTest::qWait(100);
        QCOMPARE(record.events, (QStringList{QStringLiteral("patients"), QStringLiteral("patientsFull"),
                                             QStringLiteral("scripts"), QStringLiteral("completed")}));
    }

    void anAbortedRequestReportsNothing()
    {
        m_cloud->setStanding("GET", tvtest::FakeFredCloud::patientsPath, Reply{.body = "[]", .stall = true});
        auto api = makeApi();
        Record record;
        watch(*api, record);
        api->patients();
        // The request must have reached the cloud first, so that the abort meets one that is
        // really under way.
        QVERIFY(tvtest::waitUntil([&] { return m_cloud->requests().size() == 1; }, 10s));
        Q_EMIT api->abortRequestsSignal();
        QVERIFY(tvtest::waitUntil([&] { return record.completed; }, 10s));
        // Neither a success nor a failure is reported, but completion still comes; whoever waits
        // for it to start the next request is not left hanging.
        QCOMPARE(record.events, QStringList{QStringLiteral("completed")});
    }

    void aStalledCloudEndsAtTheTimeOut()
    {
        m_cloud->setStanding("GET", tvtest::FakeFredCloud::patientsPath, Reply{.body = "[]", .stall = true});
        // Built directly, since makeApi() fixes the time-out at 5000 ms and this test needs 150
        // ms.
        Api api(m_cloud->tpiBaseUrl(), subscriptionKey, 150);
        Record record;
        watch(api, record);
        api.patients();
        QVERIFY(tvtest::waitUntil([&] { return record.completed; }, 10s));
        QCOMPARE(record.error, QNetworkReply::TimeoutError);
        // The text ends in the separator because no body was received, and the status below is -1
        // because no response was.
        QCOMPARE(record.errorText, QStringLiteral("Timed out waiting for response, "));
        QCOMPARE(record.workerStatus, -1);
    }

    void everyInstanceSaysItIsReady()
    {
        tvtest::LogCapture capture;
        {
            // The address is merely stored: this test makes no call, so nothing has to listen
            // there.
            Api api(QStringLiteral("http://127.0.0.1:9/tpi"), subscriptionKey, 1000);
            FredDispensePlusPatientsApi patients(QStringLiteral("http://127.0.0.1:9/tpi"), subscriptionKey, 1000);
            FredDispensePlusScriptsApi scripts(QStringLiteral("http://127.0.0.1:9/tpi"), subscriptionKey, 1000);
            // Counts lines equal to the whole word, one from the construction of each of the three
            // instances.
            QCOMPARE(capture.messages(QStringLiteral("default")).count(QStringLiteral("initialized")), 3);
            // No flow is ever selected, so a token never re-sends anything.
            api.tokenAvailable();
            patients.tokenAvailable();
            scripts.tokenAvailable();
        }
        // One line for each tokenAvailable() call above.
        QCOMPARE(capture.messages(QStringLiteral("default")).count(QStringLiteral("No Oauth method set!")), 3);
    }

    void parameterStyles_data()
    {
        QTest::addColumn<QString>("style");
        QTest::addColumn<QStringList>("expected"); // prefix, suffix, exploded delimiter, plain delimiter
        auto row = [](const char *style, QStringList expected) {
            QTest::newRow(style) << QString::fromLatin1(style) << expected;
        };
        // The exploded delimiter repeats the parameter's name and the plain one does not: two
        // values 1 and 2 become ";id=1;id=2" or ";id=1,2".
        row("matrix", {u";"_s, u"="_s, u";id="_s, u","_s});
        row("label", {u"."_s, QString(), u"."_s, u","_s});
        // The same scheme with an ampersand, giving "&id=1&id=2" or "&id=1,2". The two delimited
        // styles further down differ from it only in the plain delimiter.
        row("form", {u"&"_s, u"="_s, u"&id="_s, u","_s});
        row("simple", {QString(), QString(), u","_s, u","_s});
        row("spaceDelimited", {u"&"_s, u"="_s, u"&id="_s, u" "_s});
        row("pipeDelimited", {u"&"_s, u"="_s, u"&id="_s, u"|"_s});
        // The word "none" is a literal return value here, not an empty string, so a caller that
        // inserted it unchecked would put it into the URL.
        row("deepObject", {u"none"_s, u"none"_s, u"&"_s, u"none"_s});
        // Style names are case-sensitive: with a capital F the name is unknown and every answer is
        // "none".
        row("Form", {u"none"_s, u"none"_s, u"none"_s, u"none"_s});
    }

    void parameterStyles()
    {
        QFETCH(QString, style);
        QFETCH(QStringList, expected);
        Api api(QStringLiteral("http://127.0.0.1:9/tpi"), subscriptionKey, 1000);
        const QString name = QStringLiteral("id");
        // The four values are gathered in the order given at the "expected" column, so a failure
        // shows which of them differs.
        QCOMPARE((QStringList{api.getParamStylePrefix(style), api.getParamStyleSuffix(style),
                              api.getParamStyleDelimiter(style, name, true), api.getParamStyleDelimiter(style, name, false)}),
                 expected);
    }
};

TV_TEST_MAIN(TestFredMedicationApi)
#include "tst_fredmedicationapi.moc"
