// Backend profiles: where the document's addresses and the server group come
// from, how a profile is picked and read (gateway defaults, loose types), and
// the loader's walk over the addresses against fake services on loopback:
// which address wins, a silent one abandoned, and whose error is reported;
// a profile that would send tokens or the browser to an address that is not
// https (or on this computer) is refused.
#include "tests/support/Await.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestMain.h"
#include "app/signin/BackendProfile.h"
#include "app/signin/BackendProfileSource.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QNetworkAccessManager>
#include <QSettings>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Reply = tvtest::FakeHttpServer::Reply;
// The macro lets a Reply travel inside a QVariant, as the "first" column of the limits test needs.
// It specialises a Qt template, so it has to stand outside the anonymous namespace below.
Q_DECLARE_METATYPE(Reply)
using ProfileResult = std::expected<px::BackendProfile, QString>;

namespace {

// Shared by the replies set on the servers and by profilesUrl, so that the address handed to the
// loader and the one answered stay the same.
const QString profilesPath = QStringLiteral("/backend-profiles.json");

// The smallest document that loads: its gateway and message bus have secure schemes, and the
// missing branticUrl and oauth addresses do not count against it. Both texts go into the JSON
// unescaped, so neither may hold a quote or a backslash. Passing them to one arg call keeps a "%2"
// inside the group from being replaced in turn.
QByteArray document(const QString &group, const QString &profileId)
{
    return QStringLiteral("{\"backendProfiles\": [{\"serverGroup\": \"%1\", \"profileId\": \"%2\","
            " \"applicationGatewayUrl\": \"https://app.example\", \"integrationRpcUrl\": \"wss://rpc.example/ws\","
            " \"oauth\": {\"clientId\": \"agent\"}}]}")
        .arg(group, profileId)
        .toUtf8();
}

// Status and content type stay at Reply's defaults; the caller decides only the body, which need
// not be JSON.
Reply serving(const QByteArray &body)
{
    Reply reply;
    reply.body = body;
    return reply;
}

// The body is deliberately not JSON. If the loader parsed the body of a failed reply, the error
// would read "Invalid JSON" and not "Network error: ", and the tests of the reported error would
// notice.
Reply failing(int status)
{
    Reply reply;
    reply.status = status;
    reply.body = "gateway trouble";
    reply.contentType = "text/plain";
    return reply;
}

// The path is absolute, so resolving it keeps the scheme, host and port of the server and replaces
// any path in its base address.
QUrl profilesUrl(const tvtest::FakeHttpServer &server)
{
    return server.baseUrl().resolved(QUrl(profilesPath));
}

// Two failures are folded into one result: await comes back empty when 30 s pass, and the loader
// itself may return an error. A hang becomes a text that no test expects, so it fails the check of
// the error instead of passing as an ordinary refusal.
ProfileResult load(QNetworkAccessManager &manager, const QList<QUrl> &urls, const QString &group)
{
    const auto result = tvtest::await(px::loadBackendProfile(&manager, urls, group), 30s);
    if (!result)
        return std::unexpected(QStringLiteral("<the loader did not finish>"));
    return *result;
}

} // namespace

// The loader tests set what each of the two servers answers, run the walk over their addresses,
// and then look at the requests the servers recorded as well as at the result, since only the
// requests show whether an address was asked.
class TestBackendProfile : public QObject
{
    Q_OBJECT

    tvtest::FakeHttpServer m_first;
    tvtest::FakeHttpServer m_second;

private Q_SLOTS:
    // Listening happens once for the whole run, before any address is built from baseUrl. A
    // failure here makes Qt Test skip the remaining tests, so they need not check the servers
    // again.
    void initTestCase()
    {
        QVERIFY(m_first.listen());
        QVERIFY(m_second.listen());
    }

    // Runs before each test function and each data row. Without the reset a document left by an
    // earlier row could serve a later one, and checks such as "asked once" would count old
    // requests. The standing 404 means that a server a test does not set up fails rather than
    // serves.
    void init()
    {
        for (tvtest::FakeHttpServer *server : {&m_first, &m_second}) {
            server->clearRequests();
            server->setStanding("GET", profilesPath, failing(404));
        }
    }

    void selectsTheGroupsProfile_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QString>("group");
        QTest::addColumn<QString>("profileId"); // of the profile picked, empty when an error is expected
        QTest::addColumn<QString>("serverGroup");
        QTest::addColumn<QString>("error");

