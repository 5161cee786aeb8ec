// Creating and replacing the register backend, on the production road: the
// SQL Server dialect, the driver chosen from the machine's catalogue and the
// connection string built from the stored settings. psqlODBC stands in for
// the SQL Server driver, so connections reach a real PostgreSQL server.
#include "tests/support/Await.h"
#include "tests/support/HangUpServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PostgresRegister.h"
#include "tests/support/TestMain.h"
#include "backend/settings/StringCipher.h"
#include "backend/db/Db.h"
#include "backend/db/DbStatus.h"
#include "backend/db/rdbms/BackendConnection.h"
#include "backend/db/rdbms/makeConnectionString.h"
#include "backend/settings/PXSettings.h"

#include <QPointer>
#include <QRegularExpression>
#include <QThreadPool>

using namespace std::chrono_literals;


class TestMakeDb : public QObject
{
    Q_OBJECT

    tvtest::PostgresRegister m_register;

    void storeServer(const QString &ip, quint16 port)
    {
        PXSettings settings;
        settings.setIp(ip);
        settings.setPort(QString::number(port));
        settings.setValue(QStringLiteral("dbName"), encryptString(m_register.database()));
        settings.setValue(QStringLiteral("uid"), encryptString(m_register.login()));
        settings.setValue(QStringLiteral("dbpwd"), encryptString(m_register.password()));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(m_register.start(), qPrintable(m_register.errorString()));
        // The register's driver, under the name of the SQL Server driver the program looks for.
        QVERIFY(m_register.odbc().addDriver(QStringLiteral("ODBC Driver 18 for SQL Server"),
                                            tvtest::OdbcTestConfig::postgresDriverPath()));
    }

    void init()
    {
        storeServer(QStringLiteral("127.0.0.1"), m_register.cluster().port());
        db::currentDbStatus = std::make_unique<db::DbStatus>();
    }

    void cleanup()
    {
        db::currentDb.reset();
        QThreadPool::globalInstance()->waitForDone();
        db::currentDbStatus.reset();
        db::rdbms::backendConnectionString.clear();
        db::rdbms::backendAdapter.reset();
    }

    void typeIsMatchedWithoutCase_data()
    {
        QTest::addColumn<QString>("type");
        QTest::newRow("lower") << QStringLiteral("mssql");
        QTest::newRow("upper") << QStringLiteral("MSSQL");
        QTest::newRow("mixed") << QStringLiteral("MsSql");
    }

    void typeIsMatchedWithoutCase()
    {
        QFETCH(QString, type);
        tvtest::LogCapture capture;
        db::Db::makeDB(type);
        QVERIFY(db::currentDb);
        QCOMPARE(capture.lines().filter(QStringLiteral("tv.backend|")),
                 QStringList{QStringLiteral("tv.backend|info|makeDB MSSql backend initialised")});
        QCOMPARE(db::rdbms::backendConnectionString, db::rdbms::makeConnectionString());
        QVERIFY(db::rdbms::backendConnectionString.startsWith(
            QStringLiteral("DRIVER={ODBC Driver 18 for SQL Server};TrustServerCertificate=yes;")));
        QVERIFY(db::rdbms::backendAdapter);
        QCOMPARE(db::rdbms::backendAdapter->name(), QStringLiteral("mssql"));
    }

    void unsupportedTypeWithoutBackendThrows()
    {
        tvtest::LogCapture capture;
        bool threw = false;
        try {
            db::Db::makeDB(QStringLiteral("Oracle"));
        } catch (const std::exception &) {
            threw = true;
        }
        QVERIFY(threw);
        QVERIFY(!db::currentDb);
        QCOMPARE(capture.lines(),
                 QStringList{QStringLiteral("tv.backend|critical|makeDB Could not create backend connector for Oracle . "
                                            "Supported values are \"mssql\" and \"restapi\"")});
    }

    void unsupportedTypeLeavesTheInstalledBackend()
    {
        db::Db::makeDB(QStringLiteral("mssql"));
        db::Db *installed = db::currentDb.get();
        const QString connectionString = db::rdbms::backendConnectionString;
        tvtest::LogCapture capture;
        db::Db::makeDB(QStringLiteral("oracle"));
        QCOMPARE(db::currentDb.get(), installed);
        QCOMPARE(db::rdbms::backendConnectionString, connectionString);
        QVERIFY(capture.lines().isEmpty());
    }

