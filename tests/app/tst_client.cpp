// The client controller against the real backends, bus and handler: the
// first start without settings, the local road with its stored address, the
// cloud start that retries an unreachable profile service, the portal tokens
// reaching the cloud backend and the websocket, another account's sign-in
// naming another register, and a later activation that must win over an
// earlier slow one.
#include "app/Client.h"
#include "app/signin/CloudAuthClient.h"
#include "app/signin/PortalOAuth.h"
#include "backend/db/Db.h"
#include "backend/db/DbStatus.h"
#include "backend/db/rdbms/BackendConnection.h"
#include "backend/db/rest/NetworkAccessManager.h"
#include "backend/db/rest/bearerToken.h"
#include "backend/settings/SettingsStore.h"
#include "backend/settings/StringCipher.h"
#include "cloud/pyxora/General.h"
#include "cloud/pyxora/IntegrationManager.h"
#include "cloud/pyxora/SharedState.h"
#include "integration/handler/IntegrationHandler.h"
#include "network/Manager.h"
#include "network/NetworkManager.h"
#include "network/websocket/Manager.h"
#include "tests/support/Await.h"
#include "tests/support/CloudRegisterReplies.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/FakePortal.h"
#include "tests/support/FakeWebSocketServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PostgresODBCAdapter.h"
#include "tests/support/PostgresRegister.h"
#include "tests/support/Records.h"
#include "tests/support/ScriptedIntegration.h"
#include "tests/support/TestMain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QThreadPool>

using namespace std::chrono_literals;
using tvtest::FakeHttpServer;
using tvtest::FakePortal;

namespace {

// One constant ties three places together: the reply set on the fake server, the address
// makeClient() writes into the settings and the filter in profileFetches().
const QString profilesPath = QStringLiteral("/backend-profiles.json");

// Builds a document with a single profile, "p-7" in the group "production", the same group
// makeClient() stores. Both OAuth addresses receive the token URL.
QByteArray profileDocument(const QUrl &tokenUrl, const QUrl &rpcUrl, bool withOAuth = true,
                           const QString &apiUrl = QStringLiteral("https://api.example/v1"))
{
    // The fragment brings its own leading comma, so leaving the OAuth block out still yields valid
    // JSON. One arg() call replaces both occurrences of %1.
    const QString oauth = withOAuth ? QStringLiteral(", \"oauth\": {\"clientId\": \"agent\", \"accessTokenUrl\": \"%1\","
                                                     " \"authorizationUrl\": \"%1\", \"redirectUrl\": \"urn:x\"}")
                                          .arg(tokenUrl.toString())
                                    : QString();
    // The three-argument arg() fills all the places in one pass, so a percent sign inside an
    // inserted address or the OAuth fragment is not taken for a placeholder. The numbers follow
    // the argument order, not the order in the text: %3 is the API address.
    return QStringLiteral("{\"backendProfiles\": [{\"serverGroup\": \"production\", \"profileId\": \"p-7\","
                          " \"apiGatewayV1Url\": \"%3\", \"integrationRpcUrl\": \"%1\"%2}]}")
        .arg(rpcUrl.toString(), oauth, apiUrl)
        .toUtf8();
}

FakeHttpServer::Reply serving(const QByteArray &body)
{
    FakeHttpServer::Reply reply;
    reply.body = body;
    return reply;
}

// Has to run before the client that should find the tokens; the store is opened for this call
// alone and let go on return.
void storeSecrets(const PortalSecrets &secrets)
{
    auto settings = tv::settings::open();
    savePortalSecrets(*settings, secrets);
}

// Opens the store anew on each call, so a comparison sees what the client has written and not what
// it holds in memory.
PortalSecrets storedSecrets()
{
    auto settings = tv::settings::open();
    return loadPortalSecrets(*settings);
}

QString storedActiveBackend()
{
    return tv::settings::open()->value(QStringLiteral("Integration_Authentication/activeBackend")).toString();
}

} // namespace

// The register and the three servers live for the whole run, while each case makes its own engine
// and its own Client. The client works through process-wide objects (db::currentDb, the status,
// the handler, the network manager), so a case keeps one client at a time. It is a local of the
// case and is therefore gone before cleanup() drops the engine it points to. What would otherwise
// carry over from one case to the next is wiped in init().
class TestClient : public QObject
{
    Q_OBJECT

