// The portal OAuth client against a scripted token endpoint on loopback: the
// authorisation address and its PKCE values, the exact request bodies,
// replies voided by a newer request, the error table, the expiry check driven
// by an injected clock, and replies that must not end a working sign-in
// (no bearer token, a proxy's error page, an unrotated refresh token).
#include "tests/support/Await.h"
#include "tests/support/FakePortal.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestMain.h"
#include "app/signin/PortalOAuth.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QUrlQuery>

using namespace std::chrono_literals;
using Reply = tvtest::FakeHttpServer::Reply;
// Lets a Reply travel in a test-data column, as the reply-limit test needs. The macro specialises
// a Qt template and so has to stand at global scope, outside the unnamed namespace below.
Q_DECLARE_METATYPE(Reply)
using tvtest::FakePortal;

namespace {

// init() copies this into m_now before each test and row. Expected expiries are written relative
// to it, such as start.addSecs(3600) for 10:30:15.
const QDateTime start = QDateTime(QDate(2026, 12, 14), QTime(9, 30, 15), QTimeZone::UTC);

// Takes the reply by value and returns the changed copy. Tests use it to keep a request open while
// they make another call on the same client.
Reply delayed(Reply reply, std::chrono::milliseconds delay)
{
    reply.delay = delay;
    return reply;
}

// The signal granted carries the secrets as argument 0 and the error as argument 1. If the
// argument is missing, the result is a default PortalSecrets, which equals "no tokens", so callers
// check the number of signals as well.
PortalSecrets secretsOf(const QList<QVariant> &grantedArguments)
{
    return grantedArguments.value(0).value<PortalSecrets>();
}

// The verifier and the state: 28 random bytes as lower-case hex.
bool isRandomText(const QString &text)
{
    // 28 bytes at two hex digits each give 56 characters. The anchors \A and \z cover the whole
    // text, so a trailing line break fails too.
    static const QRegularExpression hex56(QStringLiteral("\\A[0-9a-f]{56}\\z"));
    return hex56.match(text).hasMatch();
}

TokenRequestError errorOf(const QList<QVariant> &grantedArguments)
{
    return grantedArguments.value(1).value<TokenRequestError>();
}

} // namespace

class TestPortalOAuth : public QObject
{
    Q_OBJECT

    FakePortal m_portal;
    QNetworkAccessManager m_manager;
    // The time seen by the clients made here. Their clock reads this member at each call, so
    // assigning to it moves time for a client that is already running.
    QDateTime m_now;

    // These values reappear literally in the expected addresses and request bodies below, so a
    // change here has to be repeated there.
    PortalOAuth::Settings settings(const QString &scope = QStringLiteral("openid offline_access")) const
    {
        return {m_portal.authorizationUrl(), m_portal.tokenUrl(), QStringLiteral("tolvane-agent"),
                QStringLiteral("https://portal.example/code"), scope};
    }

    // Every client gets the movable clock through this function. The lambda holds the test object,
    // which outlives the clients local to the test functions.
    std::unique_ptr<PortalOAuth> make(const PortalOAuth::Settings &s)
    {
        auto oauth = std::make_unique<PortalOAuth>(&m_manager, s);
        oauth->setClock([this] { return m_now; });
        return oauth;
    }
    std::unique_ptr<PortalOAuth> make() { return make(settings()); }

    // A complete sign-in whose exchange gets reply.
    static bool signIn(PortalOAuth &oauth, FakePortal &portal, const Reply &reply)
    {
        // The order matters: grant() creates the verifier that the exchange sends, and the reply
        // has to be queued before the request asks for one.
        oauth.grant();
        portal.enqueueToken(reply);
        // A timeout counts as a failed sign-in here, so tests that expect failure also look at the
        // granted signal to tell a real refusal from silence.
        return tvtest::await(oauth.requestAccessToken(QStringLiteral("pasted-code"))).value_or(false);
    }