    // Choosing the cloud installs the REST backend in place of the local
    // one; the local connection string and adapter keep their values for a
    // later switch back.
    void cloudBackendReplacesTheLocalOne_data()
    {
        QTest::addColumn<QString>("type");
        QTest::newRow("lower") << QStringLiteral("restapi");
        QTest::newRow("upper") << QStringLiteral("RESTAPI");
        QTest::newRow("mixed") << QStringLiteral("RestApi");
    }
    void cloudBackendReplacesTheLocalOne()
    {
        QFETCH(QString, type);
        db::Db::makeDB(QStringLiteral("mssql"));
        QPointer<db::Db> local = db::currentDb.get();
        const QString connectionString = db::rdbms::backendConnectionString;
        const auto adapter = db::rdbms::backendAdapter;
        tvtest::LogCapture capture;
        db::Db::makeDB(type);
        QVERIFY(db::currentDb);
        QVERIFY(db::currentDb.get() != local.data() || !local);
        QCOMPARE(capture.messages(), QStringList{QStringLiteral("makeDB REST Api backend initialised")});
        QCOMPARE(capture.lines().filter(QStringLiteral("|critical|")), QStringList());
        QCOMPARE(db::rdbms::backendConnectionString, connectionString);
        QCOMPARE(db::rdbms::backendAdapter, adapter);
        QVERIFY(tvtest::waitUntil([&] { return local.isNull(); }, 10s));

        // The cloud backend answers without asking the local server anything.
        auto authorized = tvtest::await(db::currentDbStatus->checkVersionCo());
        QVERIFY(authorized);
        QVERIFY(*authorized);
        QCOMPARE(db::currentDbStatus->dbVersion(), 1);
        QCOMPARE(capture.messages().filter(QStringLiteral("RestExecutor::exec")).size(), 2);
        QCOMPARE(capture.messages().filter(QStringLiteral("DBPoolExecutor")).size(), 0);

        // And an unsupported type leaves it installed.
        db::Db *cloud = db::currentDb.get();
        db::Db::makeDB(QStringLiteral("oracle"));
        QCOMPARE(db::currentDb.get(), cloud);
    }

    void eachCallReplacesTheBackendAndRereadsTheSettings()
    {
        db::Db::makeDB(QStringLiteral("mssql"));
        QPointer<db::Db> first = db::currentDb.get();
        QVERIFY(db::rdbms::backendConnectionString.contains(QStringLiteral("Server=127.0.0.1;")));

        storeServer(QStringLiteral("localhost"), m_register.cluster().port());
        tvtest::LogCapture capture;
        db::Db::makeDB(QStringLiteral("mssql"));
        QVERIFY(db::currentDb.get() != first.data() || !first);
        QVERIFY(db::rdbms::backendConnectionString.contains(QStringLiteral("Server=localhost;")));
        QCOMPARE(capture.messages(), QStringList{QStringLiteral("makeDB MSSql backend initialised")});
        // The replaced backend is deleted off the main thread.
        QVERIFY(tvtest::waitUntil([&] { return first.isNull(); }, 10s));
    }

    // Every line of a backend's life - made, working, failing to connect,
    // replaced, freed - Qt's own warnings included: the password never shows,
    // and a PWD= key only ever carries the mask.
    void noLogLineShowsThePassword()
    {
        const QRegularExpression pwdValue(QStringLiteral("PWD=(?!\\*\\*\\*;)"), QRegularExpression::CaseInsensitiveOption);
        tvtest::LogCapture capture;
        db::Db::makeDB(QStringLiteral("mssql"));
        QVERIFY(tvtest::await(db::currentDbStatus->checkVersionCo()));
        QVERIFY(tvtest::await(db::currentDb->extractProducts(db::Cancel::fresh())));

        tvtest::HangUpServer dead;
        QVERIFY(dead.isListening());
        storeServer(QStringLiteral("127.0.0.1"), dead.serverPort());
        db::Db::makeDB(QStringLiteral("mssql"));
        QVERIFY(tvtest::await(db::currentDbStatus->checkVersionCo()));
        QVERIFY(tvtest::await(db::currentDb->addIntegrationItem({}, false, db::Cancel::fresh())));

        storeServer(QStringLiteral("127.0.0.1"), tvtest::PostgresCluster::freeLoopbackPort());
        db::Db::makeDB(QStringLiteral("mssql"));
        QVERIFY(tvtest::await(db::currentDbStatus->checkVersionCo()));
        db::currentDb.reset();
        QVERIFY(QThreadPool::globalInstance()->waitForDone(30000));

        const QStringList lines = capture.lines();
        QVERIFY(lines.filter(QStringLiteral("makeQuery New ODBC connection added:")).size() >= 3);
        QVERIFY(lines.filter(QStringLiteral("makeQuery Error:")).size() >= 2);
        for (const QString &line : lines) {
            QVERIFY2(!line.contains(m_register.password()), qPrintable(line));
            QVERIFY2(!pwdValue.match(line).hasMatch(), qPrintable(line));
        }
    }