    tvtest::PostgresRegister m_register;
    // A standing reply stays until another replaces it, so a case can switch the service from
    // failing to working while a client is already retrying.
    FakeHttpServer m_profiles;
    // Hands out the queued token replies; a case queues one before the step that makes the client
    // ask.
    FakePortal m_portal;
    tvtest::FakeWebSocketServer m_rpc;
    // Clients receive this as a bare pointer, so it must outlive them.
    std::unique_ptr<QQmlEngine> m_engine;

    // Stores the account but no address. Cases pass the address to reinitializeForSqlServer()
    // themselves, which lets localRoad() try an empty or a wrong one with the same account.
    void storeRegisterAccount()
    {
        auto settings = tv::settings::open();
        settings->setValue(QStringLiteral("dbName"), encryptString(m_register.database()));
        settings->setValue(QStringLiteral("uid"), encryptString(m_register.login()));
        settings->setValue(QStringLiteral("dbpwd"), encryptString(m_register.password()));
    }

    // Profiles from the fake service, a client that retries at once.
    std::unique_ptr<Client> makeClient()
    {
        auto settings = tv::settings::open();
        // The port belongs to the running fake server, so this works only after initTestCase() has
        // made it listen.
        settings->setValue(QStringLiteral("pxBackendProfiles"), m_profiles.baseUrl().toString() + profilesPath);
        settings->setValue(QStringLiteral("pxServerGroup"), QStringLiteral("production"));
        // The store is let go before the client is built, so the constructor and all that follows
        // start from the finished settings.
        settings.reset();
        auto client = std::make_unique<Client>(m_engine.get());
        // Short enough for several retries within one wait; a case that wants to look at the
        // pending timer sets a longer interval afterwards.
        client->setRetryInterval(50ms);
        return client;
    }

    // Counts since the last clearRequests(), which init() calls, so cases may compare the absolute
    // number.
    int profileFetches() const
    {
        int count = 0;
        for (const auto &request : m_profiles.requests())
            count += request.path == profilesPath;
        return count;
    }

    // Replaces the 503 that init() sets. The default API address is merely compared, never
    // expected to answer; a case that really posts passes the address of its own server.
    void serveProfile(bool withOAuth = true, const QString &apiUrl = QStringLiteral("https://api.example/v1"))
    {
        m_profiles.setStanding("GET", profilesPath,
                               serving(profileDocument(m_portal.tokenUrl(), m_rpc.url(), withOAuth, apiUrl)));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(m_register.start(), qPrintable(m_register.errorString()));
        // The register's driver under the SQL Server driver's name, and its
        // dialect in place of SQL Server's, so the program's own road reaches it.
        QVERIFY(m_register.odbc().addDriver(QStringLiteral("ODBC Driver 18 for SQL Server"),
                                            tvtest::OdbcTestConfig::postgresDriverPath()));
        // This hook is process-wide and stays in place for the whole run, so each backend made by
        // any case gets a fresh adapter from it.
        db::rdbms::makeBackendAdapter = []() -> std::shared_ptr<db::rdbms::IODBCAdapter> {
            return std::make_shared<tvtest::PostgresODBCAdapter>();
        };
        QVERIFY(m_profiles.listen());
        QVERIFY(m_portal.listen());
        QVERIFY(m_rpc.listen());
    }

    void cleanupTestCase()
    {
        PyxoraCloud::retireAnalyticsLink();
    }

    // Everything reset here outlives a client: the stored settings, the servers' replies and
    // records, and the two globals of the cloud backend. A token left over from the case before
    // could satisfy a wait for bearerToken too early.
    void init()
    {
        tv::settings::open()->clear();
        // An unreachable profile service is the starting point; a case that wants a profile calls
        // serveProfile().
        m_profiles.setStanding("GET", profilesPath, FakeHttpServer::Reply{.status = 503});
        m_profiles.clearRequests();
        m_portal.reset();
        db::rest::bearerToken.clear();
        db::rest::baseUrl.clear();
        m_engine = std::make_unique<QQmlEngine>();
    }

    // The order matters: the engine goes first, then the pool's tasks run out so that none reaches
    // into the next case's settings, and last the websockets close. busModeFollowsTheBackend()
    // counts on exactly one open connection and would trip over an old one.
    void cleanup()
    {
        m_engine.reset();
        QThreadPool::globalInstance()->waitForDone();
        m_rpc.closeAll();
    }

