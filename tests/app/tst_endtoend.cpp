// The whole program as a pharmacy runs it, started as its README says, with
// every service it talks to on loopback: the backend profiles, the portal's
// token endpoint, the cloud register, the analytics service, the update feed
// and the websocket a terminal listens on. A browser that only records the
// address it is given stands in for the real one.
//
// A first start shows the unconfigured connection panel; the user signs in
// with the code the portal shows and the program moves to the cloud register
// and the websocket bus. Fred Dispense, pointed at a folder of its tables, is
// polled at the terminal's request, its scripts reach the cloud register and
// the terminal hears the outcome. Closing the window hides it, a second start
// brings it back, and the log holds the whole run without a secret in it.
//
// The window is driven like a user would, by pointer and keyboard on a
// private X server; the points clicked are those of the window's fixed
// layout.
#include "tests/support/Await.h"
#include "tests/support/CloudRegisterReplies.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/FakePortal.h"
#include "tests/support/FakePyxoraCloud.h"
#include "tests/support/FakeWebSocketServer.h"
#include "tests/support/FredFolder.h"
#include "tests/support/ProgramProcess.h"
#include "tests/support/ProgramSandbox.h"
#include "tests/support/Screenshots.h"
#include "tests/support/TestMain.h"
#include "tests/support/XDisplay.h"
#include "tvversion.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrlQuery>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using tvtest::FakeHttpServer;

namespace {

const QString windowTitle = u"^Tolvane Integration$"_s;
const QByteArray alreadyRunning = "| default | info | Application already running! Bye bye [ ± _ ± ]\n";

const QString profilesPath = u"/backend-profiles.json"_s;
const QString scriptsPath = u"/v1/incoming/prescriptions"_s;

// What the portal and the analytics service hand out or are told; none of it
// may reach the log.
const QString accessToken = u"e2e-access-7f3a9c"_s;
const QString refreshToken = u"e2e-refresh-51be02"_s;
const QString portalCode = u"c0ffee42d00d"_s;
const QString analyticsUser = u"fred-pharmacy"_s;
const QString analyticsPassword = u"hunter2-analytics"_s;
const QString analyticsKey = u"LOC-9d41e7"_s;

// Points of the window's contents (720 by 640) that the user clicks: the
// connection panel's button, the configuration popup's cloud tab, its two
// steps and its button, and the settings menu.
const QPoint reconfigureButton(607, 189);
const QPoint cloudTab(234, 223);
const QPoint openBrowserButton(200, 341);
const QPoint portalCodeField(368, 455);
const QPoint activateButton(566, 550);
const QPoint settingsButton(680, 35);
const QPoint exitEntry(551, 358);

// Where the connection panel and Fred Dispense's button lie, and the colours
// a status shows in.
const QRect connectionPanel(20, 90, 680, 152);
const QRect popup(86, 124, 548, 462);
const QRect settingsMenu(520, 60, 200, 330);
const QRect fredButton(365, 310, 165, 42);
const QColor failing(0xE0, 0x4F, 0x39);
const QColor working(0x00, 0xAD, 0x50);

QByteArray profileDocument(const QUrl &authorizationUrl, const QUrl &tokenUrl, const QUrl &gateway, const QUrl &rpc)
{
    const QJsonObject oauth{{u"clientId"_s, u"tolvane-agent"_s},
                            {u"authorizationUrl"_s, authorizationUrl.toString()},
                            {u"accessTokenUrl"_s, tokenUrl.toString()},
                            {u"redirectUrl"_s, u"urn:ietf:wg:oauth:2.0:oob"_s}};
    const QJsonObject profile{{u"serverGroup"_s, u"production"_s},
                              {u"profileId"_s, u"e2e-1"_s},
                              {u"apiGatewayV1Url"_s, gateway.toString()},
                              {u"integrationRpcUrl"_s, rpc.toString()},
                              {u"oauth"_s, oauth}};
    return QJsonDocument(QJsonObject{{u"backendProfiles"_s, QJsonArray{profile}}}).toJson(QJsonDocument::Compact);
}

// The cloud register's answer: every posted script is new to it.
FakeHttpServer::Reply registerScripts(const FakeHttpServer::Request &request)
{
    QList<std::pair<QString, int>> results;
    const QJsonArray posted = QJsonDocument::fromJson(request.body).object().value(u"prescriptions"_s).toArray();
    for (const QJsonValue &entry : posted)
        results.append({entry.toObject().value(u"source_id"_s).toString(), 1});
    return FakeHttpServer::Reply{.body = tvtest::registerResults(results)};
}

// The frames of one kind that reached the terminal, by their message.
QStringList framesOf(const tvtest::FakeWebSocketServer &rpc, const QString &kind)
{
    QStringList messages;
    for (const auto &connection : rpc.connections()) {
        for (const QString &frame : connection.frames) {
            const QJsonObject object = QJsonDocument::fromJson(frame.toUtf8()).object();
            if (object.value(u"data_type"_s).toString() == kind)
                messages << object.value(u"message"_s).toString();
        }
    }
    return messages;
}

QString base64Url(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

} // namespace

class TestEndToEnd : public QObject
{
    Q_OBJECT

