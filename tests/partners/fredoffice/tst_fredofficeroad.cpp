// The road of one Fred Office invoice with the real parts: a terminal asks
// over the websocket bus, the integration handler polls Fred Office on its
// MariaDB stand-in, whose line takes its TPP from Fred Dispense (active on a
// copy of its fixture folder), and hands the record to the SQL Server
// backend's production operations running on PostgreSQL.
#include "backend/db/Backend.h"
#include "backend/db/DbStatus.h"
#include "backend/db/rdbms/BackendConnection.h"
#include "backend/db/rdbms/DBPoolExecutor.h"
#include "backend/db/rdbms/ODBCBuilder.h"
#include "backend/db/rdbms/ODBCConnectionManager.h"
#include "backend/db/rdbms/RdbmsImpl.h"
#include "backend/settings/SettingsStore.h"
#include "backend/settings/StringCipher.h"
#include "cloud/pyxora/General.h"
#include "cloud/pyxora/IntegrationManager.h"
#include "cloud/pyxora/SharedState.h"
#include "integration/handler/IntegrationHandler.h"
#include "network/Manager.h"
#include "partners/fred/FredApi.h"
#include "partners/fredoffice/FredOfficeApi.h"
#include "tests/support/Await.h"
#include "tests/support/BusTerminal.h"
#include "tests/support/FredFolder.h"
#include "tests/support/GoldenFile.h"
#include "tests/support/MariaDbPartnerBed.h"
#include "tests/support/PostgresODBCAdapter.h"
#include "tests/support/PostgresRegister.h"
#include "tests/support/TestMain.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>
#include <QThreadPool>

using namespace std::chrono_literals;
using network::DataType;
using tvtest::MssqlOnMariaDb;
using PostgresBackend = db::Backend<
    db::rdbms::RdbmsImpl,
    db::rdbms::DBPoolExecutor<db::rdbms::ODBCConnectionManager<db::rdbms::ODBCBuilder<tvtest::PostgresODBCAdapter>>>>;

namespace {

const QString login = QStringLiteral("office");
// The semicolon and closing brace have a meaning of their own in ODBC connection strings, so this
// value also tries the quoting wherever it goes into one.
const QString password = QStringLiteral("s3cret;pw}");
const QString database = QStringLiteral("FredOffice");

} // namespace

// Servers, database and schema are set up once in initTestCase(); the single test adds its own
// rows, settings and global objects, and takes the globals down itself.
class TestFredOfficeRoad : public QObject
{
    Q_OBJECT

    tvtest::PostgresRegister m_register;
    // The flags name SQL Server forms that MariaDB would refuse or read differently: there, a plus
    // between strings adds numbers, and name = expression in a select list is a comparison.
    tvtest::MariaDbPartnerBed m_bed{MssqlOnMariaDb::DropNoLock | MssqlOnMariaDb::AliasEquals
                                    | MssqlOnMariaDb::NestedAliasEquals | MssqlOnMariaDb::PlusConcat
                                    | MssqlOnMariaDb::MonthDiff};
    QTemporaryDir m_dir;

    // Each call selects the database itself, so no call depends on the one before. One call may
    // carry several statements separated by semicolons. The database must exist already; on false,
    // the server's errorString() is what the callers print.
    bool sql(const QString &statement)
    {
        return m_bed.server().execute(QStringLiteral("USE FredOffice;\n") + statement);
    }

private Q_SLOTS:
    // A failed check here makes Qt Test skip the test function, so that one can rely on both
    // servers and the schema.
    void initTestCase()
    {
        // The register's driver first: the partner bed's catalogue, made
        // last, lists both drivers.
        QVERIFY2(m_register.start(), qPrintable(m_register.errorString()));
        QVERIFY2(m_bed.start(), qPrintable(m_bed.errorString()));
        // Has to come before the first sql(), whose USE needs the database.
        QVERIFY2(m_bed.server().createDatabase(database, login, password), qPrintable(m_bed.server().errorString()));
        QVERIFY2(sql(tvtest::GoldenFile::read(QStringLiteral(TV_TEST_DATA_DIR "/fredoffice/schema_mariadb.sql"))),
                 qPrintable(m_bed.server().errorString()));
        QVERIFY(m_dir.isValid());
    }

