// The Corum LOTS invoice poll against a throwaway MariaDB standing in for
// its SQL Server. Catches items grouped under the wrong invoice, headers
// taken from the wrong row, lines mapped into the wrong fields, invoices in
// the statement's order instead of the ids' text order, and failures that
// hang, lose records or report success.
#include "backend/settings/SettingsStore.h"
#include "backend/settings/StringCipher.h"
#include "integration/contract/IntegrationApi.h"
#include "partners/corumlots/CorumLotsApi.h"
#include "partners/corumlots/CorumLotsSql.h"
#include "tests/support/Await.h"
#include "tests/support/GoldenFile.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MariaDbPartnerBed.h"
#include "tests/support/TestMain.h"

#include <QSqlDatabase>

#include <memory>

using namespace std::chrono_literals;
using tvtest::MssqlOnMariaDb;

namespace {

// Polls CorumLotsApi::getInvoices over a real database connection and checks the returned items,
// the log lines and that no connection is left behind. A polling test inserts the rows it needs,
// stores the connection settings, loads an api from them and asks for a window in March 2024. The
// server and its schema are set up once; init() empties the tables and settings and disarms the
// hook's failures before each test and each data row. Results are told apart by variant index: 1
// carries invoices, 2 is a database failure, 0 is a poll refused for its dates or kept from the
// partner.
const QString login = QStringLiteral("lots");
// The semicolon and closing brace are special characters in ODBC connection strings. The server is
// created with this exact password, so a poll logs in only if both characters reach it unchanged.
const QString password = QStringLiteral("s3cret;pw}");
// Expected prefix of the prepare and execute failure lines, in the form Q_FUNC_INFO gives for a
// lambda inside getInvoices. It is compared literally, so renaming the method or its argument
// type, or moving the query out of the lambda, means changing this text too.
const QString worker = QStringLiteral("CorumLotsApi::getInvoices(tip::GetInvoicesArguments)::<lambda()>");

// Holds one poll's outcome and owns the invoice items in it. Pointers taken from invoices() are
// valid only while the Poll lives, so tests keep it in a local for as long as they read the items.
struct Poll {
    std::optional<IntegrationApi::InvoicesResult> result;

    ~Poll()
    {
        if (result && result->index() == 1)
            qDeleteAll(std::get<1>(*result).invoices);
    }
    // Gives an empty list for a failed or absent result as well as for a poll that found nothing,
    // so a test that expects no invoices has to check the index too.
    QList<IntegrationInvoiceItem *> invoices() const
    {
        return result && result->index() == 1 ? std::get<1>(*result).invoices : QList<IntegrationInvoiceItem *>();
    }
};

// A local time in March 2024, the month of all test rows: at(1, 9) is 1 March, 09:00.
QDateTime at(int day, int hour, int minute = 0, int second = 0, int ms = 0)
{
    return QDateTime(QDate(2024, 3, day), QTime(hour, minute, second, ms));
}

// Rebuilds the prefix the poll puts on its log lines. Qt::TextDate drops milliseconds, and an
// invalid date turns into empty text, so an invalid start gives "CorumLotsApi::getInvoices(, Sat
// Mar 2 00:00:00 2024)".
QString callText(const QDateTime &from, const QDateTime &to)
{
    return QStringLiteral("CorumLotsApi::getInvoices(") + from.toString(Qt::TextDate) + QStringLiteral(", ")
           + to.toString(Qt::TextDate) + QLatin1Char(')');
}

} // namespace

class TestCorumLotsInvoices : public QObject
{
    Q_OBJECT

    tvtest::MariaDbPartnerBed m_bed{MssqlOnMariaDb::DropNoLock | MssqlOnMariaDb::AliasEquals};

    // Selects the database on every call, so a helper's statements never depend on what an earlier
    // call left selected.
    bool sql(const QString &statement) { return m_bed.server().execute(QStringLiteral("USE Tolvane;\n") + statement); }