    // With nothing stored, the start falls to the local road, records that choice and reports the
    // missing address instead of making a backend.
    void firstStartWithoutSettings()
    {
        auto client = makeClient();
        QSignalSpy databaseChanged(client.get(), &Client::databaseChanged);
        // Must exist before initialise(), because the critical line checked below is logged during
        // that call.
        tvtest::LogCapture capture;
        QVERIFY(tvtest::await(client->initialise()));

        QCOMPARE(storedActiveBackend(), QStringLiteral("px.mssql"));
        // The choice of backend is written, but no empty address is stored along with it.
        QVERIFY(!tv::settings::open()->contains(QStringLiteral("ip")));
        // The empty address leaves two spaces after "IP:". The port, not stored either, shows up
        // as 1431.
        const QString message = QStringLiteral("Invalid SQL connection settings detected. IP:  Port: 1431");
        QCOMPARE(client->database()->dbVersion(), -1);
        QVERIFY(!client->database()->dbAuthorized());
        QCOMPARE(client->database()->dbAuthorizationMessage(), message);
        QVERIFY(capture.lines().contains(QStringLiteral("tv.backend|critical|makeDB ") + message));
        QCOMPARE(client->backendTypes(), QStringList{QStringLiteral("px.mssql")});
        QVERIFY(!db::currentDb);
        QCOMPARE(network::currentManager->mode(), 0);
        // The whole start announces the status once, even though it ends in a refusal.
        QCOMPARE(databaseChanged.count(), 1);
    }

    // The register's answer reaches the caller of the invokable and the
    // status object, whatever it is.
    void localRoad_data()
    {
        // The version column tells a failed query from a refusal: -1 where the register gave no
        // answer, 7 where its row was read, even if the program is then turned away as too old.
        QTest::addColumn<QString>("ip");
        QTest::addColumn<bool>("rightPort");
        QTest::addColumn<QString>("wantedVersion");
        QTest::addColumn<bool>("authorized");
        QTest::addColumn<int>("version");
        QTest::addColumn<QString>("message");
        const QString localhost = QStringLiteral("127.0.0.1");
        const QString current = QStringLiteral("1.13.20");
        // The %1 stays in the expected message until localRoad() knows the port, which the running
        // cluster determines.
        QTest::newRow("no address") << QString() << true << current << false << -1
                                    << QStringLiteral("Invalid SQL connection settings detected. IP:  Port: %1");
        QTest::newRow("wrong port") << localhost << false << current << false << -1
                                    << QStringLiteral("Authorize: Integration query could not be prepared");
        QTest::newRow("register up to date") << localhost << true << current << true << 7
                                             << QStringLiteral("Tolvane Integration is up to date.");
        // Only integration_version differs from the row before: 1.14.0 instead of 1.13.20 turns
        // the same reachable register from accepting to refusing.
        QTest::newRow("register wants a newer program")
            << localhost << true << QStringLiteral("1.14.0") << false << 7
            << QStringLiteral("Tolvane Integration is out of date, please update to the newest version.");
    }

