// The OAuth flows and their reply server: the authorisation page's address
// (every value encoded), the redirect read from the browser's request line,
// the state check that keeps other people's redirects out, the token
// request's form and a failed token request reported as a failure.
#include "tests/support/Await.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestMain.h"
#include "cloud/runtime/OauthCode.h"
#include "cloud/runtime/OauthCredentials.h"
#include "cloud/runtime/OauthImplicit.h"
#include "cloud/runtime/OauthPassword.h"
#include "cloud/runtime/ReplyServer.h"

#include <QSignalSpy>
#include <QTcpSocket>
#include <QUrlQuery>

using namespace std::chrono_literals;
using Reply = tvtest::FakeHttpServer::Reply;

namespace {

// Sends one request line to the server and reads the whole answer, with
// the event loop running so the server (on this thread) can answer.
QByteArray browse(quint16 port, const QByteArray &requestLine)
{
    // Everything here lives on this stack frame, which is why the lambdas may capture by
    // reference: none of them can run after the function has returned.
    QTcpSocket socket;
    QByteArray answer;
    // The request is written only once the connection is up, and both handlers are attached before
    // connectToHost so that neither signal can be missed.
    QObject::connect(&socket, &QTcpSocket::connected, &socket,
                     [&] { socket.write(requestLine + "\r\nHost: localhost\r\n\r\n"); });
    QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [&] { answer += socket.readAll(); });
    socket.connectToHost(QHostAddress::LocalHost, port);
    // The end of the answer is the server closing the connection. If it stays open, the wait gives
    // up after 10 seconds and whatever has arrived is returned, so a timeout shows up in the
    // caller as a short or unexpected answer.
    tvtest::waitUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, 10s);
    // Picks up bytes still buffered when the socket closed, which the readyRead handler has not
    // collected.
    return answer + socket.readAll();
}

} // namespace

// Each test builds its own flow object, while the fake token server is shared by the whole class.
// Flows are started either by emitting authenticationNeeded after link() or by calling
// authenticationNeededCallback() directly, and the outcome is read from signal spies, the token
// store and the requests the fake server recorded.
class TestOauth : public QObject
{
    Q_OBJECT

    tvtest::FakeHttpServer m_tokens;

    // Only for use inside the test functions, because the server starts listening in initTestCase.
    QUrl tokenUrl() const { return QUrl(m_tokens.baseUrl().toString() + QStringLiteral("/token")); }

private Q_SLOTS:
    // Qt Test runs this before the first test function and skips them all if it fails.
    void initTestCase() { QVERIFY(m_tokens.listen()); }
    // Runs before every test function and every data row, so request counts and indexes such as
    // requests()[0] start afresh each time.
    void init() { m_tokens.clearRequests(); }

    // The state "s1&x=1" holds both query separators. It has to come out as "s1%26x%3D1"; left as
    // it is, the login page would read a state of "s1" and an extra parameter x.
    void authorisationAddressEncodesEveryValue()
    {
        restruntime::OauthCode flow;
        QUrl opened;
        // Stands in for the real browser: the address is kept for checking and true reports that
        // it was opened.
        flow.setBrowserOpener([&](const QUrl &url) { opened = url; return true; });
        // Port 0 lets the operating system pick a free port, so the test cannot collide with
        // something already listening.
        flow.replyServer().setListenPort(0);
        flow.setVariables(QUrl(QStringLiteral("https://login.example/authorize")), tokenUrl(), QStringLiteral("read write"),
                          QStringLiteral("s1&x=1"), QStringLiteral("http://localhost:9999/cb"), QStringLiteral("c1"),
                          QStringLiteral("secret"));
        // Has to exist before the callback runs, since the message checked below is logged when
        // the reply server starts.
        tvtest::LogCapture capture;
        flow.authenticationNeededCallback();
        // FullyEncoded matters here: the default form of toString may show some escapes decoded
        // and would hide a missing one.
        QCOMPARE(opened.toString(QUrl::FullyEncoded),
                 QStringLiteral("https://login.example/authorize?scope=read%20write&response_type=code&state=s1%26x%3D1"
                                "&redirect_uri=http%3A%2F%2Flocalhost%3A9999%2Fcb&client_id=c1"));
        QVERIFY(flow.replyServer().isListening());
        // Bound to the loopback address only, so other machines cannot reach the reply server.
        QCOMPARE(flow.replyServer().serverAddress(), QHostAddress(QHostAddress::LocalHost));
        QCOMPARE(capture.messages(QStringLiteral("default")), QStringList{QStringLiteral("Server started!")});

        restruntime::OauthImplicit implicit;
        // The same variable is reused, so the implicit flow's address replaces the code flow's
        // before it is parsed below.
        implicit.setBrowserOpener([&](const QUrl &url) { opened = url; return true; });
        implicit.replyServer().setListenPort(0);
        implicit.setVariables(QUrl(QStringLiteral("https://login.example/authorize")), QStringLiteral("read"),
                              QString(), QStringLiteral("http://localhost/cb"), QStringLiteral("c1"),
                              QStringLiteral("offline"));
        implicit.authenticationNeededCallback();
        const QUrlQuery query(opened);
        QCOMPARE(query.queryItemValue(QStringLiteral("access_type")), QStringLiteral("offline"));
        QCOMPARE(query.queryItemValue(QStringLiteral("response_type")), QStringLiteral("token"));
        // No state was given: one is made, so the redirect can be checked.
        QVERIFY(!implicit.state().isEmpty());
        // The generated state must be the very one sent in the address, or the flow would turn
        // away its own redirect.
        QCOMPARE(query.queryItemValue(QStringLiteral("state")), implicit.state());
    }