    // Changes only the client's side: the server keeps the password given in initTestCase(), so
    // another secret here makes the login fail. The password is stored encrypted, the other values
    // as plain text.
    static void storeConnection(const QString &secret = password)
    {
        auto settings = tv::settings::open();
        settings->setValue(QStringLiteral("Integration/CorumLotsServerName"), QStringLiteral("127.0.0.1"));
        settings->setValue(QStringLiteral("Integration/CorumLotsDatabaseName"), QStringLiteral("Tolvane"));
        settings->setValue(QStringLiteral("Integration/CorumLotsUsername"), login);
        settings->setValue(QStringLiteral("Integration/CorumLotsPassword"), encryptString(secret));
    }

    // The settings must be written before loadSettings() runs, as init() has cleared them.
    static std::unique_ptr<CorumLotsApi> loaded(const QString &secret = password)
    {
        storeConnection(secret);
        auto api = std::make_unique<CorumLotsApi>();
        api->loadSettings();
        return api;
    }

    // The 30 second limit turns a poll that never answers into a failed check instead of a test
    // run that hangs.
    static Poll poll(CorumLotsApi &api, const QDateTime &from, const QDateTime &to)
    {
        return Poll{tvtest::await(api.getInvoices({from, to}), 30s)};
    }

    // One delivered item with a stock and drug of its own; an empty
    // amtName leaves the stock without an AMTData row.
    bool addItem(int item, int invoice, const QString &delivered, const QString &stock, const QString &amtName,
                 const QString &qtyAndDescription)
    {
        // The item number is the key in each table, which ties the rows together. stock and
        // qtyAndDescription are ready-made SQL lists of several values, so callers bring their own
        // quotes. The multi-argument arg() fills all places in one pass, so a percent sign inside
        // a value is not taken for a place marker.
        QString statements =
            QStringLiteral("INSERT INTO Stock (StockID, UPI, ProductID, PackSize) VALUES (%1, %2);\n"
                           "INSERT INTO OrderInvoiceItems VALUES (%1, %3, %1, '%4', %5);\n")
                .arg(QString::number(item), stock, QString::number(invoice), delivered, qtyAndDescription);
        // Only a null QString skips the row; the text '' is a quoted SQL literal and inserts a row
        // with an empty product name. The UPI is copied from the Stock row, so both tables hold
        // the same value, blanks included. The concept id starts with a blank on purpose of the
        // checks, which expect it back untrimmed.
        if (!amtName.isNull())
            statements += QStringLiteral("INSERT INTO AMTData (UPI, TPPConceptID, ProductName) "
                                         "SELECT UPI, ' TPP-%1', %2 FROM Stock WHERE StockID = %1;\n")
                              .arg(QString::number(item), amtName);
        return sql(statements);
    }

    // schedule goes in as an SQL literal, so callers pass '8' with its quotes or a bare NULL.
    bool addDrug(int item, const QString &schedule)
    {
        return sql(QStringLiteral("INSERT INTO Drug (DrugID, Schedule, GenericName) VALUES (%1, %2, 'generic');")
                       .arg(QString::number(item), schedule));
    }

    // Unlike the item and drug helpers, this one quotes the text itself, so number is passed bare.
    // supplier must be one of the ids 1 to 3 that init() inserts.
    bool addInvoice(int invoice, const QString &number, int supplier)
    {
        return sql(QStringLiteral("INSERT INTO OrderInvoice VALUES (%1, '%2', %3);")
                       .arg(QString::number(invoice), number, QString::number(supplier)));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(m_bed.start(), qPrintable(m_bed.errorString()));
        QVERIFY2(m_bed.server().createDatabase(QStringLiteral("Tolvane"), login, password),
                 qPrintable(m_bed.server().errorString()));
        // The schema goes first, as the invoice script is run on top of it in the same call. Both
        // stay for all tests; only rows are replaced between them.
        QVERIFY2(sql(tvtest::GoldenFile::read(QStringLiteral(TV_TEST_DATA_DIR "/corumlots/schema_mariadb.sql"))
                     + tvtest::GoldenFile::read(QStringLiteral(TV_TEST_DATA_DIR "/corumlots/invoices_mariadb.sql"))),
                 qPrintable(m_bed.server().errorString()));
    }

