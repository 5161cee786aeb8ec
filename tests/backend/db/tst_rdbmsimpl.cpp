// The register operations through the production executor against
// PostgreSQL copies of the register's routines, which record every value
// they receive.
#include "tests/support/Await.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PostgresODBCAdapter.h"
#include "tests/support/PostgresRegister.h"
#include "tests/support/TestMain.h"
#include "backend/db/Backend.h"
#include "backend/db/DbStatus.h"
#include "backend/db/rdbms/BackendConnection.h"
#include "backend/db/rdbms/DBPoolExecutor.h"
#include "backend/db/rdbms/ODBCBuilder.h"
#include "backend/db/rdbms/ODBCConnectionManager.h"
#include "backend/db/rdbms/RdbmsImpl.h"
#include "backend/odbc/QueryTimeout.h"
#include "integration/records/IntegrationInvoiceItem.h"
#include "integration/records/IntegrationItem.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QTimeZone>

#include <optional>

using namespace std::chrono_literals;
using PostgresBackend = db::Backend<
    db::rdbms::RdbmsImpl,
    db::rdbms::DBPoolExecutor<db::rdbms::ODBCConnectionManager<db::rdbms::ODBCBuilder<tvtest::PostgresODBCAdapter>>>>;

namespace {

// Builds a full script record in which only the source ID varies. The ID also steers the register:
// "fail-3" is rejected, "slow-2" keeps its statement running, and an ID without a stored response
// is answered with "queued" and the ID.
std::unique_ptr<IntegrationItem> script(const QString &source)
{
    // The constructor takes its values by position. Several are chosen to break careless handling:
    // a non-ASCII letter, an apostrophe, a leap day, an invalid date for the pharmacist, and 42
    // milliseconds, which need a leading zero.
    auto item = std::make_unique<IntegrationItem>(
        source, QStringLiteral("Zoë"), QStringLiteral("O'Brien"), QDate(1980, 2, 29), QStringLiteral("F"),
        QStringLiteral("1 Main St"), QStringLiteral("Brisbane"), QStringLiteral("4000"), QStringLiteral("QLD"),
        QStringLiteral("zoe@example.org"), QStringLiteral("0731234567"), QStringLiteral("0412345678"),
        QStringLiteral("2951234561"), QStringLiteral("2"), QStringLiteral("Ann"), QStringLiteral("Lee"),
        QStringLiteral("F"), QStringLiteral("1234567"), QStringLiteral("MED0001234567"),
        QStringLiteral("Riverside Clinic"), QStringLiteral("5 Clinic Rd"), QStringLiteral("Toowong"),
        QStringLiteral("QLD"), QStringLiteral("4066"), QStringLiteral("0733334444"), QStringLiteral("ann@clinic.org"),
        QStringLiteral("Pat"), QStringLiteral("Chen"), QStringLiteral("PHA0009876543"), QStringLiteral("M"), QDate(),
        QStringLiteral("pat@pharmacy.org"), QStringLiteral("0755556666"), QStringLiteral("0499998888"),
        QStringLiteral("0711112222"), 3, QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9, 42)),
        QStringLiteral("AMOXICILLIN 500MG CAP"), QStringLiteral("12345678"), 2.5, QStringLiteral("S-778"));
    // The bar in the name is also the separator of joined invoice lines; here it has to pass
    // through unchanged.
    item->setProductName(QStringLiteral("Amoxil 500mg | 20 caps"));
    // Three flags are set and the deferred one is left alone, so the parameter rows see both true
    // and false.
    item->setIsOwing(true);
    item->setIsDeleted(true);
    item->setIsS8(true);
    return item;
}

// Builds an invoice whose head is fixed; only the lines and the source ID vary. The lines are
// taken by value and moved into the record.
std::unique_ptr<IntegrationInvoiceItem> invoice(const QString &source, QList<IntegrationInvoiceLine> lines)
{
    return std::make_unique<IntegrationInvoiceItem>(
        QStringLiteral("Acme Wholesale"), QStringLiteral("0730001111"), QStringLiteral("0400111222"),
        QStringLiteral("orders@acme.example"), QStringLiteral("Sam"), QStringLiteral("QLD"), QStringLiteral("Eagle Farm"),
        QStringLiteral("4009"), QStringLiteral("9 Depot St"), QStringLiteral("Unit 4"), 2, QStringLiteral("urgent"),
        QStringLiteral("INV-5501"), QDateTime(QDate(2024, 5, 1), QTime(10, 0)), std::move(lines), source);
}

// Gives the plain pointers that the backend calls take, in the same order. Ownership stays with
// the vector, which therefore has to live until the call has answered.
template<typename T>
QList<T *> raw(const std::vector<std::unique_ptr<T>> &owned)
{
    QList<T *> list;
    for (const auto &p : owned)
        list << p.get();
    return list;
}

// The answer expected for one item, with the two keys under which the backend returns the
// routine's output.
QVariantMap response(int id, const QString &message)
{
    return {{QStringLiteral("responseID"), id}, {QStringLiteral("responseMessage"), message}};
}

} // namespace

// One PostgreSQL server serves the whole class, while init() empties its tables and builds a new
// status and backend for each test and data row. Tests arrange the register's behaviour through
// rows in responses, failures and register_version, and read what arrived from the received_
// tables.
class TestRdbmsImpl : public QObject
{
    Q_OBJECT

    tvtest::PostgresRegister m_register;
    // Held by pointer so that a test can replace it: a backend for another server or time-out is a
    // new one made by useServer().
    std::unique_ptr<PostgresBackend> m_backend;
    // The same object as the global backendAdapter, which lets a test change how the running
    // backend prepares its statements.
    std::shared_ptr<tvtest::PostgresODBCAdapter> m_adapter;

    // What the register received from one call: its error ("" when it
    // succeeded) and the values of each routine call.
    struct Received {
        QString error;
        // One object per routine call in call order, keyed by parameter name.
        QList<QJsonObject> calls;
    };
    // Every row of a parameter table makes the same call with the same
    // record and checks one value of it, so the call is made once, by the
    // first row that runs, and the others read what it stored.
    std::optional<Received> m_scriptCall;
    // Kept in memory because init() empties the register's tables before the next data row runs.
    std::optional<Received> m_invoiceCall;

    // Runs one call to its end and flattens the possible outcomes into a Received: no answer in
    // time, an error from the backend, or the stored parameters.
    template<typename Task>
    Received receivedFrom(Task task, const QString &table)
    {
        // Two layers come back: the optional is empty when the wait ran out, and the value inside
        // it holds either the answers or an error text.
        const auto result = tvtest::await(std::move(task));
        if (!result)
            return {QStringLiteral("no answer within the wait"), {}};
        if (!result->has_value())
            return {result->error(), {}};
        // Takes all rows of the table, which are this call's alone because init() emptied it
        // beforehand.
        return {QString(), received(table)};
    }

