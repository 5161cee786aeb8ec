// The analytics login state over its serial queue, against the fake service:
// log-in, refresh and log-out jump the queue (newest first); the token
// changes only on a reply that holds one; failures are reported once and
// never retried here; the refresh timer runs until a log-out or until the
// state is retired; a state let go while its job waits still runs it; and
// neither the password nor a token ever reaches a log line.
#include "tests/support/Await.h"
#include "tests/support/FakePyxoraCloud.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestMain.h"
#include "cloud/pyxora/API.h"
#include "cloud/pyxora/ApiFactory.h"
#include "cloud/pyxora/Dispatcher.h"
#include "cloud/pyxora/General.h"
#include "cloud/pyxora/SharedState.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaMethod>
#include <QScopeGuard>
#include <QSignalSpy>

using namespace std::chrono_literals;
using namespace PyxoraCloud;
using Reply = tvtest::FakeHttpServer::Reply;
using Cloud = tvtest::FakePyxoraCloud;
// QTest columns carry their values through Qt's meta-type system, which is how addColumn<Reply>
// and QFETCH(Reply, reply) can hand a whole scripted reply to a data row. The macro has to stand
// at global scope, outside the anonymous namespace.
Q_DECLARE_METATYPE(Reply)

namespace {

// The defaults match the account that initTestCase() registers with the fake cloud, so a plain
// credentials() logs in. An empty key gives a request that names somebody but is incomplete.
PYXC_LoginRequest credentials(const QString &key = QStringLiteral("LOC-1"))
{
    PYXC_LoginRequest request;
    request.setName(QStringLiteral("robin"));
    request.setPassword(QStringLiteral("pa55-w0rd"));
    request.setKey(key);
    return request;
}

// Holds the queue with a job of its own until released.
struct Blocker {
    // The empty job never reports completion, so the dispatcher counts it as still running and
    // holds back whatever is queued after it. This needs an idle queue at construction. Each
    // Blocker takes exactly one release(); leaving scope does not do it.
    Blocker()
    {
        Dispatcher::instance()->enqueue([] {});
    }
    void release() { Dispatcher::instance()->requestCompleted(); }
};

// Keeps the order in which the requests are listed, so comparing the result checks the sequence as
// well as the set.
QStringList paths(const QList<tvtest::FakeHttpServer::Request> &requests)
{
    QStringList result;
    for (const auto &request : requests)
        result << request.path;
    return result;
}

} // namespace

// The fake server and the dispatcher are shared by all test functions, so each test has to leave
// the queue idle and start from a reset cloud; init() and cleanup() see to both.
class TestPyxoraLogin : public QObject
{
    Q_OBJECT

    Cloud m_cloud;

    // The new state gets two owners, the returned pointer and the global sharedGeneral. A test
    // that wants the state destroyed must drop both. The "1.1" is what the tests later expect in
    // the version header.
    std::shared_ptr<General> makeGeneral(std::chrono::milliseconds refresh = General::defaultRefreshInterval)
    {
        auto general = std::make_shared<General>(m_cloud.address(), 5000, QStringLiteral("1.1"), 2, refresh);
        sharedGeneral = general;
        return general;
    }

    // Waits up to a minute rather than checking once, since jobs finish only when their network
    // replies have come in.
    static bool queueIdle()
    {
        return tvtest::waitUntil([] { return Dispatcher::instance()->isIdle(); }, 60s);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Listening comes first, because the address read below and in makeGeneral() is that of
        // the running server.
        QVERIFY(m_cloud.listen());
        m_cloud.setAccount(QStringLiteral("robin"), QStringLiteral("pa55-w0rd"), QStringLiteral("LOC-1"));
        baseAddress = m_cloud.address();
        requestTimeout = 5000;
    }
    // QTest calls this before every test function and every data row. Token numbering starts
    // afresh with it, which is why tests can expect "token-1" from their first login. The account
    // is registered only once, so it has to outlast the reset.
    void init() { m_cloud.reset(); }
    void cleanup()
    {
        // The wait comes before the state is dropped: the dispatcher is one instance for the whole
        // process, and a job left in it would send its request during the next test.
        QVERIFY(queueIdle());
        sharedGeneral.reset();
    }

