// The sign-in as QML sees it: when portalAuthorized changes (and that it
// changes before receivedResponse), the browser hand-over, a replaced OAuth
// client whose signals must stop arriving, and the stored tokens: enciphered,
// legacy plain values still read and then enciphered, expiry and backend
// type kept plain, and no token in any log line.
#include "tests/support/Await.h"
#include "tests/support/FakePortal.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestMain.h"
#include "app/signin/CloudAuthClient.h"
#include "backend/settings/SettingsStore.h"
#include "backend/settings/StringCipher.h"

#include <QDesktopServices>
#include <QFile>
#include <QMetaMethod>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QUrlQuery>

using namespace std::chrono_literals;
using tvtest::FakePortal;

namespace {

// Both clocks in these tests are set to return this instant, so expiry comparisons don't depend on
// when the tests run. It has whole seconds and is in UTC, which lets the round-trip rows compare
// it with the text 2026-12-14T11:00:00Z.
const QDateTime now = QDateTime(QDate(2026, 12, 14), QTime(11, 0), QTimeZone::UTC);

// What QML saw when receivedResponse arrived.
struct Observed {
    int changes = 0;
    // Sampled inside the receivedResponse handler rather than afterwards; this alone shows whether
    // the property had already changed when the response arrived.
    QList<bool> authorizedAtResponse;
    QList<int> codes;
    QStringList texts;
    QList<PortalSecretsGadget> secrets;
};

// Records into observed by reference, so observed has to stay alive for as long as the client can
// emit. Connect it after the starting value of the property is set, or that change is counted too.
void observe(CloudAuthClient &client, Observed &observed)
{
    QObject::connect(&client, &CloudAuthClient::portalAuthorizedChanged, &client, [&observed] { ++observed.changes; });
    QObject::connect(&client, &CloudAuthClient::receivedResponse, &client,
                     [&client, &observed](const PortalSecretsGadget &secrets, int code, const QString &text) {
                         // The handler runs within the emission, on the same thread, so this reads
                         // the value QML would read in its own handler. If the client emitted
                         // first and updated later, the old value would land here.
                         observed.authorizedAtResponse << client.portalAuthorized();
                         observed.codes << code;
                         observed.texts << text;
                         observed.secrets << secrets;
                     });
}

} // namespace

// One portal, one network manager and one list of opened addresses serve the whole class, and
// init() resets the portal and the list. The CloudAuthClient objects are local to the test
// functions, so their property and connections do not carry over.
class TestCloudAuthClient : public QObject
{
    Q_OBJECT

    FakePortal m_portal;
    // PortalOAuth gets this by raw pointer. As a member it outlives the clients, which are local
    // to the test functions.
    QNetworkAccessManager m_manager;
    QList<QUrl> m_opened;

    // Returns an OAuth client pointed at the scripted portal, with an empty scope and the fixed
    // clock. The test keeps ownership: CloudAuthClient is only given the raw pointer from get(),
    // which replacingTheClient() relies on when it deletes one.
    std::unique_ptr<PortalOAuth> makeOAuth()
    {
        auto oauth = std::make_unique<PortalOAuth>(
            &m_manager, PortalOAuth::Settings{m_portal.authorizationUrl(), m_portal.tokenUrl(),
                                              QStringLiteral("tolvane-agent"), QStringLiteral("urn:code"), QString()});
        oauth->setClock([] { return now; });
        return oauth;
    }