    void localRoad()
    {
        QFETCH(QString, ip);
        QFETCH(bool, rightPort);
        QFETCH(QString, wantedVersion);
        QFETCH(bool, authorized);
        QFETCH(int, version);
        QFETCH(QString, message);
        // Written before the client exists, so its first query already meets this row's version.
        // The row stays in the register after the case, since init() does not touch it.
        QVERIFY(m_register.sql(
            QStringLiteral("UPDATE register_version SET db_version = 7, integration_version = '%1';").arg(wantedVersion)));
        storeRegisterAccount();
        auto client = makeClient();
        // Before anything is stored, both keys are present with empty strings rather than missing.
        QCOMPARE(client->readLocalSqlDbConf(),
                 (QVariantMap{{QStringLiteral("ip"), QString()}, {QStringLiteral("port"), QString()}}));
        // Port 1 stands for the wrong port; the right one is known only once the cluster runs.
        const QString port = QString::number(rightPort ? m_register.cluster().port() : 1);
        QSignalSpy ipChanged(client->connectionSettings(), &PXSettings::ipChanged);
        QSignalSpy portChanged(client->connectionSettings(), &PXSettings::portChanged);

        // Two separate checks follow: that the coroutine came to an answer at all, and that the
        // answer is a refusal.
        const auto result = tvtest::await(client->reinitializeForSqlServerCo(), 30s);
        QVERIFY(result);
        // The invokable stores first; the coroutine alone found nothing stored.
        QVERIFY(!*result);
        QCoro::QmlTask task = client->reinitializeForSqlServer(ip, port);
        // Checked without returning to the event loop, so the settings must change within the call
        // itself, before the register has been asked.
        QCOMPARE(ipChanged.count(), 1);
        QCOMPARE(portChanged.count(), 1);
        // Until the task ends, the listener holds the placeholder "pending". That keeps a false
        // answer apart from none yet, which a plain check for true could not do.
        std::unique_ptr<QCoro::QmlTaskListener> listener(task.await(QStringLiteral("pending")));
        QVERIFY(tvtest::waitUntil([&] { return listener->value() != QVariant(QStringLiteral("pending")); }, 30s));
        QCOMPARE(listener->value(), QVariant(authorized));

        QCOMPARE(storedActiveBackend(), QStringLiteral("px.mssql"));
        auto settings = tv::settings::open();
        // The stored text must differ from the plain port, and decrypting it must give the port
        // back: the address is kept encrypted, like the account.
        QVERIFY(settings->value(QStringLiteral("port")).toString() != port);
        QCOMPARE(decryptString(settings->value(QStringLiteral("ip")).toString()), ip);
        QCOMPARE(decryptString(settings->value(QStringLiteral("port")).toString()), port);
        QCOMPARE(client->readLocalSqlDbConf(),
                 (QVariantMap{{QStringLiteral("ip"), ip}, {QStringLiteral("port"), port}}));
        QCOMPARE(client->database()->dbAuthorized(), authorized);
        QCOMPARE(client->database()->dbVersion(), version);
        // arg() warns when the text has no placeholder, so it is applied only to the message that
        // has one.
        QCOMPARE(client->database()->dbAuthorizationMessage(),
                 message.contains(u"%1") ? message.arg(port) : message);
        // An address is enough for a backend to exist: in the "wrong port" row db::currentDb is
        // set although the authorization failed.
        QCOMPARE(bool(db::currentDb), !ip.isEmpty());
        // The bus follows the backend only when a backend was made.
        QCOMPARE(network::currentManager->mode(), ip.isEmpty() ? 0 : 1);
    }

