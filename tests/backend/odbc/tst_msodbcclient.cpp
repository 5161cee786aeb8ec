// The SQL Server driver is chosen from the machine's catalogue, and the
// partner client builds its connection strings from it and the settings.
#include "tests/support/OdbcTestConfig.h"
#include "tests/support/TestMain.h"
#include "backend/odbc/MSODBCClient.h"
#include "backend/odbc/OdbcDriverCatalogue.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QtConcurrent/QtConcurrentMap>

#include <numeric>

namespace {

// A direct handle on the INI file the client reads its settings from, so a test can store or look
// up a key without going through MSODBCClient. QSettings cannot be copied; returning the unnamed
// object builds it straight in the caller. Objects of one process that name the same file see each
// other's changes at once, so a value set through a temporary is visible to the next reader.
QSettings rawSettings()
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tolvane Technology"),
                     QStringLiteral("Quellmark"));
}

// The exact spelling expected from the catalogue code: 17 gives "ODBC Driver 17 for SQL Server".
QString driverName(int version)
{
    return QStringLiteral("ODBC Driver %1 for SQL Server").arg(version);
}

} // namespace

// The tests climb from the bare choice rule, fed by a lambda, to the same rule over the real
// odbcinst.ini that m_odbc writes, and then to the client that builds strings from the result. The
// catalogue and the settings file are shared by all of them. Qt Test calls init() before each test
// function and each data row, which empties both, so no row depends on the one before it.
class TestMSODBCClient : public QObject
{
    Q_OBJECT

    // One catalogue for the whole process: unixODBC fixes the folder it reads
    // at its first look-up, so later ODBCSYSINI values would be ignored.
    tvtest::OdbcTestConfig m_odbc;

    // Adds to the catalogue and takes nothing away: registering 17 and later 18 leaves both listed
    // until reset(). All names share the PostgreSQL driver's library path, which is enough because
    // the tests compare names and strings and open no connection. The return type must stay void,
    // as QVERIFY2 leaves the function with a plain return.
    void registerDrivers(const QStringList &names)
    {
        for (const QString &name : names)
            QVERIFY2(m_odbc.addDriver(name, tvtest::OdbcTestConfig::postgresDriverPath()),
                     qPrintable(m_odbc.errorString()));
    }

private Q_SLOTS:
    // A failure here makes Qt Test skip all the test functions, which could say nothing useful
    // without a working catalogue.
    void initTestCase()
    {
        QVERIFY2(m_odbc.isValid(), qPrintable(m_odbc.errorString()));
    }

    void init()
    {
        QVERIFY2(m_odbc.reset(), qPrintable(m_odbc.errorString()));
        // The result is ignored on purpose: remove() returns false when the file is not there, as
        // before the first setting is written.
        QFile::remove(tvtest::TestEnvironment::instance()->settingsFile());
    }

    void choiceRule_data()
    {
        QTest::addColumn<QVariantMap>("catalogue"); // driver name -> value
        QTest::addColumn<QString>("expected");
        const QString installed = QStringLiteral("Installed");
        // "SQL Server" is the name the rule falls back to when no numbered driver qualifies.
        QTest::newRow("nothing listed") << QVariantMap() << QStringLiteral("SQL Server");
        QTest::newRow("one driver") << QVariantMap{{driverName(17), installed}} << driverName(17);
        QTest::newRow("highest of two wins") << QVariantMap{{driverName(17), installed}, {driverName(18), installed}}
                                             << driverName(18);
        // 18 is the higher version, but its value differs in case from "Installed" and does not
        // count, so 17 is chosen.
        QTest::newRow("value must match case") << QVariantMap{{driverName(18), QStringLiteral("installed")},
                                                              {driverName(17), installed}}
                                               << driverName(17);
        // Neither a trailing blank nor another word passes for "Installed", which leaves only the
        // fallback.
        QTest::newRow("value must match exactly") << QVariantMap{{driverName(17), QStringLiteral("Installed ")},
                                                                 {driverName(18), QStringLiteral("Removed")}}
                                                  << QStringLiteral("SQL Server");
        // Both ends of the range 11 to 29 belong to it.
        QTest::newRow("lowest and highest considered") << QVariantMap{{driverName(11), installed}, {driverName(29), installed}}
                                                       << driverName(29);
        QTest::newRow("30 and later ignored") << QVariantMap{{driverName(13), installed}, {driverName(30), installed},
                                                             {driverName(31), installed}}
                                              << driverName(13);
        QTest::newRow("before 11 ignored") << QVariantMap{{driverName(10), installed}} << QStringLiteral("SQL Server");
    }

