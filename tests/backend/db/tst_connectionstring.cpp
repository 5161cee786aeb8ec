// The register database's connection string: its values quoted so they cannot
// add keys, passwords hidden from logs, the login from the settings, and the
// whole string accepted by a real ODBC driver manager, driver and server.
#include "tests/support/OdbcTestConfig.h"
#include "tests/support/PostgresCluster.h"
#include "tests/support/TestMain.h"
#include "backend/settings/StringCipher.h"
#include "backend/db/rdbms/makeConnectionString.h"
#include "backend/odbc/ConnectionValue.h"
#include "backend/settings/PXDBSettings.h"

#include <QFile>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <memory>

namespace {

// Follows a login from stored settings to an open database. Tests write the settings file, either
// raw or enciphered, and compare what PXDBSettings reads and what makeConnectionString builds from
// it; the quoting and redaction of single values are checked on their own first. The last test
// passes the finished string through the ODBC driver manager to a live PostgreSQL server. Settings
// files, the environment and the driver catalogue outlast a single test, so init() clears them
// before every row, and each test then sets up only what it needs.
QSettings rawSettings()
{
    // QSettings cannot be copied; returning the temporary works because it is built directly in
    // the caller's object. Each call makes a separate object on the same file.
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tolvane Technology"),
                     QStringLiteral("Quellmark"));
}

// The machine-wide counterpart of rawSettings(), from which a site's default password is read. It
// needs its own cleaning in init().
QSettings systemSettings()
{
    return QSettings(QSettings::IniFormat, QSettings::SystemScope, QStringLiteral("Tolvane Technology"),
                     QStringLiteral("Quellmark"));
}

// Stores each text enciphered under its key, as the installer does.
void storeEnciphered(const QVariantMap &values)
{
    // Written out to the file at the latest when this object is destroyed on return, so a caller
    // can read the settings back straight afterwards. Keys not in the map keep their stored
    // values.
    QSettings raw = rawSettings();
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        raw.setValue(it.key(), encryptString(it.value().toString()));
}

// The start of the string while the catalogue holds no versioned SQL Server driver, which is how
// reset() leaves it. Tests that add such a driver must expect its name here instead.
const QString head = QStringLiteral("DRIVER={SQL Server};TrustServerCertificate=yes;SQL_ATTR_ODBC_VERSION=SQL_OV_ODBC3;");

// Removes the named connection once every handle on it is gone.
struct ConnectionName {
    // Declare this before the QSqlDatabase and QSqlQuery that use the name. Locals are destroyed
    // in reverse order, so the handles go first; Qt warns about removing a connection that is
    // still in use.
    QString name;
    ~ConnectionName() { QSqlDatabase::removeDatabase(name); }
};

} // namespace

// Qt Test calls init() before each data row, not just once per test function, so rows cannot lean
// on settings left by earlier ones. The two members below do last for the whole run.
class TestConnectionString : public QObject
{
    Q_OBJECT

    // One catalogue for the whole process: unixODBC fixes the folder it reads
    // at its first look-up.
    tvtest::OdbcTestConfig m_odbc;
    // Null until a test first asks for the server, so a run of only the string tests does not
    // start PostgreSQL.
    std::unique_ptr<tvtest::PostgresCluster> m_cluster;

    // Starts the server on first use and shares it between rows. After a failed start the object
    // is kept, so later calls return null without trying again or repeating the warning. The
    // caller does not own the result and must check it for null.
    tvtest::PostgresCluster *cluster()
    {
        if (!m_cluster) {
            m_cluster = std::make_unique<tvtest::PostgresCluster>();
            if (!m_cluster->start())
                qWarning("PostgreSQL did not start: %s", qPrintable(m_cluster->errorString()));
        }
        return m_cluster->isRunning() ? m_cluster.get() : nullptr;
    }

private Q_SLOTS:
    // A failure here makes Qt Test skip all the test functions, so none runs against an unusable
    // driver catalogue.
    void initTestCase()
    {
        QVERIFY2(m_odbc.isValid(), qPrintable(m_odbc.errorString()));
    }

