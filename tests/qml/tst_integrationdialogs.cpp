// Partner dialogs on their real integrations: Corum LOTS, Corum Clear, RxOne,
// Fred Office and POS Works against a throwaway MariaDB standing in for
// their SQL Servers, Fred Dispense on a Fred folder copy, Compound Direct
// switched off, Fred NXT with its cloud unasked, PosWorks Standalone, Fred
// NXT Office, Minfos against a fake pharmacy and Z Software against its Z
// Office server, both on loopback at the port the dialog adds; and the main
// page's Corum LOTS button beside its dialog (the other partners as
// stand-ins).
// Catches a dialog that shows a test's outcome late or not at all, an Apply
// that stores unchanged values or tests while the integration is off, a
// switch whose effect waits for Apply or that writes more than once, a path
// the integration cannot resolve, stored texts that do not come back whole,
// a failed test whose rows or error run out of sight in the window's fixed
// size, a failure whose cause shows only in the log (the status icon's tool
// tip, under the X server's own pointer, says it), a failure's text read as
// markup (drawn as such, and what it names fetched), and a page button that
// does not follow its integration at once.
#include "backend/settings/SettingsStore.h"
#include "backend/settings/StringCipher.h"
#include "minfos/MinfosApi.h"
#include "minfos/soap/SoapConnection.h"
#include "network/Manager.h"
#include "partners/compounddirect/CompoundDirect.h"
#include "partners/corumclear/CorumClearApi.h"
#include "partners/corumlots/CorumLotsApi.h"
#include "partners/fred/FredApi.h"
#include "frednxt/client/FredNxtSettings.h"
#include "partners/frednxt/FredNxtApi.h"
#include "partners/frednxtoffice/FredNxtOfficeApi.h"
#include "partners/fredoffice/FredOfficeApi.h"
#include "partners/posworks/PosWorksApi.h"
#include "partners/posworksstandalone/PosWorksStandalone.h"
#include "partners/rxone/RxOneApi.h"
#include "partners/z/ZApi.h"
#include "partners/z/ZApiSettings.h"
#include "qml/TvQmlModule.h"
#include "tests/support/FakeFredCloud.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/FakeMinfosPharmacy.h"
#include "tests/support/FakeSoapServer.h"
#include "tests/support/FakeZOffice.h"
#include "tests/support/GoldenFile.h"
#include "tests/support/MariaDbPartnerBed.h"
#include "tests/support/MinfosReplies.h"
#include "tests/support/QmlMocks.h"
#include "tests/support/ScreenPointer.h"
#include "tests/support/Screenshots.h"
#include "tests/support/TestEnvironment.h"
#include "tests/toolbox/RecordingBackend.h"
#include "toolbox/AutoUpdating/AutoUpdater.h"
#include "toolbox/AutoUpdating/AutoUpdatingModule.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>

using namespace Qt::StringLiterals;
using tvtest::MssqlOnMariaDb;

Q_DECLARE_METATYPE(std::function<dbframe::SqlServerPartnerApi *(FredApi *)>)

namespace {

// The first window of a sanitized build on loaded cores takes more than
// ten seconds to show; a wait that is met returns at once.
constexpr int waitMs = 30000;
const QString login = u"lots"_s;
const QString password = u"s3cret;pw}"_s;
// The POS Works side's password of its poll login.
const QString posWorksPassword = u"Tolv;pw{1}"_s;

// The rules the statements of Corum LOTS, Corum Clear, RxOne and Fred Office
// need; POS Works' need others.
constexpr MssqlOnMariaDb::Rules databaseRules{MssqlOnMariaDb::DropNoLock | MssqlOnMariaDb::AliasEquals
                                              | MssqlOnMariaDb::DropSchema};
constexpr MssqlOnMariaDb::Rules posWorksRules{MssqlOnMariaDb::DropNoLock | MssqlOnMariaDb::AliasEquals
                                              | MssqlOnMariaDb::DropSchema | MssqlOnMariaDb::TopToLimit};

QString key(const char *name)
{
    return u"Integration/"_s + QLatin1String(name);
}

} // namespace

class TestIntegrationDialogs : public QObject
{
    Q_OBJECT

    tvtest::MariaDbPartnerBed m_bed{databaseRules};

private Q_SLOTS:
    void initTestCase()
    {
        linkTvQmlModule();
        QVERIFY2(m_pointer.error().isEmpty(), qPrintable(m_pointer.error()));
        QVERIFY2(m_bed.start(), qPrintable(m_bed.errorString()));
        QVERIFY2(m_bed.server().createDatabase(u"Tolvane"_s, login, password), qPrintable(m_bed.server().errorString()));
        QVERIFY2(m_bed.server().execute(
                     u"USE Tolvane;\n"_s
                     + tvtest::GoldenFile::read(QStringLiteral(TV_TEST_DATA_DIR "/corumlots/schema_mariadb.sql"))
                     + u"\nINSERT INTO AMTData VALUES ('1', 'TPP-1', 'one');"_s),
                 qPrintable(m_bed.server().errorString()));
        // Each connection test counts a table that must hold a row.
        QVERIFY2(m_bed.server().execute(
                     u"USE Tolvane;\n"_s
                     + tvtest::GoldenFile::read(QStringLiteral(TV_TEST_DATA_DIR "/corumclear/schema_mariadb.sql"))
                     + u"\nINSERT INTO Tolvane.PrescriptionRows (ScriptNumber) VALUES ('N-1');"_s),
                 qPrintable(m_bed.server().errorString()));
        for (const QString &database : {u"PPROSQL"_s, u"OZRxOneDrug"_s})
            QVERIFY2(m_bed.server().createDatabase(database, login, password), qPrintable(m_bed.server().errorString()));
        QVERIFY2(m_bed.server().execute(
                     u"USE PPROSQL;\n"_s
                     + tvtest::GoldenFile::read(QStringLiteral(TV_TEST_DATA_DIR "/rxone/schema_mariadb.sql"))
                     + u"\nINSERT INTO OZRxOneDrug.TPP VALUES (1, 'TPP-1');"_s),
                 qPrintable(m_bed.server().errorString()));
        QVERIFY2(m_bed.server().createDatabase(u"FredOffice"_s, login, password), qPrintable(m_bed.server().errorString()));
        QVERIFY2(m_bed.server().execute(
                     u"USE FredOffice;\n"_s
                     + tvtest::GoldenFile::read(QStringLiteral(TV_TEST_DATA_DIR "/fredoffice/schema_mariadb.sql"))
                     + u"\nINSERT INTO doDrug VALUES (9999, 9999, 'IMPORT', 'Imported', '', '', '', 0, 1);"_s),
                 qPrintable(m_bed.server().errorString()));
        // POS Works: its poll login connects to "Integrations"; the views
        // of its schema [tolvane] are a database of their own.
        for (const QString &database : {u"Integrations"_s, u"tolvane"_s})
            QVERIFY2(m_bed.server().createDatabase(database, u"Tolvane"_s, posWorksPassword),
                     qPrintable(m_bed.server().errorString()));
        QVERIFY2(m_bed.server().execute(
                     u"USE tolvane;\n"_s
                     + tvtest::GoldenFile::read(QStringLiteral(TV_TEST_DATA_DIR "/posworks/tolvane_mariadb.sql"))),
                 qPrintable(m_bed.server().errorString()));

        // What the main page reads of the updater.
        m_updater = std::make_unique<AutoUpdater>(new RecordingBackend);
        autoUpdaterInstance = m_updater.get();
    }