    void choiceRule()
    {
        QFETCH(QVariantMap, catalogue);
        QFETCH(QString, expected);
        QStringList asked;
        // The lambda plays the catalogue and notes each question. A name missing from the map
        // gives an invalid QVariant and so an empty string, the same answer driverValue() gives
        // for an unlisted driver.
        const QString chosen = OdbcDriverCatalogue::chooseSqlServerDriver([&](const QString &name) {
            asked.append(name);
            return catalogue.value(name).toString();
        });
        QCOMPARE(chosen, expected);
        QStringList everyVersion;
        for (int version = 11; version <= 29; ++version)
            everyVersion.append(driverName(version));
        // Comparing whole lists fixes the order and the number of look-ups: 19 names, 11 first and
        // 29 last, each asked once. A hit does not end the search; with 17 and 18 installed, 18 is
        // still asked after 17 has matched.
        QCOMPARE(asked, everyVersion);
    }

    void choosesFromTheMachineCatalogue_data()
    {
        QTest::addColumn<QStringList>("registered");
        QTest::addColumn<QString>("expected");
        QTest::newRow("none listed") << QStringList() << QStringLiteral("SQL Server");
        QTest::newRow("17 and 18") << QStringList{driverName(17), driverName(18)} << driverName(18);
        // The order of the sections in the file has no influence; only the version number decides.
        QTest::newRow("listed newest first") << QStringList{driverName(18), driverName(17)} << driverName(18);
        QTest::newRow("30 ignored") << QStringList{driverName(30)} << QStringLiteral("SQL Server");
        QTest::newRow("11 only") << QStringList{driverName(11)} << driverName(11);
        // The look-up ignores case, and the result carries the spelling that was asked for, not
        // the one in the catalogue.
        QTest::newRow("name in other case") << QStringList{QStringLiteral("odbc driver 17 for sql server")}
                                            << driverName(17);
    }

    void choosesFromTheMachineCatalogue()
    {
        QFETCH(QStringList, registered);
        QFETCH(QString, expected);
        registerDrivers(registered);
        QCOMPARE(OdbcDriverCatalogue::sqlServerDriver(), expected);
    }

    void driverValueReadsTheMachineCatalogue()
    {
        registerDrivers({driverName(17)});
        QCOMPARE(OdbcDriverCatalogue::driverValue(driverName(17)), QStringLiteral("Installed"));
        QCOMPARE(OdbcDriverCatalogue::driverValue(QStringLiteral("ODBC DRIVER 17 FOR SQL SERVER")),
                 QStringLiteral("Installed"));
        // Not registered by this test: the PostgreSQL entry is there after reset() alone.
        QCOMPARE(OdbcDriverCatalogue::driverValue(tvtest::OdbcTestConfig::postgresDriverName()),
                 QStringLiteral("Installed"));
        // An unlisted name, a mere beginning of a listed name and an empty name all read as an
        // empty string, so callers need no separate error case.
        QCOMPARE(OdbcDriverCatalogue::driverValue(driverName(18)), QString());
        QCOMPARE(OdbcDriverCatalogue::driverValue(QStringLiteral("ODBC Driver 17")), QString());
        QCOMPARE(OdbcDriverCatalogue::driverValue(QString()), QString());

        // Without a readable catalogue nothing is installed.
        QVERIFY(QFile::remove(m_odbc.odbcinstPath()));
        QCOMPARE(OdbcDriverCatalogue::driverValue(tvtest::OdbcTestConfig::postgresDriverName()), QString());
        QCOMPARE(OdbcDriverCatalogue::sqlServerDriver(), QStringLiteral("SQL Server"));
    }

