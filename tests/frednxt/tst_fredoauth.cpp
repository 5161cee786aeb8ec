// The Fred client's OAuth helpers: the token store, the loopback reply
// server (request line parsed properly, loopback only), the four flows'
// authorization addresses and token forms with proper percent-encoding, a
// sign-in reply with a foreign state ignored, tokens taken only from a 2xx
// reply, and no secret in the log.
#include "tests/support/Await.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestMain.h"
#include "frednxt/oauth/FredDispensePlusOauth.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QUrlQuery>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using namespace FredDispensePlus;
using Reply = tvtest::FakeHttpServer::Reply;

namespace {

// The '&' and '=' in this value would break a form body that is not percent-encoded. Sent raw,
// "client_secret=s3cret+/&=client" would fall apart at the '&', and form() would return "s3cret+/"
// as the secret.
const QString clientSecret = QStringLiteral("s3cret+/&=client");
const QString password = QStringLiteral("p@ss word&1");
// The tests search the captured log for this text, so it has to be a string that ordinary log
// output would not contain by chance.
const QString tokenText = QStringLiteral("token-4c1d-secret");

// Sends one raw request to the reply server and returns what it answered.
QByteArray sendToReplyServer(quint16 port, const QList<QByteArray> &pieces)
{
    // The reply server runs in this same thread, so it can only work while the helper lets events
    // run. The blocking waitForConnected() still succeeds, because the system completes the
    // handshake for a listening socket before the server has accepted it.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return "no connection";
    // Flushing and then waiting 20 ms pushes each piece out separately and lets the server read
    // it. Without the pause two pieces could arrive in one read, and a request split in the middle
    // would no longer be tested.
    for (const QByteArray &piece : pieces) {
        socket.write(piece);
        socket.flush();
        QTest::qWait(20);
    }
    QByteArray answer;
    // The answer counts as complete when the server closes the connection. If it does not, the
    // wait ends after 5 s and the caller gets whatever has arrived, which then fails its
    // comparison instead of hanging the test.
    tvtest::waitUntil(
        [&] {
            answer += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        5s);
    return answer + socket.readAll();
}

// Splits at '&' before decoding, so an encoded "%26" stays inside its value: "p%40ss%20word%261"
// becomes "p@ss word&1". A '+' is kept as a plus and not read as a blank. Of two equal names the
// later one wins, and the order of the pairs is lost, so a test that cares about order must
// compare the raw body.
QMap<QString, QString> form(const QByteArray &body)
{
    QMap<QString, QString> items;
    for (const QByteArray &pair : body.split('&')) {
        const qsizetype equals = pair.indexOf('=');
        items.insert(QString::fromUtf8(QByteArray::fromPercentEncoding(pair.left(equals))),
                     QString::fromUtf8(QByteArray::fromPercentEncoding(pair.mid(equals + 1))));
    }
    return items;
}

} // namespace

class TestFredOauth : public QObject
{
    Q_OBJECT

    QList<QUrl> m_opened;
    // Made in init() and dropped in cleanup(), so recorded requests and standing replies do not
    // carry over from one data row to the next.
    std::unique_ptr<tvtest::FakeHttpServer> m_tokens;

    // Dereferences m_tokens, so it can be used only between init() and cleanup().
    QUrl tokenUrl() const { return QUrl(m_tokens->baseUrl().toString() + QStringLiteral("/token")); }

public Q_SLOTS:
    // QDesktopServices calls this by name through the meta-object system. It has to stay a slot
    // taking one QUrl, and a new name would also have to go into the string in initTestCase().
    void open(const QUrl &url) { m_opened << url; }

private Q_SLOTS:
    void initTestCase()
    {
        // Only https is redirected here. A test whose authorization address used another scheme
        // would hand it to the real desktop and find m_opened empty.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open");
    }

    void init()
    {
        m_opened.clear();
        m_tokens = std::make_unique<tvtest::FakeHttpServer>();
        // When this check fails in init(), Qt Test does not run the test function, so no test
        // works with a server that has no port.
        QVERIFY(m_tokens->listen());
    }