    void dispatcherLinesAndFrontOfQueue()
    {
        tvtest::LogCapture log;
        Dispatcher *queue = Dispatcher::instance();
        QCOMPARE(queue->metaObject()->className(), "PyxoraCloud::Dispatcher");
        QStringList ran;
        queue->enqueue([&ran] { ran << "first"; });
        queue->enqueue([&ran] { ran << "second"; });
        queue->enqueueFront([&ran] { ran << "third"; });
        // The first job ran inside enqueue() itself, since the queue was idle. The other two wait
        // until it is reported complete, however quickly its body returned.
        QCOMPARE(ran, QStringList{"first"});
        queue->requestCompleted();
        QTRY_COMPARE(ran, (QStringList{"first", "third"}));
        queue->requestCompleted();
        QTRY_COMPARE(ran, (QStringList{"first", "third", "second"}));
        // Every started job needs its own requestCompleted(): three jobs, three calls. Without
        // this last one the queue would stay busy and the idle check would time out.
        queue->requestCompleted();
        QVERIFY(queueIdle());
        const QStringList lines = log.messages(QStringLiteral("default"));
        QCOMPARE(lines.value(0), QStringLiteral("PyxoraCloud::Dispatcher::_process _processing = false size = 1"));
        QCOMPARE(lines.value(1), QStringLiteral("PyxoraCloud::Dispatcher::_process _processing = true size = 1"));
        QCOMPARE(lines.value(3), QStringLiteral("PyxoraCloud::Dispatcher::requestCompleted queue size = 2"));
    }

    void metaObjectOfTheLoginState()
    {
        QCOMPARE(General::staticMetaObject.className(), "PyxoraCloud::General");
        QStringList names;
        // Starting at methodOffset() skips what is inherited from QObject. The list is compared
        // whole and in order, so adding, renaming or reordering a signal, slot or invokable method
        // of General fails here.
        for (int i = General::staticMetaObject.methodOffset(); i < General::staticMetaObject.methodCount(); ++i)
            names << QString::fromLatin1(General::staticMetaObject.method(i).name());
        QCOMPARE(names, (QStringList{"authorisationCompletedOK", "authorisationCompletedE", "unauthorisationCompletedOK",
                                     "unauthorisationCompletedE", "refreshCompletedOK", "refreshCompletedE"}));
        auto general = makeGeneral();
        QVERIFY(general->qt_metacast("Client"));
        // The state is owned through shared_ptr; a QObject parent would be a second owner and
        // delete it again.
        QVERIFY(!general->parent());
        QCOMPARE(general->getRefreshInterval(), 600000ms);
        QVERIFY(general->getToken().isEmpty());
        QVERIFY(!general->getCredentials().isSet());
    }

    void loginTakesTheToken()
    {
        tvtest::LogCapture log;
        auto general = makeGeneral();
        QSignalSpy ok(general.get(), &General::authorisationCompletedOK);
        general->authorise(credentials());
        // QSignalSpy::wait() only sees emissions made after it is called. That works here because
        // the reply can arrive only once the event loop runs.
        QVERIFY(ok.wait(20000));
        QCOMPARE(ok.first().first().toString(), QStringLiteral("token-1"));
        QCOMPARE(general->getToken(), QStringLiteral("token-1"));

        const auto logins = m_cloud.requestsTo(Cloud::loginPath);
        QCOMPARE(logins.size(), 1);
        QCOMPARE(QJsonDocument::fromJson(logins[0].body).object(),
                 (QJsonObject{{"name", "robin"}, {"password", "pa55-w0rd"}, {"key", "LOC-1"}}));
        // A login proves itself by its body alone and must not carry a bearer header.
        QVERIFY(!logins[0].headers.contains("authorization"));
        QCOMPARE(logins[0].header("version"), QByteArray("1.1"));
        QVERIFY(queueIdle());
        const QStringList lines = log.messages(QStringLiteral("default"));
        QVERIFY(lines.contains(QStringLiteral("PyxoraCloud::General::authorise -> OK")));
        QVERIFY(lines.contains(QStringLiteral("PyxoraCloud::General::authorise -> Completed")));

        // A re-login with a request that names nobody sends the stored credentials.
        general->authorise(PYXC_LoginRequest());
        QVERIFY(ok.wait(20000));
        QCOMPARE(general->getToken(), QStringLiteral("token-2"));
        // The bodies are compared byte for byte, so name, password and key must all come from the
        // stored request.
        QCOMPARE(m_cloud.requestsTo(Cloud::loginPath).last().body, logins[0].body);
    }