    void freeingNothingIsHarmless()
    {
        db::Db::freeDB(nullptr);
        QVERIFY(QThreadPool::globalInstance()->waitForDone(10000));
    }

    void theInstalledBackendReachesTheStoredServer()
    {
        db::Db::makeDB(QStringLiteral("mssql"));
        // The SQL Server statements reach PostgreSQL, which cannot read them:
        // getting that far proves the stored server, port, database, login
        // and password opened the connection.
        auto authorized = tvtest::await(db::currentDbStatus->checkVersionCo());
        QVERIFY(authorized);
        QCOMPARE(*authorized, false);
        QCOMPARE(db::currentDbStatus->dbVersion(), -1);
        const QString message = db::currentDbStatus->dbAuthorizationMessage();
        QVERIFY2(message.startsWith(QStringLiteral("Authorize: Integration query could not be executed ")), qPrintable(message));
        QVERIFY2(message.contains(QStringLiteral("syntax error")), qPrintable(message));

        // A wrong stored password never gets that far.
        PXSettings().setValue(QStringLiteral("dbpwd"), encryptString(u"wrong"));
        db::Db::makeDB(QStringLiteral("mssql"));
        authorized = tvtest::await(db::currentDbStatus->checkVersionCo());
        QVERIFY(authorized);
        QCOMPARE(db::currentDbStatus->dbAuthorizationMessage(),
                 QStringLiteral("Authorize: Integration query could not be prepared"));
    }

    void replacedBackendFinishesItsWorkOnItsOwnServer()
    {
        tvtest::HangUpServer slow(400ms);
        QVERIFY(slow.isListening());
        storeServer(QStringLiteral("127.0.0.1"), slow.serverPort());
        db::Db::makeDB(QStringLiteral("mssql"));
        QPointer<db::Db> replaced = db::currentDb.get();
        tvtest::LogCapture capture;

        auto first = db::currentDb->authorize(db::Cancel::fresh());
        auto queued = db::currentDb->extractProducts(db::Cancel::fresh());
        QVERIFY(tvtest::waitUntil([&] { return slow.connections == 1; }, 10s));

        storeServer(QStringLiteral("127.0.0.1"), m_register.cluster().port());
        db::Db::makeDB(QStringLiteral("mssql"));
        QVERIFY(db::currentDb.get() != replaced.data());
        auto fresh = db::currentDb->authorize(db::Cancel::fresh());

        auto firstResult = tvtest::await(std::move(first));
        QVERIFY(firstResult);
        QCOMPARE(*firstResult, false);
        auto queuedResult = tvtest::await(std::move(queued));
        QVERIFY(queuedResult);
        QVERIFY(queuedResult->isEmpty());
        // Both operations of the replaced backend went to its own server; the
        // queued one opened its connection after the replacement.
        QCOMPARE(slow.connections, 3);

        auto freshResult = tvtest::await(std::move(fresh));
        QVERIFY(freshResult);
        // Only the replaced backend's two operations failed to connect; the
        // new one reached the register.
        QCOMPARE(capture.messages().filter(QStringLiteral("makeQuery Error:")).size(), 2);
        QVERIFY(tvtest::waitUntil([&] { return replaced.isNull(); }, 10s));
    }
};

TV_TEST_MAIN(TestMakeDb)
#include "tst_makedb.moc"