    // Expected pairs are listed in key order, because the test walks a QMap. That is why the
    // HTTP/1.0 row sends state first but expects code first.
    void redirectsAreReadFromTheRequestLine_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QStringList>("received"); // key=value, empty when no signal
        QTest::newRow("code and state") << QByteArray("GET /?code=abc&state=s1 HTTP/1.1") << QStringList{"code=abc", "state=s1"};
        // A code without a state is dropped by the server itself, before any flow could compare
        // it.
        QTest::newRow("no state") << QByteArray("GET /?code=abc HTTP/1.1") << QStringList();
        QTest::newRow("no query") << QByteArray("GET / HTTP/1.1") << QStringList();
        QTest::newRow("HTTP/1.0") << QByteArray("GET /cb?state=s1&code=xyz HTTP/1.0") << QStringList{"code=xyz", "state=s1"};
        // The request method must be recognised only at the start of the line; removing every
        // "GET" would turn this code into "ab".
        QTest::newRow("GET inside a value") << QByteArray("GET /?code=aGETb&state=s1 HTTP/1.1")
                                            << QStringList{"code=aGETb", "state=s1"};
        // Escapes are decoded as UTF-8: %2F becomes a slash, %20 a space, and the two bytes %C3%A9
        // the single character é.
        QTest::newRow("encoded values") << QByteArray("GET /?code=a%2Fb%20c&state=%C3%A9 HTTP/1.1")
                                        << QStringList{"code=a/b c", "state=é"};
    }
    void redirectsAreReadFromTheRequestLine()
    {
        QFETCH(QByteArray, line);
        QFETCH(QStringList, received);
        restruntime::ReplyServer server;
        server.setListenPort(0);
        server.start();
        QVERIFY(server.isListening());
        QSignalSpy data(&server, &restruntime::ReplyServer::dataReceived);
        const QByteArray answer = browse(server.serverPort(), line);
        // The browser gets the same answer whether or not the redirect was usable, so this is
        // checked before the two cases part.
        QCOMPARE(answer, restruntime::ReplyServer::reply());
        if (received.isEmpty()) {
            QCOMPARE(data.count(), 0);
            return;
        }
        QCOMPARE(data.count(), 1);
        // The signal's single argument, taken out of the spy's record of its first emission.
        const auto map = data.first().first().value<QMap<QString, QString>>();
        QStringList pairs;
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            pairs << it.key() + QLatin1Char('=') + it.value();
        QCOMPARE(pairs, received);
    }

    void thePageTellsTheUserToCloseTheWindow()
    {
        const QByteArray page = restruntime::ReplyServer::page();
        // Pins the exact length, including the runs of spaces between the tags, so any edit to the
        // page text has to be matched here.
        QCOMPARE(page.size(), 741);
        QVERIFY(page.startsWith("<!DOCTYPE html>                        <html>"));
        QVERIFY(page.contains("<h2>You can close this window now!</h2>"));
        QVERIFY(page.endsWith("</body>                        </html>"));
    }

    // The code flow from the browser's redirect to the stored token: only a
    // redirect that carries the flow's own state leads to a token request.
    void codeFlowExchangesTheCodeForAToken()
    {
        m_tokens.enqueue("POST", QStringLiteral("/token"),
                         Reply{200, R"({"access_token":"tok","expires_in":3600,"scope":"read","token_type":"bearer"})"});
        restruntime::OauthCode flow;
        flow.setBrowserOpener([](const QUrl &) { return true; });
        flow.replyServer().setListenPort(0);
        flow.setVariables(QUrl(QStringLiteral("https://login.example/authorize")), tokenUrl(), QStringLiteral("read"),
                          QStringLiteral("s1"), QStringLiteral("http://localhost/cb"), QStringLiteral("c 1"),
                          QStringLiteral("p&q=r+s"));
        // Once linked, emitting authenticationNeeded is enough to start the flow; no callback is
        // called by hand.
        flow.link();
        QSignalSpy received(&flow, &restruntime::OauthBase::tokenReceived);
        QSignalSpy failed(&flow, &restruntime::OauthBase::tokenRequestFailed);
        Q_EMIT flow.authenticationNeeded();
        // Read only after the emit, because the port is not chosen until the server listens. The
        // check for 0 also shows that the server has started by the time the emit returns.
        const quint16 port = flow.replyServer().serverPort();
        QVERIFY(port != 0);

        browse(port, "GET /cb?code=c0de&state=forged HTTP/1.1");
        // Keeps the event loop running for a while, so that a wrongly sent token request would
        // have time to reach the fake server.
        QTest::qWait(100);
        QVERIFY(m_tokens.requests().isEmpty());
        // A forged redirect must not end the wait, or it could block the genuine one that follows.
        QVERIFY(flow.replyServer().isListening());

        // The code travels as "c0de%2B1", is decoded to "c0de+1", and must be encoded again in the
        // form below. A bare plus sign there would be read as a space.
        browse(port, "GET /cb?code=c0de%2B1&state=s1 HTTP/1.1");
        QTRY_COMPARE_WITH_TIMEOUT(received.count(), 1, 10000);
        QCOMPARE(failed.count(), 0);
        QCOMPARE(m_tokens.requests().size(), 1);
        const auto request = m_tokens.requests().first();
        QCOMPARE(request.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        // Reserved characters in the client's own values are escaped as well: "p&q=r+s" becomes
        // "p%26q%3Dr%2Bs", which keeps the secret from splitting into further form fields.
        QCOMPARE(request.body, QByteArray("grant_type=authorization_code&client_id=c%201&client_secret=p%26q%3Dr%2Bs"
                                          "&code=c0de%2B1&redirect_uri=http%3A%2F%2Flocalhost%2Fcb"));
        const auto token = flow.getToken(QStringLiteral("read"));
        QVERIFY(token.isValid());
        QCOMPARE(token.getToken(), QStringLiteral("tok"));
        QCOMPARE(token.getType(), QStringLiteral("bearer"));
        QVERIFY(!flow.replyServer().isListening()); // the token stops the server
    }

    void implicitFlowTakesTheTokenFromItsOwnRedirectOnly()
    {
        // Needs neither browser nor server: the redirect's values are handed straight to the
        // handler as a map.
        restruntime::OauthImplicit flow;
        flow.setVariables(QUrl(QStringLiteral("https://login.example/authorize")), QStringLiteral("read"),
                          QStringLiteral("s9"), QStringLiteral("http://localhost/cb"), QStringLiteral("c1"));
        QSignalSpy received(&flow, &restruntime::OauthBase::tokenReceived);
        // Only the state differs from what the flow expects ("other" against "s9"). The scope
        // matches, so without the state check this token would be stored under "read".
        flow.ImplicitTokenReceived({{QStringLiteral("access_token"), QStringLiteral("evil")},
                                    {QStringLiteral("state"), QStringLiteral("other")},
                                    {QStringLiteral("scope"), QStringLiteral("read")}});
        QCOMPARE(received.count(), 0);
        // The lifetime arrives as text, as it does in a query, and has to be converted for the
        // token to count as valid below.
        flow.ImplicitTokenReceived({{QStringLiteral("access_token"), QStringLiteral("good")},
                                    {QStringLiteral("expires_in"), QStringLiteral("60")},
                                    {QStringLiteral("state"), QStringLiteral("s9")},
                                    {QStringLiteral("scope"), QStringLiteral("read")}});
        QCOMPARE(received.count(), 1);
        QCOMPARE(flow.getToken(QStringLiteral("read")).getToken(), QStringLiteral("good"));
        QVERIFY(flow.getToken(QStringLiteral("read")).isValid());
    }

    void tokenRequestsOfTheOtherFlows()
    {
        // A standing reply, because two flows ask for a token in turn.
        m_tokens.setStanding("POST", QStringLiteral("/token"),
                             Reply{200, R"({"access_token":"t","expires_in":60,"scope":"s","token_type":"bearer"})"});
        restruntime::OauthCredentials credentials;
        credentials.setVariables(tokenUrl(), QStringLiteral("s"), QStringLiteral("id"), QStringLiteral("se cret"));
        credentials.link();
        QSignalSpy first(&credentials, &restruntime::OauthBase::tokenReceived);
        Q_EMIT credentials.authenticationNeeded();
        // Waiting here before the second flow starts fixes the order of the recorded requests that
        // are compared by index below.
        QTRY_COMPARE_WITH_TIMEOUT(first.count(), 1, 10000);

        restruntime::OauthPassword password;
        password.setVariables(tokenUrl(), QStringLiteral("s"), QStringLiteral("id"), QStringLiteral("x"),
                              QStringLiteral("ann@pharmacy"), QStringLiteral("p@ss word"));
        QSignalSpy second(&password, &restruntime::OauthBase::tokenReceived);
        password.authenticationNeededCallback();
        QTRY_COMPARE_WITH_TIMEOUT(second.count(), 1, 10000);

        QCOMPARE(m_tokens.requests().size(), 2);
        QCOMPARE(m_tokens.requests()[0].body,
                 QByteArray("grant_type=client_credentials&client_id=id&client_secret=se%20cret&scope=s"));
        QCOMPARE(m_tokens.requests()[1].body, QByteArray("grant_type=password&username=ann%40pharmacy"
                                                         "&password=p%40ss%20word&client_id=id&client_secret=x&scope=s"));
        QVERIFY(password.getToken(QStringLiteral("s")).isValid());
    }

    void aFailedTokenRequestIsAFailure_data()
    {
        QTest::addColumn<Reply>("reply");
        QTest::newRow("HTTP 400") << Reply{400, R"({"error":"invalid_grant"})"};
        // The status decides: a token in the body of an error reply must not be taken.
        QTest::newRow("HTTP 500 with a token") << Reply{500, R"({"access_token":"t"})"};
        QTest::newRow("no token in the reply") << Reply{200, R"({"error":"none"})"};
        QTest::newRow("not JSON") << Reply{200, "<html>", "text/html"};
        // The test's cap is 256 bytes.
        QTest::newRow("token one byte over the cap")
            << Reply{200, "{\"access_token\":\"" + QByteArray(256 - 18, 't') + "\"}"};
    }
    void aFailedTokenRequestIsAFailure()
    {
        QFETCH(Reply, reply);
        m_tokens.enqueue("POST", QStringLiteral("/token"), reply);
        restruntime::OauthCredentials flow;
        // The cap applies to the whole body. In the last row 256 - 18 = 238 letters sit between 17
        // bytes of opening text and 2 of closing text, 257 in all.
        flow.setReplyLimits({10s, 256});
        flow.setVariables(tokenUrl(), QStringLiteral("s"), QStringLiteral("id"), QStringLiteral("secret"));
        QSignalSpy received(&flow, &restruntime::OauthBase::tokenReceived);
        QSignalSpy failed(&flow, &restruntime::OauthBase::tokenRequestFailed);
        flow.authenticationNeededCallback();
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 10000);
        QCOMPARE(received.count(), 0);
        QVERIFY(!flow.getToken(QStringLiteral("s")).isValid());
        // The failing replies name no scope, so a token stored by mistake could have ended up
        // under the empty one.
        QVERIFY(!flow.getToken(QString()).isValid());
    }

    // Tokens are kept by scope. Adding a second one for "s" replaces the first, yet the signal is
    // emitted for both, and an unknown scope yields an invalid token.
    void tokenStore()
    {
        restruntime::OauthCredentials flow;
        QSignalSpy received(&flow, &restruntime::OauthBase::tokenReceived);
        QVERIFY(!flow.getToken(QStringLiteral("none")).isValid());
        flow.addToken(restruntime::OauthToken(QStringLiteral("a"), 60, QStringLiteral("s"), QStringLiteral("bearer")));
        flow.addToken(restruntime::OauthToken(QStringLiteral("b"), 60, QStringLiteral("s"), QStringLiteral("bearer")));
        QCOMPARE(received.count(), 2);
        QCOMPARE(flow.getToken(QStringLiteral("s")).getToken(), QStringLiteral("b"));
        flow.addToken(restruntime::OauthToken(QStringLiteral("c"), 0, QStringLiteral("z"), QString()));
        QVERIFY(!flow.getToken(QStringLiteral("z")).isValid()); // expires at once
        // After this the earlier token "a" must not resurface either: the replacement left nothing
        // behind.
        flow.removeToken(QStringLiteral("s"));
        QVERIFY(!flow.getToken(QStringLiteral("s")).isValid());
    }
};

TV_TEST_MAIN(TestOauth)
#include "tst_oauth.moc"