    // Every handler made a cloud analytics link, which outlives it; it goes
    // while the event loop is still there for its timers.
    void cleanupTestCase()
    {
        PyxoraCloud::retireAnalyticsLink();
    }

    void invoiceReachesTheRegister()
    {
        // One invoice, 800, with two lines. PLAIN and 3TC1 are chosen so that each line gets its
        // TPP from a different source. The date, 15 March, lies after the 10 March stored below as
        // the last update, which makes the invoice new to the poll.
        QVERIFY(sql(QStringLiteral(
            "INSERT INTO doSupplier VALUES (1, 'Acme Pharma', '1 Dock Rd', '', 'Eagle Farm', 'QLD', '0733331111', "
            "'', 'orders@acme.example');"
            "INSERT INTO doPurchaseOrder VALUES (1, 'PO-1', '2024-03-05 08:00:00', 1, 0, 'Urgent');"
            "INSERT INTO doPurchaseOrderEntry VALUES (1, 1, 'desc'), (2, 1, 'desc');"
            "INSERT INTO doInvoice VALUES (1, 800, '2024-03-15 10:00:00', 1);"
            "INSERT INTO doInvoiceEntry VALUES (1, 1, 1), (2, 1, 2);"
            "INSERT INTO doInvoiceEntryReceive VALUES (1, 1, 1, 2), (2, 2, 2, 1);"
            "INSERT INTO doDrug VALUES (1, 1, 'PLAIN', 'Plain', '10mg', 'Tab', '4', 0, 30),"
            " (2, 2, '3TC1', 'Lamivudine', '150mg', 'Tab', '8', 0, 60);")));

        auto settings = tv::settings::open();
        // Nothing left from earlier runs may switch on another integration or move the date. All
        // settings must be in place before the handler is made, as both integrations are expected
        // to be active straight after.
        settings->clear();
        settings->setValue(QStringLiteral("Integration/fredApiPath"), tvtest::copyFredFolder(QStringLiteral(TV_TEST_DATA_DIR "/fred/analytics/DBFS"), m_dir.path()));
        settings->setValue(QStringLiteral("Integration/fredApiEnabled"), true);
        settings->setValue(QStringLiteral("Integration/FredOfficeServerName"), QStringLiteral("127.0.0.1"));
        settings->setValue(QStringLiteral("Integration/FredOfficeDatabaseName"), database);
        settings->setValue(QStringLiteral("Integration/FredOfficeUsername"), login);
        // The setting holds the encrypted form, while the database login above was created with
        // the plain one.
        settings->setValue(QStringLiteral("Integration/FredOfficePassword"), encryptString(password));
        settings->setValue(QStringLiteral("Integration/FredOfficeEnabled"), true);
        settings->setValue(QStringLiteral("Integration/invoiceLastUpdate"), QDateTime(QDate(2024, 3, 10), QTime(0, 0)));
        // Gives up this handle before other code opens the settings; a QSettings writes out
        // pending changes at the latest when it is destroyed.
        settings.reset();

        // Connection string and adapter are globals, filled in before the backend that works with
        // them is made.
        db::rdbms::backendConnectionString = m_register.connectionString();
        db::rdbms::backendAdapter = std::make_shared<tvtest::PostgresODBCAdapter>();
        db::currentDb = std::make_unique<PostgresBackend>();
        db::currentDbStatus = std::make_unique<db::DbStatus>();
        db::currentDbStatus->set(7, true, QString());
        network::currentManager = std::make_unique<network::Manager>();
        auto terminal = std::make_unique<tvtest::BusTerminal>();
        QVERIFY(terminal->start());

        IntegrationHandler::Setup setup;
        // Both integrations share one FredApi: FredOfficeApi asks the same active Fred Dispense
        // for a TPP before it turns to its table.
        setup.makeIntegrations = [](IntegrationHandler *handler) {
            auto *fred = new FredApi(handler);
            return QList<IntegrationHandler::Published>{{QStringLiteral("FredApi"), fred},
                                                        {QStringLiteral("FredOfficeApi"), new FredOfficeApi(fred, handler)}};
        };
        auto handler = std::make_unique<IntegrationHandler>(nullptr, nullptr, setup);
        // The look-up keys are fred and fredoffice, not the names the integrations are published
        // under.
        QVERIFY(handler->integrations().value(QStringLiteral("fred"))->isActive());
        QVERIFY(handler->integrations().value(QStringLiteral("fredoffice"))->isActive());

        terminal->say(DataType::PollInvoices, QStringLiteral("||true"));
        QVERIFY(terminal->waitFor(DataType::InvoiceUpdate));
        // Compared as text, so spacing and key order count too. The ID is the prefix fredOffice-
        // followed by the invoice number 800.
        QCOMPARE(terminal->messages(DataType::InvoiceUpdate).constFirst(),
                 QStringLiteral(R"({"deleted":[],"modified":[],"new":["fredOffice-800"]})"));
        QString out;
        QVERIFY(m_register.sql(QStringLiteral("SELECT args FROM received_invoices ORDER BY call_no;"), &out));
        // Each recorded call is one line of output; the two invoice lines must arrive in a single
        // call, hence one row.
        const QStringList rows = out.split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(rows.size(), 1);
        const QJsonObject args = QJsonDocument::fromJson(rows.constFirst().toUtf8()).object();
        QCOMPARE(args.value(QStringLiteral("InvoiceSourceID")).toString(), QStringLiteral("fredOffice-800"));
        QCOMPARE(args.value(QStringLiteral("InvoiceNumber")).toString(), QStringLiteral("800"));
        QCOMPARE(args.value(QStringLiteral("SupplierOrganisationName")).toString(), QStringLiteral("Acme Pharma"));
        QCOMPARE(args.value(QStringLiteral("SupplierAddress")).toString(), QStringLiteral("1 Dock Rd"));
        // Fred Dispense knows PLAIN; 3TC1 comes from the built-in table.
        const QString tpps = args.value(QStringLiteral("ProductTPPs")).toVariant().toString();
        // The text form is empty for a JSON array, so this also requires a plain string. Order and
        // separator of the TPPs are left open.
        QVERIFY2(tpps.contains(QStringLiteral("TPP-PLAIN")) && tpps.contains(QStringLiteral("12734011000036103")),
                 qPrintable(rows.constFirst()));
        QVERIFY2(args.value(QStringLiteral("MatchNames")).toVariant().toString().contains(QStringLiteral("PLAIN")),
                 qPrintable(rows.constFirst()));
        // The stored date may move only after the terminal has its message, so it is waited for
        // rather than checked at once.
        QVERIFY(tvtest::waitUntil([&] { return handler->invoiceLastUpdate() > QDateTime(QDate(2024, 3, 10), QTime(0, 0)); }));

        // The order matters: the handler goes first so that it starts no more work, then the
        // backend. Pool threads get up to ten seconds to finish, and the events they posted are
        // delivered while the status, terminal and manager still exist.
        handler.reset();
        db::currentDb.reset();
        QVERIFY(QThreadPool::globalInstance()->waitForDone(10000));
        QCoreApplication::sendPostedEvents();
        db::currentDbStatus.reset();
        terminal.reset();
        network::currentManager.reset();
    }
};

TV_TEST_MAIN(TestFredOfficeRoad)
#include "tst_fredofficeroad.moc"