    void cleanup() { m_tokens.reset(); }

    void tokensAreKeptPerScope()
    {
        // The store is tested by itself: the flow is neither linked nor given addresses, and the
        // tokens are put in by hand.
        OauthCredentials flow;
        QSignalSpy received(&flow, &OauthBase::tokenReceived);
        // An unknown scope gives an empty token that expired one second ago. A caller can
        // therefore ask isValid() straight away without checking first whether the scope is known.
        const OauthToken none = flow.getToken(QStringLiteral("read"));
        QVERIFY(none.getToken().isEmpty() && none.getScope().isEmpty() && none.getType().isEmpty());
        QCOMPARE(none.validUntil(), QDateTime::currentSecsSinceEpoch() - 1);
        QVERIFY(!none.isValid());

        flow.addToken(OauthToken(QStringLiteral("one"), 3600, QStringLiteral("read"), QStringLiteral("Bearer")));
        flow.addToken(OauthToken(QStringLiteral("two"), 3600, QStringLiteral("read"), QStringLiteral("Bearer")));
        flow.addToken(OauthToken(QStringLiteral("three"), 3600, QStringLiteral("write"), QStringLiteral("Bearer")));
        // Replacing a token is announced just like adding one: three calls give three signals
        // although only two scopes are held, with "two" in the place of "one".
        QCOMPARE(received.size(), 3);
        QCOMPARE(flow.getToken(QStringLiteral("read")).getToken(), QStringLiteral("two"));
        QVERIFY(flow.getToken(QStringLiteral("read")).isValid());
        QCOMPARE(flow.getToken(QStringLiteral("write")).getToken(), QStringLiteral("three"));
        // Removing one scope must leave the others alone, so "write" is checked again afterwards.
        flow.removeToken(QStringLiteral("read"));
        QVERIFY(!flow.getToken(QStringLiteral("read")).isValid());
        QVERIFY(flow.getToken(QStringLiteral("write")).isValid());
        // A lifetime of 0 ends in the current second.
        QVERIFY(!OauthToken(QStringLiteral("x"), 0, QString(), QString()).isValid());
    }

    void theReplyServerHandsOnARedirectWithState_data()
    {
        // The request is a list of pieces so that a row can decide where the network splits it.
        // The rows turn on one rule: the parameters are handed on only if a state is among them.
        QTest::addColumn<QList<QByteArray>>("request");
        QTest::addColumn<bool>("emitted");
        QTest::addColumn<QVariantMap>("expected");

        QTest::newRow("code and state") << QList<QByteArray>{"GET /?code=abc%2F1&state=xyz HTTP/1.1\r\nHost: l\r\n\r\n"}
                                        << true
                                        << QVariantMap{{QStringLiteral("code"), QStringLiteral("abc/1")},
                                                       {QStringLiteral("state"), QStringLiteral("xyz")}};
        // A parser that cut "GET" and "HTTP/1.1" out of the line as text would damage this code.
        // The target has to be found by its place between the blanks of the request line, and
        // decoded only afterwards.
        QTest::newRow("values keep GET, HTTP/1.1 and spaces")
            << QList<QByteArray>{"GET /?code=GETxHTTP/1.1%20y&state=s%20t HTTP/1.1\r\n\r\n"} << true
            << QVariantMap{{QStringLiteral("code"), QStringLiteral("GETxHTTP/1.1 y")},
                           {QStringLiteral("state"), QStringLiteral("s t")}};
        QTest::newRow("the later of two equal names")
            << QList<QByteArray>{"GET /?state=a&state=b HTTP/1.1\r\n\r\n"} << true
            << QVariantMap{{QStringLiteral("state"), QStringLiteral("b")}};
        // The first piece stops inside the name "code" and has no line end. The server has to keep
        // "GET /?state=a&co" until the rest comes, or it would see a parameter called "co".
        QTest::newRow("in pieces") << QList<QByteArray>{"GET /?state=a&co", "de=9 HTTP/1.1\r\n\r\n"} << true
                                   << QVariantMap{{QStringLiteral("state"), QStringLiteral("a")},
                                                  {QStringLiteral("code"), QStringLiteral("9")}};
        QTest::newRow("no query") << QList<QByteArray>{"GET / HTTP/1.1\r\n\r\n"} << false << QVariantMap();
        // A browser may ask for an icon by itself. Such a request has no state and must not be
        // taken for the redirect, even if it carries a code.
        QTest::newRow("no state") << QList<QByteArray>{"GET /favicon.ico?code=1 HTTP/1.1\r\n\r\n"} << false
                                  << QVariantMap();
    }