    void init()
    {
        tv::settings::open()->clear();
        // The three suppliers differ in their second address line: filled, empty and NULL. Blanks
        // around some values show which fields the poll trims. The AMTData row has a UPI that no
        // stock in these tests uses.
        QVERIFY(sql(QStringLiteral(
            "DELETE FROM OrderInvoiceItems; DELETE FROM OrderInvoice; DELETE FROM Supplier; DELETE FROM Drug; "
            "DELETE FROM Stock; DELETE FROM AMTData; INSERT INTO AMTData (UPI, TPPConceptID) VALUES ('1', 'T');"
            "INSERT INTO Supplier VALUES (1, ' Acme ', ' 1 Dock Rd ', 'Unit 2', 'Eagle Farm', '4009', 'QLD', "
            "'0400111222', 'orders@acme.example');"
            "INSERT INTO Supplier VALUES (2, 'Bulk', '9 Wharf St ', '', 'Lytton', '4178', 'QLD', '', '');"
            "INSERT INTO Supplier VALUES (3, 'Null', '7 Quay Rd', NULL, 'Hemmant', '4174', 'QLD', '', '');")));
        // pollFailures() and executeFailureIsDebug() leave their failure armed, so without this
        // reset the next test's poll would fail as well.
        m_bed.hook().failPreparing({});
        m_bed.hook().failExecuting({});
        m_bed.hook().clearStatements();
    }

    // Compares the statement's exact text, which the results from MariaDB cannot vouch for. Any
    // edit to the statement, even to its white space, needs the same edit in the golden file.
    void statementIsGolden()
    {
        QCOMPARE(corumlots::invoicesStatement,
                 tvtest::GoldenFile::read(QStringLiteral(TV_TEST_DATA_DIR "/corumlots/invoices.sql")));
    }

