// The Z Software integration's daily login against a Z Office server on
// loopback. Catches a login request the server cannot read (query order,
// encoding, headers), a failure reported as a login, a secret in a log line or
// in the clear in the settings file, a daily login that stops or outlives the
// switch, and a wrong API build.
#include "backend/settings/SettingsStore.h"
#include "backend/settings/StringCipher.h"
#include "network/Manager.h"
#include "partners/z/ZApi.h"
#include "partners/z/ZApiSettings.h"
#include "tests/support/Await.h"
#include "tests/support/BusTerminal.h"
#include "tests/support/FakeZOffice.h"
#include "tests/support/HangUpServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestMain.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTimeZone>

#include <memory>

using namespace std::chrono_literals;
using tvtest::FakeZOffice;

namespace {

const QString accessKey = QStringLiteral("KEY-123");
const QString partnerKey = QStringLiteral("ab+cd/ef=gh~i.j_k-l");
// 22:00 UTC on 30 April 2024.
const QDateTime fixedNow(QDate(2024, 4, 30), QTime(22, 0), QTimeZone::UTC);
// SHA-256 of "30042024KEY-123", upper-case hex.
const QString dayHash = QStringLiteral("48B63CE81B0E1E7B40D4B5BB38944A8462E615843AA6527043C7A5697CBD93F7");

QString storedPlain(const QString &key)
{
    return decryptString(tv::settings::open()->value(key).toString());
}

// A port nothing listens on.
quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

} // namespace

class TestZLogin : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeZOffice> m_server;
    std::unique_ptr<ZApi> m_z;
    // One signal per login outcome.
    std::unique_ptr<QSignalSpy> m_outcomes;
    QDateTime m_now;

    // A ZApi on the fake's address with the account's key, its clock at
    // m_now, enabled as asked; loadSettings is up to the test.
    ZApi &make(bool enabled)
    {
        auto settings = tv::settings::open();
        settings->setValue(ZApiSettings::urlStringKey, m_server->address());
        settings->setValue(ZApiSettings::accessKeyKey, encryptString(accessKey));
        settings->setValue(ZApiSettings::encipheredKey, true);
        settings->setValue(ZApiSettings::enabledKey, enabled);
        m_z = std::make_unique<ZApi>();
        m_z->setClock([this] { return m_now; });
        m_outcomes = std::make_unique<QSignalSpy>(m_z.get(), &ZApi::errorChanged);
        return *m_z;
    }

    // Until that many logins have ended.
    bool waitForLogins(int count)
    {
        return tvtest::waitUntil([&] { return m_outcomes->count() >= count; });
    }

    static void noSecretIn(const QStringList &lines)
    {
        for (const QString &line : lines) {
            QVERIFY2(!line.contains(QLatin1String("Password=")), qPrintable(line));
            QVERIFY2(!line.contains(dayHash), qPrintable(line));
            QVERIFY2(!line.contains(QLatin1String("ab+cd")) && !line.contains(QLatin1String("ab%2Bcd")),
                     qPrintable(line));
            QVERIFY2(!line.contains(QLatin1String("ztoken")), qPrintable(line));
            QVERIFY2(!line.contains(accessKey), qPrintable(line));
        }
    }