    void cleanupTestCase()
    {
        autoUpdaterInstance = nullptr;
        m_updater.reset();
    }

    void init()
    {
        tv::settings::open()->clear();
        m_bed.hook().clearStatements();
    }

    void cleanup()
    {
        m_window.reset();
        m_mocks.reset();
        m_engine.reset();
        m_lots.reset();
        m_partner.reset();
        m_fred.reset();
        m_posWorks.reset();
    }

    // A wrong password shows the driver's refusal at once; the corrected
    // one the green tick and an empty error row.
    void applyShowsTheTestsOutcome()
    {
        showCorumLots();
        if (QTest::currentTestFailed())
            return;
        setText("passwordTextField", u"wrong"_s);
        apply();
        QCOMPARE(iconStatus(), false);
        const QString error = child("errorRow")->property("text").toString();
        QVERIFY2(error.startsWith(u"Database failed to open, error: "_s), qPrintable(error));
        QVERIFY2(error.size() > u"Database failed to open, error: "_s.size(), "with the driver's text");
        QCOMPARE(m_lots->password(), u"wrong"_s);

        setText("passwordTextField", password);
        apply();
        QCOMPARE(iconStatus(), true);
        QCOMPARE(child("errorRow")->property("text").toString(), QString());
        auto settings = tv::settings::open();
        QCOMPARE(decryptString(settings->value(key("CorumLotsPassword")).toString()), password);
    }

    // Switching off takes effect at once; Apply while off stores what
    // changed, tests nothing and leaves the icon and the error row alone.
    void applyWhileSwitchedOffOnlyStores()
    {
        showCorumLots();
        if (QTest::currentTestFailed())
            return;
        setText("passwordTextField", u"wrong"_s);
        apply();
        const QString error = child("errorRow")->property("text").toString();
        QVERIFY(!error.isEmpty());
        setText("passwordTextField", password);
        apply();
        QVERIFY(iconStatus());

        QQuickItem *enabledSwitch = child("enabledSwitch");
        QSignalSpy enabledWrites(m_lots.get(), &IntegrationApi::enabledChanged);
        click(enabledSwitch);
        QCOMPARE(enabledWrites.count(), 1);
        QCOMPARE(m_lots->isEnabled(), false);
        QCOMPARE(iconStatus(), false);
        QCOMPARE(tv::settings::open()->value(key("CorumLotsEnabled")).toBool(), false);

        QSignalSpy servers(m_lots.get(), &dbframe::SqlServerPartnerApi::serverNameChanged);
        QSignalSpy passwords(m_lots.get(), &dbframe::SqlServerPartnerApi::passwordChanged);
        QSignalSpy errors(m_lots.get(), &dbframe::SqlServerPartnerApi::errorChanged);
        setText("serverNameTextField", u"10.9.9.9"_s);
        apply();
        QCOMPARE(servers.count(), 1);
        QCOMPARE(passwords.count(), 0);
        QCOMPARE(errors.count(), 0);
        QCOMPARE(tv::settings::open()->value(key("CorumLotsServerName")).toString(), u"10.9.9.9"_s);
        QCOMPARE(iconStatus(), false);
        QCOMPARE(child("errorRow")->property("text").toString(), QString());
        // The same values again store nothing.
        apply();
        QCOMPARE(servers.count(), 1);
    }

    void databaseApplyShowsTheTestsOutcome_data()
    {
        QTest::addColumn<QString>("document");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("database");
        QTest::addColumn<std::function<dbframe::SqlServerPartnerApi *(FredApi *)>>("create");
        QTest::newRow("Corum Clear") << u"CorumClear"_s << u"CorumClear"_s << u"Tolvane"_s
                                     << std::function<dbframe::SqlServerPartnerApi *(FredApi *)>(
                                            [](FredApi *) { return new CorumClearApi; });
        QTest::newRow("RxOne") << u"RxOne"_s << u"RxOne"_s << u"PPROSQL"_s
                               << std::function<dbframe::SqlServerPartnerApi *(FredApi *)>(
                                      [](FredApi *) { return new RxOneApi; });
        QTest::newRow("Fred Office") << u"FredOffice"_s << u"FredOffice"_s << u"FredOffice"_s
                                     << std::function<dbframe::SqlServerPartnerApi *(FredApi *)>(
                                            [](FredApi *fred) { return new FredOfficeApi(fred); });
    }

    // The other database dialogs on their own integrations: the driver's
    // refusal of a wrong password shows at once, the corrected one clears it.
    void databaseApplyShowsTheTestsOutcome()
    {
        QFETCH(QString, document);
        QFETCH(QString, prefix);
        QFETCH(QString, database);
        QFETCH(std::function<dbframe::SqlServerPartnerApi *(FredApi *)>, create);
        m_fred = std::make_unique<FredApi>();
        m_partner.reset(create(m_fred.get()));
        m_partner->setEnabled(true);
        QVERIFY(showDialog(document, {{document + u"Api"_s, m_partner.get()}, {u"FredApi"_s, m_fred.get()}}));

        setText("serverNameTextField", u"127.0.0.1"_s);
        setText("databaseNameTextField", database);
        setText("usernameTextField", login);
        setText("passwordTextField", u"wrong"_s);
        apply();
        QCOMPARE(iconStatus(), false);
        const QString error = child("errorRow")->property("text").toString();
        QVERIFY2(error.startsWith(u"Database failed to open, error: "_s), qPrintable(error));
        QVERIFY2(error.size() > u"Database failed to open, error: "_s.size(), "with the driver's text");

        setText("passwordTextField", password);
        apply();
        QVERIFY2(iconStatus(), qPrintable(child("errorRow")->property("text").toString()));
        QCOMPARE(child("errorRow")->property("text").toString(), QString());
        QCOMPARE(decryptString(tv::settings::open()->value(u"Integration/"_s + prefix + u"Password"_s).toString()),
                 password);
    }

    void everyRowShowsAfterAFailingApply_data()
    {
        QTest::addColumn<QString>("document");
        QTest::addColumn<QString>("database");
        QTest::addColumn<std::function<dbframe::SqlServerPartnerApi *(FredApi *)>>("create");
        QTest::newRow("Corum Clear") << u"CorumClear"_s << u"Tolvane"_s
                                     << std::function<dbframe::SqlServerPartnerApi *(FredApi *)>(
                                            [](FredApi *) { return new CorumClearApi; });
        QTest::newRow("Corum LOTS") << u"CorumLots"_s << u"Tolvane"_s
                                    << std::function<dbframe::SqlServerPartnerApi *(FredApi *)>(
                                           [](FredApi *) { return new CorumLotsApi; });
        QTest::newRow("Fred Office") << u"FredOffice"_s << u"FredOffice"_s
                                     << std::function<dbframe::SqlServerPartnerApi *(FredApi *)>(
                                            [](FredApi *fred) { return new FredOfficeApi(fred); });
        QTest::newRow("RxOne") << u"RxOne"_s << u"PPROSQL"_s
                               << std::function<dbframe::SqlServerPartnerApi *(FredApi *)>(
                                      [](FredApi *) { return new RxOneApi; });
    }