    // Items group by invoice id; invoices come in the ids' text order ("10"
    // before "9"), the header from the group's first row, lines in the
    // rows' order; the window's ends are included.
    void itemsGroupIntoInvoices()
    {
        // The ids are chosen so that text and number order differ: as text they sort 10, 11, 9, as
        // numbers 9, 10, 11.
        QVERIFY(addInvoice(9, "INV-9", 1));
        QVERIFY(addInvoice(10, "INV-10", 2));
        QVERIFY(addInvoice(11, "INV-11", 3));
        for (int item = 1; item <= 5; ++item)
            QVERIFY(addDrug(item, "'4'"));
        // Item 1 lies exactly on the window's start and item 4 exactly on its end, while item 5 is
        // one millisecond late. Item 2 carries 42 milliseconds to show that fractions survive into
        // the received date.
        QVERIFY(addItem(1, 9, "2024-03-01 09:00:00", "'101', 'P1', '1'", "'One'", "1, ''"));
        QVERIFY(addItem(2, 10, "2024-03-01 10:00:00.042", "'102', 'P2', '1'", "'Two'", "1, ''"));
        QVERIFY(addItem(3, 10, "2024-03-02 11:00:00", "'103', 'P3', '1'", "'Three'", "1, ''"));
        QVERIFY(addItem(4, 11, "2024-03-03 12:00:00", "'104', 'P4', '1'", "'Four'", "1, ''"));
        QVERIFY(addItem(5, 11, "2024-03-03 12:00:00.001", "'105', 'P5', '1'", "'Late'", "1, ''"));
        const auto api = loaded();
        // Starts after the api is loaded, so that only the poll's own lines are compared below.
        tvtest::LogCapture log;
        const QDateTime from = at(1, 9);
        const QDateTime to = at(3, 12);
        const Poll result = poll(*api, from, to);
        QVERIFY(result.result && result.result->index() == 1);
        const QList<IntegrationInvoiceItem *> invoices = result.invoices();
        QCOMPARE(invoices.size(), 3);
        QCOMPARE(invoices[0]->invoiceSourceID(), QStringLiteral("corumLots-10"));
        QCOMPARE(invoices[1]->invoiceSourceID(), QStringLiteral("corumLots-11"));
        QCOMPARE(invoices[2]->invoiceSourceID(), QStringLiteral("corumLots-9"));

        const IntegrationInvoiceItem &two = *invoices[0];
        QCOMPARE(two.lines().size(), 2);
        // Either order of the two lines is accepted, but the header must agree with whichever came
        // first. If 102 leads, the invoice is dated 1 March 10:00:00.042; if 103 leads, 2 March
        // 11:00.
        const QHash<QString, QDateTime> delivered{{QStringLiteral("102"), at(1, 10, 0, 0, 42)},
                                                  {QStringLiteral("103"), at(2, 11)}};
        QVERIFY(delivered.contains(two.lines()[0].matchName));
        QVERIFY(delivered.contains(two.lines()[1].matchName));
        QVERIFY(two.lines()[0].matchName != two.lines()[1].matchName);
        QCOMPARE(two.dateReceived(), delivered.value(two.lines()[0].matchName));
        QCOMPARE(two.supplierOrganisationName(), QStringLiteral("Bulk"));
        QCOMPARE(two.supplierAddress(), QStringLiteral("9 Wharf St"));
        QCOMPARE(two.invoiceNumber(), QStringLiteral("INV-10"));

        const IntegrationInvoiceItem &nine = *invoices[2];
        QCOMPARE(nine.supplierOrganisationName(), QStringLiteral(" Acme ")); // as the driver gives it
        // Both address lines are trimmed and joined with one blank: ' 1 Dock Rd ' and 'Unit 2'
        // become "1 Dock Rd Unit 2". An empty or NULL second line adds nothing, not even the
        // blank, as suppliers 2 and 3 show.
        QCOMPARE(nine.supplierAddress(), QStringLiteral("1 Dock Rd Unit 2"));
        QCOMPARE(nine.supplierCity(), QStringLiteral("Eagle Farm"));
        QCOMPARE(nine.supplierPostCode(), QStringLiteral("4009"));
        QCOMPARE(nine.supplierState(), QStringLiteral("QLD"));
        QCOMPARE(nine.supplierMobilePhone(), QStringLiteral("0400111222"));
        QCOMPARE(nine.supplierEmail(), QStringLiteral("orders@acme.example"));
        // The poll has no values for these fields and must leave them empty. QString equality does
        // not tell null from empty, so either passes.
        QCOMPARE(nine.supplierWorkPhone(), QString());
        QCOMPARE(nine.supplierContactName(), QString());
        QCOMPARE(nine.supplierPremise(), QString());
        QCOMPARE(nine.notes(), QString());
        QCOMPARE(nine.transferType(), 0);
        QCOMPARE(nine.dateReceived(), at(1, 9));

        // The item a millisecond after the window's end is left out.
        const IntegrationInvoiceItem &eleven = *invoices[1];
        QCOMPARE(eleven.lines().size(), 1);
        QCOMPARE(eleven.lines()[0].matchName, QStringLiteral("104"));
        QCOMPARE(eleven.supplierAddress(), QStringLiteral("7 Quay Rd"));

        const QString call = callText(from, to);
        QCOMPARE(log.messages(QStringLiteral("default")),
                 QStringList({call + "     START", call + "    Found 3 invoice(s)", call + "    COMPLETE"}));
        // The poll's named connection must be out of Qt's registry by the time its result is here,
        // after success as after failure.
        QVERIFY(!QSqlDatabase::contains(CorumLotsApi::connectionName()));
    }