    // Follows a start on the cloud road from failing fetches to a working sign-in, and then checks
    // that loading once more changes nothing.
    void cloudStartRetriesUntilTheProfileLoads()
    {
        // This stored choice sends initialise() down the cloud road; without it the start goes to
        // px.mssql, as in firstStartWithoutSettings().
        tv::settings::open()->setValue(QStringLiteral("Integration_Authentication/activeBackend"),
                                       QStringLiteral("px.restapi"));
        const PortalSecrets stored{QStringLiteral("Bearer old-access"), QDateTime::currentDateTimeUtc().addSecs(600),
                                   QStringLiteral("refresh-1")};
        storeSecrets(stored);
        auto client = makeClient();
        // Longer than the default of makeClient(), and a value of its own, so the interval check
        // below proves that the setter reaches the timer.
        client->setRetryInterval(200ms);
        // The start finishes although the profile fetch got a 503; loading the profile is left to
        // the retry timer.
        QVERIFY(tvtest::await(client->initialise()));

        QCOMPARE(client->backendTypes(), QStringList{QStringLiteral("px.restapi")});
        QVERIFY(client->retryTimer());
        QCOMPARE(client->retryTimer()->interval(), 200);
        QVERIFY(client->retryTimer()->isSingleShot());
        QVERIFY(!client->portalOAuth());
        // The stored token is in use before any profile is known, while the address is still
        // empty.
        QCOMPARE(db::rest::bearerToken, stored.accessToken);
        QVERIFY(db::rest::baseUrl.isEmpty());
        // Without an address the cloud backend refuses instead of sending.
        QVERIFY(db::currentDb);
        // The outer check is for a finished call, the inner one for a result that carries an
        // error.
        const auto refused = tvtest::await(db::currentDb->addIntegrationItem({}, false, db::Cancel::fresh()));
        QVERIFY(refused && !refused->has_value());
        QVERIFY(refused->error().contains(QStringLiteral("not known yet")));
        // It keeps trying, and only the retry timer's attempts fetch.
        QVERIFY(tvtest::waitUntil([&] { return profileFetches() >= 3; }, 20s));

        // Queued before the profile is served: the next retry may load the profile and ask the
        // portal at once, and would otherwise find no reply waiting.
        m_portal.enqueueToken(FakePortal::tokens(QStringLiteral("new-access"), QStringLiteral("refresh-2"), 3600));
        serveProfile();
        // The timer's disappearance is the sign of success; until then each failed attempt leaves
        // it in place.
        QVERIFY(tvtest::waitUntil([&] { return !client->retryTimer(); }, 20s));
        QVERIFY(client->portalOAuth());
        QCOMPARE(client->cloudAuth()->portalOAuth(), client->portalOAuth());
        QCOMPARE(db::rest::baseUrl, QStringLiteral("https://api.example/v1"));
        QCOMPARE(network::currentManager->mode(), 2);
        // The stored secrets were handed over: the refresh used their token.
        QVERIFY(tvtest::waitUntil([&] { return !m_portal.tokenRequests().isEmpty(); }, 20s));
        QCOMPARE(m_portal.tokenRequests().first().value(QStringLiteral("refresh_token")).toString(),
                 QStringLiteral("refresh-1"));
        // The portal grants the bare "new-access"; the backend's token carries the "Bearer "
        // prefix. The new refresh token replaces the stored one as well.
        QVERIFY(tvtest::waitUntil([&] { return db::rest::bearerToken == QStringLiteral("Bearer new-access"); }, 20s));
        QCOMPARE(storedSecrets().refreshToken, QStringLiteral("refresh-2"));
        QVERIFY(tvtest::waitUntil([&] { return m_rpc.openConnections() > 0; }, 20s));

        // A second load neither fetches again nor replaces the sign-in.
        const int fetches = profileFetches();
        PortalOAuth *oauth = client->portalOAuth();
        const auto again = tvtest::await(client->loadAndApplyBackendProfileCo());
        QVERIFY(again);
        // The returned string is an error message, so empty means that the profile is applied.
        QCOMPARE(*again, QString());
        QCOMPARE(profileFetches(), fetches);
        QCOMPARE(client->portalOAuth(), oauth);
    }

    // A profile that arrives but lacks its OAuth block counts as loaded yet unusable: it is kept,
    // and the retries check it again without another request.
    void profileWithoutOAuthKeepsRetryingWithoutFetching()
    {
        serveProfile(false);
        tv::settings::open()->setValue(QStringLiteral("Integration_Authentication/activeBackend"),
                                       QStringLiteral("px.restapi"));
        auto client = makeClient();
        QVERIFY(tvtest::await(client->initialise()));
        QVERIFY(client->retryTimer());
        const auto error = tvtest::await(client->loadAndApplyBackendProfileCo());
        QVERIFY(error);
        QCOMPARE(*error, QStringLiteral("Invalid OAuth settings in Backend Profile ID: p-7"));
        // Three timeouts of the same timer object show that it is started again after each
        // failure, while the fetch count stays at 1.
        QSignalSpy fired(client->retryTimer(), &QTimer::timeout);
        QVERIFY(tvtest::waitUntil([&] { return fired.count() >= 3; }, 20s));
        QVERIFY(client->retryTimer());
        QVERIFY(!client->portalOAuth());
        QCOMPARE(profileFetches(), 1);
    }