    QTemporaryDir m_root;
    tvtest::XDisplay m_display{tvtest::XDisplay::WindowManager::Openbox};
    FakeHttpServer m_profiles;
    tvtest::FakePortal m_portal;
    FakeHttpServer m_cloud;
    tvtest::FakePyxoraCloud m_analytics;
    tvtest::FakeWebSocketServer m_rpc;

    QString browserRecord() const { return m_root.filePath(u"browser-opened.txt"_s); }

    // The browser the program hands the portal's address to: it only notes
    // the address, as the first thing on the PATH.
    bool installBrowser() const
    {
        const QString bin = m_root.filePath(u"bin"_s);
        QFile shim(bin + u"/xdg-open"_s);
        return QDir().mkpath(bin) && shim.open(QIODevice::WriteOnly)
            && shim.write("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + browserRecord().toUtf8() + "'\n") > 0
            && shim.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = tvtest::onDisplay(tvtest::programEnvironment(m_root), m_display);
        environment.insert(u"PATH"_s, m_root.filePath(u"bin"_s) + u':' + environment.value(u"PATH"_s));
        return environment;
    }

    // The settings a pharmacy's machine holds before the first start: Fred
    // Dispense switched on over its folder, the analytics account typed in
    // (in the clear, as the settings page leaves it until the program
    // enciphers it) and the services of this test.
    bool writeSettings(const QString &fredFolder) const
    {
        const QString feed = m_root.filePath(u"feed"_s);
        const QByteArray extra = "pxBackendProfiles=" + (m_profiles.baseUrl().toString() + profilesPath).toUtf8()
            + "\npxServerGroup=production\n\n[Integration]\nfredApiEnabled=true\nfredApiPath="
            + fredFolder.toUtf8() + "\n\n[PyxoraCloud]\nbaseAddress=" + m_analytics.address().toUtf8()
            + "\nkey=" + analyticsKey.toUtf8() + "\nuser=" + analyticsUser.toUtf8()
            + "\npsswd=" + analyticsPassword.toUtf8() + "\nencrypted=false\n";
        return tvtest::writeProgramSettings(m_root, feed, extra);
    }

    QString settingsValue(const QString &key) const
    {
        return QSettings(tvtest::programSettingsFile(m_root), QSettings::IniFormat).value(key).toString();
    }

    QImage windowShot(const QString &window) const { return m_display.windowShot(window); }

    // Waits until the area shows the colour (a status icon, a caption) and
    // not the other one.
    bool shows(const QString &window, const QRect &area, const QColor &colour, const QColor &other) const
    {
        return tvtest::waitUntil(
            [&] {
                const QImage shot = windowShot(window);
                return tvtest::pixelsOf(shot, area, colour) > 100 && tvtest::pixelsOf(shot, area, other) == 0;
            },
            60s);
    }

    bool settled(const QString &window, const QRect &area) const { return m_display.settled(window, area); }
    bool clickSettled(const QString &window, const QRect &area, const QPoint &at) const
    {
        return m_display.clickSettled(window, area, at);
    }

    // Keeps what the window shows when a step fails, beside the test.
    void keepShot(const QString &window, const QString &name) const
    {
        const QDir folder(QCoreApplication::applicationDirPath() + u"/screenshots"_s);
        QDir().mkpath(folder.path());
        windowShot(window).save(folder.filePath(u"endtoend-"_s + name + u".png"_s));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        QVERIFY2(m_display.error().isEmpty(), qPrintable(m_display.error()));
        QVERIFY(m_profiles.listen());
        QVERIFY(m_portal.listen());
        QVERIFY(m_cloud.listen());
        QVERIFY(m_analytics.listen());
        QVERIFY(m_rpc.listen());
        m_analytics.setAccount(analyticsUser, analyticsPassword, analyticsKey);
        m_profiles.setStanding("GET", profilesPath,
                               FakeHttpServer::Reply{.body = profileDocument(m_portal.authorizationUrl(),
                                                                             m_portal.tokenUrl(),
                                                                             QUrl(m_cloud.baseUrl().toString() + u"/v1"_s),
                                                                             m_rpc.url())});
        m_cloud.setHandler("POST", scriptsPath, registerScripts);
        m_portal.enqueueToken(tvtest::FakePortal::tokens(accessToken, refreshToken, 3600));
        QVERIFY(installBrowser());
    }

    void aPharmacysDay()
    {
        const QString fred = tvtest::copyFredFolder(QStringLiteral(TV_TEST_DATA_DIR "/fred/DBFS"), m_root.path());
        QVERIFY(!fred.isEmpty());
        // The environment comes first: it writes the settings file afresh.
        const QProcessEnvironment environment = this->environment();
        QVERIFY(writeSettings(fred));

        tvtest::ProgramProcess program(QStringLiteral(TV_PROGRAM_PATH), environment);
        QVERIFY(program.started());
        QVERIFY(tvtest::waitUntil([&] { return m_display.windows(windowTitle, true).size() == 1; }, 60s));
        const QString window = m_display.windows(windowTitle, true).constFirst();

        // A first start: the local register is chosen with no address, so
        // the panel shows it failing; Fred Dispense works on its folder.
        if (!shows(window, connectionPanel, failing, working) || !shows(window, fredButton, working, failing)) {
            keepShot(window, u"first-start"_s);
            qWarning("%s", program.standardError().right(6000).constData());
            QFAIL("The window does not show the local register failing and Fred Dispense working");
        }
        QVERIFY(m_analytics.requestsTo(tvtest::FakePyxoraCloud::loginPath).size() >= 1);
        QCOMPARE(m_analytics.currentToken().isEmpty(), false);
        QVERIFY2(!tvtest::readWholeFile(tvtest::programSettingsFile(m_root)).contains(analyticsPassword.toUtf8()),
                 "the analytics password stays in the settings in the clear");

        // Signing in: the browser gets the portal's address with a PKCE
        // challenge, the user pastes the code the portal shows.
        QVERIFY(clickSettled(window, connectionPanel, reconfigureButton));
        QVERIFY(clickSettled(window, popup, cloudTab));
        QVERIFY(clickSettled(window, popup, openBrowserButton));
        if (!tvtest::waitUntil([&] { return !tvtest::readWholeFile(browserRecord()).isEmpty(); }, 30s)) {
            keepShot(window, u"sign-in"_s);
            QFAIL("The browser was not asked to open the portal");
        }
        const QUrl opened(QString::fromUtf8(tvtest::readWholeFile(browserRecord())).trimmed());
        QCOMPARE(opened.adjusted(QUrl::RemoveQuery), m_portal.authorizationUrl());
        const QUrlQuery authorization(opened);
        QCOMPARE(authorization.queryItemValue(u"client_id"_s), u"tolvane-agent"_s);
        QCOMPARE(authorization.queryItemValue(u"code_challenge_method"_s), u"S256"_s);
        const QString challenge = authorization.queryItemValue(u"code_challenge"_s);
        QVERIFY(!challenge.isEmpty());

        QVERIFY(clickSettled(window, popup, portalCodeField));
        QVERIFY(m_display.type(portalCode));
        QVERIFY(clickSettled(window, popup, activateButton));
        QVERIFY(tvtest::waitUntil([&] { return m_portal.tokenRequests().size() == 1; }, 30s));
        const QJsonObject exchange = m_portal.tokenRequests().constFirst();
        QCOMPARE(exchange.value(u"code"_s).toString(), portalCode);
        QCOMPARE(base64Url(QCryptographicHash::hash(exchange.value(u"code_verifier"_s).toString().toLatin1(),
                                                    QCryptographicHash::Sha256)),
                 challenge);

        // The cloud register and the websocket bus, with the granted token.
        QVERIFY(tvtest::waitUntil([&] { return m_rpc.openConnections() == 1; }, 30s));
        QCOMPARE(m_rpc.connections().constLast().header("authorization"), "Bearer " + accessToken.toUtf8());
        QVERIFY(tvtest::waitUntil([&] { return settingsValue(u"Integration_Authentication/activeBackend"_s)
                                                   == u"px.restapi"_s; }, 30s));
        if (!shows(window, connectionPanel, working, failing)) {
            keepShot(window, u"signed-in"_s);
            QFAIL("The panel does not show the cloud register working");
        }

        // The terminal asks for the scripts dispensed since the start of
        // March 2024; Fred's three reach the cloud register and the terminal
        // hears they are new.
        const QString from = QDateTime(QDate(2024, 3, 1), QTime(0, 0)).toString(Qt::TextDate);
        m_rpc.sendText(QString::fromUtf8(QJsonDocument(QJsonObject{{u"data_type"_s, u"PollPrescriptions"_s},
                                                                   {u"message"_s, from + u"||true"_s}})
                                             .toJson(QJsonDocument::Compact)));
        QVERIFY(tvtest::waitUntil([&] { return !framesOf(m_rpc, u"PrescriptionUpdate"_s).isEmpty(); }, 60s));
        QCOMPARE(tvtest::postedSourceIds(m_cloud, false), (QStringList{u"fred-1"_s, u"fred-2"_s, u"fred-3"_s, u"fred-4"_s}));
        for (const FakeHttpServer::Request &request : m_cloud.requests())
            QCOMPARE(request.header("authorization"), "Bearer " + accessToken.toUtf8());
        QCOMPARE(framesOf(m_rpc, u"PrescriptionUpdate"_s).constFirst(),
                 uR"({"deleted":[],"modified":[],"new":["fred-1","fred-2","fred-3","fred-4"]})"_s);

        // Closing the window hides it; a second start brings it back and
        // ends at once.
        QVERIFY(m_display.close(window));
        QVERIFY(tvtest::waitUntil([&] { return m_display.windows(windowTitle, true).isEmpty(); }, 30s));
        {
            tvtest::ProgramProcess second(QStringLiteral(TV_PROGRAM_PATH), environment);
            QVERIFY(second.waitForFinished());
            QCOMPARE(second.exitCode(), 0);
            QVERIFY2(second.standardError().contains(alreadyRunning), second.standardError().constData());
        }
        QVERIFY(tvtest::waitUntil([&] { return m_display.windows(windowTitle, true).size() == 1; }, 30s));

        // "Exit" from the settings menu ends the program.
        QVERIFY(clickSettled(window, QRect(0, 0, 720, 70), settingsButton));
        QVERIFY(clickSettled(window, settingsMenu, exitEntry));
        QVERIFY2(program.waitForFinished(), program.standardError().constData());
        QCOMPARE(program.exitCode(), 0);
        QVERIFY2(!program.standardError().contains("from another thread"), program.standardError().constData());

        // The log holds the whole run and no secret.
        const QStringList lines = tvtest::programLogLines(m_root);
        QVERIFY(lines.size() > 2);
        QVERIFY2(lines.constFirst().endsWith(u"| default | info | Application Launch ( Version "_s
                                             + QString::fromLatin1(tv::applicationVersion) + u" )"_s),
                 qPrintable(lines.constFirst()));
        QVERIFY2(lines.constLast().endsWith(u"| default | info | Application Exit"_s), qPrintable(lines.constLast()));
        const QString log = lines.join(u'\n');
        for (const QString &secret : {accessToken, refreshToken, exchange.value(u"code_verifier"_s).toString(),
                                      analyticsPassword, analyticsKey, u"token-1"_s})
            QVERIFY2(!log.contains(secret), qPrintable(u"the log holds "_s + secret));
    }
};

TV_TEST_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