    // Input columns hold SQL literals with their quotes, expected columns the plain values.
    void rowsBecomeLines_data()
    {
        QTest::addColumn<QString>("stock");    // UPI, ProductID, PackSize
        QTest::addColumn<QString>("amtName");  // null: no AMTData row
        QTest::addColumn<QString>("qtyAndDescription");
        QTest::addColumn<QString>("schedule");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("matchName");
        QTest::addColumn<QString>("tpp");
        QTest::addColumn<double>("quantity");
        QTest::addColumn<bool>("s8");
        // Quantity is pack size times the invoiced quantity, 28 * 3 = 84. Name and UPI come back
        // trimmed, the TPP id with its leading blank.
        QTest::newRow("pack times quantity") << "' 555 ', 'P', '28'" << "' Panadol '" << "3, 'desc'" << "'4'"
                                             << "Panadol" << "555" << " TPP-1" << 84.0 << false;
        // Without a product name the trimmed description stands in. Here the TPP id is empty too;
        // in the next row AMTData exists with an empty name, so the id stays.
        QTest::newRow("no AMTData row") << "'555', 'P', '10'" << QString() << "2, ' Bulk gauze '" << "'4'"
                                        << "Bulk gauze" << "555" << "" << 20.0 << false;
        QTest::newRow("empty product name") << "'555', 'P', '1'" << "''" << "1, 'Gauze'" << "'4'" << "Gauze"
                                            << "555" << " TPP-1" << 1.0 << false;
        // A UPI of 0 or an empty one counts as no UPI, and the trimmed ProductID becomes the match
        // name.
        QTest::newRow("UPI 0") << "'0', ' P-7 ', '1'" << "'X'" << "1, ''" << "'4'" << "X" << "P-7" << " TPP-1" << 1.0
                               << false;
        QTest::newRow("UPI empty") << "'', 'P-7', '1'" << "'X'" << "1, ''" << "'4'" << "X" << "P-7" << " TPP-1"
                                   << 1.0 << false;
        // The schedules 8 and 8A, after trimming, set the s8 flag. S8 does not, nor does NULL.
        QTest::newRow("schedule 8") << "'555', 'P', '1'" << "'X'" << "1, ''" << "'8'" << "X" << "555" << " TPP-1"
                                    << 1.0 << true;
        QTest::newRow("schedule 8A") << "'555', 'P', '1'" << "'X'" << "1, ''" << "' 8A'" << "X" << "555" << " TPP-1"
                                     << 1.0 << true;
        QTest::newRow("schedule S8") << "'555', 'P', '1'" << "'X'" << "1, ''" << "'S8'" << "X" << "555" << " TPP-1"
                                     << 1.0 << false;
        QTest::newRow("schedule NULL") << "'555', 'P', '1'" << "'X'" << "1, ''" << "NULL" << "X" << "555" << " TPP-1"
                                       << 1.0 << false;
    }

    void rowsBecomeLines()
    {
        QFETCH(QString, stock);
        QFETCH(QString, amtName);
        QFETCH(QString, qtyAndDescription);
        QFETCH(QString, schedule);
        QVERIFY(addInvoice(1, "A", 1));
        QVERIFY(addDrug(1, schedule));
        QVERIFY(addItem(1, 1, "2024-03-01 09:00:00", stock, amtName, qtyAndDescription));
        const auto api = loaded();
        const Poll result = poll(*api, at(1, 0), at(2, 0));
        QCOMPARE(result.invoices().size(), 1);
        const QList<IntegrationInvoiceLine> lines = result.invoices().first()->lines();
        QCOMPARE(lines.size(), 1);
        // QTEST looks up the expected value by column name, which is why only the input columns
        // are fetched above.
        QTEST(lines[0].incomingProductName, "name");
        QTEST(lines[0].matchName, "matchName");
        QTEST(lines[0].productTPP, "tpp");
        QTEST(lines[0].quantity, "quantity");
        QTEST(lines[0].s8, "s8");
    }

    // Finding nothing is a success: alternative 1 with an empty list and a full START to COMPLETE
    // log, not an error.
    void emptyWindowCompletes()
    {
        const auto api = loaded();
        tvtest::LogCapture log;
        const Poll result = poll(*api, at(1, 0), at(2, 0));
        QVERIFY(result.result && result.result->index() == 1);
        QVERIFY(result.invoices().isEmpty());
        const QString call = callText(at(1, 0), at(2, 0));
        QCOMPARE(log.messages(QStringLiteral("default")),
                 QStringList({call + "     START", call + "    Found 0 invoice(s)", call + "    COMPLETE"}));
    }

    void pollFailures_data()
    {
        QTest::addColumn<QString>("secret");
        QTest::addColumn<bool>("validFrom");
        QTest::addColumn<bool>("validTo");
        QTest::addColumn<QString>("failPreparing");
        QTest::addColumn<QString>("failExecuting");
        QTest::addColumn<int>("outcome"); // the result's alternative
        QTest::addColumn<QString>("line");
        // A piece of the invoice query's text, by which the hook picks the statement to fail.
        const QString select = QStringLiteral("[InvoiceItemID]");
        QTest::newRow("invalid from") << password << false << true << "" << "" << 0
                                      << "@    FAILED: Invalid fromDate";
        QTest::newRow("invalid to") << password << true << false << "" << "" << 0 << "@    FAILED: Invalid toDate";
        QTest::newRow("bad login") << "wrong" << true << true << "" << "" << 2
                                   << "@    FAILED: Database Failed to open - *";
        // These two lines begin with the worker's own prefix, not with the call text, so they
        // carry no '@'.
        QTest::newRow("prepare fails") << password << true << true << select << "" << 2
                                       << worker + ": Unable to prepare query";
        QTest::newRow("execute fails") << password << true << true << "" << select << 2
                                       << worker + " Failed to execute statement, error: \"*";
    }