    void seesARewrittenCatalogueAtOnce()
    {
        // unixODBC caches profile look-ups for up to 20 seconds; the driver
        // list must not be served from such a cache.
        QElapsedTimer elapsed;
        elapsed.start();
        // Each round expects 17, then 18 with 17 still listed, then nothing. From the second round
        // on, 17 is looked up right after it was found missing, so a remembered "not there" would
        // fail the test just as a remembered hit would.
        for (int round = 0; round < 3; ++round) {
            QVERIFY(m_odbc.reset());
            registerDrivers({driverName(17)});
            QCOMPARE(OdbcDriverCatalogue::sqlServerDriver(), driverName(17));
            registerDrivers({driverName(18)});
            QCOMPARE(OdbcDriverCatalogue::sqlServerDriver(), driverName(18));
            QVERIFY(m_odbc.reset());
            QCOMPARE(OdbcDriverCatalogue::sqlServerDriver(), QStringLiteral("SQL Server"));
            QCOMPARE(OdbcDriverCatalogue::driverValue(driverName(17)), QString());
        }
        // The rewrites must fall within one cache period for the check to mean
        // anything; a loaded machine may take its time, the cache takes 20 s.
        QVERIFY2(elapsed.elapsed() < 15000, "the rewrites were meant to fall within one cache period");
    }

    void clientKeepsTheDriverItWasMadeWith()
    {
        registerDrivers({driverName(17)});
        const MSODBCClient client;
        // The driver is looked up when the client is made and then held. The catalogue changes
        // below, yet this client keeps 17 in its strings, while a client made afterwards sees 17
        // and 18 and takes 18.
        QCOMPARE(client.driver, driverName(17));

        registerDrivers({driverName(18)});
        QCOMPARE(client.driver, driverName(17));
        QCOMPARE(client.driverConnectionString(), QStringLiteral("DRIVER={ODBC Driver 17 for SQL Server};TrustServerCertificate=yes;"));
        QCOMPARE(MSODBCClient().driver, driverName(18));
    }

    void driverConnectionStringFollowsTrustSetting_data()
    {
        QTest::addColumn<QVariant>("stored"); // invalid: key absent
        QTest::addColumn<QString>("expected");
        // No driver is registered in these rows, hence the fallback name. An absent key counts as
        // yes.
        QTest::newRow("absent") << QVariant() << QStringLiteral("DRIVER={SQL Server};TrustServerCertificate=yes;");
        QTest::newRow("true") << QVariant(true) << QStringLiteral("DRIVER={SQL Server};TrustServerCertificate=yes;");
        QTest::newRow("false") << QVariant(false) << QStringLiteral("DRIVER={SQL Server};TrustServerCertificate=no;");
        // A hand-edited file holds text, and QVariant converts the string "0" to false.
        QTest::newRow("0 written by hand") << QVariant(QStringLiteral("0"))
                                           << QStringLiteral("DRIVER={SQL Server};TrustServerCertificate=no;");
    }

    void driverConnectionStringFollowsTrustSetting()
    {
        QFETCH(QVariant, stored);
        QFETCH(QString, expected);
        // An invalid QVariant means the key must not exist at all; storing it would create the key
        // and lose the "absent" case.
        if (stored.isValid())
            rawSettings().setValue(QStringLiteral("TrustMSSQLServerCertificate"), stored);
        const MSODBCClient client;
        QCOMPARE(client.driverConnectionString(), expected);
        // Read, never written.
        QCOMPARE(rawSettings().contains(QStringLiteral("TrustMSSQLServerCertificate")), stored.isValid());
    }

