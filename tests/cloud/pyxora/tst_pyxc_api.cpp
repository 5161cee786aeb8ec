// The two generated analytics API classes against a scripted service on
// loopback: the headers each request carries ("version" always,
// "authorization" on all but the login, and then on later logins too), the
// upload's query and raw body, how each reply is read into its summary, the
// signals that end a request, and the meta-objects callers connect to.
#include "tests/support/Await.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestMain.h"
#include "cloud/pyxora/PYXC_AuthenticationApi.h"
#include "cloud/pyxora/PYXC_UploadApi.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaMethod>
#include <QTemporaryDir>
#include <QTimeZone>

using namespace PyxoraCloud;
using Reply = tvtest::FakeHttpServer::Reply;
using Request = tvtest::FakeHttpServer::Request;

namespace {

// Starting at methodOffset() leaves out the methods QObject itself brings, such as destroyed and
// deleteLater. What stays is the class's own members in the order of the meta-object, which lists
// signals before slots. An overload or a default argument adds the same name again, so a repeated
// name would be visible in the list.
QStringList ownMembers(const QMetaObject *meta)
{
    QStringList members;
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i)
        members << QString::fromLatin1(meta->method(i).name());
    return members;
}

// Builds either API class pointed at the fake service. The scheme is part of the key's value: the
// header checks expect "Bearer tok-1" back just as it is given here. The caller has to hold the
// returned pointer until its request has completed, since the object goes away with it.
template<typename Api>
std::unique_ptr<Api> makeApi(const QString &base, const QString &token = QStringLiteral("Bearer tok-1"))
{
    auto api = std::make_unique<Api>(5000);
    api->setNewServerForAllOperations(QUrl(base), QStringLiteral("PyxoraCloud HTTP server"), {});
    api->setApiKey(QStringLiteral("authorization"), token);
    api->addHeaders(QStringLiteral("version"), QStringLiteral("1.1"));
    return api;
}

// Three different texts, so that a field written under the wrong key shows up when the login body
// is compared. None is empty, because an empty one would make the request invalid.
PYXC_LoginRequest credentials()
{
    PYXC_LoginRequest request;
    request.setName(QStringLiteral("robin"));
    request.setPassword(QStringLiteral("s3cret"));
    request.setKey(QStringLiteral("LOC-1"));
    return request;
}

} // namespace

class TestPyxcApi : public QObject
{
    Q_OBJECT

    tvtest::FakeHttpServer m_cloud;

    QString base() const { return m_cloud.baseUrl().toString(); }

    // Runs one operation and waits until its object reports that every
    // request has completed.
    template<typename Api, typename Start>
    bool run(Api &api, Start start)
    {
        bool done = false;
        // Connected before start(), so that a completion cannot slip by unseen. The lambda writes
        // to a local of this call, which is why the connection must not outlive it.
        const auto connection = QObject::connect(&api, &Api::allPendingRequestsCompleted, &api, [&done] { done = true; });
        start();
        const bool finished = tvtest::waitUntil([&done] { return done; });
        // Some tests call run() several times on one object. Without this the next completion
        // would also run the lambda of an earlier call and write to a variable that no longer
        // exists; the same holds for a completion that comes after the wait has given up.
        QObject::disconnect(connection);
        return finished;
    }