    // '@' stands for the call text, a closing '*' for the driver's error.
    void pollFailures()
    {
        QFETCH(QString, secret);
        QFETCH(bool, validFrom);
        QFETCH(bool, validTo);
        QFETCH(QString, failPreparing);
        QFETCH(QString, failExecuting);
        QFETCH(int, outcome);
        QFETCH(QString, line);
        const auto api = loaded(secret);
        // Armed only once the api is loaded, so the failure is met by the poll.
        m_bed.hook().failPreparing(failPreparing);
        m_bed.hook().failExecuting(failExecuting);
        tvtest::LogCapture log;
        const QDateTime from = validFrom ? at(1, 0) : QDateTime();
        const QDateTime to = validTo ? at(2, 0) : QDateTime();
        const Poll result = poll(*api, from, to);
        QVERIFY(result.result);
        QCOMPARE(int(result.result->index()), outcome);
        const QString call = callText(from, to);
        const QStringList lines = log.messages(QStringLiteral("default"));
        // Exactly two lines, so a failed poll cannot also log a count or COMPLETE.
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0], call + "     START");
        QString expected = line;
        if (expected.startsWith(QLatin1Char('@')))
            expected = call + expected.mid(1);
        if (expected.endsWith(QLatin1Char('*'))) {
            expected.chop(1);
            // The line must be longer than the fixed part: a failure logged without the driver's
            // error does not pass.
            QVERIFY2(lines[1].startsWith(expected) && lines[1].size() > expected.size(), qPrintable(lines[1]));
        } else {
            QCOMPARE(lines[1], expected);
        }
        // Searches every captured line, not just the default category, so the password used for
        // the login may not turn up even inside the driver's own error text.
        for (const QString &any : log.lines())
            QVERIFY2(!any.contains(secret), qPrintable(any));
        QVERIFY(!QSqlDatabase::contains(CorumLotsApi::connectionName()));
    }

    // The execute failure is a debug message; the other lines are the log's.
    void executeFailureIsDebug()
    {
        const auto api = loaded();
        m_bed.hook().failExecuting(QStringLiteral("[InvoiceItemID]"));
        tvtest::LogCapture log;
        const Poll result = poll(*api, at(1, 0), at(2, 0));
        QVERIFY(result.result && result.result->index() == 2);
        // pollFailures() compares message texts without their level; the full lines carry it, so
        // the debug level is checked here.
        QCOMPARE(log.lines().filter(QStringLiteral("|debug|") + worker + " Failed to execute statement").size(), 1);
    }

    // The script poll holds the partner mutex: the invoice poll gives up.
    void busyPartnerTimesOut()
    {
        const auto api = loaded();
        // Empties the record so that any statement found at the end comes from this poll.
        m_bed.hook().clearStatements();
        tvtest::LogCapture log;
        Poll result;
        {
            // Held until the result is in, so the mutex cannot come free while the poll waits for
            // it.
            const QMutexLocker held(&api->partnerMutex());
            result = poll(*api, at(1, 0), at(2, 0));
        }
        QVERIFY(result.result && result.result->index() == 0);
        // The only line: START is missing because the poll never got the partner, and no statement
        // went out either.
        QCOMPARE(log.messages(QStringLiteral("default")), QStringList{callText(at(1, 0), at(2, 0)) + " TIMED OUT"});
        QVERIFY(m_bed.hook().statements().isEmpty());
    }
};

// The class is declared in a .cpp file with Q_OBJECT, so the .moc file has to be included at the
// end for its meta-object code to be built.
TV_TEST_MAIN(TestCorumLotsInvoices)
#include "tst_corumlotsinvoices.moc"