    void init()
    {
        QVERIFY2(m_odbc.reset(), qPrintable(m_odbc.errorString()));
        // Both settings files have to go: a leftover user file would hide the defaults, and a
        // leftover system file would change the default password.
        QFile::remove(tvtest::TestEnvironment::instance()->settingsFile());
        QFile::remove(systemSettings().fileName());
        // A variable set with qputenv stays for the rest of the process, and would override the
        // default in later rows.
        qunsetenv("TV_DEFAULT_DBPWD");
    }

    // Braces are needed for a semicolon, a closing brace, an opening brace at the start, or white
    // space at either end. An inner blank or an equals sign needs none, and an empty value stays
    // empty rather than becoming {}.
    void quotesOnlyWhenNeeded_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << QStringLiteral("pharmusr") << QStringLiteral("pharmusr");
        QTest::newRow("built-in password") << QStringLiteral("Vq3&mRt8!Lw2z") << QStringLiteral("Vq3&mRt8!Lw2z");
        QTest::newRow("inner blank and =") << QStringLiteral("a b=c") << QStringLiteral("a b=c");
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("semicolon") << QStringLiteral("a;b") << QStringLiteral("{a;b}");
        // The opening brace is not doubled; only closing braces are, since they alone could end
        // the value early.
        QTest::newRow("opening brace") << QStringLiteral("{a") << QStringLiteral("{{a}");
        // Each closing brace becomes two and one more ends the value: a}b} turns into a}}b}} and
        // then {a}}b}}}.
        QTest::newRow("closing braces doubled") << QStringLiteral("a}b}") << QStringLiteral("{a}}b}}}");
        QTest::newRow("leading blank") << QStringLiteral(" a") << QStringLiteral("{ a}");
        QTest::newRow("trailing blank") << QStringLiteral("a ") << QStringLiteral("{a }");
        QTest::newRow("trailing tab") << QStringLiteral("a\t") << QStringLiteral("{a\t}");
        QTest::newRow("all at once") << QStringLiteral("p;w}d x") << QStringLiteral("{p;w}}d x}");
    }

    void quotesOnlyWhenNeeded()
    {
        QFETCH(QString, value);
        QFETCH(QString, expected);
        QCOMPARE(odbc::connectionValue(value), expected);
    }

    // Only the password's value may change; key spelling, blanks, order and the other values must
    // come out exactly as they went in.
    void redactsPasswords_data()
    {
        QTest::addColumn<QString>("connectionString");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain password") << QStringLiteral("DRIVER={SQL Server};Server=S;UID=U;PWD=secret;Database=D;")
                                        << QStringLiteral("DRIVER={SQL Server};Server=S;UID=U;PWD=***;Database=D;");
        // The doubled brace is an escaped one, so the value runs on through d;x to the single
        // closing brace. Stopping at the first brace or semicolon would leave part of the password
        // showing.
        QTest::newRow("braced password with ; and }}") << QStringLiteral("UID=U;PWD={p;w}}d;x};Database=D;")
                                                        << QStringLiteral("UID=U;PWD=***;Database=D;");
        QTest::newRow("last key without ;") << QStringLiteral("Server=S;PWD=secret")
                                            << QStringLiteral("Server=S;PWD=***");
        // Keys are matched without regard to case or surrounding blanks, yet are printed as
        // written.
        QTest::newRow("key case and blanks") << QStringLiteral("uid=U; pwd =secret;Database=D")
                                             << QStringLiteral("uid=U; pwd =***;Database=D");
        QTest::newRow("Password alias and repeats") << QStringLiteral("Password=a;PWD=b;pwd={c;d}")
                                                     << QStringLiteral("Password=***;PWD=***;pwd=***");
        // An empty password is masked like any other, so the log does not reveal that there is
        // none.
        QTest::newRow("empty password") << QStringLiteral("UID=U;PWD=;") << QStringLiteral("UID=U;PWD=***;");
        // This PWD is text inside the driver's braced value, not a key, so it is left alone.
        QTest::newRow("PWD inside another braced value") << QStringLiteral("DRIVER={x;PWD=y};Server=S;")
                                                         << QStringLiteral("DRIVER={x;PWD=y};Server=S;");
        QTest::newRow("similar keys kept") << QStringLiteral("PWDX=a;XPWD=b;") << QStringLiteral("PWDX=a;XPWD=b;");
        QTest::newRow("no password") << QStringLiteral("Server=S;;Trusted_Connection;")
                                     << QStringLiteral("Server=S;;Trusted_Connection;");
        // With no closing brace the end of the password is unknown, so everything after it is
        // dropped, even the UID.
        QTest::newRow("unclosed brace in password hides the rest") << QStringLiteral("Server=S;PWD={abc;def;UID=U")
                                                                   << QStringLiteral("Server=S;PWD=***");
        // In any other value an unclosed brace must not swallow the rest: reading resumes after
        // the next semicolon, so the password that follows is still found and hidden.
        QTest::newRow("unclosed brace elsewhere") << QStringLiteral("Database={abc;PWD=secret;")
                                                  << QStringLiteral("Database={abc;PWD=***;");
        // Ties quoting to redaction: whatever connectionValue produces must be hidden whole. The
        // second password becomes {}}}};{{} and the third contains what looks like a key of its
        // own.
        for (const QString &password : {QStringLiteral("p;w}d x"), QStringLiteral("}};{{"), QStringLiteral(" ;PWD=x; ")}) {
            QTest::addRow("quoted %s", qPrintable(password))
                << QStringLiteral("UID=U;PWD=%1;Database=D;").arg(odbc::connectionValue(password))
                << QStringLiteral("UID=U;PWD=***;Database=D;");
        }
    }

    void redactsPasswords()
    {
        QFETCH(QString, connectionString);
        QFETCH(QString, expected);
        QCOMPARE(odbc::redactConnectionString(connectionString), expected);
    }

    // Values are stored exactly as given, not through storeEnciphered, so that rows can hold plain
    // or empty text as well as enciphered text.
    void databaseSettingsReadEnciphered_data()
    {
        QTest::addColumn<QVariantMap>("stored"); // raw values written to the file
        QTest::addColumn<QStringList>("expected"); // dbName, uid, dbpwd
        QTest::newRow("nothing stored") << QVariantMap()
                                        << QStringList{QStringLiteral("qmkdb"), QStringLiteral("pharmusr"),
                                                       QStringLiteral("Vq3&mRt8!Lw2z")};
        QTest::newRow("all enciphered")
            << QVariantMap{{QStringLiteral("dbName"), encryptString(u"shopdb")},
                           {QStringLiteral("uid"), encryptString(u"clerk")},
                           {QStringLiteral("dbpwd"), encryptString(u"p;w}d x")}}
            << QStringList{QStringLiteral("shopdb"), QStringLiteral("clerk"), QStringLiteral("p;w}d x")};
        // Text that was not enciphered reads as empty. Neither the raw text nor the built-in
        // default takes its place.
        QTest::newRow("plain values written by hand read empty")
            << QVariantMap{{QStringLiteral("dbName"), QStringLiteral("shopdb")},
                           {QStringLiteral("uid"), QStringLiteral("clerk")},
                           {QStringLiteral("dbpwd"), QStringLiteral("secret")}}
            << QStringList{QString(), QString(), QString()};
        // Defaults stand in only for missing keys; a key that is present but empty counts as a
        // choice.
        QTest::newRow("empty stored values are not the defaults")
            << QVariantMap{{QStringLiteral("dbName"), QString()}, {QStringLiteral("uid"), QString()},
                           {QStringLiteral("dbpwd"), QString()}}
            << QStringList{QString(), QString(), QString()};
    }

    void databaseSettingsReadEnciphered()
    {
        QFETCH(QVariantMap, stored);
        QFETCH(QStringList, expected);
        {
            // The inner block ends this object's life before PXDBSettings is created, so the
            // values are in the file by the time they are read.
            QSettings raw = rawSettings();
            for (auto it = stored.cbegin(); it != stored.cend(); ++it)
                raw.setValue(it.key(), it.value());
        }
        const PXDBSettings settings;
        // The extra parentheses are needed because QCOMPARE is a macro, and the commas inside the
        // braces would otherwise split its arguments.
        QCOMPARE((QStringList{settings.dbName(), settings.uid(), settings.dbpwd()}), expected);
        // Reading leaves the file as it was.
        QCOMPARE(rawSettings().allKeys().size(), stored.size());
    }

    // Shows the order of precedence: the environment, then the system-wide settings, then the
    // built-in password. An empty column means that source is not set at all.
    void defaultPasswordMayBeConfigured_data()
    {
        QTest::addColumn<QString>("environment");
        QTest::addColumn<QString>("system");
        QTest::addColumn<QString>("expected");
        QTest::newRow("built in") << QString() << QString() << QStringLiteral("Vq3&mRt8!Lw2z");
        QTest::newRow("system-wide settings") << QString() << QStringLiteral("site;pw") << QStringLiteral("site;pw");
        QTest::newRow("environment") << QStringLiteral("env pw") << QString() << QStringLiteral("env pw");
        QTest::newRow("environment before settings") << QStringLiteral("env pw") << QStringLiteral("site;pw")
                                                     << QStringLiteral("env pw");
    }

    void defaultPasswordMayBeConfigured()
    {
        QFETCH(QString, environment);
        QFETCH(QString, system);
        QFETCH(QString, expected);
        if (!environment.isEmpty())
            qputenv("TV_DEFAULT_DBPWD", environment.toUtf8());
        // The temporary QSettings is destroyed at the end of the statement, which writes the value
        // out. Unlike the user's stored password, this one is saved as plain text.
        if (!system.isEmpty())
            systemSettings().setValue(QStringLiteral("Defaults/dbpwd"), system);
        QCOMPARE(PXDBSettings::defaultDbpwd(), expected);
        QCOMPARE(PXDBSettings().dbpwd(), expected);
        // The default goes through the same quoting as a stored password: site;pw appears as
        // {site;pw}, while env pw stays bare.
        QCOMPARE(db::rdbms::makeConnectionString(), head + QStringLiteral("Server=;Port=1431;Database=qmkdb;UID=pharmusr;PWD=%1;")
                                                            .arg(odbc::connectionValue(expected)));
        // A stored password always wins over any default.
        storeEnciphered({{QStringLiteral("dbpwd"), QStringLiteral("stored")}});
        // The environment variable and system file from above are still in place here, so the
        // stored password is seen to beat both.
        QCOMPARE(PXDBSettings().dbpwd(), QStringLiteral("stored"));
    }

    void makesTheConnectionString_data()
    {
        QTest::addColumn<QVariantMap>("stored"); // texts stored enciphered
        // An empty argument means that the stored setting, or failing that the default, is used.
        // Each argument is decided separately, so a port can be replaced while the server still
        // comes from the settings.
        QTest::addColumn<QStringList>("arguments"); // database, server, port
        QTest::addColumn<QString>("expected");
        const QVariantMap all{{QStringLiteral("ip"), QStringLiteral("10.0.0.5")},
                              {QStringLiteral("port"), QStringLiteral("1433")},
                              {QStringLiteral("dbName"), QStringLiteral("shopdb")},
                              {QStringLiteral("uid"), QStringLiteral("clerk")},
                              {QStringLiteral("dbpwd"), QStringLiteral("s3cret")}};
        // There is no default server, so its key stays with an empty value, while port, database
        // and login do have defaults.
        QTest::newRow("defaults") << QVariantMap() << QStringList{{}, {}, {}}
                                  << head + QStringLiteral("Server=;Port=1431;Database=qmkdb;UID=pharmusr;PWD=Vq3&mRt8!Lw2z;");
        QTest::newRow("stored") << all << QStringList{{}, {}, {}}
                                << head + QStringLiteral("Server=10.0.0.5;Port=1433;Database=shopdb;UID=clerk;PWD=s3cret;");
        QTest::newRow("database argument") << all << QStringList{QStringLiteral("other"), {}, {}}
                                           << head + QStringLiteral("Server=10.0.0.5;Port=1433;Database=other;UID=clerk;PWD=s3cret;");
        QTest::newRow("server argument") << all << QStringList{{}, QStringLiteral("db.local"), {}}
                                         << head + QStringLiteral("Server=db.local;Port=1433;Database=shopdb;UID=clerk;PWD=s3cret;");
        QTest::newRow("port argument") << all << QStringList{{}, {}, QStringLiteral("5000")}
                                       << head + QStringLiteral("Server=10.0.0.5;Port=5000;Database=shopdb;UID=clerk;PWD=s3cret;");
        QTest::newRow("all arguments over defaults")
            << QVariantMap() << QStringList{QStringLiteral("other"), QStringLiteral("db.local"), QStringLiteral("5000")}
            << head + QStringLiteral("Server=db.local;Port=5000;Database=other;UID=pharmusr;PWD=Vq3&mRt8!Lw2z;");
        // The user name tries to bring in a second Database key; inside braces it stays a single
        // value. The database {db} becomes {{db}}}: its closing brace is doubled, then the quoting
        // brace is added.
        QTest::newRow("values that need braces")
            << QVariantMap{{QStringLiteral("uid"), QStringLiteral("sa;Database=master")},
                           {QStringLiteral("dbpwd"), QStringLiteral("p;w}d x")}}
            << QStringList{QStringLiteral("{db}"), QStringLiteral(" host"), {}}
            << head + QStringLiteral("Server={ host};Port=1431;Database={{db}}};UID={sa;Database=master};PWD={p;w}}d x};");
    }

    void makesTheConnectionString()
    {
        QFETCH(QVariantMap, stored);
        QFETCH(QStringList, arguments);
        QFETCH(QString, expected);
        // Must come before the string is built, which reads the settings afresh. With an empty map
        // nothing is written and the defaults apply.
        storeEnciphered(stored);
        QCOMPARE(db::rdbms::makeConnectionString(arguments[0], arguments[1], arguments[2]), expected);
    }

    // The certificate setting has no effect on the string, while a newly registered driver changes
    // it at once, within the same process. Only the driver's registered name matters here; nothing
    // is opened.
    void headIgnoresTrustSettingAndFollowsCatalogue()
    {
        rawSettings().setValue(QStringLiteral("TrustMSSQLServerCertificate"), false);
        QVERIFY(db::rdbms::makeConnectionString().startsWith(head));
        QVERIFY(m_odbc.addDriver(QStringLiteral("ODBC Driver 17 for SQL Server"), tvtest::OdbcTestConfig::postgresDriverPath()));
        QVERIFY(db::rdbms::makeConnectionString().startsWith(
            QStringLiteral("DRIVER={ODBC Driver 17 for SQL Server};TrustServerCertificate=yes;SQL_ATTR_ODBC_VERSION=SQL_OV_ODBC3;Server=;")));
    }

    // Rows share one server, so each needs its own tag to keep database and login names apart.
    void opensTheRegisterDatabase_data()
    {
        QTest::addColumn<QString>("tag"); // names the test's database and login
        QTest::addColumn<QString>("password");
        QTest::newRow("plain") << QStringLiteral("plain") << QStringLiteral("Plain-Pass_1");
        QTest::newRow("braced: ; } and blank") << QStringLiteral("braced") << QStringLiteral("p;w}d x");
        // Quoted, this becomes {{pw=1}} }, which keeps the trailing blank inside the braces.
        // Losing that blank on the way would make the login fail.
        QTest::newRow("braced: leading { and trailing blank") << QStringLiteral("brace") << QStringLiteral("{pw=1} ");
    }

    // psqlODBC stands in for the SQL Server driver: registered under the SQL
    // Server driver's name, it must be reached with exactly the stored server,
    // port, database and login, and must not trip over the SQL Server keys.
    void opensTheRegisterDatabase()
    {
        QFETCH(QString, tag);
        QFETCH(QString, password);
        tvtest::PostgresCluster *server = cluster();
        // Without a server the test fails rather than being skipped.
        QVERIFY2(server, "PostgreSQL is needed for this test");
        const QString database = QStringLiteral("register_") + tag;
        const QString login = QStringLiteral("clerk_") + tag;
        QVERIFY2(server->createDatabase(database, login, password), qPrintable(server->errorString()));
        // Has to be repeated for each row, because init() has reset the catalogue.
        QVERIFY(m_odbc.addDriver(QStringLiteral("ODBC Driver 18 for SQL Server"), tvtest::OdbcTestConfig::postgresDriverPath()));
        const QString port = QString::number(server->port());
        storeEnciphered({{QStringLiteral("ip"), server->host()},
                         {QStringLiteral("port"), port},
                         {QStringLiteral("dbName"), database},
                         {QStringLiteral("uid"), login},
                         {QStringLiteral("dbpwd"), password}});

        const QString connectionString = db::rdbms::makeConnectionString();
        // Passing all four values to a single arg() call replaces them in one pass, so a percent
        // sign inside a value could not be taken for another placeholder.
        QCOMPARE(connectionString,
                 QStringLiteral("DRIVER={ODBC Driver 18 for SQL Server};TrustServerCertificate=yes;"
                                "SQL_ATTR_ODBC_VERSION=SQL_OV_ODBC3;Server=127.0.0.1;Port=%1;Database=%2;UID=%3;PWD=%4;")
                     .arg(port, database, login, odbc::connectionValue(password)));
        {
            // Comes first in the block so that it is destroyed last, after the query and the
            // connection have let go of the name.
            const ConnectionName name{QStringLiteral("register-") + tag};
            QSqlDatabase connection = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), name.name);
            connection.setDatabaseName(connectionString);
            // A driver's message may quote the connection string, so it is redacted before it
            // reaches the test log.
            QVERIFY2(connection.open(), qPrintable(odbc::redactConnectionString(connection.lastError().text())));
            QSqlQuery query(connection);
            // Asks the server itself where the session ended up, which shows that the driver
            // understood the keys and did not fall back to defaults of its own.
            QVERIFY2(query.exec(QStringLiteral("SELECT current_database(), current_user, inet_server_port()")),
                     qPrintable(query.lastError().text()));
            QVERIFY(query.next());
            QCOMPARE(query.value(0).toString(), database);
            QCOMPARE(query.value(1).toString(), login);
            QCOMPARE(query.value(2).toString(), port);
        }

        // The same string with a wrong stored password reaches the server and is turned away.
        storeEnciphered({{QStringLiteral("dbpwd"), password + QStringLiteral("x")}});
        {
            const ConnectionName name{QStringLiteral("register-wrong-") + tag};
            QSqlDatabase connection = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), name.name);
            // Built again rather than reused, since the earlier string still holds the right
            // password.
            connection.setDatabaseName(db::rdbms::makeConnectionString());
            QVERIFY(!connection.open());
            // Failing to open is not enough, as a missing driver or wrong port would fail too.
            // This text comes from the server, so the string did get there and only the password
            // was refused.
            QVERIFY2(connection.lastError().text().contains(QStringLiteral("password authentication failed")),
                     qPrintable(connection.lastError().text()));
        }
    }
};

// The moc output is included below because the Q_OBJECT class is defined in this .cpp file and
// must be complete first.
TV_TEST_MAIN(TestConnectionString)
#include "tst_connectionstring.moc"