    // In the window's fixed 720 by 640, centred on the page below the
    // header as the program shows it: after Apply with a wrong password the
    // last row (the password) and the driver's refusal in red show whole,
    // without scrolling by hand, and the status icon shows the red cross.
    void everyRowShowsAfterAFailingApply()
    {
        QFETCH(QString, document);
        QFETCH(QString, database);
        QFETCH(std::function<dbframe::SqlServerPartnerApi *(FredApi *)>, create);
        m_fred = std::make_unique<FredApi>();
        m_partner.reset(create(m_fred.get()));
        m_partner->setEnabled(true);
        QVERIFY(showCentred(document, {{document + u"Api"_s, m_partner.get()}, {u"FredApi"_s, m_fred.get()}}));

        setText("serverNameTextField", u"127.0.0.1"_s);
        setText("databaseNameTextField", database);
        setText("usernameTextField", login);
        setText("passwordTextField", u"wrong"_s);
        apply();
        QCOMPARE(iconStatus(), false);
        QQuickItem *error = child("errorRow");
        QVERIFY2(error->property("text").toString().startsWith(u"Database failed to open, error: "_s),
                 qPrintable(error->property("text").toString()));
        QVERIFY2(error->property("lineCount").toInt() > 1, "a driver's refusal takes more than one line");
        verifyRowsShowWhole(u"failed-apply-"_s + document, {label(u"Password:"_s), child("passwordTextField")});
    }

    // Apply with an empty domain is refused before anything is stored: the
    // refusal wraps inside the grid, and the switch, the three fields and
    // the refusal all show whole in the window, as the X server shows it
    // after a click of the real pointer.
    void compoundDirectRefusalKeepsEveryRowInView()
    {
        CompoundDirect compoundDirect;
        QVERIFY(showCentred(u"CompoundDirect"_s, {{u"CompoundDirectApi"_s, &compoundDirect}}));
        setText("keyTextField", u"key-1"_s);
        setText("secretTextField", u"secret-1"_s);
        setText("domainTextField", QString());
        QQuickItem *error = child("errorRow");
        QCOMPARE(error->property("text").toString(), QString());
        QVERIFY(applyByHand());
        QTRY_VERIFY_WITH_TIMEOUT(!error->property("text").toString().isEmpty(), waitMs);
        QVERIFY2(error->property("text").toString().startsWith(u"The domain name must be a single name"_s),
                 qPrintable(error->property("text").toString()));
        QCOMPARE(compoundDirect.getDomainName(), QString());
        verifyRowsShowWhole(u"compound-direct-refused"_s,
                            {label(u"Enabled:"_s), child("enabledSwitch"), label(u"API Key:"_s), child("keyTextField"),
                             label(u"API Secret:"_s), child("secretTextField"), label(u"API Pharmacy Domain:"_s),
                             child("domainTextField")});
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(error->property("lineCount").toInt() > 1, "the refusal on one line");
        QVERIFY(m_pointer.leave());
    }

    // The path is stored at each keystroke and resolves under the Linux
    // reading of a Fred path; a folder picked with "Browse" resolves too.
    // Off Windows the driver probe finds nothing.
    void fredResolvesTheTypedAndThePickedFolder()
    {
        QTemporaryDir root;
        QVERIFY(QDir(root.path()).mkpath(u"Fred/dbfs"_s));
        QFile table(root.filePath(u"Fred/dbfs/Script.dbf"_s));
        QVERIFY(table.open(QIODevice::WriteOnly));
        table.close();
        m_fred = std::make_unique<FredApi>();
        QVERIFY(showDialog(u"Fred"_s, {{u"FredApi"_s, m_fred.get()}}));
        QCOMPARE(child("driverStatusIcon")->property("status").toBool(), false);

        QQuickItem *field = child("pathTextField");
        field->setProperty("text", QString());
        // Typed the way Fred's Windows installation writes its paths.
        const QString typed = QDir::toNativeSeparators(root.path() + u"/Fred"_s).replace(u'/', u'\\');
        int validBefore = 0;
        for (const QChar character : typed) {
            QVERIFY(QMetaObject::invokeMethod(field, "insert", Q_ARG(int, field->property("length").toInt()),
                                              Q_ARG(QString, QString(character))));
            QCOMPARE(m_fred->path(), field->property("text").toString());
            validBefore += child("pathStatusIcon")->property("status").toBool() ? 1 : 0;
        }
        QCOMPARE(validBefore, 1); // only once the whole folder is typed
        QCOMPARE(tv::settings::open()->value(u"Integration/fredApiPath"_s).toString(), typed);
        QVERIFY(m_fred->pathValid());

        field->setProperty("text", u"elsewhere"_s);
        QVERIFY(!child("pathStatusIcon")->property("status").toBool());
        QObject *picker = m_dialog->findChild<QObject *>(u"fileDialog"_s);
        QVERIFY(picker);
        QMetaObject::invokeMethod(picker, "open");
        picker->setProperty("selectedFolder", QUrl::fromLocalFile(root.path() + u"/Fred"_s));
        QMetaObject::invokeMethod(picker, "accept");
        QTRY_VERIFY_WITH_TIMEOUT(child("pathStatusIcon")->property("status").toBool(), waitMs);
        QCOMPARE(field->property("text").toString(), m_fred->path());
        // Stored as a native path, not as the picker's address.
        QCOMPARE(m_fred->path(), QDir::toNativeSeparators(root.path() + u"/Fred"_s));
    }

    // What Apply stored shows again after closing, also while switched off,
    // and a secret holding "|" comes back whole.
    void compoundDirectShowsWhatApplyStored()
    {
        CompoundDirect compoundDirect;
        QVERIFY(showDialog(u"CompoundDirect"_s, {{u"CompoundDirectApi"_s, &compoundDirect}}));
        setText("keyTextField", u"key-1"_s);
        setText("secretTextField", u"se|cr|et"_s);
        setText("domainTextField", u"pharmacy"_s);
        apply();
        QCOMPARE(iconStatus(), false);
        QMetaObject::invokeMethod(m_dialog, "close");
        QTRY_VERIFY_WITH_TIMEOUT(!m_dialog->property("visible").toBool(), waitMs);
        setText("keyTextField", u"typed"_s);
        QMetaObject::invokeMethod(m_dialog, "open");
        QMetaObject::invokeMethod(m_dialog, "close");
        QTRY_VERIFY_WITH_TIMEOUT(!m_dialog->property("visible").toBool(), waitMs);
        QCOMPARE(child("keyTextField")->property("text").toString(), u"key-1"_s);
        QCOMPARE(child("secretTextField")->property("text").toString(), u"se|cr|et"_s);
        QCOMPARE(child("domainTextField")->property("text").toString(), u"pharmacy"_s);
        QCOMPARE(compoundDirect.isActive(), false);
    }