    void theReplyServerHandsOnARedirectWithState()
    {
        QFETCH(QList<QByteArray>, request);
        QFETCH(bool, emitted);
        QFETCH(QVariantMap, expected);

        ReplyServer server;
        // Port 0 lets the system pick a free port, so test runs do not collide. The real number is
        // known from serverPort() only after start().
        server.setListenPort(0);
        server.start();
        QVERIFY(server.isListening());
        QCOMPARE(server.serverAddress(), QHostAddress(QHostAddress::LocalHost));
        QList<QMap<QString, QString>> received;
        connect(&server, &ReplyServer::dataReceived, this, [&](const QMap<QString, QString> &map) { received << map; });

        const QByteArray answer = sendToReplyServer(server.serverPort(), request);
        // The page is checked before the rows part ways: a request that is not handed on still
        // gets the same answer.
        QVERIFY2(answer.startsWith("HTTP/1.0 200 Ok\r\nContent-Type: text/html; charset=\"utf-8\"\r\n\r\n"), answer);
        QVERIFY(answer.contains("You can close this window now!"));
        QCOMPARE(received.size(), emitted ? 1 : 0);
        if (emitted) {
            // Copied into a QVariantMap because the expected column has that type. Both maps are
            // sorted by name, so the order of the parameters in the request does not matter.
            QVariantMap got;
            for (auto it = received.first().cbegin(); it != received.first().cend(); ++it)
                got.insert(it.key(), it.value());
            QCOMPARE(got, expected);
        }
    }

    void aTakenPortIsReported()
    {
        ReplyServer first;
        first.setListenPort(0);
        first.start();
        QVERIFY(first.isListening());
        // The capture begins when the first server is already up, so a "Server could not start" in
        // it can only come from the second one.
        tvtest::LogCapture capture;
        ReplyServer second;
        second.setListenPort(first.serverPort());
        second.start();
        // start() does not return or throw an error for a taken port. The failure shows in
        // isListening() and in the log, so a caller has to ask.
        QVERIFY(!second.isListening());
        QVERIFY(capture.messages(QStringLiteral("default")).contains(QStringLiteral("Server could not start")));
        first.stop();
        QVERIFY(!first.isListening());
        QVERIFY(capture.messages(QStringLiteral("default")).contains(QStringLiteral("Stopping the Server...")));
    }

    void theCodeFlowSignsIn_data()
    {
        QTest::addColumn<QString>("accessType");
        QTest::addColumn<QByteArray>("expectedQuery");
        // The query is compared byte by byte, so the order of the parameters is part of the
        // expectation, as is the encoding of ':', '/' and the blank: "st/a te" has to appear as
        // "st%2Fa%20te".
        const QByteArray rest = "&response_type=code&state=st%2Fa%20te&redirect_uri=http%3A%2F%2Flocalhost%3A9999%2F"
                                "&client_id=client%201";
        // With an empty access type the parameter is left out altogether, not sent with an empty
        // value.
        QTest::newRow("no access type") << QString() << "scope=read%20write" + rest;
        QTest::newRow("offline access") << QStringLiteral("offline") << "scope=read%20write&access_type=offline" + rest;
    }