    // With no request recorded the index is -1, for which QList::value() gives a default-made
    // Request. The comparison in the test then fails, where an index operator would run off the
    // list.
    Request lastRequest() const { return m_cloud.requests().value(m_cloud.requests().size() - 1); }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_cloud.listen()); }
    // Runs before each test function and each of its data rows. The tests that count requests or
    // take the last one depend on starting from an empty list.
    void init() { m_cloud.clearRequests(); }

    // Compares the member names in order, so moving a declaration fails just as renaming, adding
    // or dropping one does. The two failure families, ending in E and in Error, are both expected
    // in the plain and in the Full form.
    void metaObjectsHaveTheGeneratedShape()
    {
        QCOMPARE(PYXC_UploadApi::staticMetaObject.className(), "PyxoraCloud::PYXC_UploadApi");
        QCOMPARE(ownMembers(&PYXC_UploadApi::staticMetaObject),
                 (QStringList{"postGetLatestUploadSignal", "uploadSignal", "postGetLatestUploadSignalFull",
                              "uploadSignalFull", "postGetLatestUploadSignalE", "postGetLatestUploadSignalError",
                              "uploadSignalE", "uploadSignalError", "postGetLatestUploadSignalEFull",
                              "postGetLatestUploadSignalErrorFull", "uploadSignalEFull", "uploadSignalErrorFull",
                              "abortRequestsSignal", "allPendingRequestsCompleted", "tokenAvailable"}));
        QCOMPARE(PYXC_AuthenticationApi::staticMetaObject.className(), "PyxoraCloud::PYXC_AuthenticationApi");
        QCOMPARE(ownMembers(&PYXC_AuthenticationApi::staticMetaObject),
                 (QStringList{"loginSignal", "logoutSignal", "postHasDataAnalyticsSignal", "refreshSignal",
                              "loginSignalFull", "logoutSignalFull", "postHasDataAnalyticsSignalFull", "refreshSignalFull",
                              "loginSignalE", "loginSignalError", "logoutSignalE", "logoutSignalError",
                              "postHasDataAnalyticsSignalE", "postHasDataAnalyticsSignalError", "refreshSignalE",
                              "refreshSignalError", "loginSignalEFull", "loginSignalErrorFull", "logoutSignalEFull",
                              "logoutSignalErrorFull", "postHasDataAnalyticsSignalEFull",
                              "postHasDataAnalyticsSignalErrorFull", "refreshSignalEFull", "refreshSignalErrorFull",
                              "abortRequestsSignal", "allPendingRequestsCompleted", "tokenAvailable"}));
        // A direct QObject base means that nothing sits between the two classes, so ownMembers()
        // cannot have left out a member inherited from a class in the middle.
        QCOMPARE(PYXC_UploadApi::staticMetaObject.superClass(), &QObject::staticMetaObject);

        // newInstance() gives null unless the class has an invokable constructor that can be
        // called without arguments. The object comes back without a parent, hence the unique_ptr
        // that deletes it.
        for (const QMetaObject *meta : {&PYXC_UploadApi::staticMetaObject, &PYXC_AuthenticationApi::staticMetaObject}) {
            std::unique_ptr<QObject> made(meta->newInstance());
            QVERIFY2(made, meta->className());
        }
        // An object that was given no server has "/" as its address, and operation index 0 picks
        // that single first entry. makeApi() replaces it before a request is made.
        PYXC_UploadApi api;
        QCOMPARE(api.serverConfigurations(QStringLiteral("upload")).first().URL(), QStringLiteral("/"));
        QCOMPARE(api.serverConfigurations(QStringLiteral("upload")).first()._description,
                 QStringLiteral("No description provided"));
        QCOMPARE(api.serverIndex(QStringLiteral("postGetLatestUpload")), 0);
    }

    // All three requests go through one object, and their order is what is tested: the first login
    // lacks the header, refresh() adds it, and the second login then carries it along. A new
    // object for each request would hide that the header stays.
    void authorizationGoesOnEveryRequestButTheFirstLogin()
    {
        m_cloud.setStanding("POST", QStringLiteral("/api/login"), Reply{200, R"({"access_token": "t"})"});
        m_cloud.setStanding("POST", QStringLiteral("/api/refresh"), Reply{200, R"({"access_token": "t"})"});
        auto api = makeApi<PYXC_AuthenticationApi>(base());

        QVERIFY(run(*api, [&] { api->login(credentials()); }));
        const Request login = lastRequest();
        QCOMPARE(login.path, QStringLiteral("/api/login"));
        // Asks whether the header exists at all, since comparing its value with an empty text
        // could not tell a missing header from an empty one.
        QVERIFY(!login.headers.contains("authorization"));
        QCOMPARE(login.header("version"), QByteArray("1.1"));
        QCOMPARE(login.header("Content-Type"), QByteArray("application/json"));
        QCOMPARE(login.body, credentials().asJson().toUtf8());
        // The check before this one ties the body to what the model writes; this one pins the key
        // names and values on their own, so a wrong key in the model cannot pass by agreeing with
        // itself.
        QCOMPARE(QJsonDocument::fromJson(login.body).object(),
                 (QJsonObject{{"name", "robin"}, {"password", "s3cret"}, {"key", "LOC-1"}}));

        QVERIFY(run(*api, [&] { api->refresh(); }));
        QCOMPARE(lastRequest().path, QStringLiteral("/api/refresh"));
        QCOMPARE(lastRequest().header("authorization"), QByteArray("Bearer tok-1"));
        QCOMPARE(lastRequest().header("version"), QByteArray("1.1"));
        // A POST without anything to send is labelled as a form, although its body is empty. The
        // login above had a JSON body and so was labelled as JSON.
        QCOMPARE(lastRequest().header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        QVERIFY(lastRequest().body.isEmpty());

        // The header stays among the object's defaults.
        QVERIFY(run(*api, [&] { api->login(credentials()); }));
        QCOMPARE(lastRequest().header("authorization"), QByteArray("Bearer tok-1"));
    }

    void eachOperationPostsToItsPath_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("path");
        QTest::newRow("logout") << "logout" << "/api/logout";
        QTest::newRow("has data analytics") << "postHasDataAnalytics" << "/api/has-data-analytics";
        QTest::newRow("latest upload") << "postGetLatestUpload" << "/api/get-latest-upload";
    }
    // The operation is chosen by its name in the data row, and a name that matches neither of the
    // first two falls through to the latest-upload query. A new row therefore needs a branch of
    // its own here.
    void eachOperationPostsToItsPath()
    {
        QFETCH(QString, operation);
        QFETCH(QString, path);
        // One reply serves all three operations, because run() waits for completion and does not
        // look at what was read from the reply.
        m_cloud.setStanding("POST", path, Reply{200, "[]"});
        // Both objects are built though one is used. The count of exactly one request below thus
        // also shows that building and setting up an API object sends nothing.
        auto auth = makeApi<PYXC_AuthenticationApi>(base());
        auto upload = makeApi<PYXC_UploadApi>(base());
        if (operation == QLatin1String("logout"))
            QVERIFY(run(*auth, [&] { auth->logout(); }));
        else if (operation == QLatin1String("postHasDataAnalytics"))
            QVERIFY(run(*auth, [&] { auth->postHasDataAnalytics(); }));
        else
            QVERIFY(run(*upload, [&] { upload->postGetLatestUpload(); }));
        QCOMPARE(m_cloud.requests().size(), 1);
        QCOMPARE(lastRequest().method, QByteArray("POST"));
        QCOMPARE(lastRequest().path, path);
        QCOMPARE(lastRequest().header("authorization"), QByteArray("Bearer tok-1"));
        QCOMPARE(lastRequest().header("version"), QByteArray("1.1"));
        QCOMPARE(lastRequest().header("User-Agent"), QByteArray("OpenAPI-Generator/1.0.0/cpp-qt"));
    }

    // The target column holds the path and query as they arrive on the wire, still
    // percent-encoded, so the encoding itself is compared and not just the decoded values.
    void uploadQueryAndBody_data()
    {
        QTest::addColumn<QDateTime>("datetime");
        QTest::addColumn<QString>("dispensing");
        QTest::addColumn<QString>("dataType");
        QTest::addColumn<bool>("initial");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QByteArray>("target");
        const QByteArray path = "/api/upload-stream?";
        // The time is given at 36000 seconds, or ten hours, ahead of UTC: 13:00 minus ten hours is
        // 03:00Z, and each colon is written as %3A.
        QTest::newRow("plain") << QDateTime(QDate(2024, 5, 1), QTime(13, 0), QTimeZone::fromSecondsAheadOfUtc(36000))
                               << "fred" << "script" << true << "upl-1"
                               << path + "datetime=2024-05-01T03%3A00%3A00Z&dispensing=fred&data_type=script"
                                         "&initial_upload=true&token=upl-1";
        // An ampersand or equals sign left bare in "a&b=c" would split the value into another
        // parameter, so they become %26 and %3D. The plus becomes %2B and the space %20, which
        // keeps the two apart. The characters ~ . _ - need no encoding and stay.
        QTest::newRow("characters to encode")
            << QDateTime(QDate(2024, 5, 1), QTime(3, 0), QTimeZone::UTC) << "a&b=c" << "x+y z" << false << "t:~._-"
            << path + "datetime=2024-05-01T03%3A00%3A00Z&dispensing=a%26b%3Dc&data_type=x%2By%20z"
                      "&initial_upload=false&token=t%3A~._-";
        // An invalid time and an empty token are written as empty values. Their names stay in the
        // query, so the service still sees all five parameters.
        QTest::newRow("invalid time, empty token")
            << QDateTime() << "z" << "pos" << false << ""
            << path + "datetime=&dispensing=z&data_type=pos&initial_upload=false&token=";
        // The last letter of the name is two bytes in UTF-8, C3 and A9, and each byte is encoded
        // by itself.
        QTest::newRow("utf-8") << QDateTime(QDate(2024, 5, 1), QTime(3, 0), QTimeZone::UTC) << "café" << "pos" << false
                               << "t" << path + "datetime=2024-05-01T03%3A00%3A00Z&dispensing=caf%C3%A9&data_type=pos"
                                               "&initial_upload=false&token=t";
    }
    void uploadQueryAndBody()
    {
        QFETCH(QDateTime, datetime);
        QFETCH(QString, dispensing);
        QFETCH(QString, dataType);
        QFETCH(bool, initial);
        QFETCH(QString, token);
        m_cloud.setStanding("POST", QStringLiteral("/api/upload-stream"), Reply{200, ""});
        // The pattern i * 7 % 256 runs through all 256 byte values before it repeats (0, 7, 14 ...
        // 252, 3 ...), since 7 and 256 share no factor. It starts with a zero byte and has more of
        // them further on, so a body treated as zero-terminated text would be cut short.
        QByteArray body(70000, '\0');
        for (qsizetype i = 0; i < body.size(); ++i)
            body[i] = char(i * 7 % 256);
        auto api = makeApi<PYXC_UploadApi>(base());
        QVERIFY(run(*api, [&] { api->upload(datetime, dispensing, dataType, initial, token, body); }));
        const Request request = lastRequest();
        // QTEST fetches the "target" column itself and compares it with the value, which is why
        // there is no QFETCH for it above.
        QTEST(request.target, "target");
        QCOMPARE(request.header("Content-Type"), QByteArray("application/octet-stream"));
        QCOMPARE(request.header("authorization"), QByteArray("Bearer tok-1"));
        QCOMPARE(request.header("version"), QByteArray("1.1"));
        QVERIFY(request.body == body);
    }

    void uploadFromAFileElement()
    {
        m_cloud.setStanding("POST", QStringLiteral("/api/upload-stream"), Reply{200, ""});
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("fred_initialBufferScript.gzip"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The space after \x8b is needed: it ends the hex escape. A "c" directly behind it would
        // be read as one more hex digit.
        file.write("\x1f\x8b compressed bytes");
        // Closing writes out what QFile still buffers. The upload opens the file again by its path
        // and could otherwise find it empty.
        file.close();
        const QDateTime at(QDate(2024, 5, 1), QTime(3, 0), QTimeZone::UTC);
        auto api = makeApi<PYXC_UploadApi>(base());

        QVERIFY(run(*api, [&] {
            api->upload(at, QStringLiteral("fred"), QStringLiteral("script"), false, QStringLiteral("t"),
                        PYXC_HttpFileElement{QString(), path, QString(), QString()});
        }));
        QCOMPARE(lastRequest().body, QByteArray("\x1f\x8b compressed bytes"));
        QCOMPARE(lastRequest().header("Content-Type"), QByteArray("application/octet-stream"));

        // A file that cannot be read goes out as an empty form.
        tvtest::LogCapture log;
        // The folder exists but no file of this name was made in it, so opening it fails. The
        // request is sent all the same and completes, which is what lets run() return true.
        const QString missing = folder.filePath(QStringLiteral("missing.gzip"));
        QVERIFY(run(*api, [&] {
            api->upload(at, QStringLiteral("fred"), QStringLiteral("script"), false, QStringLiteral("t"),
                        PYXC_HttpFileElement{QString(), missing, QString(), QString()});
        }));
        QVERIFY(lastRequest().body.isEmpty());
        QCOMPARE(lastRequest().header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        QVERIFY(log.messages(QStringLiteral("default")).contains(QStringLiteral("Error opening file ") + missing));

        // Empty bytes given directly end in the same form content type as the unreadable file:
        // without content the octet-stream label is not used.
        QVERIFY(run(*api, [&] { api->upload(at, QStringLiteral("fred"), QStringLiteral("script"), false, QStringLiteral("t"), QByteArray()); }));
        QCOMPARE(lastRequest().header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    }

    // The expected values follow the rule by which QVariant turns text into a bool: empty, "0" and
    // "false" in any case are false, and other text is true. That is why "no" counts as true.
    void hasDataAnalyticsReadsTheReplyAsATruth_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("truth");
        QTest::newRow("FALSE") << QByteArray("FALSE") << false;
        QTest::newRow("0") << QByteArray("0") << false;
        QTest::newRow("empty") << QByteArray("") << false;
        QTest::newRow("no") << QByteArray("no") << true;
        QTest::newRow("true") << QByteArray("true") << true;
    }
    void hasDataAnalyticsReadsTheReplyAsATruth()
    {
        QFETCH(QByteArray, reply);
        m_cloud.enqueue("POST", QStringLiteral("/api/has-data-analytics"), Reply{200, reply, "text/plain"});
        auto api = makeApi<PYXC_AuthenticationApi>(base());
        // An optional keeps "no signal came" apart from "the signal said false"; with a plain bool
        // the three false rows would pass without any signal.
        std::optional<bool> seen;
        connect(api.get(), &PYXC_AuthenticationApi::postHasDataAnalyticsSignal, this, [&seen](bool truth) { seen = truth; });
        QVERIFY(run(*api, [&] { api->postHasDataAnalytics(); }));
        QVERIFY(seen);
        QTEST(*seen, "truth");
    }

    void latestUploadsAreReadElementByElement_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("entries");
        QTest::addColumn<int>("entriesSet");
        QTest::newRow("two objects") << 200 << QByteArray(R"([{"data_source": "a"}, {"data_source": "b"}])") << 2 << 2;
        // Elements are not dropped for being of the wrong kind: the number 1 and the empty object
        // each give an entry, but neither entry has a field set. The list is as long as the array,
        // so callers have to look at isSet() themselves.
        QTest::newRow("number and empty object") << 200 << QByteArray("[1, {}]") << 2 << 0;
        QTest::newRow("object, not array") << 200 << QByteArray(R"({"data_source": "a"})") << 0 << 0;
        QTest::newRow("no JSON") << 200 << QByteArray("Service Unavailable") << 0 << 0;
        // The length is given because the bytes hold a zero, at which a constructor without it
        // would stop. The array takes 22 bytes, the zero one and "garbage" seven, which makes 30.
        // The array before the zero is read and the rest is ignored.
        QTest::newRow("cut at a zero") << 200 << QByteArray("[{\"data_source\": \"a\"}]\0garbage", 30) << 1 << 1;
        QTest::newRow("error body read too") << 500 << QByteArray(R"([{"data_source": "a"}])") << 1 << 1;
    }
    void latestUploadsAreReadElementByElement()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, reply);
        m_cloud.enqueue("POST", QStringLiteral("/api/get-latest-upload"), Reply{status, reply});
        auto api = makeApi<PYXC_UploadApi>(base());
        std::optional<QList<PYXC_LastEtlQueue_inner>> seen;
        connect(api.get(), &PYXC_UploadApi::postGetLatestUploadSignal, this,
                [&seen](const QList<PYXC_LastEtlQueue_inner> &list) { seen = list; });
        // A status of 500 reports through this signal and not through the one above, with the list
        // still read from the body. Both fill the same variable, so one check serves all rows.
        connect(api.get(), &PYXC_UploadApi::postGetLatestUploadSignalE, this,
                [&seen](const QList<PYXC_LastEtlQueue_inner> &list, QNetworkReply::NetworkError, const QString &) { seen = list; });
        QVERIFY(run(*api, [&] { api->postGetLatestUpload(); }));
        QVERIFY(seen);
        QTEST(int(seen->size()), "entries");
        // The casts are needed because the columns are declared as int, and QTEST requires the
        // value and the column to have the same type.
        QTEST(int(std::count_if(seen->cbegin(), seen->cend(), [](const auto &e) { return e.isSet(); })), "entriesSet");
    }

    // The lists give the order of emission, not just the set of signals.
    // allPendingRequestsCompleted is last in both, so whoever waits for it, as run() does, has
    // already had the result signals.
    void signalsThatEndARequest_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("signalsSeen");
        QTest::newRow("success") << 200 << QStringList{"uploadSignal", "uploadSignalFull", "allPendingRequestsCompleted"};
        QTest::newRow("failure") << 500
                                 << QStringList{"uploadSignalE", "uploadSignalEFull", "uploadSignalError",
                                                "uploadSignalErrorFull", "allPendingRequestsCompleted"};
    }
    void signalsThatEndARequest()
    {
        QFETCH(int, status);
        m_cloud.enqueue("POST", QStringLiteral("/api/upload-stream"), Reply{status, "upstream broke", "text/plain"});
        auto api = makeApi<PYXC_UploadApi>(base());
        QStringList seen;
        QString errorText;
        int statusRead = 0;
// The signals have different arguments, but Qt lets a slot take fewer than the signal sends, so
// one lambda without parameters fits them all. Sender and receiver live in one thread, so each
// lambda runs during the emission and the list keeps the true order.
#define TV_RECORD(signal) connect(api.get(), &PYXC_UploadApi::signal, this, [&seen] { seen << QStringLiteral(#signal); })
        TV_RECORD(uploadSignal);
        TV_RECORD(uploadSignalFull);
        TV_RECORD(uploadSignalE);
        TV_RECORD(uploadSignalEFull);
        TV_RECORD(uploadSignalError);
        TV_RECORD(uploadSignalErrorFull);
        TV_RECORD(allPendingRequestsCompleted);
#undef TV_RECORD
        // The status is copied while the signal is being delivered, so the test does not need the
        // worker to exist afterwards.
        connect(api.get(), &PYXC_UploadApi::uploadSignalErrorFull, this,
                [&](PYXC_HttpRequestWorker *worker, QNetworkReply::NetworkError, const QString &text) {
                    errorText = text;
                    statusRead = worker->getHttpResponseCode();
                });
        api->upload(QDateTime::currentDateTimeUtc(), QStringLiteral("fred"), QStringLiteral("script"), false,
                    QStringLiteral("t"), QByteArray("x"));
        QVERIFY(tvtest::waitUntil([&seen] { return seen.contains(QStringLiteral("allPendingRequestsCompleted")); }));
        QTEST(seen, "signalsSeen");
        if (status != 200) {
            QCOMPARE(statusRead, status);
            // The body of the reply is put behind the error text after a comma. The part before it
            // is left out of the comparison.
            QVERIFY2(errorText.endsWith(QStringLiteral(", upstream broke")), qPrintable(errorText));
        }
    }

    // The address ends in a slash and the path begins with one; they are joined without tidying,
    // so "/v1/" and "/api/get-latest-upload" give "/v1//api/get-latest-upload". A base address in
    // the settings should therefore not end in a slash unless the service accepts both.
    void pathIsAppendedToTheAddressAsItIs()
    {
        m_cloud.setStanding("POST", QStringLiteral("/v1//api/get-latest-upload"), Reply{200, "[]"});
        auto api = makeApi<PYXC_UploadApi>(base() + QStringLiteral("/v1/"));
        QVERIFY(run(*api, [&] { api->postGetLatestUpload(); }));
        QCOMPARE(lastRequest().target, QByteArray("/v1//api/get-latest-upload"));
    }

    // "id" is the parameter name the test passes in. With the exploded flag the delimiter repeats
    // that name, as in ";id=", while the plain delimiter just separates values. The word "none" is
    // a literal text that the functions give back, unlike the empty text that "label" and "simple"
    // have.
    void queryStyles_data()
    {
        QTest::addColumn<QString>("style");
        QTest::addColumn<QStringList>("expected"); // prefix, suffix, exploded delimiter, plain delimiter
        QTest::newRow("matrix") << "matrix" << QStringList{";", "=", ";id=", ","};
        QTest::newRow("label") << "label" << QStringList{".", "", ".", ","};
        QTest::newRow("form") << "form" << QStringList{"&", "=", "&id=", ","};
        QTest::newRow("simple") << "simple" << QStringList{"", "", ",", ","};
        QTest::newRow("spaceDelimited") << "spaceDelimited" << QStringList{"&", "=", "&id=", " "};
        QTest::newRow("pipeDelimited") << "pipeDelimited" << QStringList{"&", "=", "&id=", "|"};
        QTest::newRow("deepObject") << "deepObject" << QStringList{"none", "none", "&", "none"};
        QTest::newRow("other") << "other" << QStringList{"none", "none", "none", "none"};
    }
    void queryStyles()
    {
        QFETCH(QString, style);
        PYXC_UploadApi api;
        const QStringList got{api.getParamStylePrefix(style), api.getParamStyleSuffix(style),
                              api.getParamStyleDelimiter(style, QStringLiteral("id"), true),
                              api.getParamStyleDelimiter(style, QStringLiteral("id"), false)};
        QTEST(got, "expected");
    }

    // A worker made without any setup already has this policy, so the classes that create workers
    // need not choose it. Under it a slow reply that keeps arriving still runs into the limit.
    void workersBoundTheWholeExchange()
    {
        PYXC_HttpRequestWorker worker;
        QCOMPARE(worker.timeoutPolicy(), restruntime::HttpRequestWorker::TimeoutPolicy::WholeExchange);
    }

    // The slot can be called on an object without a server or key: it logs one line and sends
    // nothing. The same line is expected once from each class.
    void tokenAvailableOnlySaysThereIsNoFlow()
    {
        tvtest::LogCapture log;
        PYXC_UploadApi upload;
        upload.tokenAvailable();
        PYXC_AuthenticationApi auth;
        auth.tokenAvailable();
        QCOMPARE(log.messages(QStringLiteral("default")), (QStringList{"No Oauth method set!", "No Oauth method set!"}));
        QVERIFY(m_cloud.requests().isEmpty());
    }
};

// The test class is declared in a .cpp file, so the output of moc has to be included below it;
// without that include its meta-object would be missing at link time.
TV_TEST_MAIN(TestPyxcApi)
#include "tst_pyxc_api.moc"