    // The login's outcome arrives after Apply returned: a refused
    // connection, a rejected key, then a login that clears the error and
    // turns the icon green. A typed port gives way to Z Office's own.
    void zSoftwareShowsTheLoginsOutcome()
    {
        const QString partnerKey = u"ab+cd/ef=gh~i.j_k-l"_s;
        tv::settings::open()->setValue(ZApiSettings::partnerKeyKey, partnerKey);
        network::currentManager = std::make_unique<network::Manager>();
        ZApi z;
        z.setEnabled(true);
        QVERIFY(showDialog(u"ZSoftware"_s, {{u"ZApi"_s, &z}}));
        const auto errorText = [this] { return child("errorRow")->property("text").toString(); };

        setText("accessKeyTextField", u"KEY-123"_s);
        setText("urlTextField", u"127.0.0.1"_s);
        apply();
        QTRY_COMPARE_WITH_TIMEOUT(errorText(), u"Invalid Url: ConnectionRefusedError"_s, waitMs);
        QCOMPARE(child("errorRow")->property("lineCount").toInt(), 1);
        QCOMPARE(iconStatus(), false);

        tvtest::FakeZOffice server;
        QVERIFY2(server.listen(8800), "Z Office's port 8800 on 127.0.0.1 is taken");
        server.setAccount(u"KEY-123"_s, partnerKey);
        setText("accessKeyTextField", u"OTHER"_s);
        setText("urlTextField", u"127.0.0.1:1234"_s);
        apply();
        QTRY_COMPARE_WITH_TIMEOUT(errorText(), u"Invalid Access Key: AuthenticationRequiredError"_s, waitMs);
        QCOMPARE(z.urlString(), u"http://127.0.0.1:8800"_s);
        QCOMPARE(iconStatus(), false);

        setText("accessKeyTextField", u"KEY-123"_s);
        apply();
        QTRY_VERIFY_WITH_TIMEOUT(errorText().isEmpty(), waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(iconStatus(), waitMs);
        network::currentManager.reset();
    }

    // Apply decides from the switch and the key alone: an empty key
    // deactivates, a key while switched off stores it and stays inactive.
    void fredNxtOfficeActivatesOnAKeyWhileOn()
    {
        FredNxtOfficeApi office;
        QVERIFY(showDialog(u"FredNxtOffice"_s, {{u"FredNxtOfficeApi"_s, &office}}));
        setText("fredNxtOfficeApiKeyTextField", u"sub-key"_s);
        apply();
        QCOMPARE(office.apiKey(), u"sub-key"_s);
        QCOMPARE(iconStatus(), false);

        click(child("enabledSwitch"));
        QVERIFY(office.isEnabled());
        QCOMPARE(iconStatus(), false);
        apply();
        QCOMPARE(iconStatus(), true);
        setText("fredNxtOfficeApiKeyTextField", QString());
        apply();
        QCOMPARE(iconStatus(), false);
        QCOMPARE(office.apiKey(), QString());
    }

    // Being active follows the switch alone: no request asks the cloud first.
    void fredNxtTurnsGreenWithoutARequest()
    {
        tvtest::FakeFredCloud cloud;
        QVERIFY(cloud.listen());
        tv::settings::open()->setValue(FredDispensePlus::FredNxtSettings::baseUrlKey, cloud.address());
        FredNxtApi fredNxt;
        QVERIFY(showDialog(u"FredNxt"_s, {{u"FredNxtApi"_s, &fredNxt}}));
        QCOMPARE(iconStatus(), false);
        click(child("enabledSwitch"));
        QCOMPARE(iconStatus(), true);
        QVERIFY(cloud.requests().isEmpty());
    }

    // Blanks typed around the folder are not stored, and the stored folder
    // is what the field shows after closing.
    void posWorksStandaloneStoresTheTrimmedFolder()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        m_fred = std::make_unique<FredApi>();
        PosWorksStandalone standalone(m_fred.get());
        QVERIFY(showDialog(u"PosWorksStandalone"_s, {{u"PosWorksStandaloneApi"_s, &standalone}}));
        setText("posWorksFilepath", u"  "_s + folder.path() + u" \t"_s);
        apply();
        QCOMPARE(standalone.directoryPath(), folder.path());
        QCOMPARE(tv::settings::open()->value(PosWorksStandalone::pathKey).toString(), folder.path());
        setText("posWorksFilepath", u"typed"_s);
        QMetaObject::invokeMethod(m_dialog, "close");
        QTRY_VERIFY_WITH_TIMEOUT(!m_dialog->property("visible").toBool(), waitMs);
        QCOMPARE(child("posWorksFilepath")->property("text").toString(), folder.path());
    }

    // The host alone is typed and shown; Minfos's own address is stored,
    // and only while switched on.
    void minfosStoresItsAddressOnlyWhileOn()
    {
        tvtest::FakeSoapServer server(4434);
        QVERIFY2(server.port() == 4434, "Minfos's port 4434 on 127.0.0.1 is taken");
        tvtest::FakeMinfosPharmacy{}.serve(server);
        network::currentManager = std::make_unique<network::Manager>();
        MinfosApi minfos;
        QVERIFY(showDialog(u"Minfos"_s, {{u"MinfosApi"_s, &minfos}}));

        setText("urlTextField", u"127.0.0.1"_s);
        apply();
        QCOMPARE(minfos.urlString(), QString());
        QVERIFY(!tv::settings::open()->contains(u"Integration/minfosUrlString"_s));
        QVERIFY(server.requests().isEmpty());
        QCOMPARE(iconStatus(), false);

        click(child("enabledSwitch"));
        QVERIFY(minfos.isEnabled());
        setText("urlTextField", u"127.0.0.1"_s);
        apply();
        QCOMPARE(minfos.urlString(), u"http://127.0.0.1:4434"_s);
        QCOMPARE(tv::settings::open()->value(u"Integration/minfosUrlString"_s).toString(), u"http://127.0.0.1:4434"_s);
        QTRY_VERIFY_WITH_TIMEOUT(iconStatus(), waitMs);
        QCOMPARE(child("errorRow")->property("text").toString(), QString());

        setText("urlTextField", u"typed"_s);
        QMetaObject::invokeMethod(m_dialog, "close");
        QTRY_VERIFY_WITH_TIMEOUT(!m_dialog->property("visible").toBool(), waitMs);
        QCOMPARE(child("urlTextField")->property("text").toString(), u"127.0.0.1"_s);
        m_window.reset();
        network::currentManager.reset();
    }

    // POS Works' rows are its three switches and the server name, with no
    // error row. Opening writes nothing; a toggle is one write of its own
    // property, stored at once, and a second toggle restores it.
    void posWorksSwitchesWriteOnce()
    {
        loadPosWorks(u"127.0.0.1"_s, false);
        PosWorksApi &posWorks = *m_posWorks;
        QSignalSpy enabled(&posWorks, &IntegrationApi::enabledChanged);
        QSignalSpy prescriptions(&posWorks, &IntegrationApi::prescriptionsEnabledChanged);
        QSignalSpy invoices(&posWorks, &IntegrationApi::invoicesEnabledChanged);
        QSignalSpy serverName(&posWorks, &PosWorksApi::serverNameChanged);
        QSignalSpy active(&posWorks, &IntegrationApi::activeChanged);
        const auto writes = [&] {
            return QList<qsizetype>{enabled.count(), prescriptions.count(), invoices.count(), serverName.count(),
                                    active.count()};
        };
        QVERIFY(showDialog(u"PosWorks"_s, {{u"PosWorksApi"_s, m_posWorks.get()}}));
        QCOMPARE(writes(), (QList<qsizetype>{0, 0, 0, 0, 0}));

        QStringList rows;
        for (const QQuickItem *cell : child("gridLayout")->childItems())
            rows << (cell->inherits("QQuickText") ? cell->property("text").toString() : cell->objectName());
        QCOMPARE(rows, (QStringList{u"Enabled:"_s, u"enabledSwitch"_s, u"Prescriptions Enabled:"_s,
                                    u"prescriptionsEnabledSwitch"_s, u"Invoices Enabled:"_s,
                                    u"invoicesEnabledSwitch"_s, u"Server Name:"_s, u"posWorksServerName"_s}));
        QCOMPARE(child("posWorksServerName")->property("text").toString(), u"127.0.0.1"_s);
        QCOMPARE(iconStatus(), false);

        const struct {
            const char *name;
            int signal;
            const char *key;
        } switches[] = {{"enabledSwitch", 0, "PosWorksEnabled"},
                        {"prescriptionsEnabledSwitch", 1, "PosWorksPrescriptionsEnabled"},
                        {"invoicesEnabledSwitch", 2, "PosWorksInvoicesEnabled"}};
        for (const auto &toggled : switches) {
            QQuickItem *control = child(toggled.name);
            const bool before = control->property("checked").toBool();
            QList<qsizetype> expected = writes();
            ++expected[toggled.signal];
            click(control);
            QCOMPARE(writes(), expected);
            QCOMPARE(control->property("checked").toBool(), !before);
            QCOMPARE(tv::settings::open()->value(key(toggled.key)).toBool(), !before);
        }
        // Switched on, POS Works waits for Apply to test.
        QVERIFY(posWorks.isEnabled());
        QCOMPARE(iconStatus(), false);
        QVERIFY(m_bed.hook().connectionStrings().isEmpty());

        for (const char *name : {"prescriptionsEnabledSwitch", "invoicesEnabledSwitch"})
            click(child(name));
        QCOMPARE(writes(), (QList<qsizetype>{1, 2, 2, 0, 0}));
        QVERIFY(posWorks.isPrescriptionsEnabled());
        QVERIFY(posWorks.isInvoicesEnabled());
        QCOMPARE(tv::settings::open()->value(key("PosWorksInvoicesEnabled")).toBool(), true);
    }