    void missingValuesMakeNoLogin_data()
    {
        QTest::addColumn<bool>("namesSomebody");
        QTest::newRow("nothing stored, nothing given") << false;
        QTest::newRow("name given, key empty") << true;
    }
    void missingValuesMakeNoLogin()
    {
        QFETCH(bool, namesSomebody);
        tvtest::LogCapture log;
        auto general = makeGeneral();
        QSignalSpy failed(general.get(), &General::authorisationCompletedE);
        general->authorise(namesSomebody ? credentials(QString()) : PYXC_LoginRequest());
        // A request that names somebody is stored even when it is then refused for its empty key.
        // In the other row nothing is stored and the name stays empty.
        QCOMPARE(general->getCredentials().getName(), namesSomebody ? QStringLiteral("robin") : QString());
        QVERIFY(queueIdle());
        QVERIFY(m_cloud.requests().isEmpty());
        // The refusal happens before any request is made and emits no failure signal; the info
        // line checked below is the only trace of it.
        QCOMPARE(failed.size(), 0);
        QVERIFY(log.lines().contains(
            QStringLiteral("default|info|PyxoraCloud::General::authorise : Username, Password or key is not set")));
    }

    void failedOrEmptyRepliesKeepTheToken_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<Reply>("reply");
        QTest::newRow("login 401") << Cloud::loginPath << Reply{401, R"({"message":"Invalid credentials"})"};
        QTest::newRow("login 403") << Cloud::loginPath << Reply{403, R"({"message":"Forbidden"})"};
        QTest::newRow("login without token") << Cloud::loginPath << Reply{200, R"({"first_name": "R", "last_name": "C"})"};
        QTest::newRow("login with empty token") << Cloud::loginPath << Reply{200, R"({"access_token": ""})"};
        QTest::newRow("refresh 500") << Cloud::refreshPath << Reply{500, "oops", "text/plain"};
        QTest::newRow("refresh without token") << Cloud::refreshPath << Reply{200, "{}"};
        // The test's cap on token replies is 512 bytes.
        const QByteArray overTheCap = "{\"access_token\": \"" + QByteArray(512 - 19, 't') + "\"}";
        // The JSON around the token takes 18 bytes before it and 2 after it. With 512 - 19 = 493
        // letters the body is 18 + 493 + 2 = 513 bytes, one more than allowed.
        QTest::newRow("login one byte over the cap") << Cloud::loginPath << Reply{200, overTheCap};
        QTest::newRow("refresh one byte over the cap") << Cloud::refreshPath << Reply{200, overTheCap};
    }
    void failedOrEmptyRepliesKeepTheToken()
    {
        QFETCH(QString, path);
        QFETCH(Reply, reply);
        maxTokenReplyBytes = 512;
        // The cap is a global, and a failing QVERIFY or QCOMPARE returns from the function at
        // once, so only a scope guard restores it on every way out.
        const auto restore = qScopeGuard([] { maxTokenReplyBytes = exchange::tokenReplyCap; });
        auto general = makeGeneral();
        QSignalSpy ok(general.get(), &General::authorisationCompletedOK);
        general->authorise(credentials());
        QVERIFY(ok.wait(20000));
        const QString before = general->getToken();
        // Forgets the successful login, so that the count of one at the end covers only the
        // request under test.
        m_cloud.clearRequests();

        QSignalSpy loginFailed(general.get(), &General::authorisationCompletedE);
        QSignalSpy refreshFailed(general.get(), &General::refreshCompletedE);
        QSignalSpy refreshed(general.get(), &General::refreshCompletedOK);
        // The scripted reply is queued before the call that will consume it; otherwise the fake
        // would answer in its usual way.
        m_cloud.enqueue("POST", path, reply);
        if (path == Cloud::loginPath)
            general->authorise(PYXC_LoginRequest());
        else
            general->refresh();
        QVERIFY(queueIdle());
        // The sum shows that exactly one failure was reported in all, and the next check that it
        // came from the right signal.
        QTRY_COMPARE(loginFailed.size() + refreshFailed.size(), 1);
        QCOMPARE((path == Cloud::loginPath ? loginFailed : refreshFailed).size(), 1);
        QCOMPARE(refreshed.size(), 0);
        // The one success is the login made at the start; a reply without a usable token must not
        // add another.
        QCOMPARE(ok.size(), 1);
        QCOMPARE(general->getToken(), before);
        QCOMPARE(m_cloud.requests().size(), 1); // never retried here
    }

    void refreshRunsOnItsTimerUntilLogout()
    {
        auto general = makeGeneral(100ms);
        QCOMPARE(general->getRefreshInterval(), 100ms);
        // The timer already runs before any login, so early ticks can send a refresh without a
        // token.
        QVERIFY(general->isRefreshActive());
        QSignalSpy ok(general.get(), &General::authorisationCompletedOK);
        general->authorise(credentials());
        QVERIFY(ok.wait(20000));

        QSignalSpy refreshed(general.get(), &General::refreshCompletedOK);
        QVERIFY(tvtest::waitUntil([&] { return refreshed.size() >= 2; }));
        // Each refresh after the login carries the token the one before it
        // brought (on a slow machine a first tick may beat the login).
        QList<int> shown;
        for (const auto &request : m_cloud.requestsTo(Cloud::refreshPath)) {
            QVERIFY(request.body.isEmpty());
            const QByteArray header = request.header("authorization");
            // "Bearer token-" is 13 characters long, so "Bearer token-2" yields 2. A refresh sent
            // before the login has no number and is skipped.
            if (header.startsWith("Bearer token-"))
                shown << header.mid(13).toInt();
        }
        QVERIFY(shown.size() >= 2);
        QCOMPARE(shown.first(), 1);
        // The numbers must rise by one, as in 1, 2, 3: a gap or a repeat would mean that a refresh
        // did not use the latest token.
        for (qsizetype i = 1; i < shown.size(); ++i)
            QCOMPARE(shown[i], shown[i - 1] + 1);

        QSignalSpy loggedOut(general.get(), &General::unauthorisationCompletedOK);
        general->unauthorise();
        QVERIFY(loggedOut.wait(20000));
        QVERIFY(!general->isRefreshActive());
        QVERIFY(queueIdle());
        // Cleared only once the queue is idle, so a refresh that was queued before the log-out is
        // not mistaken for a new one.
        m_cloud.clearRequests();
        QTest::qWait(300); // three intervals without a refresh
        QVERIFY(m_cloud.requests().isEmpty());
    }

    void retiredStateStopsRefreshing()
    {
        auto general = makeGeneral(50ms);
        // Retiring stops the timer directly, with no log-out request and no wait for the queue.
        general->retire();
        QVERIFY(!general->isRefreshActive());
    }

    void queueJumpersRunNewestFirst()
    {
        auto general = makeGeneral();
        QSignalSpy ok(general.get(), &General::authorisationCompletedOK);
        // Counts failed refreshes: the one here runs without a token and is expected to be
        // refused.
        QSignalSpy refreshed(general.get(), &General::refreshCompletedE);
        Blocker blocker;
        // Stands in for a long upload: nothing starts until it is done.
        general->authorise(credentials());
        // Both calls go to the front of the queue, so the refresh, asked for second, lands ahead
        // of the login.
        general->refresh();
        QTest::qWait(50);
        QVERIFY(m_cloud.requests().isEmpty());
        blocker.release();
        QVERIFY(ok.wait(20000));
        QVERIFY(queueIdle());
        QCOMPARE(paths(m_cloud.requests()), (QStringList{Cloud::refreshPath, Cloud::loginPath}));
        // The refresh ran first, before any login: it had no token to show.
        QCOMPARE(m_cloud.requests()[0].header("authorization").trimmed(), QByteArray("Bearer"));
        QCOMPARE(refreshed.size(), 1);
    }

    void stateLetGoWhileItsJobWaitsStillRunsIt()
    {
        Blocker blocker;
        std::weak_ptr<General> watched;
        {
            auto general = makeGeneral();
            watched = general;
            general->authorise(credentials());
            sharedGeneral.reset();
        }
        // The test's own pointer and sharedGeneral are both gone, so what keeps the state alive
        // now is the job waiting behind the blocker.
        QVERIFY(!watched.expired());
        blocker.release();
        QVERIFY(queueIdle());
        QCOMPARE(m_cloud.requestsTo(Cloud::loginPath).size(), 1);
        // Retried, because the last reference may be let go slightly after the queue turns idle.
        // Once it is, nothing may hold the state any longer.
        QTRY_VERIFY(watched.expired());

        // The queue goes on.
        auto next = makeGeneral();
        QSignalSpy ok(next.get(), &General::authorisationCompletedOK);
        next->authorise(credentials());
        QVERIFY(ok.wait(20000));
    }

    void apiWithoutStateOnlySaysSo()
    {
        tvtest::LogCapture log;
        struct Wrapper : API {
            Wrapper()
                : API(nullptr)
            {
            }
        } wrapper;
        wrapper.authorise(credentials());
        wrapper.unauthorise();
        // The whole list is compared, so each call must log its one line and nothing else in the
        // default category.
        QCOMPARE(log.messages(QStringLiteral("default")),
                 (QStringList{"PyxoraCloud::API::authorise General API is not initialised",
                              "PyxoraCloud::API::unauthorise General API is not initialised"}));
        QVERIFY(queueIdle());
        QVERIFY(m_cloud.requests().isEmpty());
    }

    void factoryConfiguresFromTheCurrentState()
    {
        auto general = makeGeneral();
        // The factory is passed nothing; the version and address expected below are the ones
        // makeGeneral() gave to the state. The raw pointer it returns belongs to the caller.
        std::unique_ptr<PYXC_UploadApi> api(makeUploadApi());
        QCOMPARE(api->defaultHeaders().value(QStringLiteral("version")), QStringLiteral("1.1"));
        const auto configs = api->serverConfigurations(QStringLiteral("upload"));
        // The index picks the entry in use, so the address is checked at position 1. value(1)
        // gives a default entry if there is none, which makes the comparison fail instead of
        // reading out of range.
        QCOMPARE(api->serverIndex(QStringLiteral("upload")), 1);
        QCOMPARE(configs.value(1).URL(), m_cloud.address());
        QCOMPARE(configs.value(1)._description, QStringLiteral("PyxoraCloud HTTP server"));
    }

    // A failed and a good login, then a failed and a good refresh, each
    // carrying the token the login brought. The refreshes are asked for
    // here rather than by a short timer: a timer's refreshes jump the queue
    // and, once a loaded machine takes longer for one than the interval,
    // keep the login waiting behind them.
    void secretsNeverReachTheLog()
    {
        tvtest::LogCapture log;
        auto general = makeGeneral();
        QSignalSpy ok(general.get(), &General::authorisationCompletedOK);
        QSignalSpy refreshed(general.get(), &General::refreshCompletedOK);
        QSignalSpy refreshFailed(general.get(), &General::refreshCompletedE);
        m_cloud.enqueue("POST", Cloud::loginPath, Reply{401, R"({"message":"Invalid credentials"})"});
        general->authorise(credentials());
        // The first call stores its credentials at once, without waiting for the reply, so this
        // one can be queued naming nobody. The first login consumes the scripted 401 and the
        // second gets a token.
        general->authorise(PYXC_LoginRequest());
        QVERIFY(ok.wait(60000));
        m_cloud.enqueue("POST", Cloud::refreshPath, Reply{401, R"({"message":"Unauthenticated."})"});
        general->refresh();
        QVERIFY(tvtest::waitUntil([&] { return refreshFailed.size() == 1; }, 60s));
        general->refresh();
        QVERIFY(tvtest::waitUntil([&] { return refreshed.size() == 1; }, 60s));
        // Shows that a real token was sent; without that, finding none in the log would prove
        // nothing.
        QVERIFY(m_cloud.requestsTo(Cloud::refreshPath).first().header("authorization").startsWith("Bearer token-"));
        // Stops the timer before the wait, so no further refresh can be queued while the log is
        // being gathered.
        general->retire();
        QVERIFY(queueIdle());
        const QString all = log.lines().join(QLatin1Char('\n'));
        // Guards the two checks below, which would also pass on an empty log: the failures must
        // have been captured.
        QVERIFY(all.contains(QStringLiteral("-> Error")));
        QVERIFY(!all.contains(QStringLiteral("pa55-w0rd")));
        // The prefix covers every token the fake hands out in this test, whatever its number.
        QVERIFY(!all.contains(QStringLiteral("token-")));
    }
};

TV_TEST_MAIN(TestPyxoraLogin)
#include "tst_pyxoralogin.moc"