    // Opens a new QSettings object per call. Its destructor writes pending changes, so tests that
    // save in an inner block and then call this again read what the first object left behind.
    static std::unique_ptr<QSettings> settings() { return tv::settings::open(); }

public Q_SLOTS:
    // Called by name through the string given to setUrlHandler, so it has to remain a slot with
    // this name and a QUrl parameter. The compiler won't notice a rename.
    void openUrl(const QUrl &url) { m_opened << url; }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_portal.listen());
        // From here on, http addresses passed to QDesktopServices end up in m_opened and no real
        // browser starts. Other schemes are not redirected.
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "openUrl");
    }
    // The handler registration is global and points to this object, so it has to be withdrawn
    // before the object is destroyed.
    void cleanupTestCase() { QDesktopServices::unsetUrlHandler(QStringLiteral("http")); }
    void init()
    {
        m_portal.reset();
        m_opened.clear();
        // init() runs before each data row as well as each plain test, so deleting the file keeps
        // keys written by one row from being read by the next.
        QFile::remove(tvtest::TestEnvironment::instance()->settingsFile());
    }

    // The column kind is the error kind, with 0 for success; after is the expected property and
    // changes the expected number of change signals. For a failure the outcome depends on whether
    // the reported token is still valid at the fixed clock.
    void authorisationFollowsTheOutcome_data()
    {
        QTest::addColumn<bool>("before");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QDateTime>("expiresAt");
        QTest::addColumn<bool>("after");
        QTest::addColumn<int>("changes");

        QTest::newRow("grant while not authorised") << false << 0 << now.addSecs(3600) << true << 1;
        QTest::newRow("grant while authorised: no change signal") << true << 0 << now.addSecs(3600) << true << 0;
        QTest::newRow("grant without expiry") << false << 0 << QDateTime() << true << 1;
        QTest::newRow("failed exchange: empty secrets") << true << 3 << QDateTime() << false << 1;
        QTest::newRow("failed refresh before expiry") << true << 2 << now.addSecs(60) << true << 0;
        QTest::newRow("failed refresh after expiry") << true << 1 << now.addSecs(-1) << false << 1;
        // The boundary row: expiresAt equals the clock, and the property must turn false. A token
        // counts as valid only while its expiry lies strictly after now.
        QTest::newRow("failed refresh at the moment of expiry") << true << 1 << now << false << 1;
        // The property starts false and the call reports a failure, yet it must end up true,
        // because the token reported has 60 s left. The property follows the reported secrets, not
        // its earlier value or the error alone.
        QTest::newRow("failure while not authorised, token still valid") << false << 2 << now.addSecs(60) << true << 1;
    }

    void authorisationFollowsTheOutcome()
    {
        QFETCH(bool, before);
        QFETCH(int, kind);
        QFETCH(QDateTime, expiresAt);
        QFETCH(bool, after);
        QFETCH(int, changes);

        CloudAuthClient client;
        client.setClock([] { return now; });
        // Set before observe() connects, so a row that starts with true does not count this change
        // among its own.
        client.setPortalAuthorized(before);
        Observed observed;
        observe(client, observed);
        // The access token is left empty only for a failure without an expiry. Kind 3 with an
        // invalid date gives an empty one, while kind 0 with an invalid date still gives "Bearer
        // a", so a grant without expiry is told apart from a failed exchange.
        const PortalSecrets secrets{kind == 0 || expiresAt.isValid() ? QStringLiteral("Bearer a") : QString(), expiresAt,
                                    QStringLiteral("r")};
        const QString message = kind == 0 ? QString() : QStringLiteral("Refused");
        // Called directly with a made-up result, so this table needs neither an OAuth client nor
        // the portal.
        client.onGranted(secrets, TokenRequestError{kind, message});

        QCOMPARE(client.portalAuthorized(), after);
        QCOMPARE(observed.changes, changes);
        QCOMPARE(observed.authorizedAtResponse, QList<bool>{after}); // the property first, then the response
        QCOMPARE(observed.codes, QList<int>{kind});
        QCOMPARE(observed.texts, QStringList{message});
        QCOMPARE(observed.secrets.value(0), toGadget(secrets));
    }

    void unlink_data()
    {
        QTest::addColumn<bool>("authorized");
        QTest::addColumn<bool>("withClient");
        QTest::newRow("not authorised, no client") << false << false;
        QTest::newRow("authorised, with client") << true << true;
    }

    void unlink()
    {
        QFETCH(bool, authorized);
        QFETCH(bool, withClient);
        CloudAuthClient client;
        // Created in both rows but handed over only in the second; the first row shows that
        // unlink() works with no client attached.
        auto oauth = makeOAuth();
        if (withClient) {
            client.setPortalOAuth(oauth.get());
            m_portal.enqueueToken(FakePortal::tokens(QStringLiteral("a"), QStringLiteral("r"), 3600));
            // A real exchange, so that the OAuth client holds "Bearer a" and there is something
            // for unlink() to clear. grant() comes first because it starts the sign-in that the
            // exchange completes.
            oauth->grant();
            QCOMPARE(tvtest::await(oauth->requestAccessToken(QStringLiteral("c"))), std::optional<bool>(true));
        }
        // The spies are created after this line, so they count only what unlink() emits. In the
        // second row the property must therefore drop from true to false with one signal, in the
        // first it stays false with none.
        client.setPortalAuthorized(authorized);
        QSignalSpy changed(&client, &CloudAuthClient::portalAuthorizedChanged);
        QSignalSpy unlinked(&client, &CloudAuthClient::unlinked);
        QSignalSpy revoked(oauth.get(), &PortalOAuth::revoked);
        tvtest::LogCapture log;
        client.unlink();
        QCOMPARE(unlinked.size(), 1);
        QCOMPARE(changed.size(), authorized ? 1 : 0);
        QVERIFY(!client.portalAuthorized());
        QCOMPARE(log.messages(QStringLiteral("tv.cloud.auth.client")), QStringList{QStringLiteral("Unlink")});
        if (withClient) {
            QCOMPARE(oauth->secrets().accessToken, QStringLiteral("Bearer a")); // cleared after one turn of the loop
            // wait() runs the event loop, which the revocation needs to proceed. Up to this point
            // the loop has not turned since unlink(), hence the old token in the check above.
            QVERIFY(revoked.wait(10000));
            QCOMPARE(oauth->secrets(), PortalSecrets{});
        }
    }

    void requestWithoutClientResolvesFalse()
    {
        CloudAuthClient client;
        QSignalSpy responses(&client, &CloudAuthClient::receivedResponse);
        QCoro::QmlTask task = client.requestAccessToken(QStringLiteral("code"));
        // The listener shows "pending" until the task finishes and its result afterwards, so an
        // unfinished task can't be mistaken for one that resolved to false. Outside QML nothing
        // else owns the listener, hence the unique_ptr.
        std::unique_ptr<QCoro::QmlTaskListener> listener(task.await(QStringLiteral("pending")));
        QVERIFY(tvtest::waitUntil([&] { return listener->value() == QVariant(false); }));
        client.onAuthorizeWithBrowserTriggered(); // nothing to open
        // Gives a queued attempt to open an address the chance to run; without it the empty list
        // below could merely mean "not yet".
        QCoreApplication::processEvents();
        QVERIFY(m_opened.isEmpty());
        QCOMPARE(responses.size(), 0);
        QCOMPARE(m_portal.requests().size(), 0);
    }

    void signInThroughTheBrowser()
    {
        CloudAuthClient client;
        auto oauth = makeOAuth();
        client.setPortalOAuth(oauth.get());
        client.onAuthorizeWithBrowserTriggered();
        // The address has to come from the attached OAuth client, whose client_id is checked
        // below, and pass through QDesktopServices to the slot openUrl().
        QVERIFY(tvtest::waitUntil([this] { return m_opened.size() == 1; }));
        QCOMPARE(m_opened[0].adjusted(QUrl::RemoveQuery), m_portal.authorizationUrl());
        QCOMPARE(QUrlQuery(m_opened[0]).queryItemValue(QStringLiteral("client_id")), QStringLiteral("tolvane-agent"));

        // Started after the browser step, because the exact list of log lines below covers only
        // the two exchanges.
        tvtest::LogCapture log;
        QSignalSpy responses(&client, &CloudAuthClient::receivedResponse);
        // Replies are queued before the request that takes them. Both tokens contain the word
        // SECRET, so one search over the log finds either.
        m_portal.enqueueToken(FakePortal::tokens(QStringLiteral("ACCESS-SECRET"), QStringLiteral("REFRESH-SECRET"), 3600));
        QCoro::QmlTask task = client.requestAccessToken(QStringLiteral("pasted"));
        std::unique_ptr<QCoro::QmlTaskListener> listener(task.await(QStringLiteral("pending")));
        QVERIFY(tvtest::waitUntil([&] { return listener->value() == QVariant(true); }));
        QVERIFY(client.portalAuthorized());
        QCOMPARE(responses.size(), 1);
        QCOMPARE(responses[0][1].toInt(), 0);
        QCOMPARE(responses[0][2].toString(), QString());
        QCOMPARE(responses[0][0].value<PortalSecretsGadget>().accessToken, QStringLiteral("Bearer ACCESS-SECRET"));

        m_portal.enqueueToken(FakePortal::error(400, 400, QStringLiteral("Invalid grant")));
        // The exchange is made on the OAuth client itself, so the result reaches CloudAuthClient
        // through the signal alone. If await() times out it returns nothing, and value_or(true)
        // turns that into a test failure instead of a refused exchange.
        QVERIFY(!tvtest::await(oauth->requestAccessToken(QStringLiteral("again"))).value_or(true));
        // The first token would have lasted another hour, but a failed exchange reports empty
        // secrets, so the property drops to false.
        QVERIFY(!client.portalAuthorized());
        QCOMPARE(log.messages(QStringLiteral("tv.cloud.auth.client")),
                 (QStringList{QStringLiteral("Token granted"), QStringLiteral("Token grant failed 3 \"Invalid grant\"")}));
        // Searches the captured lines of every category, not just the client's own, since a token
        // could leak from the OAuth client too.
        for (const QString &line : log.lines())
            QVERIFY2(!line.contains(QStringLiteral("SECRET")), qPrintable(line));
    }

    void replacingTheClient()
    {
        CloudAuthClient client;
        auto first = makeOAuth();
        auto second = makeOAuth();
        QSignalSpy responses(&client, &CloudAuthClient::receivedResponse);
        client.setPortalOAuth(first.get());
        client.setPortalOAuth(first.get()); // the same one: still one connection
        // Emitted by hand, so no request is needed. Had the second setPortalOAuth() call connected
        // again, one emission would give two responses.
        Q_EMIT first->granted(PortalSecrets{}, TokenRequestError{1, QStringLiteral("x")});
        QCOMPARE(responses.size(), 1);
        first->grant();
        QVERIFY(tvtest::waitUntil([this] { return m_opened.size() == 1; }));

        client.setPortalOAuth(second.get());
        QCOMPARE(client.portalOAuth(), second.get());
        // The replaced client now sends both of its signals, the result here and the browser
        // request on the next line. Both counts must stay at 1.
        Q_EMIT first->granted(PortalSecrets{}, TokenRequestError{1, QStringLiteral("x")});
        first->grant();
        QCoreApplication::processEvents();
        QCOMPARE(responses.size(), 1);
        QCOMPARE(m_opened.size(), 1);

        // Deleting the OAuth client from outside must be noticed by the CloudAuthClient, which
        // then behaves as if none had been set: the request below resolves to false.
        second.reset(); // a deleted client leaves none
        QCOMPARE(client.portalOAuth(), nullptr);
        QCoro::QmlTask task = client.requestAccessToken(QStringLiteral("code"));
        std::unique_ptr<QCoro::QmlTaskListener> listener(task.await(QStringLiteral("pending")));
        QVERIFY(tvtest::waitUntil([&] { return listener->value() == QVariant(false); }));
    }

    void secretsRoundTrip_data()
    {
        QTest::addColumn<PortalSecrets>("saved");
        QTest::addColumn<QString>("storedExpiry");
        QTest::addColumn<PortalSecrets>("loaded");

        const PortalSecrets full{QStringLiteral("Bearer eyJhbGciOi.J9.x"), now, QStringLiteral("rt-1")};
        QTest::newRow("full") << full << QStringLiteral("2026-12-14T11:00:00Z") << full;
        const PortalSecrets noExpiry{QStringLiteral("Bearer a"), QDateTime(), QStringLiteral("rt")};
        QTest::newRow("invalid expiry stored empty") << noExpiry << QString() << noExpiry;
        // The expiry is 11:00:00.789, stored as 11:00:00Z and therefore loaded as 11:00:00
        // exactly. This is why the table has separate columns for what is saved and what is
        // loaded.
        const PortalSecrets millis{QStringLiteral("Bearer a"), now.addMSecs(789), QString()};
        QTest::newRow("milliseconds dropped") << millis << QStringLiteral("2026-12-14T11:00:00Z")
                                              << PortalSecrets{QStringLiteral("Bearer a"), now, QString()};
        QTest::newRow("nothing") << PortalSecrets{} << QString() << PortalSecrets{};
    }

    void secretsRoundTrip()
    {
        QFETCH(PortalSecrets, saved);
        QFETCH(QString, storedExpiry);
        QFETCH(PortalSecrets, loaded);
        {
            // This object is destroyed at the end of the block, which writes the values out before
            // another one is opened below.
            auto store = settings();
            savePortalSecrets(*store, saved);
        }
        auto store = settings();
        QCOMPARE(store->value(QStringLiteral("Integration_Authentication/expiresAt")).toString(), storedExpiry);
        // The tokens are not readable in the file; empty ones stay empty.
        for (const auto &[key, token] : {std::pair{QStringLiteral("accessToken"), saved.accessToken},
                                         std::pair{QStringLiteral("refreshToken"), saved.refreshToken}}) {
            const QString raw = store->value(QStringLiteral("Integration_Authentication/") + key).toString();
            // Empty must map to empty in both directions: an empty token is not enciphered into
            // some text, and a real token is not stored as nothing.
            QCOMPARE(raw.isEmpty(), token.isEmpty());
            if (!token.isEmpty()) {
                QVERIFY(!raw.contains(token));
                QCOMPARE(decryptString(raw), token);
            }
        }
        const PortalSecrets back = loadPortalSecrets(*store);
        QCOMPARE(back, loaded);
        // QDateTime compares instants, so a local time at the same moment would pass the
        // comparison above. The time spec needs a check of its own.
        if (loaded.expiresAt.isValid())
            QCOMPARE(back.expiresAt.timeSpec(), Qt::UTC);
    }

    void legacyPlainTokensAreReadAndEnciphered()
    {
        {
            // Writes the three keys directly, without savePortalSecrets(), to imitate a settings
            // file with unenciphered tokens.
            auto store = settings();
            store->setValue(QStringLiteral("Integration_Authentication/accessToken"), QStringLiteral("Bearer legacy-access"));
            store->setValue(QStringLiteral("Integration_Authentication/expiresAt"), QStringLiteral("2026-12-14T11:00:00Z"));
            store->setValue(QStringLiteral("Integration_Authentication/refreshToken"), QStringLiteral("0f3a9c-legacy"));
        }
        auto store = settings();
        // This one load has two effects to check: it returns the plain tokens unchanged and
        // replaces them in the store with enciphered ones.
        const PortalSecrets secrets = loadPortalSecrets(*store);
        QCOMPARE(secrets, (PortalSecrets{QStringLiteral("Bearer legacy-access"), now, QStringLiteral("0f3a9c-legacy")}));
        store->sync();

        auto reread = settings();
        const QString access = reread->value(QStringLiteral("Integration_Authentication/accessToken")).toString();
        const QString refresh = reread->value(QStringLiteral("Integration_Authentication/refreshToken")).toString();
        QCOMPARE(decryptString(access), QStringLiteral("Bearer legacy-access"));
        QCOMPARE(decryptString(refresh), QStringLiteral("0f3a9c-legacy"));
        QCOMPARE(reread->value(QStringLiteral("Integration_Authentication/expiresAt")).toString(),
                 QStringLiteral("2026-12-14T11:00:00Z"));
        // The second load takes the enciphered path and must give the same secrets as the first,
        // which took the plain one.
        QCOMPARE(loadPortalSecrets(*reread), secrets);
    }

    void clearKeepsTheActiveBackend()
    {
        auto store = settings();
        QCOMPARE(readActiveBackend(*store, QStringLiteral("px.mssql")), QStringLiteral("px.mssql"));
        writeActiveBackend(*store, QStringLiteral("px.restapi"));
        savePortalSecrets(*store, {QStringLiteral("Bearer a"), now, QStringLiteral("r")});
        clearPortalSecrets(*store);
        // The fallback passed in differs from the stored value, so getting "px.restapi" back
        // proves that the stored one survived the clearing.
        QCOMPARE(readActiveBackend(*store, QStringLiteral("px.mssql")), QStringLiteral("px.restapi"));
        QCOMPARE(store->value(QStringLiteral("Integration_Authentication/activeBackend")).toString(),
                 QStringLiteral("px.restapi")); // plain
        // Comparing the complete key list shows that the token and expiry keys are removed, not
        // just set to empty.
        QCOMPARE(store->allKeys(), QStringList{QStringLiteral("Integration_Authentication/activeBackend")});
        QCOMPARE(loadPortalSecrets(*store), PortalSecrets{});
    }

    void readsTheLocalSqlAddress_data()
    {
        QTest::addColumn<QVariant>("ip"); // stored as given; invalid: absent
        QTest::addColumn<QVariant>("port");
        QTest::addColumn<QString>("expectedIp");
        QTest::addColumn<QString>("expectedPort");
        QTest::newRow("nothing stored") << QVariant() << QVariant() << QString() << QString();
        QTest::newRow("address without port: no default")
            << QVariant(encryptString(u"10.0.0.5")) << QVariant() << QStringLiteral("10.0.0.5") << QString();
        QTest::newRow("both") << QVariant(encryptString(u"sql.pharmacy.lan")) << QVariant(encryptString(u"1433"))
                              << QStringLiteral("sql.pharmacy.lan") << QStringLiteral("1433");
        // Plain values here read as empty, unlike plain tokens, which are accepted and enciphered.
        // The address has no such fallback.
        QTest::newRow("undecipherable reads empty") << QVariant(QStringLiteral("10.0.0.5")) << QVariant(QStringLiteral("1433"))
                                                    << QString() << QString();
    }

    void readsTheLocalSqlAddress()
    {
        QFETCH(QVariant, ip);
        QFETCH(QVariant, port);
        QFETCH(QString, expectedIp);
        QFETCH(QString, expectedPort);
        auto store = settings();
        // An invalid variant means the key is not written at all, which is a different case from a
        // stored empty value.
        if (ip.isValid())
            store->setValue(QStringLiteral("ip"), ip);
        if (port.isValid())
            store->setValue(QStringLiteral("port"), port);
        QCOMPARE(readLocalSqlAddress(*store), (QPair<QString, QString>{expectedIp, expectedPort}));
    }

    void registersItselfForQml()
    {
        CloudAuthClient client;
        QVERIFY(QMetaType::fromName("CloudAuthClient*").isValid());
        const QMetaObject &meta = CloudAuthClient::staticMetaObject;
        QStringList methods;
        // Starting at methodOffset() skips the methods inherited from QObject and leaves those
        // declared by CloudAuthClient.
        for (int i = meta.methodOffset(); i < meta.methodCount(); ++i)
            methods << QString::fromLatin1(meta.method(i).name());
        // Moc lists signals first, then slots, then invokable methods, so the comparison fixes
        // both the set and its order. A new signal, slot or invokable method has to be added here.
        QCOMPARE(methods, (QStringList{"portalAuthorizedChanged", "receivedResponse", "unlinked",
                                       "onAuthorizeWithBrowserTriggered", "requestAccessToken", "unlink"}));
        QVERIFY(meta.property(meta.indexOfProperty("portalAuthorized")).isFinal());
    }
};

// The include below is needed because a Q_OBJECT class defined in a .cpp file has its generated
// code in a .moc file; without it the program does not link.
TV_TEST_GUI_MAIN(TestCloudAuthClient)
#include "tst_cloudauthclient.moc"