    // Points the globals at a server and makes a backend for it. The globals come first, because a
    // backend takes its settings when it is made; changing them later would not move an existing
    // one.
    void useServer(const QString &connectionString)
    {
        m_adapter = std::make_shared<tvtest::PostgresODBCAdapter>();
        db::rdbms::backendConnectionString = connectionString;
        db::rdbms::backendAdapter = m_adapter;
        // The new backend is complete before the assignment destroys the one it replaces.
        m_backend = std::make_unique<PostgresBackend>();
    }

    // Reads back the parameters that the register's routines recorded, oldest call first. If the
    // query itself fails the list is empty, just as for a table without rows.
    QList<QJsonObject> received(const QString &table)
    {
        QString out;
        if (!m_register.sql(QStringLiteral("SELECT args FROM %1 ORDER BY call_no;").arg(table), &out))
            return {};
        QList<QJsonObject> rows;
        // Each record has to come out as one line of JSON. The empty part after the last line
        // break is dropped.
        for (const QString &line : out.split(u'\n', Qt::SkipEmptyParts))
            rows << QJsonDocument::fromJson(line.toUtf8()).object();
        return rows;
    }

    // Changes what the register reports about itself; init() puts back 7 and 1.13.20 before the
    // next test. The text goes between quotes as it is, so it must not contain an apostrophe.
    bool registerVersion(int dbVersion, const QString &integrationVersion)
    {
        return m_register.sql(QStringLiteral("UPDATE register_version SET db_version = %1, integration_version = '%2';")
                                  .arg(dbVersion)
                                  .arg(integrationVersion));
    }

private Q_SLOTS:
    // Runs once before all tests; if a check in here fails, Qt Test runs none of them. The
    // expected offset is in seconds: 10 × 3600 = 36000.
    void initTestCase()
    {
        QVERIFY2(m_register.start(), qPrintable(m_register.errorString()));
        // The dates below depend on it: the register's local time is ten hours ahead of UTC.
        QCOMPARE(QDateTime(QDate(2024, 5, 1), QTime(10, 0)).offsetFromUtc(), 36000);
    }

    // Runs before each test function and each data row, so a test can count rows from zero and
    // rely on a register that authorises the program.
    void init()
    {
        // One psql run: each costs a server backend of its own.
        QVERIFY(m_register.sql(QStringLiteral(
            "TRUNCATE received_scripts, received_invoices, received_authorize, received_drug_register, responses, "
            "failures, stats, products, drug_register; "
            "UPDATE register_version SET db_version = 7, integration_version = '1.13.20';")));
        // The status is in place before the backend that reports to it.
        db::currentDbStatus = std::make_unique<db::DbStatus>();
        useServer(m_register.connectionString());
    }

    void cleanup()
    {
        // The backend goes first, because its operations write their outcome to the global status.
        m_backend.reset();
        db::currentDbStatus.reset();
    }

    // One row per parameter of the script routine, 47 in all, so a failure names the parameter
    // that went wrong.
    void scriptParametersAreBoundExactly_data()
    {
        QTest::addColumn<QString>("parameter");
        // The JSON value keeps the type as well as the content: a role bound as the text "3" would
        // not equal the number 3, and an empty text would not equal null.
        QTest::addColumn<QJsonValue>("expected");
        const QList<std::pair<const char *, QJsonValue>> rows = {
            {"IntegrationQueueSourceID", QStringLiteral("fred-1001")},
            {"PatientFirstName", QStringLiteral("Zoë")},
            {"PatientLastName", QStringLiteral("O'Brien")},
            {"PatientDateOfBirth", QStringLiteral("1980-02-29")},
            {"PatientSex", QStringLiteral("F")},
            {"PatientAddress", QStringLiteral("1 Main St")},
            {"PatientCity", QStringLiteral("Brisbane")},
            {"PatientPostCode", QStringLiteral("4000")},
            {"PatientState", QStringLiteral("QLD")},
            {"PatientEmail", QStringLiteral("zoe@example.org")},
            {"PatientPhoneNumber", QStringLiteral("0731234567")},
            {"PatientMobileNumber", QStringLiteral("0412345678")},
            {"PatientMedicareNumber", QStringLiteral("2951234561")},
            {"PatientMedicareCardPosition", QStringLiteral("2")},
            {"DoctorFirstName", QStringLiteral("Ann")},
            {"DoctorLastName", QStringLiteral("Lee")},
            {"DoctorSex", QStringLiteral("F")},
            {"DoctorPrescriberNumber", QStringLiteral("1234567")},
            {"DoctorAhpra", QStringLiteral("MED0001234567")},
            {"DoctorClinicName", QStringLiteral("Riverside Clinic")},
            {"DoctorAddress", QStringLiteral("5 Clinic Rd")},
            {"DoctorCity", QStringLiteral("Toowong")},
            {"DoctorState", QStringLiteral("QLD")},
            {"DoctorPostCode", QStringLiteral("4066")},
            {"DoctorWorkPhone", QStringLiteral("0733334444")},
            {"DoctorEmail", QStringLiteral("ann@clinic.org")},
            {"PharmacistFirstName", QStringLiteral("Pat")},
            {"PharmacistLastName", QStringLiteral("Chen")},
            {"PharmacistAhpra", QStringLiteral("PHA0009876543")},
            {"PharmacistSex", QStringLiteral("M")},
            // An invalid date has no text at all: the register gets NULL, never
            // a "" that a date column would read as 1 January 1900.
            {"PharmacistDateOfBirth", QJsonValue(QJsonValue::Null)},
            {"PharmacistEmail", QStringLiteral("pat@pharmacy.org")},
            {"PharmacistHomePhoneNumber", QStringLiteral("0755556666")},
            {"PharmacistMobileNumber", QStringLiteral("0499998888")},
            {"PharmacistWorkPhoneNumber", QStringLiteral("0711112222")},
            {"PharmacistRole", 3},
            {"DispensedDate", QStringLiteral("2024-03-05 14:07:09:042")}, // a colon before the milliseconds
            {"IncomingProductName", QStringLiteral("Amoxil 500mg | 20 caps")},
            {"MatchName", QStringLiteral("AMOXICILLIN 500MG CAP")},
            {"DrugTPP", QStringLiteral("12345678")},
            {"Quantity", 2.5},
            {"ScriptNumber", QStringLiteral("S-778")},
            {"IsOwing", true},
            {"IsDeferred", false},
            {"IsDeleted", true},
            {"IsS8", true},
            {"IgnoreRemoved", true},
        };
        for (const auto &[name, value] : rows)
            QTest::newRow(name) << QString::fromLatin1(name) << value;
    }