private Q_SLOTS:
    void init()
    {
        tv::settings::open()->clear();
        tv::settings::open()->setValue(ZApiSettings::partnerKeyKey, partnerKey);
        network::currentManager = std::make_unique<network::Manager>();
        m_server = std::make_unique<FakeZOffice>();
        QVERIFY(m_server->listen());
        m_server->setAccount(accessKey, partnerKey);
        m_server->setDay(fixedNow.date());
        m_server->setApiDescription(QStringLiteral("Z Office REST API. Build 1.0.201 (2024-03-01)"));
        m_now = fixedNow;
    }

    void cleanup()
    {
        m_outcomes.reset();
        m_z.reset();
        m_server.reset();
        network::currentManager.reset();
    }

    void firstStartWithoutSettings()
    {
        tv::settings::open()->clear();
        tvtest::BusTerminal terminal;
        QVERIFY(terminal.start());
        ZApi z;
        z.loadSettings();
        QCOMPARE(z.accessKey(), QString());
        QCOMPARE(z.urlString(), QString());
        QVERIFY(!z.isEnabled());
        QVERIFY(z.isPrescriptionsEnabled());
        QVERIFY(z.isInvoicesEnabled());
        QVERIFY(!z.refreshTimer()->isActive());
        terminal.say(network::DataType::ZIsEnabled, QString());
        QVERIFY(terminal.waitFor(network::DataType::ZEnabled));
        QCOMPARE(terminal.messages(network::DataType::ZEnabled), QStringList{QStringLiteral("false")});
        QVERIFY(m_server->requests().isEmpty());
    }

    // Enabled with the right key: one login, active, the token kept
    // enciphered, the build read, the daily login armed.
    void enabledStartLogsIn()
    {
        tvtest::LogCapture log;
        ZApi &z = make(true);
        z.loadSettings();
        QVERIFY(waitForLogins(1));
        QVERIFY(tvtest::waitUntil([&] { return !z.apiVersion().isNull(); }));

        QCOMPARE(m_server->requestsTo(FakeZOffice::loginPath).size(), 1);
        QVERIFY(z.isActive());
        QCOMPARE(z.error(), QString());
        QCOMPARE(z.tokenDate(), fixedNow.date());
        QVERIFY(z.testConnection());
        QCOMPARE(z.apiVersion(), QVersionNumber(1, 0, 201));
        QCOMPARE(m_server->requestsTo(FakeZOffice::apiDescriptionPath).size(), 1);

        const QString stored = tv::settings::open()->value(ZApiSettings::authenticationTokenKey).toString();
        QVERIFY(!stored.contains(QLatin1String("ztoken")));
        QCOMPARE(decryptString(stored), QStringLiteral("Bearer ztoken-1"));

        const QStringList lines = log.messages(QStringLiteral("default"));
        QCOMPARE(lines.filter(ZApi::activatedLine).size(), 1);
        QVERIFY(lines.contains(QStringLiteral("Z Software API version - Build: 1.0.201")));
        // 22:00 UTC: two hours to midnight, then the margin.
        QVERIFY(lines.contains(QStringLiteral("ZApi::startRefreshTokenTimer \"Today's token will be refreshed in "
                                              "02 hours 00 minutes and 03 seconds\"")));
        QCOMPARE(z.refreshTimer()->interval(), 2 * 3600 * 1000 + 3000);
        QVERIFY(lines.contains(QStringLiteral("getAuthenticationToken #1: Reply finished. HTTP 200 : "
                                              "QNetworkReply::NoError ")));
        noSecretIn(log.lines());
    }

    // What the server reads: path, query order and encoding, headers, an
    // empty POST.
    void loginRequestIsExact()
    {
        ZApi &z = make(true);
        z.loadSettings();
        QVERIFY(waitForLogins(1));
        const FakeZOffice::Request login = m_server->requestsTo(FakeZOffice::loginPath).first();
        QCOMPARE(login.method, QByteArray("POST"));
        QCOMPARE(QString::fromLatin1(login.target),
                 QStringLiteral("/Api/Login/user?Username=Tolvane&Password=") + dayHash
                     + QStringLiteral("ab%2Bcd%2Fef%3Dgh~i.j_k-l"));
        QCOMPARE(login.body, QByteArray());
        QCOMPARE(login.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        QCOMPARE(login.header("accept"), QByteArray("application/json"));
        QCOMPARE(login.header("Authorization"), QByteArray());
        QVERIFY(z.isActive());
    }

    // Without a configured constant the built-in one of 88 characters ends
    // the password.
    void builtInPartnerKey()
    {
        tv::settings::open()->remove(ZApiSettings::partnerKeyKey);
        const QString builtIn = ZApiSettings::partnerKey(*tv::settings::open());
        QCOMPARE(builtIn.size(), 88);
        m_server->setAccount(accessKey, builtIn);
        tvtest::LogCapture log;
        ZApi &z = make(true);
        z.loadSettings();
        QVERIFY(waitForLogins(1));
        QVERIFY(z.isActive());
        for (const QString &line : log.lines())
            QVERIFY2(!line.contains(builtIn.left(20)), qPrintable(line));
    }

    void loginFailures_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("error");
        QTest::newRow("wrong key") << "401" << "Invalid Access Key: AuthenticationRequiredError";
        QTest::newRow("nothing listens") << "closed" << "Invalid Url: ConnectionRefusedError";
        QTest::newRow("hang-up") << "hangup" << "Invalid Url: RemoteHostClosedError";
        QTest::newRow("server error") << "500" << "Invalid Url: InternalServerError";
        QTest::newRow("no token") << "notoken" << "Invalid Response: the server sent no token";
        QTest::newRow("not JSON") << "garbage" << "Invalid Response: the server sent no token";
        QTest::newRow("token not text") << "numbertoken" << "Invalid Response: the server sent no token";
        QTest::newRow("one byte over the cap") << "oversized" << "Invalid Response: Reply larger than the cap of 64 bytes";
    }

    // A failed login leaves the integration inactive with the reason, keeps
    // the earlier token, and logs no secret.
    void loginFailures()
    {
        QFETCH(QString, kind);
        QFETCH(QString, error);
        ZApi &z = make(true);
        z.loadSettings();
        QVERIFY(waitForLogins(1));
        QVERIFY(z.isActive());
        const QString tokenBefore = storedPlain(ZApiSettings::authenticationTokenKey);

        tvtest::HangUpServer hangUp;
        QString url = m_server->address();
        if (kind == QLatin1String("401"))
            m_server->setAccount(QStringLiteral("OTHER"), partnerKey);
        else if (kind == QLatin1String("closed"))
            url = QStringLiteral("http://127.0.0.1:%1").arg(closedPort());
        else if (kind == QLatin1String("hangup"))
            url = QStringLiteral("http://127.0.0.1:%1").arg(hangUp.serverPort());
        else if (kind == QLatin1String("500"))
            m_server->enqueue("POST", FakeZOffice::loginPath, {500, R"({"message":"boom"})"});
        else if (kind == QLatin1String("notoken"))
            m_server->enqueue("POST", FakeZOffice::loginPath, {200, R"({"user":"Tolvane"})"});
        else if (kind == QLatin1String("garbage"))
            m_server->enqueue("POST", FakeZOffice::loginPath, {200, "<html>maintenance</html>", "text/html"});
        else if (kind == QLatin1String("numbertoken"))
            m_server->enqueue("POST", FakeZOffice::loginPath, {200, R"({"token":42})"});
        if (kind == QLatin1String("oversized")) {
            z.setTiming({.maxTokenBytes = 64});
            const QByteArray body = "{\"token\":\"" + QByteArray(53, 't') + "\"}";
            QCOMPARE(body.size(), 65);
            m_server->enqueue("POST", FakeZOffice::loginPath, {200, body});
        }

        tvtest::LogCapture log;
        QSignalSpy errors(&z, &ZApi::errorChanged);
        z.start(accessKey, url);
        QVERIFY(errors.wait(20000));
        QCOMPARE(z.error(), error);
        QVERIFY(!z.isActive());
        QVERIFY(!z.tokenDate().isValid());
        QVERIFY(!z.testConnection());
        QCOMPARE(storedPlain(ZApiSettings::authenticationTokenKey), tokenBefore);
        QCOMPARE(log.messages(QStringLiteral("default")).filter(ZApi::deactivatedLine).size(), 1);
        // Every login ends by arming the next one.
        QVERIFY(z.refreshTimer()->isActive());
        noSecretIn(log.lines());
    }

    void apiVersion_data()
    {
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("version");
        QTest::newRow("build then text") << "Build 1.0.201 (release 7, 2024)" << "1.0.201";
        QTest::newRow("digits first") << "1.0.194" << "1.0.194";
        QTest::newRow("no digits") << "Z Office REST API" << "";
        QTest::newRow("empty") << "" << "";
    }

    void apiVersion()
    {
        QFETCH(QString, description);
        QFETCH(QString, version);
        m_server->setApiDescription(description);
        tvtest::LogCapture log;
        ZApi &z = make(true);
        z.loadSettings();
        QVERIFY(tvtest::waitUntil([&] {
            return !log.messages(QStringLiteral("default")).filter(QStringLiteral("API version")).isEmpty();
        }));
        QCOMPARE(z.apiVersion().toString(), version);
        QCOMPARE(log.messages(QStringLiteral("default")).filter(QStringLiteral("API version")),
                 QStringList{QStringLiteral("Z Software API version - Build: ") + version});
    }

    // tryActivate judges by the token in hand, not by the login it starts;
    // that login then makes the integration active for the next poll.
    void tryActivateAfterAFailedLogin()
    {
        m_server->setAccount(QStringLiteral("OTHER"), partnerKey);
        ZApi &z = make(true);
        z.loadSettings();
        QVERIFY(waitForLogins(1));
        QVERIFY(tvtest::waitUntil([&] { return !z.error().isEmpty(); }));
        QVERIFY(!z.isActive());

        m_server->setAccount(accessKey, partnerKey);
        QVERIFY(!z.tryActivate());
        QVERIFY(tvtest::waitUntil([&] { return z.isActive(); }));
        QCOMPARE(m_server->requestsTo(FakeZOffice::loginPath).size(), 2);
        QCOMPARE(z.error(), QString());
        // With today's token in hand it is active at once.
        z.setActive(false);
        QVERIFY(z.tryActivate());
    }

    // The daily login runs just after midnight with the new day's password
    // and renews the token; it runs again the next day.
    void dailyLoginRenewsTheToken()
    {
        ZApi &z = make(true);
        z.setTiming({.refreshMargin = 50ms});
        z.loadSettings();
        QVERIFY(waitForLogins(1));
        QVERIFY(tvtest::waitUntil([&] { return z.isActive(); }));
        QCOMPARE(z.tokenDate(), fixedNow.date());
        QCOMPARE(z.refreshTimer()->interval(), 2 * 3600 * 1000 + 50);

        // Re-armed a millisecond before midnight, the timer fires 50 ms
        // later, by when the day has turned.
        m_now = QDateTime(fixedNow.date(), QTime(23, 59, 59, 999), QTimeZone::UTC);
        z.startRefreshTokenTimer();
        QCOMPARE(z.refreshTimer()->interval(), 50);
        const QDate next = fixedNow.date().addDays(1);
        m_now = QDateTime(next, QTime(0, 0, 0, 50), QTimeZone::UTC);
        m_server->setDay(next);

        QVERIFY(tvtest::waitUntil([&] { return z.tokenDate() == next; }));
        QCOMPARE(m_server->requestsTo(FakeZOffice::loginPath).size(), 2);
        QVERIFY(z.isActive());
        QCOMPARE(storedPlain(ZApiSettings::authenticationTokenKey), QStringLiteral("Bearer ztoken-2"));
        QVERIFY(z.refreshTimer()->isActive());
        QCOMPARE(z.refreshTimer()->interval(), (24 * 3600 - 1) * 1000 + 50);
    }

    // Switched off, it stops logging in by itself; a login still under way
    // neither activates it nor arms the timer again.
    void disablingStopsTheDailyLogin()
    {
        ZApi &z = make(true);
        z.loadSettings();
        QVERIFY(waitForLogins(1));
        QVERIFY(z.isActive());

        m_server->enqueue("POST", FakeZOffice::loginPath, {200, R"({"token":"late"})", "application/json", {},
                                                            false, 2000ms});
        QSignalSpy errors(&z, &ZApi::errorChanged);
        z.start(accessKey, m_server->address());
        QVERIFY(tvtest::waitUntil([&] { return m_server->requestsTo(FakeZOffice::loginPath).size() == 2; }));
        z.setEnabled(false);
        QVERIFY(!z.refreshTimer()->isActive());
        QVERIFY(!z.isActive());
        QVERIFY(errors.wait(20000));
        QCOMPARE(z.error(), QString());
        QVERIFY(!z.isActive());
        QVERIFY(!z.refreshTimer()->isActive());
    }

    // Disabled at start: no login, no timer; Apply logs in once switched on.
    void disabledAtStartLogsInOnApply()
    {
        ZApi &z = make(false);
        z.loadSettings();
        QVERIFY(!z.refreshTimer()->isActive());
        z.start(accessKey, m_server->address());
        QCOMPARE(m_server->requests().size(), 0);
        z.setEnabled(true);
        z.start(accessKey, m_server->address());
        QVERIFY(tvtest::waitUntil([&] { return z.isActive(); }));
        QCOMPARE(m_server->requestsTo(FakeZOffice::loginPath).size(), 1);
    }

    // The terminals see the active flag, whatever the token's day.
    void busAnswerFollowsActive()
    {
        tvtest::BusTerminal terminal;
        QVERIFY(terminal.start());
        ZApi &z = make(true);
        z.loadSettings();
        QVERIFY(tvtest::waitUntil([&] { return z.isActive(); }));
        m_now = m_now.addDays(2);
        QVERIFY(!z.testConnection());
        terminal.say(network::DataType::ZIsEnabled, QString());
        QVERIFY(terminal.waitFor(network::DataType::ZEnabled));
        z.setEnabled(false);
        terminal.say(network::DataType::ZIsEnabled, QString());
        QVERIFY(terminal.waitFor(network::DataType::ZEnabled, 2));
        QCOMPARE(terminal.messages(network::DataType::ZEnabled),
                 (QStringList{QStringLiteral("true"), QStringLiteral("false")}));
    }

    // A key and token stored in the clear by an earlier version are read and
    // rewritten enciphered.
    void plainValuesAreEnciphered()
    {
        make(true);
        auto settings = tv::settings::open();
        settings->setValue(ZApiSettings::accessKeyKey, accessKey);
        settings->setValue(ZApiSettings::authenticationTokenKey, QStringLiteral("Bearer old"));
        settings->remove(ZApiSettings::encipheredKey);
        m_z->loadSettings();
        QCOMPARE(m_z->accessKey(), accessKey);
        settings->sync();
        QVERIFY(settings->value(ZApiSettings::accessKeyKey).toString() != accessKey);
        QCOMPARE(storedPlain(ZApiSettings::accessKeyKey), accessKey);
        QCOMPARE(storedPlain(ZApiSettings::authenticationTokenKey), QStringLiteral("Bearer old"));
        QVERIFY(tvtest::waitUntil([&] { return m_z->isActive(); }));

        // Read again, the enciphered key stays what it is.
        ZApi again;
        again.loadSettings();
        QCOMPARE(again.accessKey(), accessKey);
    }

    // An authorised GET carries the whole token as it is after the login.
    void sendGetRequestIsAuthorised()
    {
        ZApi &z = make(true);
        z.loadSettings();
        QVERIFY(tvtest::waitUntil([&] { return z.isActive(); }));
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("FromLastModified"), QStringLiteral("2024-04-30T00:00:00.000"));
        QNetworkReply *reply = z.sendGetRequest(z.urlString() + FakeZOffice::scriptsPath, query);
        const std::unique_ptr<QNetworkReply> owned(reply);
        QVERIFY(tvtest::waitUntil([&] { return reply->isFinished(); }));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        const FakeZOffice::Request sent = m_server->requestsTo(FakeZOffice::scriptsPath).first();
        QCOMPARE(sent.header("Authorization"), QByteArray("Bearer ztoken-1"));
        QCOMPARE(sent.header("accept"), QByteArray("application/json"));
        QCOMPARE(sent.query.queryItemValue(QStringLiteral("FromLastModified")),
                 QStringLiteral("2024-04-30T00:00:00.000"));
    }
};

TV_TEST_MAIN(TestZLogin)
#include "tst_zlogin.moc"