    void theCodeFlowSignsIn()
    {
        QFETCH(QString, accessType);
        QFETCH(QByteArray, expectedQuery);
        m_tokens->setStanding("POST", QStringLiteral("/token"),
                              Reply{.body = QStringLiteral(R"({"access_token":"%1","expires_in":3600,"scope":"read write","token_type":"Bearer"})")
                                                .arg(tokenText)
                                                .toUtf8()});
        // Capturing starts before the flow is set up and is read after the token has come, so it
        // covers each step that handles the secret or the token.
        tvtest::LogCapture capture;
        OauthCode flow;
        flow.setVariables(QUrl(QStringLiteral("https://auth.example/authorize")), tokenUrl(),
                          QStringLiteral("read write"), QStringLiteral("st/a te"),
                          QStringLiteral("http://localhost:9999/"), QStringLiteral("client 1"), clientSecret, accessType);
        // The redirect address still names port 9999. Here it is only text to be sent along, and
        // the test talks to the port the system picked, so 9999 need not be free.
        flow.replyServer().setListenPort(0);
        // The flow has to be linked before the signal is emitted, since an unlinked flow ignores
        // it.
        flow.link();
        Q_EMIT flow.authenticationNeeded();

        // No wait is needed, as the address reaches open() before the emit returns.
        QCOMPARE(m_opened.size(), 1);
        QCOMPARE(m_opened.first().toString(QUrl::RemoveQuery), QStringLiteral("https://auth.example/authorize"));
        QCOMPARE(m_opened.first().query(QUrl::FullyEncoded).toLatin1(), expectedQuery);
        QVERIFY(flow.replyServer().isListening());
        const quint16 port = flow.replyServer().serverPort();

        // A redirect with someone else's state starts nothing.
        sendToReplyServer(port, {"GET /?code=stolen&state=other HTTP/1.1\r\n\r\n"});
        // That nothing happens cannot be waited for, so 50 ms are given in which a wrongly sent
        // token request would reach the server.
        QTest::qWait(50);
        QVERIFY(m_tokens->requests().isEmpty());

        QSignalSpy received(&flow, &OauthBase::tokenReceived);
        // The same listening server takes this second redirect, so the foreign one has not used up
        // the sign-in. Decoded, its state is "st/a te", which matches the one given to
        // setVariables().
        sendToReplyServer(port, {"GET /?code=c0de%2B1&state=st%2Fa%20te HTTP/1.1\r\n\r\n"});
        QVERIFY(tvtest::waitUntil([&] { return received.size() == 1; }, 5s));
        QCOMPARE(m_tokens->requests().size(), 1);
        const auto request = m_tokens->requests().first();
        QCOMPARE(request.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        // The code arrives as "c0de%2B1", is decoded to "c0de+1" and has to be encoded again for
        // the form. Comparing whole maps also catches an item too many.
        QCOMPARE(form(request.body), (QMap<QString, QString>{{QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                                                             {QStringLiteral("client_id"), QStringLiteral("client 1")},
                                                             {QStringLiteral("client_secret"), clientSecret},
                                                             {QStringLiteral("code"), QStringLiteral("c0de+1")},
                                                             {QStringLiteral("redirect_uri"), QStringLiteral("http://localhost:9999/")}}));
        // The token is looked up under the scope "read write", the one the reply names.
        QCOMPARE(flow.getToken(QStringLiteral("read write")).getToken(), tokenText);
        QCOMPARE(flow.getToken(QStringLiteral("read write")).getType(), QStringLiteral("Bearer"));
        QVERIFY(!flow.replyServer().isListening()); // stopped once the token came
        const QString log = capture.lines().join(QLatin1Char('\n'));
        QVERIFY(!log.contains(tokenText));
        QVERIFY(!log.contains(clientSecret));
    }

    void theImplicitFlowTakesTheTokenFromTheRedirect()
    {
        OauthImplicit flow;
        flow.setVariables(QUrl(QStringLiteral("https://auth.example/authorize")), QStringLiteral("read"),
                          QStringLiteral("s1"), QStringLiteral("http://localhost:9999/"), QStringLiteral("c"));
        flow.replyServer().setListenPort(0);
        flow.link();
        Q_EMIT flow.authenticationNeeded();
        QCOMPARE(m_opened.size(), 1);
        QCOMPARE(QUrlQuery(m_opened.first()).queryItemValue(QStringLiteral("response_type")), QStringLiteral("token"));
        const quint16 port = flow.replyServer().serverPort();

        // The first redirect has a token but a foreign state, the second the right state but no
        // token. Neither may store anything or stop the server, or the genuine redirect that
        // follows would find nobody listening.
        sendToReplyServer(port, {"GET /?access_token=wrong&state=s2&expires_in=60 HTTP/1.1\r\n\r\n"});
        sendToReplyServer(port, {"GET /?state=s1&expires_in=60 HTTP/1.1\r\n\r\n"});
        QVERIFY(!flow.getToken(QStringLiteral("read")).isValid());
        QVERIFY(flow.replyServer().isListening());

        sendToReplyServer(port, {"GET /?access_token=tok&state=s1&expires_in=60&scope=read&token_type=Bearer HTTP/1.1\r\n\r\n"});
        // The token is in the redirect itself, so there is no token request to wait for and it can
        // be read as soon as the helper returns.
        QCOMPARE(flow.getToken(QStringLiteral("read")).getToken(), QStringLiteral("tok"));
        QVERIFY(flow.getToken(QStringLiteral("read")).isValid());
        QVERIFY(!flow.replyServer().isListening());
    }

    void formFlowsPostTheirForms_data()
    {
        QTest::addColumn<bool>("passwordFlow");
        QTest::addColumn<QStringList>("expected"); // name, value, name, value, ...
        // The pairs stand in the order in which they are expected in the body, because the test
        // joins them and compares the bytes.
        QTest::newRow("client credentials")
            << false
            << QStringList{u"grant_type"_s, u"client_credentials"_s, u"client_id"_s, u"id"_s,
                           u"client_secret"_s, clientSecret, u"scope"_s, u"a b"_s};
        QTest::newRow("password") << true
                                  << QStringList{u"grant_type"_s, u"password"_s, u"username"_s, u"pharmacist"_s,
                                                 u"password"_s, password, u"client_id"_s, u"id"_s,
                                                 u"client_secret"_s, clientSecret, u"scope"_s, u"a b"_s};
    }

    void formFlowsPostTheirForms()
    {
        QFETCH(bool, passwordFlow);
        QFETCH(QStringList, expected);
        m_tokens->setStanding("POST", QStringLiteral("/token"),
                              Reply{.body = R"({"access_token":"t","expires_in":60,"scope":"a b","token_type":"Bearer"})"});
        OauthCredentials credentials;
        credentials.setVariables(tokenUrl(), QStringLiteral("a b"), QStringLiteral("id"), clientSecret);
        OauthPassword login;
        login.setVariables(tokenUrl(), QStringLiteral("a b"), QStringLiteral("id"), clientSecret,
                           QStringLiteral("pharmacist"), password);
        // Both flows are built, but only the chosen one is linked. The casts are needed because
        // the two classes are unrelated operands for the ?: operator; through the base, one
        // sequence of calls serves both rows.
        OauthBase &flow = passwordFlow ? static_cast<OauthBase &>(login) : static_cast<OauthBase &>(credentials);
        tvtest::LogCapture capture;
        QSignalSpy received(&flow, &OauthBase::tokenReceived);
        flow.link();
        Q_EMIT flow.authenticationNeeded();
        QVERIFY(tvtest::waitUntil([&] { return received.size() == 1; }, 5s));

        // The body is rebuilt instead of being read with form(), so order and encoding are checked
        // too. The password "p@ss word&1" gives "password=p%40ss%20word%261". The loop takes two
        // entries at a time and needs a list of even length.
        QByteArray body;
        for (qsizetype i = 0; i < expected.size(); i += 2)
            body += (body.isEmpty() ? "" : "&") + QUrl::toPercentEncoding(expected[i]) + '='
                    + QUrl::toPercentEncoding(expected[i + 1]);
        QCOMPARE(m_tokens->requests().first().body, body);
        QVERIFY(flow.getToken(QStringLiteral("a b")).isValid());
        const QString log = capture.lines().join(QLatin1Char('\n'));
        QVERIFY(!log.contains(clientSecret) && !log.contains(password));

        // Once unlinked, asking for a sign-in does nothing.
        flow.unlink();
        Q_EMIT flow.authenticationNeeded();
        // Gives a request that should not be sent the time to arrive; the count must stay at the
        // one from the first sign-in.
        QTest::qWait(50);
        QCOMPARE(m_tokens->requests().size(), 1);
    }

    void onlyA2xxReplyWithATokenCounts_data()
    {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("200 with a token") << Reply{.body = R"({"access_token":"t","expires_in":60})"} << true;
        // A missing lifetime does not make the reply a failure. The test asks only whether the
        // token was stored, not whether it is still valid.
        QTest::newRow("201 with a token") << Reply{.status = 201, .body = R"({"access_token":"t"})"} << true;
        // The body alone would do as a token reply, so this row fails if the status is not looked
        // at.
        QTest::newRow("400 with a token")
            << Reply{.status = 400, .body = R"({"access_token":"t","error":"invalid_grant"})"} << false;
        QTest::newRow("500") << Reply{.status = 500, .body = "oops"} << false;
        QTest::newRow("200 without a token") << Reply{.body = R"({"error":"invalid_client"})"} << false;
        QTest::newRow("200 not JSON") << Reply{.body = "<html/>", .contentType = "text/html"} << false;
    }

    void onlyA2xxReplyWithATokenCounts()
    {
        QFETCH(Reply, reply);
        QFETCH(bool, accepted);
        m_tokens->setStanding("POST", QStringLiteral("/token"), reply);
        OauthCredentials flow;
        // Neither the flow nor the replies name a scope, so the token is stored and looked up
        // under the empty one.
        flow.setVariables(tokenUrl(), QString(), QStringLiteral("id"), clientSecret);
        QSignalSpy received(&flow, &OauthBase::tokenReceived);
        tvtest::LogCapture capture;
        flow.link();
        Q_EMIT flow.authenticationNeeded();
        // A refused reply emits no tokenReceived, and the log line is the sign that it has been
        // dealt with. Waiting for either one lets the failing rows end at once instead of after 5
        // s.
        QVERIFY(tvtest::waitUntil(
            [&] {
                return received.size() > 0
                       || !capture.messages(QStringLiteral("default")).filter(QStringLiteral("Token request failed")).isEmpty();
            },
            5s));
        QCOMPARE(m_tokens->requests().size(), 1);
        QCOMPARE(received.size(), accepted ? 1 : 0);
        QCOMPARE(flow.getToken(QString()).getToken(), accepted ? QStringLiteral("t") : QString());
    }

    void aRelinkedFlowStillHearsItsServer()
    {
        OauthImplicit flow;
        flow.setVariables(QUrl(QStringLiteral("https://auth.example/a")), QStringLiteral("r"), QStringLiteral("s"),
                          QStringLiteral("http://localhost/"), QStringLiteral("c"));
        flow.replyServer().setListenPort(0);
        // unlink() cuts the flow off, and the second link() has to connect the reply server's data
        // again as well as the sign-in signal. If it did not, the browser would still be sent out
        // but the redirect would go unheard.
        flow.link();
        flow.unlink();
        flow.link();
        Q_EMIT flow.authenticationNeeded();
        sendToReplyServer(flow.replyServer().serverPort(), {"GET /?access_token=t&state=s&expires_in=60&scope=r HTTP/1.1\r\n\r\n"});
        QVERIFY(flow.getToken(QStringLiteral("r")).isValid());
    }
};

// The GUI variant is needed because QDesktopServices belongs to Qt Gui. The moc include has to
// follow the class, which is declared in this source file and not in a header.
TV_TEST_GUI_MAIN(TestFredOauth)
#include "tst_fredoauth.moc"