    void trustIsReadForEveryString()
    {
        // Unlike the driver, the trust setting is not held by the client: one and the same object
        // follows each change of the file.
        const MSODBCClient client;
        QCOMPARE(client.driverConnectionString(), QStringLiteral("DRIVER={SQL Server};TrustServerCertificate=yes;"));
        rawSettings().setValue(QStringLiteral("TrustMSSQLServerCertificate"), false);
        QCOMPARE(client.driverConnectionString(), QStringLiteral("DRIVER={SQL Server};TrustServerCertificate=no;"));
        rawSettings().setValue(QStringLiteral("TrustMSSQLServerCertificate"), true);
        QCOMPARE(client.driverConnectionString(), QStringLiteral("DRIVER={SQL Server};TrustServerCertificate=yes;"));
    }

    void buildsTheConnectionStringInChain()
    {
        const MSODBCClient client;
        QString cs = client.driverConnectionString();
        // Each helper appends to the string it is given and returns a reference to it, so the
        // nested calls run from the inside out: Server, Database, UID. The address check below
        // proves that no copy was made on the way.
        QString &chained = MSODBCClient::appendUid(
            MSODBCClient::appendDatabase(MSODBCClient::appendServer(cs, QStringLiteral("S")), QStringLiteral("D")),
            QStringLiteral("U"));
        QCOMPARE(&chained, &cs);
        QCOMPARE(cs, QStringLiteral("DRIVER={SQL Server};TrustServerCertificate=yes;Server=S;Database=D;UID=U;"));
        // The password holds & and !, and neither makes the helper put braces around it.
        QCOMPARE(&client.appendPassword(cs, QStringLiteral("Vq3&mRt8!Lw2z")), &cs);
        QCOMPARE(cs, QStringLiteral("DRIVER={SQL Server};TrustServerCertificate=yes;Server=S;Database=D;UID=U;"
                                    "PWD=Vq3&mRt8!Lw2z;"));
    }

    void valuesCannotAddKeys()
    {
        QString cs;
        // Values that could be misread are wrapped in braces, and a closing brace inside is
        // doubled. The blanks around "host" survive, "sa;Database=master" stays one UID value, and
        // "p;w}d x" becomes {p;w}}d x}.
        MSODBCClient::appendPassword(MSODBCClient::appendUid(MSODBCClient::appendServer(cs, QStringLiteral(" host ")),
                                                             QStringLiteral("sa;Database=master")),
                                     QStringLiteral("p;w}d x"));
        // An empty value is written as "Database=;", without braces and without dropping the key.
        MSODBCClient::appendDatabase(cs, QString());
        QCOMPARE(cs, QStringLiteral("Server={ host };UID={sa;Database=master};PWD={p;w}}d x};Database=;"));
    }

    void helpersServeManyThreadsAtOnce()
    {
        // False is not the default, so a thread that failed to read the setting would show up as
        // "yes".
        rawSettings().setValue(QStringLiteral("TrustMSSQLServerCertificate"), false);
        const MSODBCClient client;
        QList<int> work(400);
        std::iota(work.begin(), work.end(), 0);
        // The client is the only object the calls share, and it is const; each call builds its own
        // string. The lambda's deduced return type is a plain QString, so the reference returned
        // by appendPassword is copied before cs goes. blockingMapped keeps the order of its input,
        // so built[i] belongs to work[i].
        const QStringList built = QtConcurrent::blockingMapped<QStringList>(work, [&client](int i) {
            QString cs = client.driverConnectionString();
            MSODBCClient::appendServer(cs, QStringLiteral("S%1").arg(i));
            return MSODBCClient::appendPassword(cs, QStringLiteral("p;%1").arg(i));
        });
        // arg() replaces both %1 marks with the same number: item 7 must read
        // "Server=S7;PWD={p;7};".
        for (int i = 0; i < work.size(); ++i)
            QCOMPARE(built[i], QStringLiteral("DRIVER={SQL Server};TrustServerCertificate=no;Server=S%1;PWD={p;%1};").arg(i));
    }
};

// A Q_OBJECT class defined in a .cpp file needs its moc output included at the end of that same
// file.
TV_TEST_MAIN(TestMSODBCClient)
#include "tst_msodbcclient.moc"