    // Compares one parameter of a single shared call. Whichever row runs first makes that call, so
    // a row also works when it is run on its own.
    void scriptParametersAreBoundExactly()
    {
        QFETCH(QString, parameter);
        QFETCH(QJsonValue, expected);
        if (!m_scriptCall) {
            std::vector<std::unique_ptr<IntegrationItem>> items;
            items.push_back(script(QStringLiteral("fred-1001")));
            // The true passed here is what the IgnoreRemoved row expects to find.
            m_scriptCall = receivedFrom(m_backend->addIntegrationItem(raw(items), true, db::Cancel::fresh()),
                                        QStringLiteral("received_scripts"));
        }
        // Checked in each row, so an error from the shared call fails all of them with its text.
        QVERIFY2(m_scriptCall->error.isEmpty(), qPrintable(m_scriptCall->error));
        const auto &rows = m_scriptCall->calls;
        QCOMPARE(rows.size(), 1);
        // The number equals the count of rows above; a parameter that the routine gains or loses
        // is noticed here even though no row names it.
        QCOMPARE(rows[0].size(), 47);
        // A name that is not in the object gives an undefined value, which is not equal to null.
        // The row for the pharmacist's date of birth therefore also proves that the parameter was
        // recorded.
        QCOMPARE(rows[0].value(parameter), expected);
    }

    // Stores answers in the order b, a, c and sends the items as c, a, b, d, so the results 3, 1,
    // 2, 1 can only come from keeping the item order.
    void answersComeBackInItemOrderCutAtTheirEnd()
    {
        const QString twenty = QStringLiteral("exactly twenty chars");
        // Guards the literal itself, since the length check further down depends on it.
        QCOMPARE(twenty.size(), 20);
        QVERIFY(m_register.sql(QStringLiteral("INSERT INTO responses VALUES ('fred-b', 2, 'modified'), "
                                              "('fred-a', 1, '%1'), ('fred-c', 3, 'removed: Zoë');")
                                   .arg(twenty)));
        std::vector<std::unique_ptr<IntegrationItem>> items;
        // No response is stored for fred-d, so it shows the register's standard answer: ID 1 and
        // "queued fred-d".
        for (const char *source : {"fred-c", "fred-a", "fred-b", "fred-d"})
            items.push_back(script(QString::fromLatin1(source)));
        auto result = tvtest::await(m_backend->addIntegrationItem(raw(items), false, db::Cancel::fresh()));
        QVERIFY(result);
        QVERIFY2(result->has_value(), qPrintable(result->error()));
        // The first star opens the optional from the wait, the second the successful result.
        QCOMPARE(**result, (QList<QVariantMap>{response(3, QStringLiteral("removed: Zoë")), response(1, twenty),
                                               response(2, QStringLiteral("modified")),
                                               response(1, QStringLiteral("queued fred-d"))}));
        // The length shows that a returned text ends where the register's text ends, with no
        // padding behind it and no last character lost.
        QCOMPARE((*result)->at(1).value(QStringLiteral("responseMessage")).toString().size(), 20);
        const auto rows = received(QStringLiteral("received_scripts"));
        QCOMPARE(rows.size(), 4);
        // The false given to the call arrives as a JSON false; the parameter rows cover the true
        // case.
        QCOMPARE(rows[3].value(QStringLiteral("IgnoreRemoved")), QJsonValue(false));
    }

    // An empty list is a success with no answers, not an error, and no routine call reaches the
    // register.
    void emptyListsTouchNothing()
    {
        auto scripts = tvtest::await(m_backend->addIntegrationItem({}, false, db::Cancel::fresh()));
        QVERIFY(scripts && scripts->has_value() && (*scripts)->isEmpty());
        auto invoices = tvtest::await(m_backend->addIntegrationInvoiceItem({}, false, db::Cancel::fresh()));
        QVERIFY(invoices && invoices->has_value() && (*invoices)->isEmpty());
        QVERIFY(received(QStringLiteral("received_scripts")).isEmpty());
        QVERIFY(received(QStringLiteral("received_invoices")).isEmpty());
    }

    // Each item is a routine call of its own and they run in order. The first failure ends the
    // whole call with an error instead of a partial list of answers, while what was stored before
    // it remains.
    void aRejectedItemFailsTheCallButEarlierItemsStay()
    {
        std::vector<std::unique_ptr<IntegrationItem>> items;
        for (const char *source : {"ok-1", "ok-2", "fail-3", "ok-4"})
            items.push_back(script(QString::fromLatin1(source)));
        auto result = tvtest::await(m_backend->addIntegrationItem(raw(items), false, db::Cancel::fresh()));
        QVERIFY(result);
        QVERIFY(!result->has_value());
        // The text begins with the step and the routine, and the register's own reason follows it.
        QVERIFY2(result->error().startsWith(QStringLiteral("Failed to execute query: AddToIntegrationQueue: ")),
                 qPrintable(result->error()));
        QVERIFY2(result->error().contains(QStringLiteral("register rejected fail-3")), qPrintable(result->error()));
        const auto rows = received(QStringLiteral("received_scripts"));
        // Two rows: ok-1 and ok-2 stay, fail-3 leaves nothing behind, and ok-4 is not sent after
        // the failure.
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[1].value(QStringLiteral("IntegrationQueueSourceID")), QJsonValue(QStringLiteral("ok-2")));