    // Apply hands on the server name without the blanks typed around it and
    // tests that host at once: where no server listens the icon stays red,
    // at the bed's host it turns green. The icon is all the dialog shows of
    // a test. Closing shows the stored name again; switching off turns the
    // icon red at once.
    void posWorksApplyShowsTheTestsOutcome()
    {
        m_bed.setRules(posWorksRules, u"Integrations"_s);
        const auto restoreRules = qScopeGuard([this] { m_bed.setRules(databaseRules); });
        loadPosWorks(u"127.0.0.1"_s, false);
        QVERIFY(showDialog(u"PosWorks"_s, {{u"PosWorksApi"_s, m_posWorks.get()}}));
        click(child("enabledSwitch"));
        QVERIFY(m_posWorks->isEnabled());

        setText("posWorksServerName", u"  127.0.0.2\t"_s); // nothing listens there
        apply();
        QCOMPARE(m_posWorks->serverName(), u"127.0.0.2"_s);
        QCOMPARE(tv::settings::open()->value(key("PosWorksServerName")).toString(), u"127.0.0.2"_s);
        QCOMPARE(m_bed.hook().connectionStrings().size(), 1);
        QVERIFY(m_bed.hook().connectionStrings().constLast().contains(u";Server=127.0.0.2\\POSWORKS;"_s));
        QCOMPARE(m_posWorks->isActive(), false);
        QCOMPARE(iconStatus(), false);

        setText("posWorksServerName", u" 127.0.0.1 "_s);
        apply();
        QCOMPARE(m_posWorks->serverName(), u"127.0.0.1"_s);
        QCOMPARE(m_bed.hook().connectionStrings().size(), 2);
        QVERIFY(m_bed.hook().connectionStrings().constLast().contains(
            u";Server=127.0.0.1\\POSWORKS;Database=Integrations;UID=Tolvane;"_s));
        QVERIFY(m_posWorks->isActive());
        QCOMPARE(iconStatus(), true);

        setText("posWorksServerName", u"typed"_s);
        QMetaObject::invokeMethod(m_dialog, "close");
        QTRY_VERIFY_WITH_TIMEOUT(!m_dialog->property("visible").toBool(), waitMs);
        QCOMPARE(child("posWorksServerName")->property("text").toString(), u"127.0.0.1"_s);
        QCOMPARE(m_posWorks->serverName(), u"127.0.0.1"_s);

        QMetaObject::invokeMethod(m_dialog, "open");
        QVERIFY(QTest::qWaitFor([this] { return m_dialog->property("opened").toBool(); }, waitMs));
        click(child("enabledSwitch"));
        QCOMPARE(m_posWorks->isActive(), false);
        QCOMPARE(iconStatus(), false);
        QCOMPARE(m_bed.hook().connectionStrings().size(), 2);
    }

    // The page's Corum LOTS button follows what its dialog does to the
    // integration: red after a failed test, green after a good one, and
    // grey without its icon as soon as the switch is turned off.
    void pageButtonGreysWhenSwitchedOff()
    {
        loadCorumLots();
        if (QTest::currentTestFailed())
            return;
        QVERIFY(showPage({{u"CorumLotsApi"_s, m_lots.get()}}));
        QQuickItem *button = pageButton(u"Corum LOTS"_s);
        QVERIFY(button);
        QQuickItem *buttonIcon = button->findChild<QQuickItem *>(u"statusIcon"_s);
        QVERIFY(buttonIcon);
        QCOMPARE(button->state(), u"active"_s);

        click(button);
        m_dialog = m_window->findChild<QObject *>(u"corumLots"_s);
        QVERIFY(m_dialog);
        m_window->setProperty("dialog", QVariant::fromValue(m_dialog));
        QVERIFY(QTest::qWaitFor([this] { return m_dialog->property("opened").toBool(); }, waitMs));

        setText("passwordTextField", u"wrong"_s);
        apply();
        QCOMPARE(button->state(), u"inactive"_s);
        QCOMPARE(button->property("currentColor").value<QColor>(), QColor(u"#E04F39"_s));
        setText("passwordTextField", password);
        apply();
        QCOMPARE(button->state(), u"active"_s);
        QCOMPARE(button->property("currentColor").value<QColor>(), QColor(u"#00AD50"_s));
        QVERIFY(buttonIcon->isVisible());

        click(child("enabledSwitch"));
        QCOMPARE(iconStatus(), false);
        QCOMPARE(button->state(), u"disabled"_s);
        QCOMPARE(button->property("currentColor").value<QColor>(), QColor(u"#7B7E7E"_s));
        QVERIFY(!buttonIcon->isVisible());
    }

    // Minfos switched on and applied with a host where nothing listens on
    // Minfos's port: its probe fails, and the error row and the status
    // icon's tool tip say where it asked and the SOAP client's reason.
    void minfosShowsWhyItsProbeFailed()
    {
        {
            // Nothing may listen there for the port to be closed.
            QTcpServer probe;
            QVERIFY2(probe.listen(QHostAddress::LocalHost, 4434), "Minfos's port 4434 on 127.0.0.1 is taken");
        }
        network::currentManager = std::make_unique<network::Manager>();
        const auto noManager = qScopeGuard([this] {
            m_window.reset();
            network::currentManager.reset();
        });
        tv::settings::open()->setValue(QLatin1StringView(Minfos::soapkeys::timeout), 5000);
        MinfosApi minfos;
        QVERIFY(showCentred(u"Minfos"_s, {{u"MinfosApi"_s, &minfos}}));
        click(child("enabledSwitch"));
        QVERIFY(minfos.isEnabled());
        setText("urlTextField", u"127.0.0.1"_s);
        QCOMPARE(minfos.error(), QString());
        QVERIFY(applyByHand());
        QTRY_VERIFY_WITH_TIMEOUT(!minfos.error().isEmpty(), waitMs);
        const QString where = u"Minfos did not answer at http://127.0.0.1:4434/Script/ScriptService: "_s;
        QVERIFY2(minfos.error().startsWith(where), qPrintable(minfos.error()));
        QVERIFY2(minfos.error().contains(u"Connection refused"_s, Qt::CaseInsensitive), qPrintable(minfos.error()));
        verifyRowsShowWhole(u"minfos-refused"_s, {label(u"Minfos URL:"_s), child("urlTextField")});
        verifyFailureShown(u"minfos-refused-tooltip"_s, minfos.error(), true);
    }