        QTest::newRow("group differs in case only: the document's spelling kept")
            << QByteArray("{\"backendProfiles\": [{\"serverGroup\": \"Staging\", \"profileId\": \"s1\"}]}")
            << QStringLiteral("STAGING") << QStringLiteral("s1") << QStringLiteral("Staging") << QString();
        // The entry "prod" comes first and is a prefix of the group asked for, yet it must not be
        // picked: the whole name has to match, and order decides only between the two real
        // matches.
        QTest::newRow("two of the group: the first wins")
            << QByteArray("{\"backendProfiles\": [{\"serverGroup\": \"prod\", \"profileId\": \"other\"},"
            " {\"serverGroup\": \"production\", \"profileId\": \"first\"},"
            " {\"serverGroup\": \"production\", \"profileId\": \"second\"}]}")
            << QStringLiteral("production") << QStringLiteral("first") << QStringLiteral("production") << QString();
        // The text "production" equals the group asked for, but only an object with a matching
        // serverGroup counts, so neither it nor the 7 may match or end the search.
        QTest::newRow("an entry that is not an object is passed over")
            << QByteArray("{\"backendProfiles\": [7, \"production\", {\"serverGroup\": \"production\", \"profileId\": \"p\"}]}")
            << QStringLiteral("production") << QStringLiteral("p") << QStringLiteral("production") << QString();
        // This is well-formed JSON, but the top level has to be an object, so it gets the same
        // error as text that does not parse.
        QTest::newRow("a document that is an array")
            << QByteArray("[{\"serverGroup\": \"production\"}]") << QStringLiteral("production") << QString()
            << QString() << QStringLiteral("Invalid JSON");
        QTest::newRow("text that is not JSON") << QByteArray("<html>Service Unavailable</html>")
                                              << QStringLiteral("production") << QString() << QString()
                                              << QStringLiteral("Invalid JSON");
        // A missing list, like one of the wrong type in the next row, is treated as a list without
        // profiles. The error is therefore about the group, not about the JSON.
        QTest::newRow("no backendProfiles") << QByteArray("{\"profiles\": []}") << QStringLiteral("production")
                                            << QString() << QString() << QStringLiteral("ServerGroup not found");
        QTest::newRow("backendProfiles not an array")
            << QByteArray("{\"backendProfiles\": {\"serverGroup\": \"production\"}}") << QStringLiteral("production")
            << QString() << QString() << QStringLiteral("ServerGroup not found");
        QTest::newRow("no profile of the group")
            << QByteArray("{\"backendProfiles\": [{\"serverGroup\": \"staging\"}]}") << QStringLiteral("production")
            << QString() << QString() << QStringLiteral("ServerGroup not found");
    }

    void selectsTheGroupsProfile()
    {
        QFETCH(QByteArray, document);
        QFETCH(QString, group);
        QFETCH(QString, profileId);
        QFETCH(QString, serverGroup);
        QFETCH(QString, error);

        const ProfileResult result = px::selectBackendProfile(document, group);
        // An empty error column means that a profile is expected. The rows with an error leave
        // both profile columns empty, so the function returns before those are compared.
        if (!error.isEmpty()) {
            QVERIFY(!result);
            QCOMPARE(result.error(), error);
            return;
        }
        // The message may be evaluated even when the check passes, and error() must not be called
        // on a result that holds a profile, hence the conditional.
        QVERIFY2(result, qPrintable(result ? QString() : result.error()));
        QCOMPARE(result->profileId, profileId);
        QCOMPARE(result->serverGroup, serverGroup);
    }

    void readsEveryField()
    {
        const ProfileResult result = px::selectBackendProfile("{\"backendProfiles\": [{"
            " \"serverGroup\": \"production\", \"profileId\": \"prod-au\", \"applicationGatewayUrl\": \"https://app.example\","
            " \"apiGatewayV1Url\": \"https://api.example/v1\", \"integrationRpcUrl\": \"wss://rpc.example/ws\","
            " \"portalUrl\": \"https://portal.example\", \"branticUrl\": \"https://brantic.example\", \"unknown\": true,"
            " \"oauth\": {\"accessTokenUrl\": \"https://portal.example/token\", \"authorizationUrl\": \"https://portal.example/auth\","
            " \"clientId\": \"agent\", \"redirectUrl\": \"https://portal.example/code\", \"scope\": \"openid offline\"}}]}",
                                                              QStringLiteral("production"));
        QVERIFY(result);
        px::BackendProfile expected;
        expected.serverGroup = QStringLiteral("production");
        expected.profileId = QStringLiteral("prod-au");
        expected.applicationGatewayUrl = QStringLiteral("https://app.example");
        expected.apiGatewayV1Url = QStringLiteral("https://api.example/v1");
        expected.integrationRpcUrl = QStringLiteral("wss://rpc.example/ws");
        expected.portalUrl = QStringLiteral("https://portal.example");
        expected.branticUrl = QStringLiteral("https://brantic.example");
        // The five texts are set by position: access token address, authorization address, client
        // id, redirect address, scope. All are strings, so reordering the members of OAuth would
        // still compile and only show up as a failed comparison.
        expected.oauth = px::BackendProfile::OAuth{
            QStringLiteral("https://portal.example/token"), QStringLiteral("https://portal.example/auth"),
            QStringLiteral("agent"), QStringLiteral("https://portal.example/code"), QStringLiteral("openid offline")};
        QVERIFY(*result == expected);
    }

    // The v1 address has three sources, in this order: apiGatewayV1Url as given, else
    // apiGatewayUrl with "/v1" appended, else applicationGatewayUrl with "/api/v1" appended. The
    // rows also pin what happens to values of the wrong type.
    void readsLooseProfiles_data()
    {
        QTest::addColumn<QByteArray>("profile");
        QTest::addColumn<QString>("apiGatewayV1Url");
        QTest::addColumn<bool>("hasOAuth");
        QTest::addColumn<QString>("profileId");

        QTest::newRow("application gateway only")
            << QByteArray("{\"applicationGatewayUrl\": \"https://app.example\"}")
            << QStringLiteral("https://app.example/api/v1") << false << QString();
        QTest::newRow("application gateway with a trailing slash")
            << QByteArray("{\"applicationGatewayUrl\": \"https://app.example/\"}")
            << QStringLiteral("https://app.example//api/v1") << false << QString();
        QTest::newRow("api gateway wins over the application gateway")
            << QByteArray("{\"applicationGatewayUrl\": \"https://app.example\", \"apiGatewayUrl\": \"https://api.example/\"}")
            << QStringLiteral("https://api.example//v1") << false << QString();
        QTest::newRow("v1 address kept as given")
            << QByteArray("{\"apiGatewayUrl\": \"https://api.example\", \"apiGatewayV1Url\": \"https://v1.example/x/\"}")
            << QStringLiteral("https://v1.example/x/") << false << QString();
        // With no gateway the suffix is appended to an empty text, which leaves the bare path
        // "/api/v1" rather than an empty address.
        QTest::newRow("neither gateway") << QByteArray("{}") << QStringLiteral("/api/v1") << false << QString();
        QTest::newRow("gateway of another type reads as empty")
            << QByteArray("{\"applicationGatewayUrl\": 17}") << QStringLiteral("/api/v1") << false << QString();
        QTest::newRow("oauth as a string") << QByteArray("{\"oauth\": \"https://portal.example\"}")
                                           << QStringLiteral("/api/v1") << false << QString();
        QTest::newRow("oauth null") << QByteArray("{\"oauth\": null}") << QStringLiteral("/api/v1") << false
                                    << QString();
        // Being an object is what makes oauth present. An empty object gives an OAuth with all
        // fields at their defaults, while the string and the null of the rows above give none.
        QTest::newRow("oauth empty object") << QByteArray("{\"oauth\": {}}") << QStringLiteral("/api/v1") << true
                                            << QString();
        // A number is not turned into text: 42 reads as an empty id, whereas "42" in the next row
        // is kept.
        QTest::newRow("numeric profile id") << QByteArray("{\"profileId\": 42}") << QStringLiteral("/api/v1")
                                            << false << QString();
        QTest::newRow("text profile id") << QByteArray("{\"profileId\": \"42\"}") << QStringLiteral("/api/v1")
                                         << false << QStringLiteral("42");
    }

    void readsLooseProfiles()
    {
        QFETCH(QByteArray, profile);
        QFETCH(QString, apiGatewayV1Url);
        QFETCH(bool, hasOAuth);
        QFETCH(QString, profileId);

        // Calling fromJson directly bypasses the choice by group, so the rows need no serverGroup.
        // A row whose JSON does not parse would give an empty object here and read just like the
        // "neither gateway" row, so mind the quoting when adding one.
        const px::BackendProfile result = px::BackendProfile::fromJson(QJsonDocument::fromJson(profile).object());
        QCOMPARE(result.apiGatewayV1Url, apiGatewayV1Url);
        QCOMPARE(result.oauth.has_value(), hasOAuth);
        if (hasOAuth)
            QVERIFY(*result.oauth == px::BackendProfile::OAuth{});
        QCOMPARE(result.profileId, profileId);
    }

    // QVariant() and QVariant(QString()) are different cases: the first is invalid and leaves the
    // key or variable out, the second is valid and sets it to an empty text. The rows depend on
    // that, because an empty value still counts as configured.
    void resolvesTheSource_data()
    {
        QTest::addColumn<QVariant>("settingAddresses"); // invalid: key absent
        QTest::addColumn<QVariant>("environmentAddresses"); // invalid: variable unset
        QTest::addColumn<QVariant>("settingGroup");
        QTest::addColumn<QVariant>("environmentGroup");
        QTest::addColumn<QString>("addresses"); // what the list must equal, parsed
        QTest::addColumn<QString>("group");

        const QString a = QStringLiteral("https://a.example/p.json");
        const QString b = QStringLiteral("https://b.example/p.json");
        QTest::newRow("nothing configured: built-in list, production")
            << QVariant() << QVariant() << QVariant() << QVariant() << px::BackendProfileSource::builtInAddresses()
            << QStringLiteral("production");
        QTest::newRow("setting first") << QVariant(a) << QVariant(b) << QVariant(QStringLiteral("staging"))
                                       << QVariant(QStringLiteral("test")) << a << QStringLiteral("staging");
        QTest::newRow("environment without setting")
            << QVariant() << QVariant(b) << QVariant() << QVariant(QStringLiteral("test")) << b
            << QStringLiteral("test");
        // Addresses and group are resolved separately. The empty setting decides the addresses,
        // although the environment names b, while the group has neither setting nor variable and
        // falls back to production.
        QTest::newRow("empty setting: no fallback")
            << QVariant(QString()) << QVariant(b) << QVariant() << QVariant() << QString()
            << QStringLiteral("production");
        // An empty group from the environment stays empty; the default production applies only
        // when nothing is set at all.
        QTest::newRow("empty environment: no fallback")
            << QVariant() << QVariant(QString()) << QVariant() << QVariant(QString()) << QString() << QString();
    }

    void resolvesTheSource()
    {
        QFETCH(QVariant, settingAddresses);
        QFETCH(QVariant, environmentAddresses);
        QFETCH(QVariant, settingGroup);
        QFETCH(QVariant, environmentGroup);
        QFETCH(QString, addresses);
        QFETCH(QString, group);

        QTemporaryDir dir;
        // An INI file in a temporary directory keeps the settings of the user running the tests
        // out of the result, and starts each row without keys.
        QSettings settings(dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
        if (settingAddresses.isValid())
            settings.setValue(QStringLiteral("pxBackendProfiles"), settingAddresses);
        if (settingGroup.isValid())
            settings.setValue(QStringLiteral("pxServerGroup"), settingGroup);
        // Unsetting matters as much as setting: a variable inherited from the shell that started
        // the tests would otherwise decide the rows that expect it to be absent.
        auto setEnvironment = [](const char *name, const QVariant &value) {
            if (value.isValid())
                qputenv(name, value.toString().toUtf8());
            else
                qunsetenv(name);
        };
        setEnvironment("TV_PX_BACKEND_PROFILES", environmentAddresses);
        setEnvironment("TV_PX_SERVER_GROUP", environmentGroup);
        // A failing QCOMPARE returns from the function at once, so the variables are cleared by a
        // guard and not by statements at the end. Left set, they would leak into later tests in
        // the same process.
        const auto restore = qScopeGuard([] {
            qunsetenv("TV_PX_BACKEND_PROFILES");
            qunsetenv("TV_PX_SERVER_GROUP");
        });

        const px::BackendProfileSource source = px::BackendProfileSource::resolve(settings);
        // Both sides go through parseAddresses, so this compares which text was chosen, not how it
        // is parsed. Parsing and the contents of the built-in list have tests of their own.
        QCOMPARE(source.urls, px::BackendProfileSource::parseAddresses(addresses));
        QCOMPARE(source.serverGroup, group);
    }

    // Order matters here because the loader stops at the first address that yields a usable
    // profile. The two paths differ, so swapping the entries fails the test.
    void builtInListIsProductionThenStaging()
    {
        const QList<QUrl> urls = px::BackendProfileSource::parseAddresses(px::BackendProfileSource::builtInAddresses());
        QCOMPARE(urls.size(), 2);
        for (const QUrl &url : urls)
            QCOMPARE(url.scheme(), QStringLiteral("https"));
        QCOMPARE(urls[0].path(), QStringLiteral("/backend-profiles.json"));
        QCOMPARE(urls[1].path(), QStringLiteral("/config/backend-profiles.json"));
    }

    void parsesTheAddressText()
    {
        tvtest::LogCapture log;
        // Three bars make four entries, one for each rule: surrounding spaces are trimmed, an
        // empty entry is kept as an invalid address, an absolute path becomes a file address, and
        // a name without a scheme gets http.
        const QList<QUrl> urls = px::BackendProfileSource::parseAddresses(
            QStringLiteral(" https://a.example/p.json ||/etc/tolvane/profiles.json|config.example/p.json"));
        QCOMPARE(urls.size(), 4);
        QCOMPARE(urls[0], QUrl(QStringLiteral("https://a.example/p.json")));
        QVERIFY(!urls[1].isValid());
        QCOMPARE(urls[2], QUrl::fromLocalFile(QStringLiteral("/etc/tolvane/profiles.json")));
        QCOMPARE(urls[3], QUrl(QStringLiteral("http://config.example/p.json")));
        // Only the empty entry is logged, once. Nothing follows the colon because the message ends
        // with the offending text, which is empty here.
        QCOMPARE(log.messages(QStringLiteral("default")),
                 QStringList{QStringLiteral("Client::loadBackendProfileCo : Invalid Backend Profiles URL: ")});
    }

    // The profile decides where the tokens go and what the browser opens:
    // only https (wss for the websocket), plain forms only on this computer.
    void onlySecureAddressesAreTaken_data()
    {
        QTest::addColumn<QString>("key"); // "oauth.x" sets x in the oauth object
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("all secure") << u"branticUrl"_s << u"https://brantic.example"_s << true;
        QTest::newRow("http token endpoint") << u"oauth.accessTokenUrl"_s << u"http://portal.example/token"_s << false;
        QTest::newRow("http sign-in page") << u"oauth.authorizationUrl"_s << u"http://portal.example/auth"_s << false;
        QTest::newRow("http register") << u"apiGatewayV1Url"_s << u"http://api.example/v1"_s << false;
        QTest::newRow("http analytics") << u"branticUrl"_s << u"http://brantic.example"_s << false;
        QTest::newRow("ws message bus") << u"integrationRpcUrl"_s << u"ws://rpc.example/ws"_s << false;
        // The message bus is judged by its own rule: https, which is accepted for the other
        // addresses, is refused here because a websocket scheme is required.
        QTest::newRow("https message bus") << u"integrationRpcUrl"_s << u"https://rpc.example/ws"_s << false;
        QTest::newRow("ftp register") << u"apiGatewayV1Url"_s << u"ftp://api.example/v1"_s << false;
        QTest::newRow("script as sign-in page") << u"oauth.authorizationUrl"_s << u"javascript:alert(1)"_s << false;
        QTest::newRow("file as sign-in page") << u"oauth.authorizationUrl"_s << u"file:///etc/passwd"_s << false;
        QTest::newRow("gateway without scheme") << u"apiGatewayV1Url"_s << u"api.example/v1"_s << false;
        QTest::newRow("upper-case scheme") << u"apiGatewayV1Url"_s << u"HTTPS://api.example/v1"_s << true;
        QTest::newRow("http on 127.0.0.1") << u"oauth.accessTokenUrl"_s << u"http://127.0.0.1:8080/token"_s << true;
        QTest::newRow("http on localhost") << u"apiGatewayV1Url"_s << u"http://localhost:8080/v1"_s << true;
        QTest::newRow("ws on ::1") << u"integrationRpcUrl"_s << u"ws://[::1]:9000/ws"_s << true;
        QTest::newRow("http on a look-alike") << u"apiGatewayV1Url"_s << u"http://127.0.0.1.example/v1"_s << false;
    }
    void onlySecureAddressesAreTaken()
    {
        QFETCH(QString, key);
        QFETCH(QString, address);
        QFETCH(bool, accepted);
        // The starting profile passes the check in every address, and each row then replaces a
        // single one. A refusal can therefore only come from the address under test.
        QJsonObject oauth{{u"clientId"_s, u"agent"_s},
                          {u"accessTokenUrl"_s, u"https://portal.example/token"_s},
                          {u"authorizationUrl"_s, u"https://portal.example/auth"_s}};
        QJsonObject profile{{u"serverGroup"_s, u"production"_s},
                            {u"profileId"_s, u"p-1"_s},
                            {u"apiGatewayV1Url"_s, u"https://api.example/v1"_s},
                            {u"integrationRpcUrl"_s, u"wss://rpc.example/ws"_s},
                            {u"branticUrl"_s, u"https://brantic.example"_s}};
        // "oauth." has six characters, so mid(6) turns "oauth.accessTokenUrl" into
        // "accessTokenUrl". Inserting an existing key replaces its value.
        if (key.startsWith(u"oauth."_s))
            oauth.insert(key.mid(6), address);
        else
            profile.insert(key, address);
        // QJsonObject stores a copy, so oauth has to be inserted after the row's address was put
        // into it; a later change would not reach the profile.
        profile.insert(u"oauth"_s, oauth);
        m_first.setStanding("GET", profilesPath,
                            serving(QJsonDocument(QJsonObject{{u"backendProfiles"_s, QJsonArray{profile}}}).toJson()));

        QNetworkAccessManager manager;
        const ProfileResult result = load(manager, {profilesUrl(m_first)}, QStringLiteral("production"));
        QCOMPARE(bool(result), accepted);
        if (accepted)
            return;
        QVERIFY2(result.error().startsWith(u"Unsafe backend profile: "_s + key + u" \""_s + address + u"\""_s),
                 qPrintable(result.error()));
    }

    void firstFailsSecondServes()
    {
        m_first.setStanding("GET", profilesPath, failing(503));
        m_second.setStanding("GET", profilesPath, serving(document(QStringLiteral("production"), QStringLiteral("second"))));
        QNetworkAccessManager manager;
        const ProfileResult result = load(manager, {profilesUrl(m_first), profilesUrl(m_second)}, QStringLiteral("production"));
        QVERIFY2(result, qPrintable(result ? QString() : result.error()));
        QCOMPARE(result->profileId, QStringLiteral("second"));
        // One request shows that a failed address is left at once for the next, without a retry.
        QCOMPARE(m_first.requests().size(), 1);
    }

    void firstServesSecondNeverAsked()
    {
        m_first.setStanding("GET", profilesPath, serving(document(QStringLiteral("production"), QStringLiteral("first"))));
        m_second.setStanding("GET", profilesPath, serving(document(QStringLiteral("production"), QStringLiteral("second"))));
        QNetworkAccessManager manager;
        const ProfileResult result = load(manager, {profilesUrl(m_first), profilesUrl(m_second)}, QStringLiteral("production"));
        QVERIFY(result);
        QCOMPARE(result->profileId, QStringLiteral("first"));
        // The second server has a valid document ready, so an empty request list shows that the
        // addresses are asked one after another and not side by side.
        QVERIFY(m_second.requests().isEmpty());
        // A plain request: nothing of the program's own.
        const auto request = m_first.requests().value(0);
        QCOMPARE(request.method, QByteArray("GET"));
        QVERIFY(request.header("Authorization").isEmpty());
    }

    // The manager's transfer timeout alone ends the wait here, and the loader must treat that like
    // any other failed address. The single request recorded by the first server shows that it was
    // reached and then given up, not skipped.
    void silentFirstAbandonedAfterTheTransferTimeOut()
    {
        Reply silent;
        silent.stall = true;
        m_first.setStanding("GET", profilesPath, silent);
        m_second.setStanding("GET", profilesPath, serving(document(QStringLiteral("production"), QStringLiteral("second"))));
        QNetworkAccessManager manager;
        manager.setTransferTimeout(300ms); // the program's manager uses Qt's 30000 ms
        const ProfileResult result = load(manager, {profilesUrl(m_first), profilesUrl(m_second)}, QStringLiteral("production"));
        QVERIFY2(result, qPrintable(result ? QString() : result.error()));
        QCOMPARE(result->profileId, QStringLiteral("second"));
        QCOMPARE(m_first.requests().size(), 1);
    }

    // A first address whose document is one byte over the cap, or trickles
    // in past the deadline, is abandoned with the limit named, and the
    // second serves; a document right at the cap is read.
    void aFirstAddressOverItsLimitsIsAbandoned_data()
    {
        QTest::addColumn<Reply>("first");
        QTest::addColumn<QString>("served");
        QTest::addColumn<QString>("error");
        const QByteArray fits = document(QStringLiteral("production"), QStringLiteral("first"));
        // Spaces after the JSON are allowed, so padding changes the size and nothing else: the
        // same document is read at 2048 bytes and refused at 2049. The unpadded document has to
        // stay shorter than the sizes asked for.
        const auto sized = [&fits](qsizetype size) { return fits + QByteArray(size - fits.size(), ' '); };
        QTest::newRow("at the cap") << serving(sized(2048)) << QStringLiteral("first") << QString();
        QTest::newRow("one byte over the cap") << serving(sized(2049)) << QStringLiteral("second")
                                               << QStringLiteral("Network error: Reply larger than the cap of 2048 bytes");
        Reply trickled;
        // The whole document is in the first piece and 39 single spaces follow, 100 ms apart,
        // which takes about 3.9 s against a deadline of 1.5 s. Complete JSON is thus not enough
        // while the reply is still open. Steady bytes also keep an inactivity timeout from firing,
        // so only an overall deadline can end this, and the total stays far below the cap.
        trickled.pieces = QList<QByteArray>(40, " ");
        trickled.pieces.first() = fits;
        trickled.interval = 100ms;
        QTest::newRow("trickled past the deadline")
            << trickled << QStringLiteral("second")
            << QStringLiteral("Network error: No complete reply within the deadline of 1500 ms");
    }

    void aFirstAddressOverItsLimitsIsAbandoned()
    {
        QFETCH(Reply, first);
        QFETCH(QString, served);
        QFETCH(QString, error);
        m_first.setStanding("GET", profilesPath, first);
        m_second.setStanding("GET", profilesPath, serving(document(QStringLiteral("production"), QStringLiteral("second"))));
        QNetworkAccessManager manager;
        // These two numbers recur in the rows: 2048 in the padded sizes and both in the expected
        // error texts. Change them together.
        const exchange::ReplyLimits limits{1500ms, 2048};
        // The first address is fetched on its own because the loader drops its error once the
        // second serves; this is the only place where the text about the limit can be seen.
        const auto fetched = tvtest::await(px::fetchBackendProfile(&manager, profilesUrl(m_first), QStringLiteral("production"), limits), 30s);
        QVERIFY(fetched);
        if (error.isEmpty())
            QVERIFY2(*fetched, qPrintable(fetched->error()));
        else
            QCOMPARE(fetched->error(), error);
        const auto loaded = tvtest::await(
            px::loadBackendProfile(&manager, {profilesUrl(m_first), profilesUrl(m_second)}, QStringLiteral("production"), limits),
            30s);
        // The outer value tells whether the call finished within 30 s, the inner one whether it
        // gave a profile.
        QVERIFY(loaded && *loaded);
        QCOMPARE((*loaded)->profileId, served);
    }

    void reportsTheLastAddressesError()
    {
        // The first fails to parse, the last in transport: the transport's text wins.
        m_first.setStanding("GET", profilesPath, serving("not json"));
        m_second.setStanding("GET", profilesPath, failing(404));
        QNetworkAccessManager manager;
        const ProfileResult result = load(manager, {profilesUrl(m_first), profilesUrl(m_second)}, QStringLiteral("production"));
        QVERIFY(!result);
        QVERIFY2(result.error().startsWith(QStringLiteral("Network error: ")), qPrintable(result.error()));
        QVERIFY2(result.error().contains(QStringLiteral("Not Found")), qPrintable(result.error()));

        // And the other way round.
        m_first.setStanding("GET", profilesPath, failing(404));
        // This document arrives and parses but has only the staging group, so the last error comes
        // from picking the profile and must replace the transport error of the first address.
        m_second.setStanding("GET", profilesPath, serving(document(QStringLiteral("staging"), QStringLiteral("s"))));
        const ProfileResult notFound =
            load(manager, {profilesUrl(m_first), profilesUrl(m_second)}, QStringLiteral("production"));
        QVERIFY(!notFound);
        QCOMPARE(notFound.error(), QStringLiteral("ServerGroup not found"));
    }

    void emptyMiddleAddressFailsAndTheThirdIsTried()
    {
        tvtest::LogCapture log;
        m_second.setStanding("GET", profilesPath, serving(document(QStringLiteral("production"), QStringLiteral("third"))));
        // The list is built as text so that the empty entry takes the same way as a configured
        // one. The first server still gives the 404 from init, which leaves the third entry as the
        // only one that can serve.
        const QList<QUrl> urls = px::BackendProfileSource::parseAddresses(
            profilesUrl(m_first).toString() + QStringLiteral("||") + profilesUrl(m_second).toString());
        QCOMPARE(urls.size(), 3);
        QCOMPARE(log.messages(QStringLiteral("default")).size(), 1);

        QNetworkAccessManager manager;
        const ProfileResult result = load(manager, urls, QStringLiteral("production"));
        QVERIFY(result);
        QCOMPARE(result->profileId, QStringLiteral("third"));

        // Asked alone, the empty entry shows its own error: it fails like an unreachable address,
        // which is why the walk above goes on past it.
        const ProfileResult middleOnly = load(manager, {urls[1]}, QStringLiteral("production"));
        QVERIFY(!middleOnly);
        QVERIFY2(middleOnly.error().startsWith(QStringLiteral("Network error: ")), qPrintable(middleOnly.error()));
    }

    // An empty setting yields one invalid address, not an empty list. That is why a network error
    // is expected here and not the "No backend URLs provided" text of emptyListNamesTheGroup.
    void emptySettingFailsWithoutFallback()
    {
        QTemporaryDir dir;
        QSettings settings(dir.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
        settings.setValue(QStringLiteral("pxBackendProfiles"), QString());
        qputenv("TV_PX_BACKEND_PROFILES", profilesUrl(m_second).toString().toUtf8());
        const auto restore = qScopeGuard([] { qunsetenv("TV_PX_BACKEND_PROFILES"); });
        // The server named by the environment has a good document ready, so a fallback would show
        // up both as a loaded profile and as a recorded request.
        m_second.setStanding("GET", profilesPath, serving(document(QStringLiteral("production"), QStringLiteral("env"))));

        const px::BackendProfileSource source = px::BackendProfileSource::resolve(settings);
        QNetworkAccessManager manager;
        const ProfileResult result = load(manager, source.urls, source.serverGroup);
        QVERIFY(!result);
        QVERIFY2(result.error().startsWith(QStringLiteral("Network error: ")), qPrintable(result.error()));
        QVERIFY(m_second.requests().isEmpty());
    }

    void readsAnAbsoluteFilePath()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("backend-profiles.json"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(document(QStringLiteral("production"), QStringLiteral("from-file")));
        // Closing flushes the buffered text; the loader opens the same path by itself and could
        // otherwise find the file empty.
        file.close();

        QNetworkAccessManager manager;
        // A local file goes through the same loader as a web address. The group is written
        // "Production" here and "production" in the file, so the match regardless of case is
        // covered on this way too.
        const ProfileResult result =
            load(manager, px::BackendProfileSource::parseAddresses(path), QStringLiteral("Production"));
        QVERIFY2(result, qPrintable(result ? QString() : result.error()));
        QCOMPARE(result->profileId, QStringLiteral("from-file"));
        QVERIFY(result->oauth.has_value());
        QCOMPARE(result->oauth->clientId, QStringLiteral("agent"));
    }

    // With no address there is no last error to pass on, so the loader supplies a text of its own
    // that quotes the group asked for.
    void emptyListNamesTheGroup()
    {
        QNetworkAccessManager manager;
        const ProfileResult result = load(manager, {}, QStringLiteral("staging"));
        QVERIFY(!result);
        QCOMPARE(result.error(), QStringLiteral("No backend URLs provided for server group 'staging'."));
    }
};

// The class with Q_OBJECT is defined in this .cpp, so the generated moc file has to be included
// after it; without that its meta-object would not be linked in.
TV_TEST_MAIN(TestBackendProfile)
#include "tst_backendprofile.moc"