        std::vector<std::unique_ptr<IntegrationInvoiceItem>> invoices;
        // The invoice needs no lines for this, because the register rejects it by its source ID.
        invoices.push_back(invoice(QStringLiteral("fail-inv"), {}));
        auto invoiceResult = tvtest::await(m_backend->addIntegrationInvoiceItem(raw(invoices), false, db::Cancel::fresh()));
        QVERIFY(invoiceResult && !invoiceResult->has_value());
        QVERIFY2(invoiceResult->error().startsWith(QStringLiteral("Failed to execute query: AddToIntegrationInvoiceQueue: ")),
                 qPrintable(invoiceResult->error()));
    }

    // Without a connection there is nothing to prepare a statement on, so the errors say "prepare"
    // here, where a rejected call says "execute".
    void unreachableRegister()
    {
        // Replaces the backend that init() made for the running server.
        useServer(tvtest::PostgresRegister::unreachableConnectionString());
        std::vector<std::unique_ptr<IntegrationItem>> items;
        items.push_back(script(QStringLiteral("fred-1")));
        auto scripts = tvtest::await(m_backend->addIntegrationItem(raw(items), false, db::Cancel::fresh()));
        QVERIFY(scripts && !scripts->has_value());
        QCOMPARE(scripts->error(), QStringLiteral("Failed to prepare query: AddToIntegrationQueue"));

        std::vector<std::unique_ptr<IntegrationInvoiceItem>> invoices;
        invoices.push_back(invoice(QStringLiteral("inv-1"), {}));
        auto invoiceResult = tvtest::await(m_backend->addIntegrationInvoiceItem(raw(invoices), false, db::Cancel::fresh()));
        QVERIFY(invoiceResult && !invoiceResult->has_value());
        QCOMPARE(invoiceResult->error(), QStringLiteral("Failed to prepare query: AddToIntegrationInvoiceQueue"));

        // Capturing starts after the two item calls, whose failed connections would otherwise be
        // counted below.
        tvtest::LogCapture capture;
        auto authorized = tvtest::await(m_backend->authorize(db::Cancel::fresh()));
        QVERIFY(authorized);
        QCOMPARE(*authorized, false);
        // The value -1 marks a failed check, as opposed to the 0 of a status that has not been
        // checked.
        QCOMPARE(db::currentDbStatus->dbVersion(), -1);
        QCOMPARE(db::currentDbStatus->dbAuthorizationMessage(),
                 QStringLiteral("Authorize: Integration query could not be prepared"));
        // The summary keeps its text; the driver's reason goes with it.
        const QString detail = db::currentDbStatus->dbAuthorizationDetail();
        // The detail has to be filled here because the summary does not say why the connection
        // failed.
        QVERIFY(!detail.isEmpty());
        const QStringList opened = capture.messages().filter(QStringLiteral("makeQuery Error:"));
        // One check makes one attempt to connect, without a retry.
        QCOMPARE(opened.size(), 1);
        // The detail shown to the user appears word for word in the logged connection error, so
        // the two can be matched.
        QVERIFY2(opened.constFirst().contains(detail), qPrintable(opened.constFirst() + QStringLiteral(" / ") + detail));

        // An extraction asks for authorisation first, which cannot even be
        // prepared: the register is never called, and the result is empty.
        capture.clear();
        auto products = tvtest::await(m_backend->extractProducts(db::Cancel::fresh()));
        QVERIFY(products && products->isEmpty());
        const QStringList lines = capture.messages();
        // The single error belongs to the authorisation. A second one would mean that the
        // extraction went on to its own statement.
        QCOMPARE(lines.filter(QStringLiteral("makeQuery Error:")).size(), 1);
        QVERIFY2(lines.contains(QStringLiteral("extractProducts -> DBPoolExecutor::exec Finished #Entries: 0")),
                 qPrintable(lines.join(u'\n')));
        // The extractions log their own prepare failures under this category; silence shows that
        // none got that far.
        QVERIFY(capture.messages(QStringLiteral("default")).isEmpty());
        QCOMPARE(db::currentDbStatus->dbVersion(), -1);
    }

    // Each row names the routine whose preparation fails and the full log line for it. The lines
    // are compared exactly, including their uneven spacing around the colon and after the function
    // name.
    void extractionsThatCannotBePrepared_data()
    {
        QTest::addColumn<QString>("procedure");
        QTest::addColumn<QString>("line");
        QTest::newRow("stats") << QStringLiteral("Integration.GetStats")
                               << QStringLiteral("db::rdbms::RdbmsImpl::extractStats  Failed to prepare query:Integration.GetStats");
        QTest::newRow("products") << QStringLiteral("Integration.GetProducts")
                                  << QStringLiteral("db::rdbms::RdbmsImpl::extractProducts  Failed to prepare query: "
                                                    "Integration.GetProducts");
        QTest::newRow("drug register") << QStringLiteral("Integration.GetDrugRegisterEntries")
                                       << QStringLiteral("db::rdbms::RdbmsImpl::extractDrugRegisterEntries  Failed to "
                                                         "prepare query: Integration.GetDrugRegisterEntries");
    }

    // Runs all three extractions while one of them cannot be prepared, which shows that the
    // failure stays with that one.
    void extractionsThatCannotBePrepared()
    {
        QFETCH(QString, procedure);
        QFETCH(QString, line);
        // Each table gets a row, so an empty result can only come from the failure and not from a
        // lack of data.
        QVERIFY(m_register.sql(QStringLiteral("INSERT INTO stats VALUES (1, 'scripts', 1, NULL); "
                                              "INSERT INTO products VALUES (1, 'Panadol', 4.25, NULL); "
                                              "INSERT INTO drug_register VALUES (1, 'MORPHINE', '2024-02-01 20:00:00');")));
        // Reaches the running backend because both share this adapter. The authorisation that
        // precedes each extraction is still prepared normally.
        m_adapter->failPreparing(procedure);
        tvtest::LogCapture capture;
        auto stats = tvtest::await(m_backend->extractStats(db::Cancel::fresh()));
        auto products = tvtest::await(m_backend->extractProducts(db::Cancel::fresh()));
        // An invalid time next to a valid date means midnight in QDateTime, so the window reaches
        // from the start of 1 January to the start of 31 December and contains the stored entry.
        auto entries = tvtest::await(m_backend->extractDrugRegisterEntries(
            QDateTime(QDate(2024, 1, 1), QTime()), QDateTime(QDate(2024, 12, 31), QTime()), db::Cancel::fresh()));
        QVERIFY(stats && products && entries);
        // Only the extraction that could not be prepared comes back empty.
        QCOMPARE(stats->isEmpty(), procedure.endsWith(u"GetStats"));
        QCOMPARE(products->isEmpty(), procedure.endsWith(u"GetProducts"));
        QCOMPARE(entries->isEmpty(), procedure.endsWith(u"GetDrugRegisterEntries"));
        // Exactly one line also shows that the two working extractions logged nothing here.
        QCOMPARE(capture.messages(QStringLiteral("default")), QStringList{line});
    }

    // Every value the invoice routine receives, each field of the invoice a
    // distinct value, so that a misplaced binding cannot pass.
    void invoiceParametersAreBoundExactly_data()
    {
        QTest::addColumn<QString>("parameter");
        QTest::addColumn<QJsonValue>("expected");
        // The 21 parameters of the invoice routine. The lines are not sent one by one: each of
        // their fields becomes one text with a bar between the lines, and both the quantities and
        // the S8 flags travel as text.
        const QList<std::pair<const char *, QJsonValue>> rows = {
            {"InvoiceSourceID", QStringLiteral("inv-9")},
            {"InvoiceNumber", QStringLiteral("INV-5501")},
            // A date-time value, not a text: the register sees a timestamp.
            {"DateReceived", QStringLiteral("2024-05-01T10:00:00")},
            {"TransferType", 2},
            {"Notes", QStringLiteral("urgent")},
            {"SupplierOrganisationName", QStringLiteral("Acme Wholesale")},
            {"SupplierWorkPhone", QStringLiteral("0730001111")},
            {"SupplierMobilePhone", QStringLiteral("0400111222")},
            {"SupplierEmail", QStringLiteral("orders@acme.example")},
            {"SupplierContactName", QStringLiteral("Sam")},
            {"SupplierState", QStringLiteral("QLD")},
            {"SupplierCity", QStringLiteral("Eagle Farm")},
            {"SupplierPostCode", QStringLiteral("4009")},
            {"SupplierAddress", QStringLiteral("9 Depot St")},
            {"SupplierPremise", QStringLiteral("Unit 4")},
            {"MatchNames", QStringLiteral("PARACETAMOL|OXYCODONE")},
            {"ProductTPPs", QStringLiteral("111|222")},
            {"Quantities", QStringLiteral("2.0000000000|0.5000000000")},
            {"IgnoreRemoved", true},
            {"IncomingProductNames", QStringLiteral("Panadol | 20|Endone")},
            {"S8", QStringLiteral("0|1")},
        };
        for (const auto &[name, value] : rows)
            QTest::newRow(name) << QString::fromLatin1(name) << value;
    }

    // Works like the script parameter test: the first row to run makes the call and the later ones
    // read its stored parameters.
    void invoiceParametersAreBoundExactly()
    {
        QFETCH(QString, parameter);
        QFETCH(QJsonValue, expected);
        if (!m_invoiceCall) {
            std::vector<std::unique_ptr<IntegrationInvoiceItem>> items;
            // The fields of a line are, in order, the TPP, the incoming name, the match name, the
            // quantity and the S8 flag. The first incoming name contains a bar of its own, which
            // is sent as it is.
            items.push_back(invoice(QStringLiteral("inv-9"),
                                    {{QStringLiteral("111"), QStringLiteral("Panadol | 20"), QStringLiteral("PARACETAMOL"), 2.0, false},
                                     {QStringLiteral("222"), QStringLiteral("Endone"), QStringLiteral("OXYCODONE"), 0.5, true}}));
            m_invoiceCall = receivedFrom(m_backend->addIntegrationInvoiceItem(raw(items), true, db::Cancel::fresh()),
                                         QStringLiteral("received_invoices"));
        }
        QVERIFY2(m_invoiceCall->error.isEmpty(), qPrintable(m_invoiceCall->error));
        const auto &rows = m_invoiceCall->calls;
        QCOMPARE(rows.size(), 1);
        // Matches the number of rows above, so an added or dropped parameter is noticed.
        QCOMPARE(rows[0].size(), 21);
        QCOMPARE(rows[0].value(parameter), expected);
    }

    // Covers how the lines of one invoice are joined, for two lines, one line and none. The
    // expected columns are ordered differently from the fields of a line.
    void invoiceLinesAreJoined_data()
    {
        QTest::addColumn<QList<IntegrationInvoiceLine>>("lines");
        QTest::addColumn<QString>("matchNames");
        QTest::addColumn<QString>("productTPPs");
        QTest::addColumn<QString>("incomingNames");
        QTest::addColumn<QString>("quantities");
        QTest::addColumn<QString>("s8");
        // The position ties the texts together: the second part of each belongs to the second
        // line, here 222, OXYCODONE, 0.5000000000 and 1.
        QTest::newRow("two lines") << QList<IntegrationInvoiceLine>{
            {QStringLiteral("111"), QStringLiteral("Panadol | 20"), QStringLiteral("PARACETAMOL"), 2.0, false},
            {QStringLiteral("222"), QStringLiteral("Endone"), QStringLiteral("OXYCODONE"), 0.5, true}}
                                   << QStringLiteral("PARACETAMOL|OXYCODONE") << QStringLiteral("111|222")
                                   << QStringLiteral("Panadol | 20|Endone") << QStringLiteral("2.0000000000|0.5000000000")
                                   << QStringLiteral("0|1");
        // A single line has no separator. One third is cut to ten decimal places, 0.3333333333,
        // the same fixed form in which 2.0 becomes 2.0000000000.
        QTest::newRow("one line") << QList<IntegrationInvoiceLine>{
            {QStringLiteral("333"), QStringLiteral("Ventolin"), QStringLiteral("SALBUTAMOL"), 1.0 / 3.0, false}}
                                  << QStringLiteral("SALBUTAMOL") << QStringLiteral("333") << QStringLiteral("Ventolin")
                                  << QStringLiteral("0.3333333333") << QStringLiteral("0");
        // An invoice without lines is still sent, with nothing in the five joined texts.
        QTest::newRow("no lines") << QList<IntegrationInvoiceLine>{} << QString() << QString() << QString() << QString()
                                  << QString();
    }

    void invoiceLinesAreJoined()
    {
        QFETCH(QList<IntegrationInvoiceLine>, lines);
        QFETCH(QString, matchNames);
        QFETCH(QString, productTPPs);
        QFETCH(QString, incomingNames);
        QFETCH(QString, quantities);
        QFETCH(QString, s8);
        // A stored answer with ID 2 differs from the register's standard answer of 1, so the
        // result must come from this row.
        QVERIFY(m_register.sql(QStringLiteral("INSERT INTO responses VALUES ('inv-9', 2, 'updated invoice');")));
        std::vector<std::unique_ptr<IntegrationInvoiceItem>> items;
        items.push_back(invoice(QStringLiteral("inv-9"), lines));
        auto result = tvtest::await(m_backend->addIntegrationInvoiceItem(raw(items), true, db::Cancel::fresh()));
        QVERIFY(result);
        QVERIFY2(result->has_value(), qPrintable(result->error()));
        // One answer per invoice, however many lines it has.
        QCOMPARE(**result, (QList<QVariantMap>{response(2, QStringLiteral("updated invoice"))}));

        const auto rows = received(QStringLiteral("received_invoices"));
        QCOMPARE(rows.size(), 1);
        const QJsonObject args = rows[0];
        QCOMPARE(args.size(), 21);
        // toString() gives an empty text for a JSON null too, so the row without lines accepts
        // either form in the register.
        QCOMPARE(args.value(QStringLiteral("MatchNames")).toString(), matchNames);
        QCOMPARE(args.value(QStringLiteral("ProductTPPs")).toString(), productTPPs);
        QCOMPARE(args.value(QStringLiteral("IncomingProductNames")).toString(), incomingNames);
        QCOMPARE(args.value(QStringLiteral("Quantities")).toString(), quantities);
        QCOMPARE(args.value(QStringLiteral("S8")).toString(), s8);
    }

    // The program's own version is 1.13.20. A register that reports a higher one makes the program
    // out of date; one that is lower in the first two numbers makes the database out of date; a
    // lower third number alone is accepted.
    void authorizeComparesVersions_data()
    {
        QTest::addColumn<QString>("databaseVersion");
        QTest::addColumn<bool>("authorized");
        QTest::addColumn<QString>("message");
        const QString upToDate = QStringLiteral("Tolvane Integration is up to date.");
        const QString programOld = QStringLiteral("Tolvane Integration is out of date, please update to the newest version.");
        const QString databaseOld = QStringLiteral("Tolvane Database is out of date, please update to the newest version.");
        QTest::newRow("1.13.20") << QStringLiteral("1.13.20") << true << upToDate;
        // The parts are compared as numbers: 5 is below 20, although as text "5" would sort after
        // "20".
        QTest::newRow("1.13.5") << QStringLiteral("1.13.5") << true << upToDate;
        // A version that ends early counts as lower than a longer one with the same beginning, and
        // the first two numbers match, so it is accepted.
        QTest::newRow("1.13") << QStringLiteral("1.13") << true << upToDate;
        QTest::newRow("1.13.21") << QStringLiteral("1.13.21") << false << programOld;
        QTest::newRow("1.14.0") << QStringLiteral("1.14.0") << false << programOld;
        QTest::newRow("2.0") << QStringLiteral("2.0") << false << programOld;
        // The same rule from the other side: an additional part makes the version higher than
        // 1.13.20, even though that part is zero.
        QTest::newRow("1.13.20.0") << QStringLiteral("1.13.20.0") << false << programOld;
        // The second number decides before the third is looked at, so 99 does not help.
        QTest::newRow("1.12.99") << QStringLiteral("1.12.99") << false << databaseOld;
        // An empty version counts as lower than any real one, and the check gives an ordinary
        // refusal instead of an error.
        QTest::newRow("empty") << QString() << false << databaseOld;
        // The text after the number is ignored, which leaves 1.13.2 to compare.
        QTest::newRow("trailing text") << QStringLiteral("1.13.2-beta") << true << upToDate;
    }

    void authorizeComparesVersions()
    {
        QFETCH(QString, databaseVersion);
        QFETCH(bool, authorized);
        QFETCH(QString, message);
        // The 31 differs from the 7 that init() stores, so the version seen later must have come
        // from this answer.
        QVERIFY(registerVersion(31, databaseVersion));

        QStringList order;
        auto *status = db::currentDbStatus.get();
        // Records the order in which listeners hear of the outcome; the authorisation has to come
        // last, when version and message are already new.
        connect(status, &db::DbStatus::dbVersionChanged, this, [&] { order << QStringLiteral("version"); });
        connect(status, &db::DbStatus::dbAuthorizationMessagedChanged, this, [&] { order << QStringLiteral("message"); });
        connect(status, &db::DbStatus::dbAuthorizedChanged, this, [&] { order << QStringLiteral("authorized"); });

        auto result = tvtest::await(m_backend->authorize(db::Cancel::fresh()));
        QVERIFY(result);
        QCOMPARE(*result, authorized);
        QCOMPARE(status->dbAuthorized(), authorized);
        // The register's version is reported after a refusal too; only a check that fails to run
        // gives -1.
        QCOMPARE(status->dbVersion(), 31);
        QCOMPARE(status->dbAuthorizationMessage(), message);
        // A version mismatch is explained fully by the message, so no separate cause is set.
        QCOMPARE(status->dbAuthorizationDetail(), QString());
        QCOMPARE(order, (QStringList{"version", "message", "authorized"}));
        // The program sends its own version along with the question, and the register recorded it.
        QCOMPARE(m_register.value(QStringLiteral("SELECT version FROM received_authorize;")), QStringLiteral("1.13.20"));
    }

    // The connection works and the statement is prepared, but the routine raises an error. This is
    // the failure at the second step, where an unreachable register fails at the first.
    void authorizeThatCannotRun()
    {
        // A row in this table makes the named routine raise an error when it is called.
        QVERIFY(m_register.sql(QStringLiteral("INSERT INTO failures VALUES ('authorize');")));
        auto result = tvtest::await(m_backend->authorize(db::Cancel::fresh()));
        QVERIFY(result);
        QCOMPARE(*result, false);
        QCOMPARE(db::currentDbStatus->dbVersion(), -1);
        QCOMPARE(db::currentDbStatus->dbAuthorized(), false);
        const QString message = db::currentDbStatus->dbAuthorizationMessage();
        QVERIFY2(message.startsWith(QStringLiteral("Authorize: Integration query could not be executed ")), qPrintable(message));
        QVERIFY2(message.contains(QStringLiteral("authorisation unavailable")), qPrintable(message));
        // The message itself names the register's reason.
        QCOMPARE(db::currentDbStatus->dbAuthorizationDetail(), QString());
    }

    // Follows one table through three states: two rows, one row without a time, and no rows.
    void statsAreTheFirstRowWithTimesInUtc()
    {
        // The rows go in with the second one first, so the result shows that the routine's order
        // counts and not the order of storing.
        QVERIFY(m_register.sql(QStringLiteral("INSERT INTO stats VALUES (2, 'second', 20, NULL), "
                                              "(1, 'scripts', 1234, '2024-05-01 10:00:00');")));
        auto stats = tvtest::await(m_backend->extractStats(db::Cancel::fresh()));
        QVERIFY(stats);
        // The register's local 10:00 is ten hours ahead of UTC and becomes 00:00 on the same day,
        // written with milliseconds and a Z.
        QCOMPARE(*stats, (QJsonObject{{QStringLiteral("ord"), 1},
                                      {QStringLiteral("label"), QStringLiteral("scripts")},
                                      {QStringLiteral("total"), 1234},
                                      {QStringLiteral("updated"), QStringLiteral("2024-05-01T00:00:00.000Z")}}));

        // Leaves the row whose time is NULL, which has to become a JSON null and not a text.
        QVERIFY(m_register.sql(QStringLiteral("DELETE FROM stats WHERE ord = 1;")));
        stats = tvtest::await(m_backend->extractStats(db::Cancel::fresh()));
        QVERIFY(stats);
        QCOMPARE(stats->value(QStringLiteral("updated")), QJsonValue(QJsonValue::Null));

        // Without rows the result is an empty object, the same as after a failure.
        QVERIFY(m_register.sql(QStringLiteral("DELETE FROM stats;")));
        stats = tvtest::await(m_backend->extractStats(db::Cancel::fresh()));
        QVERIFY(stats && stats->isEmpty());
    }

    // Checks the order of the rows and the conversion of prices, missing times and local times
    // near the turn of a year.
    void productsInRowOrder()
    {
        // Stored as 3, 1, 2 and expected back as 1, 2, 3.
        QVERIFY(m_register.sql(QStringLiteral("INSERT INTO products VALUES (3, 'Ventolin', 9.5, '2023-12-31 23:30:00'), "
                                              "(1, 'Panadol', 4.25, NULL), (2, 'Endone', 12, '2024-01-01 09:15:30.250');")));
        tvtest::LogCapture capture;
        auto products = tvtest::await(m_backend->extractProducts(db::Cancel::fresh()));
        QVERIFY(products);
        QCOMPARE(products->size(), 3);
        QCOMPARE(products->at(0).toObject().value(QStringLiteral("name")).toString(), QStringLiteral("Panadol"));
        QCOMPARE(products->at(0).toObject().value(QStringLiteral("created")), QJsonValue(QJsonValue::Null));
        // Ten hours before 09:15:30.250 on 1 January is 23:15:30.250 on 31 December, so both day
        // and year change, and the milliseconds survive.
        QCOMPARE(products->at(1).toObject().value(QStringLiteral("created")).toString(),
                 QStringLiteral("2023-12-31T23:15:30.250Z"));
        QCOMPARE(products->at(1).toObject().value(QStringLiteral("price")).toDouble(), 12.0);
        // This time is before midnight locally, and 23:30 becomes 13:30 on the same day.
        QCOMPARE(products->at(2).toObject().value(QStringLiteral("created")).toString(),
                 QStringLiteral("2023-12-31T13:30:00.000Z"));
        QVERIFY(capture.messages().contains(QStringLiteral("extractProducts -> DBPoolExecutor::exec Finished #Entries: 3")));
        // Every extraction refreshes the status first.
        QCOMPARE(db::currentDbStatus->dbAuthorized(), true);
        // The 7 comes from init(), read by the authorisation that ran ahead of the extraction.
        QCOMPARE(db::currentDbStatus->dbVersion(), 7);
    }

    // All three routines raise an error after a successful authorisation. The callers get only an
    // empty result, so the log is the one place that tells a failure from missing data.
    void extractionFailuresGiveEmptyResults()
    {
        QVERIFY(m_register.sql(QStringLiteral("INSERT INTO failures VALUES ('products'), ('stats'), ('drugregister');")));
        tvtest::LogCapture capture;
        auto products = tvtest::await(m_backend->extractProducts(db::Cancel::fresh()));
        QVERIFY(products && products->isEmpty());
        auto stats = tvtest::await(m_backend->extractStats(db::Cancel::fresh()));
        QVERIFY(stats && stats->isEmpty());
        auto entries = tvtest::await(m_backend->extractDrugRegisterEntries(QDateTime::currentDateTime(),
                                                                           QDateTime::currentDateTime(), db::Cancel::fresh()));
        QVERIFY(entries && entries->isEmpty());
        const QStringList lines = capture.messages(QStringLiteral("default"));
        // Looks for a single line that has both the expected beginning and the register's reason.
        // The text in between comes from the driver and is not compared.
        auto has = [&](const QString &start, const QString &error) {
            for (const QString &line : lines)
                if (line.startsWith(start) && line.contains(error))
                    return true;
            return false;
        };
        QVERIFY2(has(QStringLiteral("db::rdbms::RdbmsImpl::extractProducts Failed to execute query: Integration.GetProducts QSqlError("),
                     QStringLiteral("products unavailable")),
                 qPrintable(lines.join(u'\n')));
        QVERIFY(has(QStringLiteral("db::rdbms::RdbmsImpl::extractStats Failed to execute query: Integration.GetStats"),
                    QStringLiteral("stats unavailable")));
        QVERIFY(has(QStringLiteral("db::rdbms::RdbmsImpl::extractDrugRegisterEntries Failed to execute query: "
                                   "Integration.GetDrugRegisterEntries"),
                    QStringLiteral("drug register unavailable")));
    }

    // Times cross this call in two ways: the window goes to the register as local time, unchanged,
    // while the entries come back in UTC.
    void drugRegisterWindowAndRows()
    {
        QVERIFY(m_register.sql(QStringLiteral("INSERT INTO drug_register VALUES (2, 'OXYCODONE', '2024-02-02 08:00:00'), "
                                              "(1, 'MORPHINE', '2024-02-01 20:00:00');")));
        // The 5 and 999 milliseconds show that the bounds are passed at full precision, without
        // rounding to seconds.
        const QDateTime from(QDate(2024, 2, 1), QTime(0, 0, 0, 5));
        const QDateTime to(QDate(2024, 2, 29), QTime(23, 59, 59, 999));
        auto entries = tvtest::await(m_backend->extractDrugRegisterEntries(from, to, db::Cancel::fresh()));
        QVERIFY(entries);
        QCOMPARE(entries->size(), 2);
        // The entry recorded at 20:00 local time comes back as 10:00 UTC.
        QCOMPARE(entries->at(0).toObject(), (QJsonObject{{QStringLiteral("entry"), 1},
                                                          {QStringLiteral("drug"), QStringLiteral("MORPHINE")},
                                                          {QStringLiteral("recorded"), QStringLiteral("2024-02-01T10:00:00.000Z")}}));
        QString window;
        QVERIFY(m_register.sql(QStringLiteral("SELECT from_date || ' ' || to_date FROM received_drug_register;"), &window));
        // No ten-hour shift here: the register receives the bounds exactly as the caller wrote
        // them. trimmed() removes the line break of the query output.
        QCOMPARE(window.trimmed(), QStringLiteral("2024-02-01T00:00:00.005 2024-02-29T23:59:59.999"));
    }

    void unauthorisedExtractionsDoNotCallTheRegister()
    {
        // Version 9.0 is above the program's 1.13.20, so the authorisation is refused.
        QVERIFY(registerVersion(7, QStringLiteral("9.0")));
        // With a product in the table, an empty result can only come from the refusal.
        QVERIFY(m_register.sql(QStringLiteral("INSERT INTO products VALUES (1, 'Panadol', 4.25, NULL);")));
        auto products = tvtest::await(m_backend->extractProducts(db::Cancel::fresh()));
        QVERIFY(products && products->isEmpty());
        auto entries = tvtest::await(m_backend->extractDrugRegisterEntries(QDateTime::currentDateTime(),
                                                                           QDateTime::currentDateTime(), db::Cancel::fresh()));
        QVERIFY(entries && entries->isEmpty());
        // The register records each call of this routine, so a count of zero proves that the
        // extraction stopped after the authorisation.
        QCOMPARE(m_register.value(QStringLiteral("SELECT count(*) FROM received_drug_register;")), QStringLiteral("0"));
        QCOMPARE(db::currentDbStatus->dbAuthorized(), false);
    }

    // A token cancelled before the call keeps it from the register; the
    // caller hears why.
    void cancelledTokenKeepsTheCallFromTheRegister()
    {
        db::Cancel cancel = db::Cancel::fresh();
        // The token is cancelled before the call is made, so the executor meets it already
        // cancelled when it comes to start the work.
        cancel.cancel();
        std::vector<std::unique_ptr<IntegrationItem>> items;
        items.push_back(script(QStringLiteral("fred-77")));
        tvtest::LogCapture capture;
        auto result = tvtest::await(m_backend->addIntegrationItem(raw(items), false, cancel));
        QVERIFY(result && !result->has_value());
        // The caller gets an error and not an empty list of answers, so a cancelled call cannot
        // pass for a stored one.
        QCOMPARE(result->error(), QStringLiteral("Cancelled before it started"));
        QVERIFY(capture.messages().contains(
            QStringLiteral("addIntegrationItem -> DBPoolExecutor::exec Cancelled before it started")));
        QVERIFY(received(QStringLiteral("received_scripts")).isEmpty());
        // The next call with a fresh token goes through.
        auto again = tvtest::await(m_backend->addIntegrationItem(raw(items), false, db::Cancel::fresh()));
        QVERIFY(again && again->has_value());
        // One row, not two: the cancelled call left nothing behind, although the same item was
        // used for both.
        QCOMPARE(received(QStringLiteral("received_scripts")).size(), 1);
    }

    // A register that accepts and never answers (stopped with SIGSTOP), met
    // when the call opens its connection or while its statement runs: the
    // caller gives up once the statement time-out and its grace have
    // passed, with a logged error and its token cancelled; a call queued
    // behind gives up too, not waiting for the held worker. The caller's
    // items go at once; the worker, let go once the server runs again,
    // never reads them (AddressSanitizer would stop the test). Then the
    // next call is stored as ever.
    //
    // psqlODBC keeps the statement time-out by asking the server to, which a
    // stopped server never does; so the test stops it well within the
    // statement's time-out once the statement runs.
    void stoppedRegisterEndsTheCallAndTheNextOneWorks_data()
    {
        QTest::addColumn<bool>("midStatement");
        // In seconds. The caller's wait in the expected text is twice as long in both rows: 1
        // gives 2000 ms and 3 gives 6000 ms.
        QTest::addColumn<int>("queryTimeout");
        QTest::addColumn<QString>("error");
        QTest::newRow("stopped before the call")
            << false << 1 << QStringLiteral("Timed out: no answer from the database within 2000 ms");
        // The longer time-out leaves room to see the statement running and to stop the server
        // before the time-out is reached.
        QTest::newRow("stopped while the statement runs")
            << true << 3 << QStringLiteral("Timed out: no answer from the database within 6000 ms");
    }

    void stoppedRegisterEndsTheCallAndTheNextOneWorks()
    {
        QFETCH(bool, midStatement);
        QFETCH(int, queryTimeout);
        QFETCH(QString, error);
        db::rdbms::backendQueryTimeout = std::chrono::seconds(queryTimeout);
        // The time-out is global, and a failed check returns from the function at once; the guard
        // restores it on that way out too, so later tests keep the default.
        const auto restore = qScopeGuard([] { db::rdbms::backendQueryTimeout = odbc::defaultQueryTimeout; });
        useServer(m_register.connectionString()); // the executor takes the time-out when it is made
        // Two calls raise the connection's login time-out to ten seconds, so
        // that reopening it meets the stopped server for longer than the
        // caller waits.
        for (int i = 0; i < 2; ++i)
            QCOMPARE(tvtest::await(m_backend->authorize(db::Cancel::fresh())), std::optional<bool>(true));
        tvtest::PostgresCluster &server = m_register.cluster();
        // Resumes the server on each way out, because a failed check would otherwise leave it
        // stopped for all the tests that follow.
        const auto resume = qScopeGuard([&server] { server.resume(); });

        // On the heap so that the test can free the items while the worker is still held, which is
        // the point at which a late read would be caught.
        auto items = std::make_unique<std::vector<std::unique_ptr<IntegrationItem>>>();
        items->push_back(script(QStringLiteral("ok-1")));
        // The slow source makes the register sleep inside the routine, after ok-1 has been
        // handled, so the stop falls in the middle of a statement.
        items->push_back(script(midStatement ? QStringLiteral("slow-2") : QStringLiteral("ok-2")));
        auto queuedItems = std::make_unique<std::vector<std::unique_ptr<IntegrationItem>>>();
        queuedItems->push_back(script(QStringLiteral("ok-queued")));

        // Stopped before the call, the server is met when the worker opens its connection.
        if (!midStatement)
            QVERIFY(server.pause());
        tvtest::LogCapture capture;
        // Kept under a name so that the test can see the token cancelled once the caller has given
        // up.
        const db::Cancel cancel = db::Cancel::fresh();
        QElapsedTimer timer;
        timer.start();
        auto first = m_backend->addIntegrationItem(raw(*items), false, cancel);
        // Waits behind the first call for the same connection, and has a token of its own.
        auto queued = m_backend->addIntegrationItem(raw(*queuedItems), false, db::Cancel::fresh());
        if (midStatement) {
            // The server lists its sleeping statement, which proves that the routine is running.
            // This has to be asked before the pause, since a stopped server answers no query.
            QVERIFY(tvtest::waitUntil([this] {
                return m_register.value(
                           QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE wait_event = 'PgSleep'"))
                       == u"1";
            }));
            QVERIFY(server.pause());
        }

        // The test waits far longer than the expected 2 or 6 seconds, so the answer is the
        // backend's own time-out and not the end of this wait.
        const auto result = tvtest::await(std::move(first), 30s);
        QVERIFY(result);
        QVERIFY(!result->has_value());
        QCOMPARE(result->error(), error);
        QVERIFY(cancel.isCancelled());
        const auto held = tvtest::await(std::move(queued), 30s);
        QVERIFY(held && !held->has_value());
        // The queued call has a different text, because its own statement was never started.
        QCOMPARE(held->error(),
                 QStringLiteral("Timed out: the database connection is held by an operation that got no answer"));
        // Bounds both answers together: the queued call must not add a long wait of its own after
        // the first one.
        QVERIFY2(timer.elapsed() < 25000, qPrintable(QString::number(timer.elapsed())));
        QVERIFY2(capture.messages().contains(QStringLiteral("addIntegrationItem -> DBPoolExecutor::exec ") + error),
                 qPrintable(capture.messages().join(u'\n')));
        // From here on the worker holds pointers to items that no longer exist, and it wakes up
        // only after the server is resumed.
        items.reset();
        queuedItems.reset();

        QVERIFY(server.resume());
        // Once the server runs again the driver lets the worker go; calls
        // made before that would still find it held.
        QVERIFY(tvtest::waitUntil([this] { return !m_backend->executor().isHeld(); }, 30s));
        std::vector<std::unique_ptr<IntegrationItem>> later;
        later.push_back(script(QStringLiteral("after-1")));
        // The same backend is used again, without a new useServer(), so this shows that it
        // recovers by itself.
        const auto stored = tvtest::await(m_backend->addIntegrationItem(raw(later), false, db::Cancel::fresh()), 30s);
        QVERIFY(stored);
        QVERIFY2(stored->has_value(), qPrintable(stored->error()));
        QCOMPARE(**stored, QList<QVariantMap>{response(1, QStringLiteral("queued after-1"))});
        // Counts by source ID, because the table may also hold items that the first call stored
        // before the stop.
        QVERIFY(m_register.value(QStringLiteral("SELECT count(*) FROM received_scripts "
                                                "WHERE args->>'IntegrationQueueSourceID' = 'after-1'"))
                == u"1");
        // A call that was given up while queued must not be sent later, when the worker is free
        // again; its caller has already been told that it failed.
        QVERIFY(m_register.value(QStringLiteral("SELECT count(*) FROM received_scripts "
                                                "WHERE args->>'IntegrationQueueSourceID' = 'ok-queued'"))
                == u"0");
    }
};

TV_TEST_MAIN(TestRdbmsImpl)
#include "tst_rdbmsimpl.moc"