    // Minfos answers the probe with a fault whose text holds markup, as a
    // server may: the error row and the status icon's tool tip show the
    // fault as it came, tags and all, and nothing the tags name is fetched.
    void minfosShowsAFaultsMarkupAsText()
    {
        tvtest::FakeHttpServer images;
        QVERIFY(images.listen());
        const QString markup = u"<b>x</b><img src=\"%1/probe.png\">"_s.arg(images.baseUrl().toString());
        tvtest::FakeSoapServer server(4434);
        QVERIFY2(server.port() == 4434, "Minfos's port 4434 on 127.0.0.1 is taken");
        server.setReply(tvtest::minfosAction::getScripts, tvtest::FakeSoapServer::fault(u"s:Server"_s, markup));
        network::currentManager = std::make_unique<network::Manager>();
        const auto noManager = qScopeGuard([this] {
            m_window.reset();
            network::currentManager.reset();
        });
        MinfosApi minfos;
        QVERIFY(showCentred(u"Minfos"_s, {{u"MinfosApi"_s, &minfos}}));
        click(child("enabledSwitch"));
        QVERIFY(minfos.isEnabled());
        setText("urlTextField", u"127.0.0.1"_s);
        QVERIFY(applyByHand());
        QTRY_VERIFY_WITH_TIMEOUT(!minfos.error().isEmpty(), waitMs);
        QVERIFY2(minfos.error().contains(markup), qPrintable(minfos.error()));
        verifyFailureShown(u"minfos-markup-tooltip"_s, minfos.error(), true);
        verifyNoProbeFetched(images);
    }

    // POS Works applied with a host where no server listens: the driver's
    // reason, after the text the other database partners give a database
    // that does not open, shows in the status icon's tool tip (the dialog
    // has no error row).
    void posWorksShowsWhyItsTestFailed()
    {
        loadPosWorks(u"127.0.0.1"_s, true);
        QVERIFY(showCentred(u"PosWorks"_s, {{u"PosWorksApi"_s, m_posWorks.get()}}));
        setText("posWorksServerName", u"127.0.0.2"_s); // nothing listens there
        // The test at loading opened the database, whose tables are no POS
        // Works view: its failure is another.
        const QString openFailed = u"Database failed to open, error: "_s;
        QVERIFY2(!m_posWorks->connectionError().startsWith(openFailed), qPrintable(m_posWorks->connectionError()));
        QVERIFY(applyByHand());
        QTRY_VERIFY_WITH_TIMEOUT(m_posWorks->connectionError().startsWith(openFailed), waitMs);
        const QString failure = m_posWorks->connectionError();
        QVERIFY2(failure.size() > openFailed.size(), "with the driver's text");
        QVERIFY2(!failure.contains(posWorksPassword), "the password is shown");
        verifyFailureShown(u"posworks-refused-tooltip"_s, failure, false);
    }

    // Fred Dispense applied on a folder without Fred's tables: the icon's
    // tool tip names the file it looked for.
    void fredShowsTheTableItDidNotFind()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        m_fred = std::make_unique<FredApi>();
        m_fred->setPath(root.path());
        m_fred->setEnabled(true);
        QVERIFY(showCentred(u"Fred"_s, {{u"FredApi"_s, m_fred.get()}}));
        QCOMPARE(m_fred->error(), QString());
        QVERIFY(applyByHand());
        QTRY_VERIFY_WITH_TIMEOUT(!m_fred->error().isEmpty(), waitMs);
        QCOMPARE(m_fred->error(),
                 u"Database file script.dbf exists: false (no file "_s + root.path() + u"\\DBFS\\SCRIPT.DBF)"_s);
        verifyFailureShown(u"fred-no-table-tooltip"_s, m_fred->error(), false);
    }

    // PosWorks Standalone started switched on: without its folder, and then
    // with the folder but Fred Dispense inactive, it stays inactive, and the
    // icon's tool tip says which of the two it is missing.
    void posWorksStandaloneShowsWhatItMisses()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString missing = folder.filePath(u"PurchaseInvoices"_s);
        auto settings = tv::settings::open();
        settings->setValue(PosWorksStandalone::enabledKey, true);
        settings->setValue(PosWorksStandalone::pathKey, missing);
        settings->sync();
        m_fred = std::make_unique<FredApi>();
        PosWorksStandalone standalone(m_fred.get());
        standalone.loadSettings();
        QVERIFY(!standalone.isActive());
        QVERIFY(showCentred(u"PosWorksStandalone"_s, {{u"PosWorksStandaloneApi"_s, &standalone}}));
        QCOMPARE(standalone.error(), u"The purchase invoice folder does not exist: "_s + missing);
        verifyFailureShown(u"posworks-standalone-no-folder-tooltip"_s, standalone.error(), false);

        QVERIFY(QDir().mkpath(missing));
        QVERIFY(!standalone.tryActivate());
        QCOMPARE(standalone.error(), u"Fred Dispense is not active: the invoices' drug codes are looked up in it"_s);
        verifyFailureShown(u"posworks-standalone-no-fred-tooltip"_s, standalone.error(), false);
    }