    static QUrlQuery grantQuery(PortalOAuth &oauth)
    {
        // The spy has to exist before grant(), which emits the address while it runs. The call is
        // a full new sign-in: it replaces the state and the verifier and voids an exchange still
        // under way.
        QSignalSpy browser(&oauth, &PortalOAuth::authorizeWithBrowser);
        oauth.grant();
        return QUrlQuery(browser.value(0).value(0).toUrl());
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_portal.listen()); }
    void init()
    {
        m_portal.reset();
        m_now = start;
    }

    void typesAreKnownByName()
    {
        QVERIFY(QMetaType::fromName("PortalSecrets").isValid());
        QVERIFY(QMetaType::fromName("TokenRequestError").isValid());
        // Looking the name up must lead to the very same type, not just to something registered
        // under that name.
        QCOMPARE(QMetaType::fromName("TokenRequestError"), QMetaType::fromType<TokenRequestError>());
    }

    void challengeOfTheKnownVerifier()
    {
        // The pair is the S256 example from RFC 7636, so the result is checked against an
        // independent value and not against this program's own hashing.
        QCOMPARE(PortalOAuth::codeChallenge(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
                 QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
    }

    void authorisationAddress_data()
    {
        QTest::addColumn<QString>("scope");
        QTest::addColumn<QStringList>("keys");
        const QStringList withScope{"response_type", "client_id", "redirect_uri", "scope", "state", "code_challenge",
                                    "code_challenge_method"};
        // With an empty scope the parameter must be absent altogether, not present with an empty
        // value.
        QStringList withoutScope = withScope;
        withoutScope.removeAll(QStringLiteral("scope"));
        QTest::newRow("with scope") << QStringLiteral("openid offline_access") << withScope;
        QTest::newRow("empty scope left out") << QString() << withoutScope;
    }

    void authorisationAddress()
    {
        QFETCH(QString, scope);
        QFETCH(QStringList, keys);
        PortalOAuth::Settings s = settings(scope);
        s.authorizationUrl.setQuery(QStringLiteral("prompt=login")); // replaced, not extended
        auto oauth = make(s);
        QSignalSpy browser(oauth.get(), &PortalOAuth::authorizeWithBrowser);
        oauth->grant();
        QCOMPARE(browser.size(), 1);
        const QUrl url = browser[0][0].toUrl();
        QCOMPARE(url.adjusted(QUrl::RemoveQuery), m_portal.authorizationUrl());

        const QUrlQuery query(url);
        QStringList names;
        // Names are collected in the order of the address. The comparison therefore checks the
        // order too, and that the "prompt" set above is gone.
        for (const auto &[name, value] : query.queryItems())
            names << name;
        QCOMPARE(names, keys);
        QCOMPARE(query.queryItemValue(QStringLiteral("response_type")), QStringLiteral("code"));
        QCOMPARE(query.queryItemValue(QStringLiteral("client_id")), QStringLiteral("tolvane-agent"));
        // FullyDecoded undoes percent-encoding that the default form may keep, so the value can be
        // compared with the plain address.
        QCOMPARE(query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded),
                 QStringLiteral("https://portal.example/code"));
        // A missing parameter reads as an empty string, so this line also holds for the row
        // without a scope.
        QCOMPARE(query.queryItemValue(QStringLiteral("scope"), QUrl::FullyDecoded), scope);
        QCOMPARE(query.queryItemValue(QStringLiteral("code_challenge_method")), QStringLiteral("S256"));
        QVERIFY(isRandomText(query.queryItemValue(QStringLiteral("state"))));
        const QString challenge = query.queryItemValue(QStringLiteral("code_challenge"));
        // SHA-256 gives 32 bytes, which Base64 turns into 44 characters ending in one "=". Without
        // the padding 43 remain.
        QCOMPARE(challenge.size(), 43);
        QVERIFY(!challenge.contains(QLatin1Char('=')));
    }

    // Every sign-in has a state and a verifier of its own.
    void grantsShareNeitherStateNorVerifier()
    {
        auto oauth = make();
        const QUrlQuery first = grantQuery(*oauth);
        // The first grant's exchange is still out when the second grant comes.
        m_portal.enqueueToken(delayed(FakePortal::tokens(QStringLiteral("late"), QStringLiteral("r"), 3600), 300ms));
        QSignalSpy granted(oauth.get(), &PortalOAuth::granted);
        // The task is held, not awaited, so that the second grant can come while it is still
        // running. Awaiting it here would finish the exchange first.
        QCoro::Task<bool> firstExchange = oauth->requestAccessToken(QStringLiteral("code-1"));
        // Waits until the request has reached the portal. Only then is the exchange really in
        // flight, with its reply held back for 300 ms.
        QVERIFY(tvtest::waitUntil([this] { return m_portal.rawTokenRequests().size() == 1; }));
        const QUrlQuery second = grantQuery(*oauth);

        // The portal's answer was a good one, yet the overtaken exchange resolves to false, emits
        // nothing and stores nothing. Otherwise the late tokens of an abandoned sign-in could
        // replace those of the new one.
        QCOMPARE(tvtest::await(std::move(firstExchange)), std::optional<bool>(false));
        QCOMPARE(granted.size(), 0);
        QCOMPARE(oauth->secrets(), PortalSecrets{});
        QVERIFY(isRandomText(second.queryItemValue(QStringLiteral("state"))));
        QVERIFY(second.queryItemValue(QStringLiteral("state")) != first.queryItemValue(QStringLiteral("state")));
        QVERIFY(second.queryItemValue(QStringLiteral("code_challenge"))
                != first.queryItemValue(QStringLiteral("code_challenge")));

        // Each exchange sends the verifier whose challenge the browser saw.
        const QString firstVerifier = m_portal.tokenRequests()[0].value(QStringLiteral("code_verifier")).toString();
        // Hashes the verifier that was actually sent and compares it with the challenge from the
        // browser address, which ties the exchange to its own grant.
        QCOMPARE(PortalOAuth::codeChallenge(firstVerifier), first.queryItemValue(QStringLiteral("code_challenge")));
        m_portal.enqueueToken(FakePortal::tokens(QStringLiteral("fresh"), QStringLiteral("r"), 3600));
        QCOMPARE(tvtest::await(oauth->requestAccessToken(QStringLiteral("code-2"))), std::optional<bool>(true));
        const QString secondVerifier = m_portal.tokenRequests()[1].value(QStringLiteral("code_verifier")).toString();
        QVERIFY2(isRandomText(firstVerifier), qPrintable(firstVerifier));
        QVERIFY2(isRandomText(secondVerifier), qPrintable(secondVerifier));
        QCOMPARE(PortalOAuth::codeChallenge(secondVerifier), second.queryItemValue(QStringLiteral("code_challenge")));
        QCOMPARE(oauth->secrets().accessToken, QStringLiteral("Bearer fresh"));
    }

    void requestBodies()
    {
        auto oauth = make();
        // The steps of signIn() are spelled out here because the test needs the challenge from the
        // address that grant() emits.
        const QUrlQuery query = grantQuery(*oauth);
        m_portal.enqueueToken(FakePortal::tokens(QStringLiteral("access-1"), QStringLiteral("refresh-1"), 3600));
        QCOMPARE(tvtest::await(oauth->requestAccessToken(QStringLiteral("pasted-code"))), std::optional<bool>(true));
        m_portal.enqueueToken(FakePortal::tokens(QStringLiteral("access-2"), QStringLiteral("refresh-2"), 3600));
        // For a task without a result, await() tells only that it finished in time. A refused
        // refresh passes this check as well, so the outcome is judged by the requests and secrets
        // below.
        QVERIFY(tvtest::await(oauth->refreshAccessToken()));

        const auto raw = m_portal.rawTokenRequests();
        QCOMPARE(raw.size(), 2);
        const QString verifier = m_portal.tokenRequests()[0].value(QStringLiteral("code_verifier")).toString();
        QCOMPARE(PortalOAuth::codeChallenge(verifier), query.queryItemValue(QStringLiteral("code_challenge")));
        // The bodies are compared byte for byte: compact JSON with the keys in alphabetical order.
        // The verifier is random and has to be taken from the request itself.
        const QByteArray exchange = "{\"client_id\":\"tolvane-agent\",\"code\":\"pasted-code\",\"code_verifier\":\""
                                    + verifier.toLatin1()
                                    + "\",\"grant_type\":\"authorization_code\",\"redirect_uri\":\"https://portal.example/code\"}";
        // The refresh repeats the verifier of the exchange and sends refresh-1, the token received
        // in the first reply, although refresh-2 has replaced it by the time of this comparison.
        const QByteArray refresh = "{\"client_id\":\"tolvane-agent\",\"code_verifier\":\"" + verifier.toLatin1()
                                   + "\",\"grant_type\":\"refresh_token\",\"redirect_uri\":\"https://portal.example/code\","
                                     "\"refresh_token\":\"refresh-1\"}";
        QCOMPARE(raw[0].body, exchange);
        QCOMPARE(raw[1].body, refresh);
        for (const auto &request : raw)
            QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
        // The clock has not moved since the sign-in, so the expiry is start plus the 3600 s of the
        // second reply.
        QCOMPARE(oauth->secrets(), (PortalSecrets{QStringLiteral("Bearer access-2"), start.addSecs(3600),
                                                  QStringLiteral("refresh-2")}));
    }

    // Columns: the reply body, the HTTP status, and the kind and message expected. In these rows a
    // numeric error code of 401 or 429 gives kind 3, 503 gives kind 2, an unrecognised body gives
    // kind 2 and quotes itself, and an empty body gives kind 1.
    void errorTable_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");

        QTest::newRow("401 with a message") << QByteArray("{\"error\":{\"code\":401,\"message\":\"Code expired\"}}") << 401
                                            << 3 << QStringLiteral("Code expired");
        QTest::newRow("503 with a message") << QByteArray("{\"error\":{\"code\":503,\"message\":\"Down for upkeep\"}}")
                                            << 503 << 2 << QStringLiteral("Down for upkeep");
        QTest::newRow("401 without a message") << QByteArray("{\"error\":{\"code\":401}}") << 401 << 3
                                               << QStringLiteral("Unknown error code \"401\"");
        // The status is 400 but the body says 401, and the message names 401: the code in the body
        // decides, not the HTTP status. An empty message is treated like a missing one.
        QTest::newRow("401 with an empty message") << QByteArray("{\"error\":{\"code\":401,\"message\":\"\"}}") << 400 << 3
                                                   << QStringLiteral("Unknown error code \"401\"");
        // A code of 200 is not accepted as an error code, so its message "fine" is ignored and the
        // whole body is reported.
        QTest::newRow("code 200") << QByteArray("{\"error\":{\"code\":200,\"message\":\"fine\"}}") << 400 << 2
                                  << QStringLiteral("Unknown error response \"{\"error\":{\"code\":200,\"message\":\"fine\"}}\"");
        QTest::newRow("no error object") << QByteArray("{\"detail\":\"bad grant\"}") << 400 << 2
                                         << QStringLiteral("Unknown error response \"{\"detail\":\"bad grant\"}\"");
        // The code has to be a JSON number. The text "401" is not converted, and the message next
        // to it is not used either.
        QTest::newRow("code as text") << QByteArray("{\"error\":{\"code\":\"401\",\"message\":\"m\"}}") << 401 << 2
                                      << QStringLiteral("Unknown error response \"{\"error\":{\"code\":\"401\",\"message\":\"m\"}}\"");
        // The body is a JSON object with a quote put before and after it, which is not valid JSON
        // as it stands. Dropping the outer pair leaves an object that can be read.
        QTest::newRow("quoted object") << QByteArray("\"{\"error\":{\"code\":429,\"message\":\"Slow down\"}}\"") << 429 << 3
                                       << QStringLiteral("Slow down");
        QTest::newRow("quoted JSON string: escapes stay")
            << QByteArray("\"{\\\"error\\\":{\\\"code\\\":401}}\"") << 401 << 2
            << QStringLiteral("Unknown error response \"{\\\"error\\\":{\\\"code\\\":401}}\"");
        // A single character can't be an opening and a closing quote at once, so it is kept. The
        // expected text has three quotes: two from the message and the body between them.
        QTest::newRow("one quote alone") << QByteArray("\"") << 500 << 2 << QStringLiteral("Unknown error response \"\"\"");
        QTest::newRow("error page") << QByteArray("<html>Bad Gateway</html>") << 502 << 2
                                    << QStringLiteral("Unknown error response \"<html>Bad Gateway</html>\"");
        // Dropping the pair of quotes leaves nothing, so the case is handled like an empty body:
        // kind 1, with the status and the transport's text as the message.
        QTest::newRow("empty quotes: no body") << QByteArray("\"\"") << 500 << 1
                                               << QStringLiteral("500 the transport's text");
        QTest::newRow("no body") << QByteArray() << 0 << 1 << QStringLiteral("0 the transport's text");
    }

    void errorTable()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(int, kind);
        QFETCH(QString, message);
        // Called directly, with the transport's text passed in as a fixed string, so the rows need
        // no network.
        const TokenRequestError error = TokenRequestError::fromBody(body, status, QStringLiteral("the transport's text"));
        QCOMPARE(error.message, message);
        QCOMPARE(error.kind, kind);
    }

    void failedExchangeReportsTheReply()
    {
        auto oauth = make();
        QSignalSpy granted(oauth.get(), &PortalOAuth::granted);
        QVERIFY(!signIn(*oauth, m_portal, FakePortal::error(401, 401, QStringLiteral("Code already used"))));
        QCOMPARE(granted.size(), 1);
        QCOMPARE(secretsOf(granted[0]), PortalSecrets{});
        QCOMPARE(errorOf(granted[0]), (TokenRequestError{3, QStringLiteral("Code already used")}));

        // An empty body leaves nothing to parse, so the error becomes kind 1 and its message
        // starts with the HTTP status.
        QVERIFY(!signIn(*oauth, m_portal, FakePortal::raw(404, QByteArray(), "text/plain")));
        QCOMPARE(errorOf(granted[1]).kind, 1);
        // Only the "404 " is compared, because the rest is the network layer's own wording.
        QVERIFY2(errorOf(granted[1]).message.startsWith(QStringLiteral("404 ")), qPrintable(errorOf(granted[1]).message));
    }

    // A token reply one byte over its cap, or one trickling in past the
    // deadline, is a transport failure naming the limit; no token is taken.
    void aReplyOverItsLimitsIsATransportFailure_data()
    {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QString>("message");
        // The body is 17 + 1024 + 2 = 1043 bytes long. The test sets the cap one lower, at 1042,
        // and that number replaces %1 in the expected message.
        Reply big = FakePortal::raw(200, "{\"access_token\":\"" + QByteArray(1024, 'a') + "\"}", "application/json");
        QTest::newRow("one byte over the cap") << big << QStringLiteral("Reply larger than the cap of %1 bytes");
        Reply trickled = FakePortal::raw(200, QByteArray(), "application/json");
        // Forty pieces at 100 ms take about 4 s, well past the deadline of 1500 ms. The first
        // piece is the complete JSON object and the rest are spaces, so the failure comes from a
        // reply that doesn't end, not from broken JSON.
        trickled.pieces = QList<QByteArray>(40, " ");
        trickled.pieces.first() = R"({"access_token":"abc","expires_in":3600})";
        trickled.interval = 100ms;
        QTest::newRow("trickled past the deadline")
            << trickled << QStringLiteral("No complete reply within the deadline of 1500 ms");
    }

    void aReplyOverItsLimitsIsATransportFailure()
    {
        QFETCH(Reply, reply);
        QFETCH(QString, message);
        auto oauth = make();
        const qint64 cap = reply.body.size() - 1;
        // The trickled reply has its content in pieces and an empty body, so it gets a cap of 1024
        // bytes, more than its pieces add up to. Only the deadline can stop it.
        oauth->setReplyLimits({1500ms, reply.body.isEmpty() ? 1024 : cap});
        QSignalSpy granted(oauth.get(), &PortalOAuth::granted);
        QVERIFY(!signIn(*oauth, m_portal, reply));
        QCOMPARE(granted.size(), 1);
        QCOMPARE(secretsOf(granted[0]), PortalSecrets{});
        // Only the cap message has a placeholder; the deadline message is compared as it is.
        QCOMPARE(errorOf(granted[0]), (TokenRequestError{1, message.contains(u'%') ? message.arg(cap) : message}));
        QCOMPARE(oauth->secrets(), PortalSecrets{});
    }

    void transportFailureWithoutBody()
    {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        PortalOAuth::Settings s = settings();
        // Listening first makes the system pick a free port. It has to be read before close(),
        // after which serverPort() returns 0.
        s.accessTokenUrl.setPort(closed.serverPort());
        closed.close(); // nothing listens there any more
        auto oauth = make(s);
        QSignalSpy granted(oauth.get(), &PortalOAuth::granted);
        oauth->grant();
        QCOMPARE(tvtest::await(oauth->requestAccessToken(QStringLiteral("c"))), std::optional<bool>(false));
        QCOMPARE(granted.size(), 1);
        const TokenRequestError error = errorOf(granted[0]);
        QCOMPARE(error.kind, 1);
        // No HTTP reply arrived, so the status is 0. The length check makes sure that some text
        // from the transport follows it.
        QVERIFY2(error.message.startsWith(QStringLiteral("0 ")) && error.message.size() > 2, qPrintable(error.message));
    }

    // The expected interval is the token's lifetime but at most five minutes: 3600 s gives 300000
    // ms, 120 s gives 120000 ms. Without a positive number in expires_in there is no expiry and no
    // timer.
    void checkTimerFollowsTheLifetime_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<qint64>("interval"); // ms; 0: stopped, expiry invalid
        QTest::addColumn<qint64>("lifetime"); // s

        const QByteArray base = "{\"access_token\":\"a\",\"token_type\":\"Bearer\",\"refresh_token\":\"r\"";
        QTest::newRow("3600 s: every 300 s") << base + ",\"expires_in\":3600}" << qint64(300000) << qint64(3600);
        QTest::newRow("120 s: every 120 s") << base + ",\"expires_in\":120}" << qint64(120000) << qint64(120);
        QTest::newRow("0: stopped") << base + ",\"expires_in\":0}" << qint64(0) << qint64(0);
        QTest::newRow("negative: stopped") << base + ",\"expires_in\":-60}" << qint64(0) << qint64(0);
        QTest::newRow("missing: stopped") << base + "}" << qint64(0) << qint64(0);
        // The digits are right but the JSON type is text, so this counts as no lifetime at all.
        QTest::newRow("text: stopped") << base + ",\"expires_in\":\"3600\"}" << qint64(0) << qint64(0);
    }

    void checkTimerFollowsTheLifetime()
    {
        QFETCH(QByteArray, reply);
        QFETCH(qint64, interval);
        QFETCH(qint64, lifetime);
        auto oauth = make();
        // A timer already running from an earlier reply must stop too.
        QVERIFY(signIn(*oauth, m_portal, FakePortal::tokens(QStringLiteral("a0"), QStringLiteral("r0"), 60)));
        // Makes sure the timer really runs before the second reply; otherwise the "stopped" rows
        // would pass without anything having been stopped.
        QVERIFY(oauth->isChecking());
        m_portal.enqueueToken(FakePortal::raw(200, reply));
        QVERIFY(tvtest::await(oauth->refreshAccessToken()));

        QCOMPARE(oauth->secrets().accessToken, QStringLiteral("Bearer a"));
        QCOMPARE(oauth->isChecking(), interval > 0);
        if (interval > 0) {
            QCOMPARE(oauth->checkInterval(), std::chrono::milliseconds(interval));
            // The expiry is worked out from the injected clock, which still stands at start.
            QCOMPARE(oauth->secrets().expiresAt, start.addSecs(lifetime));
        } else {
            QVERIFY(!oauth->secrets().expiresAt.isValid());
        }
    }

    void tickRefreshesOnlyInsideFiveMinutes_data()
    {
        QTest::addColumn<qint64>("beforeExpiry"); // s
        QTest::addColumn<bool>("refreshes");
        // The margin is 300 s, and the token is refreshed only when less than that remains: 299 s
        // triggers it, exactly 300 s does not.
        QTest::newRow("4:59 before expiry") << qint64(299) << true;
        QTest::newRow("exactly 5:00 before expiry") << qint64(300) << false;
    }

    void tickRefreshesOnlyInsideFiveMinutes()
    {
        QFETCH(qint64, beforeExpiry);
        QFETCH(bool, refreshes);
        auto oauth = make();
        // Shortens only the time between checks. The token keeps its lifetime of 3600 s, so the
        // expiry margin is tested with real values.
        oauth->setCheckIntervals(20ms, 20ms);
        QVERIFY(signIn(*oauth, m_portal, FakePortal::tokens(QStringLiteral("a1"), QStringLiteral("r1"), 3600)));
        QCOMPARE(oauth->checkInterval(), 20ms);
        if (refreshes)
            m_portal.enqueueToken(FakePortal::tokens(QStringLiteral("a2"), QStringLiteral("r2"), 3600));

        tvtest::LogCapture log;
        // For the first row this is 3600 - 299 = 3301 s after the sign-in, which leaves 299 s.
        m_now = start.addSecs(3600 - beforeExpiry);
        // Counts the line logged on each tick. It appears in both rows, also when the tick then
        // finds that no refresh is due.
        const auto ticks = [&log] {
            return log.messages(QStringLiteral("tv.portal.oauth")).count(QStringLiteral("Auto refreshing access token"));
        };
        // Three ticks give a wrong refresh time to happen in the second row. In the first row the
        // new token must have arrived as well.
        QVERIFY(tvtest::waitUntil([&] { return ticks() >= 3 && (!refreshes || oauth->secrets().refreshToken == "r2"); }));
        // One request is the sign-in, the second the refresh. Later ticks send none, because the
        // new expiry is counted from the moved clock and lies 3600 s ahead again.
        QCOMPARE(m_portal.rawTokenRequests().size(), refreshes ? 2 : 1);
        QCOMPARE(oauth->secrets().refreshToken, refreshes ? QStringLiteral("r2") : QStringLiteral("r1"));
    }

    void tickWithoutExpiryDoesNothing()
    {
        auto oauth = make();
        oauth->setCheckIntervals(20ms, 20ms);
        Reply silent;
        // With an answer the tokens would gain an expiry, and the ticks would take another path.
        silent.stall = true; // the hand-over's refresh stays out
        m_portal.enqueueToken(silent);
        tvtest::LogCapture log;
        QVERIFY(oauth->setSecrets({QStringLiteral("Bearer kept"), QDateTime(), QStringLiteral("r")}));
        QVERIFY(tvtest::waitUntil([&] {
            return log.messages(QStringLiteral("tv.portal.oauth")).count(QStringLiteral("No refresh required. No expiry")) >= 3;
        }));
        // The single request is the one setSecrets() sent itself; the ticks added none.
        QCOMPARE(m_portal.rawTokenRequests().size(), 1);
    }

    void setSecrets()
    {
        auto oauth = make();
        QSignalSpy granted(oauth.get(), &PortalOAuth::granted);
        const PortalSecrets withoutRefresh{QStringLiteral("Bearer old"), start.addSecs(600), QString()};
        // Without a refresh token there is nothing to renew with, so the result is false and no
        // check starts. The secrets are taken over all the same, as the comparison below shows.
        QVERIFY(!oauth->setSecrets(withoutRefresh));
        QVERIFY(!oauth->isChecking());
        QCOMPARE(oauth->secrets(), withoutRefresh);

        m_portal.enqueueToken(FakePortal::tokens(QStringLiteral("new"), QStringLiteral("r2"), 3600));
        const PortalSecrets stored{QStringLiteral("Bearer old"), start.addSecs(600), QStringLiteral("r1")};
        // Accepting stored tokens also starts a refresh at once, though they have 600 s left. The
        // granted signal awaited below comes from it.
        QVERIFY(oauth->setSecrets(stored));
        QVERIFY(oauth->isChecking());
        // Handed-over tokens are checked once a minute at first; the interval derived from a
        // lifetime needs a reply from the portal.
        QCOMPARE(oauth->checkInterval(), 60000ms);
        QVERIFY(tvtest::waitUntil([&] { return granted.size() == 1; }));
        QCOMPARE(m_portal.rawTokenRequests().size(), 1);
        const QJsonObject body = m_portal.tokenRequests()[0];
        QCOMPARE(body.value(QStringLiteral("refresh_token")).toString(), QStringLiteral("r1"));
        QCOMPARE(body.value(QStringLiteral("code_verifier")).toString(), QString()); // kept in memory only
        QCOMPARE(errorOf(granted[0]).kind, 0);
        QCOMPARE(secretsOf(granted[0]).accessToken, QStringLiteral("Bearer new"));
    }

    void revokeVoidsRepliesInFlight()
    {
        auto oauth = make();
        QVERIFY(signIn(*oauth, m_portal, FakePortal::tokens(QStringLiteral("a"), QStringLiteral("r"), 3600)));
        QSignalSpy granted(oauth.get(), &PortalOAuth::granted);
        QSignalSpy revoked(oauth.get(), &PortalOAuth::revoked);
        m_portal.enqueueToken(delayed(FakePortal::tokens(QStringLiteral("b"), QStringLiteral("r2"), 3600), 300ms));
        // Started but not awaited, so that revoke() overtakes it while the portal holds the reply
        // back for 300 ms.
        QCoro::Task<> refresh = oauth->refreshAccessToken();
        QVERIFY(tvtest::await(oauth->revoke()));
        QCOMPARE(revoked.size(), 1);
        QVERIFY(!oauth->isChecking());
        // The voided refresh still has to come to an end. Waiting for it before the last checks
        // makes sure that nothing it does on the way out is missed.
        QVERIFY(tvtest::await(std::move(refresh)));
        QCOMPARE(granted.size(), 0);
        QCOMPARE(oauth->secrets(), PortalSecrets{});
    }

    void failedRefreshReportsWhatIsStillValid_data()
    {
        QTest::addColumn<qint64>("elapsed"); // s since the sign-in; the token lives 3600 s
        QTest::addColumn<bool>("reportsHeld");
        QTest::newRow("before expiry: the current tokens") << qint64(600) << true;
        QTest::newRow("after expiry: none") << qint64(7200) << false;
    }

    void failedRefreshReportsWhatIsStillValid()
    {
        QFETCH(qint64, elapsed);
        QFETCH(bool, reportsHeld);
        auto oauth = make();
        QVERIFY(signIn(*oauth, m_portal, FakePortal::tokens(QStringLiteral("a"), QStringLiteral("r"), 3600)));
        const PortalSecrets held = oauth->secrets();
        QSignalSpy granted(oauth.get(), &PortalOAuth::granted);
        // Moves the clock before the refresh fails. At 600 s the token has 3000 s left, at 7200 s
        // it expired an hour ago.
        m_now = start.addSecs(elapsed);
        tvtest::LogCapture log;
        m_portal.enqueueToken(FakePortal::error(503, 503, QStringLiteral("Down for upkeep")));
        QVERIFY(tvtest::await(oauth->refreshAccessToken()));
        QCOMPARE(granted.size(), 1);
        QCOMPARE(secretsOf(granted[0]), reportsHeld ? held : PortalSecrets{});
        QCOMPARE(errorOf(granted[0]), (TokenRequestError{2, QStringLiteral("Down for upkeep")}));
        // The client keeps its tokens in both rows, even when the signal reported none. The
        // refresh token is what the next attempt needs.
        QCOMPARE(oauth->secrets(), held);
        QVERIFY(oauth->isChecking()); // the next tick tries again
        QVERIFY(log.messages(QStringLiteral("tv.portal.oauth")).contains(QStringLiteral("Aborting - refresh failed \"Down for upkeep\"")));
    }

    // A refresh reply that yields no usable access token, or that is not
    // JSON at all (a proxy's error page), leaves the held tokens alone.
    void unusableRefreshReplyKeepsTheTokens_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("message"); // empty: the parser's text
        const QString invalid = QStringLiteral("Server response format invalid");
        // The token type is compared with its exact spelling, so "bearer" is refused although the
        // rest of the reply is complete.
        QTest::newRow("token type in lower case") << QByteArray("{\"access_token\":\"x\",\"token_type\":\"bearer\",\"expires_in\":60}") << invalid;
        QTest::newRow("another token type") << QByteArray("{\"access_token\":\"x\",\"token_type\":\"MAC\",\"expires_in\":60}") << invalid;
        QTest::newRow("no access token") << QByteArray("{\"token_type\":\"Bearer\",\"refresh_token\":\"y\",\"expires_in\":60}") << invalid;
        QTest::newRow("empty access token") << QByteArray("{\"access_token\":\"\",\"token_type\":\"Bearer\"}") << invalid;
        // The array holds a usable object, but it is not unwrapped; the top level has to be the
        // object itself.
        QTest::newRow("a JSON array") << QByteArray("[{\"access_token\":\"x\",\"token_type\":\"Bearer\"}]") << invalid;
        QTest::newRow("a proxy's error page") << QByteArray("<html><body>Proxy login</body></html>") << QString();
    }

    void unusableRefreshReplyKeepsTheTokens()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, message);
        auto oauth = make();
        QVERIFY(signIn(*oauth, m_portal, FakePortal::tokens(QStringLiteral("a"), QStringLiteral("r"), 3600)));
        const PortalSecrets held = oauth->secrets();
        QSignalSpy granted(oauth.get(), &PortalOAuth::granted);
        // The status is 200, so the problem has to be found in the content. The type text/html is
        // sent for the JSON rows as well, and they must fail for their content.
        m_portal.enqueueToken(FakePortal::raw(200, reply, "text/html"));
        QVERIFY(tvtest::await(oauth->refreshAccessToken()));
        QCOMPARE(granted.size(), 1);
        QCOMPARE(secretsOf(granted[0]), held);
        const TokenRequestError error = errorOf(granted[0]);
        QCOMPARE(error.kind, 2);
        if (message.isEmpty())
            QVERIFY(!error.message.isEmpty());
        else
            QCOMPARE(error.message, message);
        QCOMPARE(oauth->secrets(), held);
        // The reply's own lifetime of 60 s, present in some rows, must not have touched the timer:
        // it still runs at the interval from the sign-in.
        QCOMPARE(oauth->checkInterval(), 300000ms);
    }

    void exchangeWithoutBearerTokenFails_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("token type in lower case") << QByteArray("{\"access_token\":\"x\",\"token_type\":\"bearer\",\"expires_in\":60}");
        QTest::newRow("no access token") << QByteArray("{\"token_type\":\"Bearer\",\"refresh_token\":\"y\",\"expires_in\":60}");
        // In an exchange, text that isn't JSON gives the same fixed message as the other rows,
        // whereas a failed refresh passes on the parser's text.
        QTest::newRow("not JSON") << QByteArray("Service Unavailable");
    }

    void exchangeWithoutBearerTokenFails()
    {
        QFETCH(QByteArray, reply);
        auto oauth = make();
        QSignalSpy granted(oauth.get(), &PortalOAuth::granted);
        QVERIFY(!signIn(*oauth, m_portal, FakePortal::raw(200, reply)));
        QCOMPARE(granted.size(), 1);
        // There are no earlier tokens to fall back on, so the signal carries empty secrets, and no
        // part of the reply, such as its refresh token "y", is kept.
        QCOMPARE(secretsOf(granted[0]), PortalSecrets{});
        QCOMPARE(errorOf(granted[0]), (TokenRequestError{2, QStringLiteral("Server response format invalid")}));
        QCOMPARE(oauth->secrets(), PortalSecrets{});
        QVERIFY(!oauth->isChecking());
    }

    void refreshWithoutNewRefreshTokenKeepsTheOld()
    {
        auto oauth = make();
        QVERIFY(signIn(*oauth, m_portal, FakePortal::tokens(QStringLiteral("a"), QStringLiteral("r-kept"), 3600)));
        // std::nullopt makes the portal leave the refresh token out of its reply. The new access
        // token and expiry are taken, and the refresh token used for the request stays.
        m_portal.enqueueToken(FakePortal::tokens(QStringLiteral("b"), std::nullopt, 1800));
        QVERIFY(tvtest::await(oauth->refreshAccessToken()));
        QCOMPARE(oauth->secrets(), (PortalSecrets{QStringLiteral("Bearer b"), start.addSecs(1800), QStringLiteral("r-kept")}));

        // A code exchange has no earlier refresh token to keep.
        QVERIFY(signIn(*oauth, m_portal, FakePortal::tokens(QStringLiteral("c"), std::nullopt, 3600)));
        // If the old token were carried over here, a new sign-in would go on with the refresh
        // token of the previous one.
        QCOMPARE(oauth->secrets().refreshToken, QString());
    }

    void oneRefreshAtATime()
    {
        auto oauth = make();
        QVERIFY(signIn(*oauth, m_portal, FakePortal::tokens(QStringLiteral("a"), QStringLiteral("r"), 3600)));
        m_portal.enqueueToken(delayed(FakePortal::tokens(QStringLiteral("b"), QStringLiteral("r2"), 3600), 100ms));
        tvtest::LogCapture log;
        // The reply is held back for 100 ms, so this refresh is still running when the second call
        // comes.
        QCoro::Task<> first = oauth->refreshAccessToken();
        // Finishes without a request of its own. The log line checked next shows that it gave up
        // because of the first one and not for some other reason.
        QVERIFY(tvtest::await(oauth->refreshAccessToken()));
        QVERIFY(log.messages(QStringLiteral("tv.portal.oauth")).contains(QStringLiteral("Aborting - refresh in progress")));
        QVERIFY(tvtest::await(std::move(first)));
        // The sign-in and one refresh. A second refresh would have sent the same refresh token
        // again.
        QCOMPARE(m_portal.rawTokenRequests().size(), 2);
        QCOMPARE(oauth->secrets().accessToken, QStringLiteral("Bearer b"));
    }

    void noTokenReachesTheLog()
    {
        // Starts before the client is created, so that lines from its construction are searched as
        // well.
        tvtest::LogCapture log;
        auto oauth = make();
        oauth->setCheckIntervals(20ms, 20ms);
        QSignalSpy granted(oauth.get(), &PortalOAuth::granted);
        QVERIFY(signIn(*oauth, m_portal, FakePortal::tokens(QStringLiteral("ACCESS-SECRET-1"), QStringLiteral("REFRESH-SECRET-1"), 3600)));
        // Ticks inside the margin refresh; the portal refuses.
        m_now = start.addSecs(3500);
        // At 3500 s the token has 100 s left, inside the five-minute margin, so a tick sends the
        // refresh without a call from the test.
        m_portal.enqueueToken(FakePortal::error(401, 401, QStringLiteral("Refresh token revoked")));
        // The first signal is the sign-in, the second the refused refresh. Waiting for it makes
        // sure the failure has been logged before the test goes on.
        QVERIFY(tvtest::waitUntil([&] { return granted.size() >= 2; }));
        m_now = start;
        // A reply that can't be parsed leads through another branch, whose log lines must not
        // quote the tokens either.
        m_portal.enqueueToken(FakePortal::raw(200, "not json"));
        QVERIFY(oauth->setSecrets({QStringLiteral("Bearer ACCESS-SECRET-2"), start.addSecs(60), QStringLiteral("REFRESH-SECRET-2")}));
        QVERIFY(tvtest::waitUntil([&] { return granted.size() >= 3; }));
        QVERIFY(tvtest::await(oauth->revoke()));

        const QStringList lines = log.lines();
        // Guards the loop below, which would also pass if nothing had been captured.
        QVERIFY(lines.size() >= 5);
        for (const QString &line : lines)
            QVERIFY2(!line.contains(QStringLiteral("SECRET")), qPrintable(line));
    }
};

TV_TEST_MAIN(TestPortalOAuth)
#include "tst_portaloauth.moc"