    void busModeFollowsTheBackend()
    {
        serveProfile();
        storeRegisterAccount();
        auto client = makeClient();
        QVERIFY(tvtest::await(client->loadAndApplyBackendProfileCo()));
        // The expiry is left unset; the token has its prefix, as it would in the store.
        const PortalSecrets secrets{QStringLiteral("Bearer ws-token"), {}, QStringLiteral("r")};
        QVERIFY(tvtest::await(client->reinitializeForRestCo(secrets)));
        QCOMPARE(network::currentManager->mode(), 2);
        QVERIFY(tvtest::waitUntil([&] { return m_rpc.openConnections() == 1; }, 20s));
        // The handshake carries the full header, whereas the transport's token() gives the token
        // without "Bearer ".
        QCOMPARE(m_rpc.connections().last().header("Authorization"), QByteArray("Bearer ws-token"));
        QCOMPARE(network::currentManager->websocketTransport()->token(), QStringLiteral("ws-token"));

        // A refresh reaches the open websocket and the cloud backend alone.
        db::Db *backend = db::currentDb.get();
        const int connections = m_rpc.connections().size();
        m_portal.enqueueToken(FakePortal::tokens(QStringLiteral("fresh"), QStringLiteral("r2"), 3600));
        // Handing over secrets with a refresh token makes the sign-in ask the portal, which
        // answers with the reply queued above.
        QVERIFY(client->portalOAuth()->setSecrets(secrets));
        QVERIFY(tvtest::waitUntil([&] { return db::rest::bearerToken == QStringLiteral("Bearer fresh"); }, 20s));
        QCOMPARE(network::currentManager->websocketTransport()->token(), QStringLiteral("fresh"));
        QCOMPARE(db::currentDb.get(), backend);
        QCOMPARE(m_rpc.connections().size(), connections);
        QCOMPARE(m_rpc.openConnections(), 1);

        // Unlinking forgets the stored tokens only.
        client->cloudAuth()->unlink();
        QVERIFY(tvtest::waitUntil([&] { return storedSecrets() == PortalSecrets{}; }, 20s));
        QCOMPARE(db::rest::bearerToken, QStringLiteral("Bearer fresh"));
        QCOMPARE(db::currentDb.get(), backend);
        QCOMPARE(storedActiveBackend(), QStringLiteral("px.restapi"));

        // The returned task is dropped, as the bus must change within the call itself: mode 1 and
        // no websocket transport are checked right after it.
        client->reinitializeForSqlServer(QStringLiteral("127.0.0.1"), QString::number(m_register.cluster().port()));
        QCOMPARE(network::currentManager->mode(), 1);
        QVERIFY(!network::currentManager->websocketTransport());
        // A version of 0 means that no answer has come yet; success and failure both change it, to
        // 7 or -1 in localRoad(). Waiting here lets the query finish before the client goes.
        QVERIFY(tvtest::waitUntil([&] { return client->database()->dbVersion() != 0; }, 30s));
    }