private:
    // The item's rectangle in the window.
    static QRectF onWindow(const QQuickItem *item)
    {
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    }

    // How many pixels of the picture's area pass the test.
    static int count(const QImage &shot, const QRect &area, const std::function<bool(const QColor &)> &wanted)
    {
        int found = 0;
        const QRect inside = area.intersected(shot.rect());
        for (int y = inside.top(); y <= inside.bottom(); ++y) {
            for (int x = inside.left(); x <= inside.right(); ++x)
                found += wanted(shot.pixelColor(x, y));
        }
        return found;
    }

    // The label cell of the grid with that text.
    QQuickItem *label(const QString &text) const
    {
        for (QQuickItem *cell : child("gridLayout")->childItems()) {
            if (cell->inherits("QQuickText") && cell->property("text").toString() == text)
                return cell;
        }
        qFatal("no label %s in the grid", qPrintable(text));
    }

    // Once the rows have settled (an error's lines laid out, the frame
    // grown): the error row, the given rows and the status icon lie whole in
    // the scroll area's visible part of the window, and the picture the X
    // server shows, kept as an artefact, has the error's red text on its
    // first and last line, each label's text, each field's frame down to
    // its lower edge, and the icon's red cross.
    void verifyRowsShowWhole(const QString &name, const QList<QQuickItem *> &rows)
    {
        QQuickItem *error = child("errorRow");
        QQuickItem *scrollArea = child("scrollArea");
        const QRectF window(0, 0, m_window->width(), m_window->height());
        const auto inView = [&](QQuickItem *item) {
            const QRectF view = onWindow(scrollArea).intersected(window);
            return view.contains(onWindow(item).adjusted(0.5, 0.5, -0.5, -0.5));
        };
        // The grid gives the error row its lines' height when it lays the
        // rows out again, a frame after the text came; until then every row
        // is still where it was before the error, in view.
        const auto laidOut = [error] { return qAbs(error->height() - error->implicitHeight()) < 0.5; };
        const bool whole = QTest::qWaitFor(
            [&] { return laidOut() && inView(error) && std::all_of(rows.begin(), rows.end(), inView); }, waitMs);
        QString saved = m_pointer.picture(error, name);
        if (!whole) {
            QStringList out;
            for (QQuickItem *item : QList<QQuickItem *>{error} + rows) {
                if (!inView(item)) {
                    const QRectF place = onWindow(item);
                    out << u"%1 at %2,%3 %4x%5"_s.arg(item->objectName().isEmpty() ? item->property("text").toString()
                                                                                   : item->objectName())
                               .arg(place.x()).arg(place.y()).arg(place.width()).arg(place.height());
                }
            }
            if (!laidOut())
                out << u"the error row %1 high for its %2"_s.arg(error->height()).arg(error->implicitHeight());
            const QRectF view = onWindow(scrollArea).intersected(window);
            QFAIL(qPrintable(u"out of the view %1,%2 %3x%4: %5; see %6"_s.arg(view.x()).arg(view.y()).arg(view.width())
                                 .arg(view.height()).arg(out.join(u"; "_s), saved)));
        }
        const auto red = [](const QColor &c) { return c.red() > 200 && c.green() < 90 && c.blue() < 90; };
        const QRect errorRect = onWindow(error).toAlignedRect();
        const int lineHeight = errorRect.height() / std::max(error->property("lineCount").toInt(), 1);
        const QRect lastLine = errorRect.adjusted(0, errorRect.height() - lineHeight, 0, 0);
        // The screen shows the settled rows a frame or two later; what it
        // shows in the end is checked below.
        [[maybe_unused]] const bool drawn = QTest::qWaitFor(
            [&] {
                saved = m_pointer.picture(error, name);
                return count(m_pointer.lastPicture(), lastLine, red) > 20;
            },
            waitMs);
        const QImage shot = m_pointer.lastPicture();
        QCOMPARE(shot.size(), QSize(720, 640));

        // The error's red text on its first and on its last line (the text
        // is smoothed, so red means red enough).
        QVERIFY2(count(shot, errorRect.adjusted(0, 0, 0, lineHeight - errorRect.height()), red) > 20, qPrintable(saved));
        QVERIFY2(count(shot, lastLine, red) > 20, qPrintable(saved));
        const auto dark = [](const QColor &c) { return qGray(c.rgb()) < 100; };
        const auto framed = [](const QColor &c) { return qGray(c.rgb()) < 230; };
        for (QQuickItem *row : rows) {
            const QRect rect = onWindow(row).toAlignedRect();
            if (row->inherits("QQuickText")) {
                QVERIFY2(count(shot, rect, dark) > 20, qPrintable(row->property("text").toString() + u"; see "_s + saved));
            } else if (row->inherits("QQuickTextInput") || row->inherits("QQuickTextField")) {
                QVERIFY2(count(shot, QRect(rect.left() + 8, rect.bottom() - 3, rect.width() - 16, 4), framed)
                             > rect.width() / 2,
                         qPrintable(row->objectName() + u"; see "_s + saved));
            } else {
                QVERIFY2(count(shot, rect, framed) > 20, qPrintable(row->objectName() + u"; see "_s + saved));
            }
        }
        QVERIFY2(tvtest::pixelsOf(shot, onWindow(child("statusIcon")).toAlignedRect(), QColor(0xE0, 0x4F, 0x39)) > 100,
                 qPrintable(saved));
    }

    // With the real pointer resting on the status icon's red cross, its
    // tool tip shows the integration's failure whole, drawn in the window
    // as the X server shows it; the error row, where the dialog has one,
    // shows the same text. The picture is kept as an artefact.
    void verifyFailureShown(const QString &name, const QString &failure, bool errorRow)
    {
        QVERIFY2(!failure.isEmpty(), "no failure to show");
        QCOMPARE(iconStatus(), false);
        if (errorRow)
            verifyShownAsText(child("errorRow"), failure);
        if (QTest::currentTestFailed())
            return;
        QQuickItem *icon = child("statusIcon");
        QObject *toolTip = icon->findChild<QObject *>(u"toolTip"_s);
        QVERIFY(toolTip);
        QVERIFY(!toolTip->property("visible").toBool());
        QVERIFY2(m_pointer.hover(icon, icon->width() / 2, icon->height() / 2), qPrintable(m_pointer.error()));
        QTRY_VERIFY_WITH_TIMEOUT(toolTip->property("opened").toBool(), waitMs);
        QCOMPARE(toolTip->property("text").toString(), failure);
        auto *card = toolTip->property("background").value<QQuickItem *>();
        auto *words = toolTip->property("contentItem").value<QQuickItem *>();
        QVERIFY(card && words);
        verifyShownAsText(words, failure);
        if (QTest::currentTestFailed())
            return;
        // Every line of the text fits in the window.
        QTRY_VERIFY_WITH_TIMEOUT(onWindow(card).adjusted(-0.5, -0.5, 0.5, 0.5).contains(onWindow(words)), waitMs);
        QVERIFY2(QRectF(0, 0, m_window->width(), m_window->height()).contains(onWindow(card)),
                 qPrintable(u"the tool tip runs out of the window"_s));
        const QColor colour = card->property("color").value<QColor>();
        const QRect cardRect = onWindow(card).toAlignedRect();
        const QString saved =
            m_pointer.pictureShowing(icon, name, card, colour, 39, cardRect.width() * cardRect.height() / 2, waitMs);
        QVERIFY(!saved.isEmpty());
        QVERIFY2(count(m_pointer.lastPicture(), cardRect.adjusted(2, 2, -2, -2),
                       [&](const QColor &c) {
                           return std::abs(c.red() - colour.red()) < 40 && std::abs(c.green() - colour.green()) < 40
                                  && std::abs(c.blue() - colour.blue()) < 40;
                       })
                     > cardRect.width() * cardRect.height() / 2,
                 qPrintable(u"no tool tip on the screen; see "_s + saved));
        QVERIFY(m_pointer.leave());
        QTRY_VERIFY_WITH_TIMEOUT(!toolTip->property("visible").toBool(), waitMs);
    }

    // The item lays the text out as it is: read as markup, its tags would
    // take no room (a tag-laden text's tags alone are some fifty
    // characters).
    static void verifyShownAsText(const QQuickItem *item, const QString &text)
    {
        QCOMPARE(item->property("text").toString(), text);
        QCOMPARE(item->property("textFormat").toInt(), 0); // Text.PlainText
        const QFontMetricsF metrics(item->property("font").value<QFont>());
        const qreal laidOut = item->implicitWidth() - item->property("leftPadding").toReal()
                              - item->property("rightPadding").toReal();
        QVERIFY2(std::abs(laidOut - metrics.horizontalAdvance(text)) < 3 * metrics.averageCharWidth(),
                 qPrintable(u"%1 wide, the text as it is %2"_s.arg(laidOut).arg(metrics.horizontalAdvance(text))));
    }

    // An image loaded now comes through the window's loader behind any that
    // the texts shown so far asked for; once it has arrived, so has every
    // request for the probe.
    void verifyNoProbeFetched(const tvtest::FakeHttpServer &images)
    {
        const auto requestsFor = [&](const QString &path) {
            const QList<tvtest::FakeHttpServer::Request> all = images.requests();
            return std::count_if(all.begin(), all.end(), [&](const auto &request) { return request.path == path; });
        };
        QQmlComponent component(m_engine.get());
        component.setData("import QtQuick\nImage { source: \"" + images.baseUrl().toEncoded() + "/later.png\" }",
                          QUrl(u"qrc:/tst_integrationdialogs_later.qml"_s));
        const std::unique_ptr<QObject> later(component.create());
        QVERIFY2(later, qPrintable(component.errorString()));
        QVERIFY2(QTest::qWaitFor([&] { return requestsFor(u"/later.png"_s) > 0; }, waitMs),
                 "the later image never arrived");
        QVERIFY2(requestsFor(u"/probe.png"_s) == 0, "the texts fetched the image they name");
    }

    // Corum LOTS enabled and active.
    void loadCorumLots()
    {
        auto settings = tv::settings::open();
        settings->clear();
        settings->setValue(key("CorumLotsServerName"), u"127.0.0.1"_s);
        settings->setValue(key("CorumLotsDatabaseName"), u"Tolvane"_s);
        settings->setValue(key("CorumLotsUsername"), login);
        settings->setValue(key("CorumLotsPassword"), encryptString(password));
        settings->setValue(key("CorumLotsEnabled"), true);
        settings->sync();
        m_lots = std::make_unique<CorumLotsApi>();
        m_lots->loadSettings();
        QVERIFY2(m_lots->isActive(), qPrintable(m_lots->error()));
    }

    // ... and shown in its dialog.
    void showCorumLots()
    {
        loadCorumLots();
        if (QTest::currentTestFailed())
            return;
        QVERIFY(showDialog(u"CorumLots"_s, {{u"CorumLotsApi"_s, m_lots.get()}}));
    }

    // POS Works as installed: its host and switch, and the password its
    // side gave the poll login.
    void loadPosWorks(const QString &serverName, bool enabled)
    {
        auto settings = tv::settings::open();
        settings->setValue(key("PosWorksServerName"), serverName);
        settings->setValue(key("PosWorksEnabled"), enabled);
        settings->setValue(key("PosWorksPollPassword"), encryptString(posWorksPassword));
        settings->sync();
        m_posWorks = std::make_unique<PosWorksApi>();
        m_posWorks->loadSettings();
    }

    // In the window's fixed 720 by 640, centred on the page below the
    // window's 70 high header, as the program shows it.
    bool showCentred(const QString &document, const QList<std::pair<QString, QObject *>> &integrations)
    {
        if (!showWindow("720", "640", "shown",
                        "Item { y: 70; width: 720; height: 570\n        " + document.toUtf8()
                            + " { id: shown; anchors.centerIn: parent } }",
                        integrations))
            return false;
        QMetaObject::invokeMethod(m_dialog, "open");
        return QTest::qWaitFor([this] { return m_dialog->property("opened").toBool(); }, waitMs);
    }

    bool showDialog(const QString &document, const QList<std::pair<QString, QObject *>> &integrations)
    {
        if (!showWindow("700", "600", "shown", document.toUtf8() + " { id: shown; x: 20; y: 20 }", integrations))
            return false;
        QMetaObject::invokeMethod(m_dialog, "open");
        return QTest::qWaitFor([this] { return m_dialog->property("opened").toBool(); }, waitMs);
    }

    // The main page as the window holds it, the given integrations real and
    // the program's other objects stand-ins.
    bool showPage(const QList<std::pair<QString, QObject *>> &integrations)
    {
        return showWindow("720", "1000", "null", "MainMenu {}", integrations, true);
    }

    QQuickItem *pageButton(const QString &text) const
    {
        auto *buttons = m_window->findChild<QQuickItem *>(u"partnerButtons"_s);
        for (QQuickItem *button : buttons ? buttons->childItems() : QList<QQuickItem *>())
            if (button->property("text").toString() == text)
                return button;
        return nullptr;
    }

    // A window holding `content`, whose `dialog` the test's helpers work on.
    bool showWindow(const QByteArray &width, const QByteArray &height, const QByteArray &dialog,
                    const QByteArray &content, const QList<std::pair<QString, QObject *>> &integrations,
                    bool standIns = false)
    {
        m_engine = std::make_unique<QQmlEngine>();
        m_engine->addImportPath(u"qrc:/"_s);
        if (standIns) {
            m_mocks = std::make_unique<tvtest::QmlMocks>(m_engine.get());
            if (!m_mocks->isValid()) {
                qWarning("%s", qPrintable(m_mocks->errorString()));
                return false;
            }
        }
        for (const auto &[name, integration] : integrations)
            m_engine->rootContext()->setContextProperty(name, integration);
        QQmlComponent component(m_engine.get());
        component.setData("import QtQuick\nimport QtQuick.Controls\nimport TvQml\nWindow {\n    width: " + width
                              + "; height: " + height + "\n    property QtObject dialog: " + dialog
                              + "\n    function applyButton() { return dialog.standardButton(Dialog.Apply) }\n    "
                              + content + "\n}\n",
                          QUrl(u"qrc:/tst_integrationdialogs.qml"_s));
        m_window.reset(qobject_cast<QQuickWindow *>(component.create()));
        if (!m_window) {
            qWarning("%s", qPrintable(component.errorString()));
            return false;
        }
        m_window->show();
        if (!QTest::qWaitForWindowExposed(m_window.get(), waitMs))
            return false;
        m_dialog = m_window->property("dialog").value<QObject *>();
        return true;
    }

    QQuickItem *child(const char *name) const
    {
        auto *found = m_dialog->findChild<QQuickItem *>(QString::fromLatin1(name));
        if (!found)
            qFatal("no %s in the dialog", name);
        return found;
    }

    bool iconStatus() const { return child("statusIcon")->property("status").toBool(); }

    void setText(const char *field, const QString &text) { child(field)->setProperty("text", text); }

    void click(QQuickItem *item)
    {
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, centre.toPoint());
    }

    QQuickItem *applyButton() const
    {
        QVariant button;
        QMetaObject::invokeMethod(m_window.get(), "applyButton", Q_RETURN_ARG(QVariant, button));
        if (!button.value<QQuickItem *>())
            qFatal("the dialog has no Apply button");
        return button.value<QQuickItem *>();
    }

    // The dialog's own Apply button, which runs the test before it returns.
    void apply() { click(applyButton()); }

    // Apply clicked by the X server's own pointer; the click is handled
    // once the events reach the window.
    bool applyByHand()
    {
        QQuickItem *button = applyButton();
        return m_pointer.click(button, button->width() / 2, button->height() / 2);
    }

    std::unique_ptr<AutoUpdater> m_updater;
    std::unique_ptr<CorumLotsApi> m_lots;
    std::unique_ptr<PosWorksApi> m_posWorks;
    std::unique_ptr<FredApi> m_fred;
    std::unique_ptr<dbframe::SqlServerPartnerApi> m_partner;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<tvtest::QmlMocks> m_mocks;
    std::unique_ptr<QQuickWindow> m_window;
    QObject *m_dialog = nullptr;
    tvtest::ScreenPointer m_pointer;
};

int main(int argc, char **argv)
{
    tvtest::TestEnvironment environment;
    QGuiApplication app(argc, argv);
    TestIntegrationDialogs test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_integrationdialogs.moc"