    // A sign-in while the cloud register is in use may bring another
    // account, whose register has none of what the first one's took: the
    // handler's next poll sends those records again, under the new token. A
    // refresh of the same sign-in is the same register: what it took stays
    // back.
    void anotherAccountSignedInGetsTheRecordsAgain()
    {
        // Declared before the client, so it is destroyed after it and no late posting meets a
        // missing server.
        FakeHttpServer cloud;
        QVERIFY(cloud.listen());
        // Confirms whatever is posted, entry by entry, so each record sent counts as taken from
        // then on.
        cloud.setHandler("POST", QStringLiteral("/v1/incoming/prescriptions"), [](const FakeHttpServer::Request &request) {
            QList<std::pair<QString, int>> taken;
            const QJsonArray posted =
                QJsonDocument::fromJson(request.body).object().value(QStringLiteral("prescriptions")).toArray();
            for (const QJsonValue &entry : posted)
                taken.append({entry.toObject().value(QStringLiteral("source_id")).toString(), 1});
            return FakeHttpServer::Reply{.body = tvtest::registerResults(taken)};
        });
        serveProfile(true, cloud.baseUrl().toString() + QStringLiteral("/v1"));
        auto client = makeClient();
        QVERIFY(tvtest::await(client->loadAndApplyBackendProfileCo()));
        QVERIFY(tvtest::await(client->reinitializeForRestCo({QStringLiteral("Bearer account-a"), {}, QStringLiteral("r-a")})));

        // The program's partners give way to alpha, which has a-1, and beta,
        // which fails and so holds the mark: every poll reads a-1 again.
        IntegrationHandler::Setup setup;
        setup.makeIntegrations = [](IntegrationHandler *handler) {
            QList<IntegrationHandler::Published> made;
            for (const QString &identifier : {QStringLiteral("alpha"), QStringLiteral("beta")}) {
                auto *integration = new tvtest::ScriptedIntegration(identifier, handler);
                integration->switchOn();
                // Only alpha gets a script function; beta is left without one.
                if (identifier == QLatin1String("alpha"))
                    integration->scriptsFor = [](const tvtest::ScriptedIntegration::Window &) {
                        return IntegrationApi::ScriptsResult{tip::ScriptsCompleteResult{{tvtest::makeScript(QStringLiteral("a-1"))}}};
                    };
                made.append({identifier, integration});
            }
            return made;
        };
        // Takes the place of the handler that came with the client, so the polls below run over
        // the two scripted partners.
        currentIntegrationHandler = std::make_unique<IntegrationHandler>(nullptr, nullptr, setup);
        const QDateTime mark = QDateTime::currentDateTime().addSecs(-3600);
        currentIntegrationHandler->setPrescriptionLastUpdate(mark);
        // The bearer tokens of the postings of one poll.
        const auto poll = [&]() -> std::optional<QStringList> {
            // Remembering the count beforehand limits the result to this poll's requests. An empty
            // list means that nothing was posted; nullopt means that the poll did not finish.
            const qsizetype before = cloud.requests().size();
            if (!tvtest::await(currentIntegrationHandler->pollPrescriptions(mark, QDateTime::currentDateTime(), false)))
                return std::nullopt;
            QStringList tokens;
            const QList<FakeHttpServer::Request> requests = cloud.requests();
            for (qsizetype i = before; i < requests.size(); ++i)
                tokens << QString::fromLatin1(requests[i].header("Authorization"));
            return tokens;
        };

        QCOMPARE(poll(), QStringList{QStringLiteral("Bearer account-a")});
        // Alpha delivers a-1 again, but it was taken in the first poll and is held back.
        QCOMPARE(poll(), QStringList{});

        m_portal.enqueueToken(FakePortal::tokens(QStringLiteral("account-b"), QStringLiteral("r-b"), 3600));
        // Exchanging a code is a new sign-in, unlike the setSecrets() further down, which merely
        // refreshes. That difference decides whether a-1 is sent again.
        QVERIFY(tvtest::await(client->portalOAuth()->requestAccessToken(QStringLiteral("code-b"))));
        QCOMPARE(db::rest::bearerToken, QStringLiteral("Bearer account-b"));
        QCOMPARE(poll(), QStringList{QStringLiteral("Bearer account-b")});

        m_portal.enqueueToken(FakePortal::tokens(QStringLiteral("account-b-refreshed"), QStringLiteral("r-b2"), 3600));
        QVERIFY(client->portalOAuth()->setSecrets(storedSecrets()));
        QVERIFY(tvtest::waitUntil([&] { return db::rest::bearerToken == QStringLiteral("Bearer account-b-refreshed"); }, 20s));
        QCOMPARE(poll(), QStringList{});
        // Over all four polls a-1 went out twice, once for each account.
        QCOMPARE(tvtest::postedSourceIds(cloud, false),
                 (QStringList{QStringLiteral("a-1"), QStringLiteral("a-1")}));
    }

    void refreshedReactivation_data()
    {
        QTest::addColumn<bool>("refreshToken");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<bool>("result");
        QTest::newRow("no stored refresh token") << false << 0 << false;
        // 1500 ms against the 300 ms that the case allows for the refresh.
        QTest::newRow("portal answers too late") << true << 1500 << false;
        QTest::newRow("portal answers in time") << true << 0 << true;
    }

    // The reactivation first wants a fresh token: it answers false when there is no refresh token
    // or when the wait runs out, and switches to the cloud backend only if the token comes in
    // time.
    void refreshedReactivation()
    {
        QFETCH(bool, refreshToken);
        QFETCH(int, delayMs);
        QFETCH(bool, result);
        serveProfile();
        storeSecrets({QStringLiteral("Bearer a0"), {}, refreshToken ? QStringLiteral("r0") : QString()});
        auto client = makeClient();
        client->setRefreshWait(300ms);
        QVERIFY(tvtest::await(client->loadAndApplyBackendProfileCo()));
        auto reply = FakePortal::tokens(QStringLiteral("a1"), QStringLiteral("r1"), 3600);
        reply.delay = std::chrono::milliseconds(delayMs);
        m_portal.enqueueToken(reply);

        const auto answer = tvtest::await(client->reinitializeForRestRefreshedCo());
        QVERIFY(answer);
        QCOMPARE(*answer, result);
        // Without a refresh token the portal is not asked at all, so there are no granted tokens
        // to wait for.
        if (!refreshToken) {
            QVERIFY(m_portal.tokenRequests().isEmpty());
            return;
        }
        // In time or late, the granted tokens are kept and used.
        QVERIFY(tvtest::waitUntil([&] { return db::rest::bearerToken == QStringLiteral("Bearer a1"); }, 20s));
        QCOMPARE(storedSecrets().refreshToken, QStringLiteral("r1"));
        // After a late answer the tokens are stored, but no backend was made: the list is empty
        // and the bus stays at 0.
        QCOMPARE(client->backendTypes(), result ? QStringList{QStringLiteral("px.restapi")} : QStringList());
        QCOMPARE(network::currentManager->mode(), result ? 2 : 0);
    }

    // The user picks the local register while a reactivation of the cloud
    // still waits for the portal: the local choice stands.
    void laterActivationWins()
    {
        serveProfile();
        storeRegisterAccount();
        storeSecrets({QStringLiteral("Bearer a0"), {}, QStringLiteral("r0")});
        auto client = makeClient();
        // Far longer than the portal's delay of 1000 ms, so the first activation cannot fail by
        // timing out; its false result must come from being overtaken.
        client->setRefreshWait(20s);
        QVERIFY(tvtest::await(client->loadAndApplyBackendProfileCo()));
        auto reply = FakePortal::tokens(QStringLiteral("a1"), QStringLiteral("r1"), 3600);
        reply.delay = 1000ms;
        m_portal.enqueueToken(reply);

        // The coroutine runs up to its wait for the portal and is kept unfinished, so the local
        // choice on the next line falls into that wait.
        auto first = client->reinitializeForRestRefreshedCo();
        client->reinitializeForSqlServer(QStringLiteral("127.0.0.1"), QString::number(m_register.cluster().port()));
        QVERIFY(tvtest::waitUntil([&] { return client->database()->dbVersion() != 0; }, 30s));
        // The task can only be moved, not copied. The overtaken activation still ends with an
        // answer, false, instead of hanging.
        const auto firstResult = tvtest::await(std::move(first), 30s);
        QVERIFY(firstResult);
        QVERIFY(!*firstResult);

        QCOMPARE(client->backendTypes(), QStringList{QStringLiteral("px.mssql")});
        QCOMPARE(storedActiveBackend(), QStringLiteral("px.mssql"));
        QCOMPARE(network::currentManager->mode(), 1);
        // The cloud address must not come back when the first activation resumes after the switch.
        QCOMPARE(db::rest::baseUrl, QString());
        // The late tokens are still kept for a later switch.
        QVERIFY(tvtest::waitUntil([&] { return db::rest::bearerToken == QStringLiteral("Bearer a1"); }, 20s));
    }

    void qmlSeesTheControllerAndCannotMakeAHandler()
    {
        auto client = makeClient();
        // value<QObject *>() is null for a name that was not set, and the name itself is the
        // failure message.
        for (const char *name : {"Client", "IntegrationHandler", "NetworkManager"})
            QVERIFY2(m_engine->rootContext()->contextProperty(QString::fromLatin1(name)).value<QObject *>(), name);
        QCOMPARE(m_engine->rootContext()->contextProperty(QStringLiteral("IntegrationHandler")).value<QObject *>(),
                 currentIntegrationHandler.get());
        QQmlComponent component(m_engine.get());
        // The type is created from inside a running document, so the refusal shows as a missing
        // object, not as a failed load of the test's own component.
        component.setData("import QtQml\nQtObject { property var made: Qt.createQmlObject("
                          "'import packages 1.0; IntegrationHandlerType {}', this) }",
                          QUrl());
        tvtest::LogCapture capture;
        std::unique_ptr<QObject> object(component.create());
        // Accepts each form the refusal can take: no outer object, a null property, or a value
        // that is no object.
        QVERIFY(!object || object->property("made").isNull() || !object->property("made").value<QObject *>());
    }

    // The client is destroyed right after the call, with no wait for the register's answer, so its
    // end must also cope with an authorization still under way.
    void destructorReleasesTheProcessWideObjects()
    {
        storeRegisterAccount();
        auto client = makeClient();
        client->reinitializeForSqlServer(QStringLiteral("127.0.0.1"), QString::number(m_register.cluster().port()));
        // All four must exist first; otherwise the check after the reset would pass without
        // proving anything.
        QVERIFY(db::currentDb && db::currentDbStatus && currentIntegrationHandler && currentNetworkManager);
        client.reset();
        QVERIFY(!db::currentDb && !db::currentDbStatus && !currentIntegrationHandler && !currentNetworkManager);
    }
};

TV_TEST_MAIN_PRIVATE_NETWORK(TestClient)
#include "tst_client.moc"
