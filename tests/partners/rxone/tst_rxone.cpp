// RxOne against real databases: a throwaway MariaDB stands in for its SQL
// Server with the two databases PPROSQL and OZRxOneDrug, reached through the
// production driver choice and connection string. Catches settings that
// load, write back or signal wrongly, a connection test that reports the
// wrong outcome or disturbs a running poll, rows mapped into the wrong
// fields, invoices grouped or ordered wrongly, a window that loses its ends,
// and failures that hang, lose records or report success.
#include "backend/settings/SettingsStore.h"
#include "backend/settings/StringCipher.h"
#include "integration/contract/IntegrationApi.h"
#include "network/Manager.h"
#include "partners/rxone/RxOneApi.h"
#include "partners/rxone/RxOneSql.h"
#include "tests/support/Await.h"
#include "tests/support/BusTerminal.h"
#include "tests/support/GoldenFile.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MariaDbPartnerBed.h"
#include "tests/support/StoredProperty.h"
#include "tests/support/TestMain.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QTimeZone>

#include <functional>
#include <map>
#include <memory>

using namespace std::chrono_literals;
using tvtest::MssqlOnMariaDb;

namespace {

// A password the connection string must quote to keep it whole.
const QString login = QStringLiteral("rxone");
// An unquoted ';' would end the value, and the '}' would end a value quoted in braces unless it is
// doubled. The failure tests also search log lines and errors for this text.
const QString password = QStringLiteral("s3cret;pw}");

// Settings of this partner share one group: "RxOneEnabled" becomes "Integration/RxOneEnabled".
QString key(const char *name)
{
    return QStringLiteral("Integration/") + QLatin1String(name);
}

// Owns the outcome of one poll together with the records in it. The result holds plain pointers,
// so this wrapper deletes them when it goes and can be moved but not copied; a copy would delete
// them twice.
template<typename Result>
struct Poll {
    // Empty when no result was obtained, which outcome() reports as -1.
    std::optional<Result> result;

    // Only alternative 1 carries records, so the other outcomes have nothing to delete.
    ~Poll()
    {
        if (result && result->index() == 1)
            qDeleteAll(list());
    }
    Poll() = default;
    explicit Poll(std::optional<Result> r)
        : result(std::move(r))
    {
    }
    // A moved-from optional still counts as filled, so the source is emptied explicitly. Its
    // destructor then leaves the records to the new owner.
    Poll(Poll &&other) noexcept
        : result(std::exchange(other.result, std::nullopt))
    {
    }
    // Swapping hands the old records to the other object, whose destructor deletes them.
    Poll &operator=(Poll &&other) noexcept
    {
        std::swap(result, other.result);
        return *this;
    }
    // 0 is a poll that ended before reaching the database (invalid window or busy partner), 1
    // carries records, and 2 is a failure to open, prepare or execute.
    int outcome() const { return result ? int(result->index()) : -1; }
    // The list is a copy, but its pointers still belong to this object and are valid only as long
    // as it lives. Without records the list is empty.
    auto list() const
    {
        // The two success types name their list differently. With if constexpr the branch that
        // does not fit the type is dropped, where a plain if would fail to compile.
        if constexpr (std::is_same_v<Result, IntegrationApi::ScriptsResult>)
            return result && result->index() == 1 ? std::get<1>(*result).prescriptions : QList<IntegrationItem *>();
        else
            return result && result->index() == 1 ? std::get<1>(*result).invoices : QList<IntegrationInvoiceItem *>();
    }
};
using ScriptPoll = Poll<IntegrationApi::ScriptsResult>;
using InvoicePoll = Poll<IntegrationApi::InvoicesResult>;

// A record's fields by name: the record has getters, not properties.
QVariant field(const IntegrationItem &item, const QString &name)
{
    // Static, so the table is built on the first lookup and then shared by the many data rows that
    // read one field each.
    static const QHash<QString, std::function<QVariant(const IntegrationItem &)>> getters{
        {"integrationSourceID", [](const IntegrationItem &i) { return QVariant(i.integrationSourceID()); }},
        {"patientFirstName", [](const IntegrationItem &i) { return QVariant(i.patientFirstName()); }},
        {"patientLastName", [](const IntegrationItem &i) { return QVariant(i.patientLastName()); }},
        {"patientDateOfBirth", [](const IntegrationItem &i) { return QVariant(i.patientDateOfBirth()); }},
        {"patientSex", [](const IntegrationItem &i) { return QVariant(i.patientSex()); }},
        {"patientAddress", [](const IntegrationItem &i) { return QVariant(i.patientAddress()); }},
        {"patientCity", [](const IntegrationItem &i) { return QVariant(i.patientCity()); }},
        {"patientPostCode", [](const IntegrationItem &i) { return QVariant(i.patientPostCode()); }},
        {"patientState", [](const IntegrationItem &i) { return QVariant(i.patientState()); }},
        {"patientEmail", [](const IntegrationItem &i) { return QVariant(i.patientEmail()); }},
        {"patientPhoneNumber", [](const IntegrationItem &i) { return QVariant(i.patientPhoneNumber()); }},
        {"patientMobileNumber", [](const IntegrationItem &i) { return QVariant(i.patientMobileNumber()); }},
        {"patientMedicareNumber", [](const IntegrationItem &i) { return QVariant(i.patientMedicareNumber()); }},
        {"patientMedicareCardPosition", [](const IntegrationItem &i) { return QVariant(i.patientMedicareCardPosition()); }},
        {"doctorFirstName", [](const IntegrationItem &i) { return QVariant(i.doctorFirstName()); }},
        {"doctorLastName", [](const IntegrationItem &i) { return QVariant(i.doctorLastName()); }},
        {"doctorSex", [](const IntegrationItem &i) { return QVariant(i.doctorSex()); }},
        {"doctorPrescriberNumber", [](const IntegrationItem &i) { return QVariant(i.doctorPrescriberNumber()); }},
        {"doctorAhpra", [](const IntegrationItem &i) { return QVariant(i.doctorAhpra()); }},
        {"doctorClinicName", [](const IntegrationItem &i) { return QVariant(i.doctorClinicName()); }},
        {"doctorAddress", [](const IntegrationItem &i) { return QVariant(i.doctorAddress()); }},
        {"doctorCity", [](const IntegrationItem &i) { return QVariant(i.doctorCity()); }},
        {"doctorState", [](const IntegrationItem &i) { return QVariant(i.doctorState()); }},
        {"doctorPostCode", [](const IntegrationItem &i) { return QVariant(i.doctorPostCode()); }},
        {"doctorWorkPhone", [](const IntegrationItem &i) { return QVariant(i.doctorWorkPhone()); }},
        {"doctorEmail", [](const IntegrationItem &i) { return QVariant(i.doctorEmail()); }},
        {"pharmacistFirstName", [](const IntegrationItem &i) { return QVariant(i.pharmacistFirstName()); }},
        {"pharmacistLastName", [](const IntegrationItem &i) { return QVariant(i.pharmacistLastName()); }},
        {"pharmacistAhpra", [](const IntegrationItem &i) { return QVariant(i.pharmacistAhpra()); }},
        {"pharmacistSex", [](const IntegrationItem &i) { return QVariant(i.pharmacistSex()); }},
        {"pharmacistDateOfBirth", [](const IntegrationItem &i) { return QVariant(i.pharmacistDateOfBirth()); }},
        {"pharmacistEmail", [](const IntegrationItem &i) { return QVariant(i.pharmacistEmail()); }},
        {"pharmacistHomePhoneNumber", [](const IntegrationItem &i) { return QVariant(i.pharmacistHomePhoneNumber()); }},
        {"pharmacistMobileNumber", [](const IntegrationItem &i) { return QVariant(i.pharmacistMobileNumber()); }},
        {"pharmacistWorkPhoneNumber", [](const IntegrationItem &i) { return QVariant(i.pharmacistWorkPhoneNumber()); }},
        {"pharmacistRole", [](const IntegrationItem &i) { return QVariant(i.pharmacistRole()); }},
        {"dispensedDate", [](const IntegrationItem &i) { return QVariant(i.dispensedDate()); }},
        {"matchName", [](const IntegrationItem &i) { return QVariant(i.matchName()); }},
        {"drugTPP", [](const IntegrationItem &i) { return QVariant(i.drugTPP()); }},
        {"quantity", [](const IntegrationItem &i) { return QVariant(i.quantity()); }},
        {"scriptNumber", [](const IntegrationItem &i) { return QVariant(i.scriptNumber()); }},
        {"productName", [](const IntegrationItem &i) { return QVariant(i.productName()); }},
        {"isOwing", [](const IntegrationItem &i) { return QVariant(i.isOwing()); }},
        {"isDeferred", [](const IntegrationItem &i) { return QVariant(i.isDeferred()); }},
        {"isDeleted", [](const IntegrationItem &i) { return QVariant(i.isDeleted()); }},
        {"isS8", [](const IntegrationItem &i) { return QVariant(i.isS8()); }},
    };
    const auto getter = getters.constFind(name);
    // A misspelt name in a data row returns a marker text, so the row fails visibly where an empty
    // value might have matched.
    return getter == getters.constEnd() ? QVariant(QStringLiteral("<no such field>")) : (*getter)(item);
}

// A local time in March 2024: at(1, 9, 5, 7) is 09:05:07 on the 1st. The records made by the
// helpers below are dated on that day.
QDateTime at(int day, int hour, int minute, int second, int ms = 0)
{
    return QDateTime(QDate(2024, 3, day), QTime(hour, minute, second, ms));
}

// Rebuilds the start of the log lines, such as "RxOneApi::getScripts(from, to)". An invalid time
// prints as an empty text, so the lines of a poll with an invalid window can be built in the same
// way.
QString callText(const char *operation, const QDateTime &from, const QDateTime &to)
{
    return QLatin1String(operation) + QLatin1Char('(') + from.toString(Qt::TextDate) + QStringLiteral(", ")
           + to.toString(Qt::TextDate) + QLatin1Char(')');
}

// What the invoice worker's own lines start with: its name as the compiler
// gives it inside the worker.
const QString invoiceWorker = QStringLiteral("RxOneApi::getInvoices(tip::GetInvoicesArguments)::<lambda()>");

} // namespace

// Each test fills the partner's tables, stores the connection settings, loads an RxOneApi from
// them and polls it or tests its connection. The bed's hook sits between the API and the database:
// it records the statements, makes chosen ones fail or holds them up. The server and its schema
// last for the whole run, while rows, settings and hooks are reset by init().
class TestRxOne : public QObject
{
    Q_OBJECT

    tvtest::MariaDbPartnerBed m_bed{MssqlOnMariaDb::DropSchema};
    // The poll of each distinct row set-up of scriptRowsBecomeRecords, made
    // by the first of its rows that runs: rows with the same set-up read
    // other fields of the same record.
    std::map<QString, ScriptPoll> m_rowPolls;

    // Each call selects PPROSQL again, so plain table names mean that database. TPP lives in the
    // other one and has to be written as OZRxOneDrug.TPP.
    bool sql(const QString &statement) { return m_bed.server().execute(QStringLiteral("USE PPROSQL;\n") + statement); }

    // Stored the way the settings dialog leaves them.
    static void storeConnection(const QString &server = QStringLiteral("127.0.0.1"),
                                const QString &secret = password, bool enabled = true)
    {
        // The keys for prescriptions and invoices are left out on purpose of the defaults:
        // loadWithoutEnabledKeyTestsNothing relies on their absence.
        auto settings = tv::settings::open();
        settings->setValue(key("RxOneServerName"), server);
        settings->setValue(key("RxOneDatabaseName"), QStringLiteral("PPROSQL"));
        settings->setValue(key("RxOneUsername"), login);
        // Stored enciphered because loadSettings() deciphers it; a plain text here would load as
        // an empty password.
        settings->setValue(key("RxOnePassword"), encryptString(secret));
        // An enabled integration is tested while it loads. Tests with a wrong password store
        // false, so that this test does not run before they are ready.
        settings->setValue(key("RxOneEnabled"), enabled);
    }

    // For an enabled integration the connection test has finished on return, so isActive() can be
    // checked at once. Its statement is then already in the hook's list, which some tests clear
    // before they count.
    static std::unique_ptr<RxOneApi> loaded()
    {
        auto api = std::make_unique<RxOneApi>();
        api->loadSettings();
        return api;
    }

    // One patient, doctor, pharmacist, drug, stock and TPP per script, so
    // every row can carry its own edge case; %1 is the id.
    bool addScript(int id, const QString &columns)
    {
        // The data rows rely on these defaults: gender 2, state 8 for the patient and 3 for the
        // doctor, eleven Medicare digits, schedule 4 and flags of 0. The script was last modified
        // at noon on 1 March 2024, inside the window from 1 to 2 March.
        const QString statements = QStringLiteral(
            "INSERT INTO Person VALUES (%1, ' Ann ', 'Lee', 12, '1 Main St', 'Braddon', 'Canberra', 8, '2612', "
            "'0262345678', NULL, '0412345678', 'ann@mail.org', '1970-01-02', '29512345611', 2);\n"
            "INSERT INTO Doctor VALUES (%1, 'Sam', 'Ng', 3, '5 Rd', 'Toowong', 'Brisbane', '4066', 3, "
            "'0733334444', '0400000000', '0733335555', 'sam@clinic.org', '1234567', 'MED0001234567', "
            "'Toowong Clinic');\n"
            "INSERT INTO Staff VALUES (%1, 'Pat', 'Chen', 'PHA0009876543', '9 St', 'Civic', 'Canberra', '2601', "
            "'1', '9', 8, '0262220000', 'pat@pharm.org', '0411111111', '0262222222');\n"
            "INSERT INTO Drug VALUES (%1, %1, '4');\n"
            "INSERT INTO Stock VALUES (%1, 'Amoxil 500', 20);\n"
            "INSERT INTO OZRxOneDrug.TPP VALUES (%1, 'TPP-%1');\n"
            "INSERT INTO Script VALUES (%1, ' N-%1 ', %1, %1, %1, %1, 'Amoxil', 20.5, '2024-03-01 14:35:00', "
            "'2024-02-28 00:00:00', 0, 0, 0, 0, '1435', 0, '2024-03-01 12:00:00');\n");
        // The caller's SQL is joined on before the replacement, so a %1 in it also becomes the id,
        // and it runs after the inserts it is meant to change.
        return sql(QString(statements + columns).replace(QStringLiteral("%1"), QString::number(id)));
    }

    // One invoice line: the invoice (made on its first line), its supplier,
    // the stock and drug the line delivers.
    bool addInvoiceLine(int item, int invoice, int stock, const QString &extra = QString())
    {
        // INSERT IGNORE keeps the row that is there, so a second line for invoice 17 reuses its
        // header and supplier. The item itself is inserted plainly and needs a new id. It delivers
        // 3 packs of 10.
        const QString statements = QStringLiteral(
            "INSERT IGNORE INTO Supplier VALUES (%2, 'Sigma', ' 12 Dock Rd ', 'Perth', '0899990000', NULL, "
            "'orders@sigma.com', NULL, NULL, 'Welshpool', '6106', ' Unit 4 ', NULL, 4);\n"
            "INSERT IGNORE INTO OrderInvoice VALUES (%2, 1, 'INV-%2', %2, '2024-03-01', 1, 1, 'g', NULL, 1, "
            "'2024-03-01 10:00:00');\n"
            "INSERT IGNORE INTO Drug VALUES (%3, %3, '4');\n"
            "INSERT IGNORE INTO Stock VALUES (%3, 'Stock %3', 10);\n"
            "INSERT IGNORE INTO OZRxOneDrug.TPP VALUES (%3, 'TPP-%3');\n"
            "INSERT INTO OrderInvoiceItems VALUES (%1, %2, %3, 3);\n");
        // The extra SQL goes through the same replacements: %1 is the item, %2 the invoice and
        // supplier, %3 the stock, drug and TPP.
        return sql(QString(statements + extra)
                       .replace(QStringLiteral("%1"), QString::number(item))
                       .replace(QStringLiteral("%2"), QString::number(invoice))
                       .replace(QStringLiteral("%3"), QString::number(stock)));
    }

    // Waits up to 30 seconds for the poll and takes over its records. Code that needs them has to
    // keep the returned object.
    static ScriptPoll pollScripts(RxOneApi &api, const QDateTime &from, const QDateTime &to)
    {
        return ScriptPoll(tvtest::await(api.getScripts({from, to}), 30s));
    }

    // The same for invoices; the wrapper deletes the invoice records when it goes.
    static InvoicePoll pollInvoices(RxOneApi &api, const QDateTime &from, const QDateTime &to)
    {
        return InvoicePoll(tvtest::await(api.getInvoices({from, to}), 30s));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(m_bed.start(), qPrintable(m_bed.errorString()));
        // Both databases must exist before the schema is loaded, and the one login must reach
        // both, since the statements read across them.
        for (const char *database : {"PPROSQL", "OZRxOneDrug"})
            QVERIFY2(m_bed.server().createDatabase(QLatin1String(database), login, password),
                     qPrintable(m_bed.server().errorString()));
        // Loaded once for the run. Later tests change rows only, which init() puts back.
        QVERIFY2(sql(tvtest::GoldenFile::read(QStringLiteral(TV_TEST_DATA_DIR "/rxone/schema_mariadb.sql"))),
                 qPrintable(m_bed.server().errorString()));
    }

    void init()
    {
        // A test that stops the server may end before it has started it again, so the next one
        // makes sure that it runs.
        QVERIFY2(m_bed.server().isRunning() || m_bed.server().start(), qPrintable(m_bed.server().errorString()));
        // Without stored keys a new API object starts from its defaults.
        tv::settings::open()->clear();
        // The row TPP-1000 stays as the one entry of its table. Without it the connection test
        // would report an empty TPP and no integration would become active.
        QVERIFY(sql(QStringLiteral(
            "DELETE FROM Script; DELETE FROM Person; DELETE FROM Doctor; DELETE FROM Staff; DELETE FROM Drug; "
            "DELETE FROM Stock; DELETE FROM Supplier; DELETE FROM OrderInvoice; DELETE FROM OrderInvoiceItems; "
            "DELETE FROM OZRxOneDrug.TPP; INSERT INTO OZRxOneDrug.TPP VALUES (1000, 'TPP-1000');")));
        // A test that fails half-way leaves its hooks in place, so failures and callbacks are
        // taken out here and not at the end of the test.
        m_bed.hook().failPreparing({});
        m_bed.hook().failExecuting({});
        m_bed.hook().setOnStatement({});
        // Cleared last, so that the list holds nothing of the preparation above.
        m_bed.hook().clearStatements();
    }

    // Only busAnswersTheActiveFlag makes a network manager; for the other tests this does nothing.
    void cleanup() { network::currentManager.reset(); }

    // Deletes the records that the kept polls have held since scriptRowsBecomeRecords.
    void cleanupTestCase() { m_rowPolls.clear(); }

    // The statements are the partner's contract, byte for byte.
    void statementsAreGolden_data()
    {
        QTest::addColumn<QString>("statement");
        QTest::addColumn<QString>("golden");
        // The statement constants that the production code exports are compared, so an edit to the
        // SQL fails here without a database being asked.
        QTest::newRow("scripts") << rxone::scriptsStatement << QStringLiteral("scripts.sql");
        QTest::newRow("invoices") << rxone::invoicesStatement << QStringLiteral("invoices.sql");
        QTest::newRow("connection test") << rxone::testStatement << QStringLiteral("test.sql");
    }

    void statementsAreGolden()
    {
        QFETCH(QString, statement);
        QFETCH(QString, golden);
        // An empty diff means equal texts; otherwise the diff itself is the failure message.
        const QString diff = tvtest::GoldenFile::diff(statement, QStringLiteral(TV_TEST_DATA_DIR "/rxone/") + golden);
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
    }

    void stateFromId_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("state");
        const QStringList states{"VIC", "NSW", "QLD", "WA", "SA", "TAS", "NT", "ACT"};
        // Ids start at 1 and the list at 0, so id 1 is VIC and id 8 is ACT.
        for (int id = 1; id <= 8; ++id)
            QTest::addRow("%d", id) << id << states[id - 1];
        // Ids just outside the range, and a negative one, must give an empty state and not read
        // past the table.
        QTest::newRow("0") << 0 << "";
        QTest::newRow("9") << 9 << "";
        QTest::newRow("-1") << -1 << "";
    }

    void stateFromId()
    {
        QFETCH(int, id);
        QFETCH(QString, state);
        QCOMPARE(RxOneApi::stateFromId(id), state);
    }

    // Without its enabled key the integration loads disabled: it reads and
    // writes back the rest, tests nothing and logs nothing, yet tells that it
    // is inactive.
    void loadWithoutEnabledKeyTestsNothing()
    {
        storeConnection();
        // Removed after storing, so the connection data are complete and only the switch is
        // missing.
        tv::settings::open()->remove(key("RxOneEnabled"));
        RxOneApi api;
        // One list for all signals, so that their order can be compared as well as their number.
        QList<QByteArray> emitted;
        // Makes a slot that appends the given name. The name is captured by value because it has
        // to outlast this call, the list by reference because the slots share it.
        const auto record = [&emitted](const char *name) { return [&emitted, name] { emitted << name; }; };
        connect(&api, &RxOneApi::serverNameChanged, this, record("serverName"));
        connect(&api, &RxOneApi::databaseNameChanged, this, record("databaseName"));
        connect(&api, &RxOneApi::usernameChanged, this, record("username"));
        connect(&api, &RxOneApi::passwordChanged, this, record("password"));
        connect(&api, &IntegrationApi::enabledChanged, this, record("enabled"));
        connect(&api, &IntegrationApi::prescriptionsEnabledChanged, this, record("prescriptions"));
        connect(&api, &IntegrationApi::invoicesEnabledChanged, this, record("invoices"));
        connect(&api, &RxOneApi::errorChanged, this, record("error"));
        connect(&api, &IntegrationApi::activeChanged, this, record("active"));
        tvtest::LogCapture log;
        api.loadSettings();

        // "enabled" is missing because the value stays false, and "error" because no test has run.
        // "active" is signalled even though the integration was inactive before.
        QCOMPARE(emitted, (QList<QByteArray>{"serverName", "databaseName", "username", "password", "prescriptions",
                                             "invoices", "active"}));
        QVERIFY(!api.isEnabled());
        QVERIFY(!api.isActive());
        QCOMPARE(api.password(), password);
        // A connection test would have left its statement here.
        QVERIFY(m_bed.hook().statements().isEmpty());
        QCOMPARE(log.messages(QStringLiteral("default")), QStringList());
        auto settings = tv::settings::open();
        // These two keys were not stored, so they load as true and are written back with that
        // value. The missing enabled key is not written, as the last check shows.
        QCOMPARE(settings->value(key("RxOnePrescriptionsEnabled")), QVariant(true));
        QCOMPARE(settings->value(key("RxOneInvoicesEnabled")), QVariant(true));
        QVERIFY(!settings->contains(key("RxOneEnabled")));
    }

    // An enabled integration is tested on load: active when RxOne has TPP
    // data, inactive with the reason when the table is empty.
    void loadSettingsTestsAnEnabledPartner_data()
    {
        QTest::addColumn<bool>("emptyTpp");
        QTest::addColumn<bool>("active");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("lines");
        // A passing test logs the activation. With an empty table the reason is found in error()
        // alone, and no line is logged at this level.
        QTest::newRow("TPP data") << false << true << "" << QStringList{"RxOne integration activated"};
        QTest::newRow("TPP empty") << true << false << "TPP is empty in RxOne" << QStringList();
    }

    void loadSettingsTestsAnEnabledPartner()
    {
        QFETCH(bool, emptyTpp);
        QFETCH(bool, active);
        QFETCH(QString, error);
        QFETCH(QStringList, lines);
        // Takes away the TPP row that init() put there.
        if (emptyTpp)
            QVERIFY(sql(QStringLiteral("DELETE FROM OZRxOneDrug.TPP;")));
        storeConnection();
        // Started before loading, because the connection test and its log line belong to
        // loadSettings().
        tvtest::LogCapture log;
        const auto api = loaded();
        QCOMPARE(api->isActive(), active);
        QCOMPARE(api->error(), error);
        QCOMPARE(log.messages(QStringLiteral("default")), lines);
        // Loading runs the test statement once and nothing else.
        QCOMPARE(m_bed.hook().statements(), QStringList{rxone::testStatement});
        // The connection of the test must be removed again and not stay registered with Qt.
        QVERIFY(!QSqlDatabase::contains(RxOneApi::testConnectionName()));
    }

    // The stored password is deciphered; an empty or unreadable value loads
    // as no password.
    void storedPasswordIsDeciphered_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("loaded");
        // The stored text is made by the production cipher, so the row checks that both directions
        // fit together.
        QTest::newRow("enciphered") << encryptString(password) << password;
        QTest::newRow("empty") << "" << "";
        // A plain text cannot be deciphered. It must load as no password and not be used as it
        // stands.
        QTest::newRow("not enciphered") << "plain" << "";
    }

    void storedPasswordIsDeciphered()
    {
        QFETCH(QString, stored);
        QFETCH(QString, loaded);
        // Only the password is stored; with no enabled key, loading does not try to connect.
        tv::settings::open()->setValue(key("RxOnePassword"), stored);
        RxOneApi api;
        api.loadSettings();
        QCOMPARE(api.password(), loaded);
    }

    // Each setter writes its key and signals only on a change; the password
    // is stored enciphered.
    void settersWriteAndSignalOnlyOnChange_data()
    {
        QTest::addColumn<QByteArray>("property");
        QTest::addColumn<QString>("settingsKey");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("enciphered");
        // The literal holds a single backslash, as in a SQL Server instance name. It must come
        // back unchanged from the settings.
        QTest::newRow("serverName") << QByteArray("serverName") << key("RxOneServerName") << QVariant(QStringLiteral("srv\\RXONE")) << false;
        QTest::newRow("databaseName") << QByteArray("databaseName") << key("RxOneDatabaseName") << QVariant(QStringLiteral("PPROSQL")) << false;
        QTest::newRow("username") << QByteArray("username") << key("RxOneUsername") << QVariant(QStringLiteral("sa")) << false;
        // The one property whose stored text differs from its value, and so has to be deciphered
        // before it is compared.
        QTest::newRow("password") << QByteArray("password") << key("RxOnePassword") << QVariant(QStringLiteral("p;w")) << true;
        // A new object starts disabled, so true is a change and has to signal.
        QTest::newRow("enabled") << QByteArray("enabled") << key("RxOneEnabled") << QVariant(true) << false;
        QTest::newRow("prescriptionsEnabled") << QByteArray("prescriptionsEnabled") << key("RxOnePrescriptionsEnabled") << QVariant(true) << false;
        QTest::newRow("invoicesEnabled") << QByteArray("invoicesEnabled") << key("RxOneInvoicesEnabled") << QVariant(true) << false;
    }

    void settersWriteAndSignalOnlyOnChange()
    {
        QFETCH(QByteArray, property);
        QFETCH(QString, settingsKey);
        QFETCH(QVariant, value);
        QFETCH(bool, enciphered);
        RxOneApi api;
        // The helper gets decryptString for the password and no conversion for the others, whose
        // stored value is compared directly.
        tvtest::checkStoredProperty(api, property, settingsKey, value,
                                    enciphered ? std::function<QString(const QString &)>(&decryptString) : nullptr);
    }

    // start() while disabled stores what changed and tests nothing; while
    // enabled it tests also when nothing changed.
    void startStoresAndTestsWhenEnabled()
    {
        RxOneApi api;
        // Gives the object the same server name that start() will pass, so that for this field
        // nothing changes.
        api.setServerName(QStringLiteral("127.0.0.1"));
        auto settings = tv::settings::open();
        // Put into the store behind the object's back. If start() wrote the unchanged server name,
        // this text would be overwritten.
        settings->setValue(key("RxOneServerName"), QStringLiteral("left alone"));
        api.start(QStringLiteral("127.0.0.1"), QStringLiteral("PPROSQL"), login, password);
        QVERIFY(!api.isActive());
        QVERIFY(m_bed.hook().statements().isEmpty());
        // The settings are written through other QSettings objects, so this one is brought up to
        // date before it is read.
        settings->sync();
        QCOMPARE(settings->value(key("RxOneServerName")).toString(), QStringLiteral("left alone")); // unchanged: not written
        QCOMPARE(settings->value(key("RxOneDatabaseName")).toString(), QStringLiteral("PPROSQL"));
        QCOMPARE(settings->value(key("RxOneUsername")).toString(), login);
        QCOMPARE(decryptString(settings->value(key("RxOnePassword")).toString()), password);

        api.setEnabled(true);
        // Made after setEnabled(), so it counts the tests run by start(). A test signals once even
        // when the error text stays the same, which makes the signal usable as a counter.
        QSignalSpy tested(&api, &RxOneApi::errorChanged);
        api.start(QStringLiteral("127.0.0.1"), QStringLiteral("PPROSQL"), login, password);
        QCOMPARE(tested.count(), 1);
        QVERIFY2(api.isActive(), qPrintable(api.error()));
        // Same values as before: nothing to store, but the connection is tested again.
        api.start(QStringLiteral("127.0.0.1"), QStringLiteral("PPROSQL"), login, password);
        QCOMPARE(tested.count(), 2);

        // With the last TPP row gone, the next test must turn an active integration inactive.
        QVERIFY(sql(QStringLiteral("DELETE FROM OZRxOneDrug.TPP;")));
        QVERIFY(!api.tryActivate());
        QVERIFY(!api.isActive());
    }

    // Activation logs a change only, and signals every time; switching off
    // an active integration deactivates it, a disabled one changes nothing.
    void switchesLogAndSignal()
    {
        RxOneApi api;
        QSignalSpy active(&api, &IntegrationApi::activeChanged);
        QSignalSpy enabled(&api, &IntegrationApi::enabledChanged);
        tvtest::LogCapture log;
        api.setActive(true);
        api.setActive(true);
        // The second call changes nothing and still signals, while the log has a single line.
        QCOMPARE(active.count(), 2);
        QCOMPARE(log.messages(QStringLiteral("default")), QStringList{"RxOne integration activated"});

        // The integration is active while disabled here. As the switch does not change, the call
        // must leave the active flag alone, which the checks below confirm.
        api.setEnabled(false); // already disabled
        QCOMPARE(enabled.count(), 0);
        QCOMPARE(active.count(), 2);
        QVERIFY(api.isActive());

        api.setEnabled(true);
        // Drops the activation line, so that the next comparison sees the deactivation alone.
        log.clear();
        api.setEnabled(false);
        // One signal for switching on and one for switching off.
        QCOMPARE(enabled.count(), 2);
        // The two activations above and this deactivation.
        QCOMPARE(active.count(), 3);
        QVERIFY(!api.isActive());
        QCOMPARE(log.messages(QStringLiteral("default")), QStringList{"RxOne integration deactivated"});
        auto settings = tv::settings::open();
        settings->sync();
        QCOMPARE(settings->value(key("RxOneEnabled")), QVariant(false));
    }

    // The terminals' question is answered with the active flag: an enabled
    // integration whose test failed says "false".
    void busAnswersTheActiveFlag()
    {
        // The manager and the terminal are running before the API is loaded, so the question can
        // reach it.
        network::currentManager = std::make_unique<network::Manager>();
        tvtest::BusTerminal terminal;
        QVERIFY(terminal.start());
        // Makes the connection test fail, which leaves the integration enabled but inactive.
        QVERIFY(sql(QStringLiteral("DELETE FROM OZRxOneDrug.TPP;")));
        storeConnection();
        const auto api = loaded();
        QVERIFY(api->isEnabled());
        // The question carries an empty text here and "false" below, and the second answer is
        // still "true": the reply follows the flag and not what was sent.
        terminal.say(network::DataType::RxOneIsEnabled, QString());
        QVERIFY(terminal.waitFor(network::DataType::RxOneEnabled));
        // With TPP data back, tryActivate() succeeds and the flag behind the answer changes.
        QVERIFY(sql(QStringLiteral("INSERT INTO OZRxOneDrug.TPP VALUES (1, 'TPP-1');")));
        QVERIFY(api->tryActivate());
        terminal.say(network::DataType::RxOneIsEnabled, QStringLiteral("false"));
        // Waits for the second answer in total, since the first one is still in the terminal's
        // list.
        QVERIFY(terminal.waitFor(network::DataType::RxOneEnabled, 2));
        QCOMPARE(terminal.messages(network::DataType::RxOneEnabled), (QStringList{"false", "true"}));
    }

    void connectionTestOutcomes_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QString>("failPreparing");
        QTest::addColumn<QString>("failExecuting");
        QTest::addColumn<bool>("emptyTable");
        QTest::addColumn<bool>("passes");
        QTest::addColumn<QString>("error"); // the whole text, or its start when it is followed by the driver's
        QTest::addColumn<bool>("followed");
        // This text occurs in the connection test's statement and is what the hook is given to
        // make it fail.
        const QString tpp = QStringLiteral("[TPP]");
        QTest::newRow("passes") << "127.0.0.1" << password << "" << "" << false << true << "" << false;
        // Nothing listens at this server name, so opening the connection fails before any
        // statement is sent.
        QTest::newRow("server unreachable") << "127.0.0.2" << password << "" << "" << false << false
                                            << "Database failed to open, error: " << true;
        QTest::newRow("bad login") << "127.0.0.1" << "wrong" << "" << "" << false << false
                                   << "Database failed to open, error: " << true;
        // The text ends after the colon and the blank, and it is compared whole.
        QTest::newRow("prepare fails") << "127.0.0.1" << password << tpp << "" << false << false
                                       << "Unable to prepare query: " << false;
        // The message contains the statement, and the driver's own text follows it.
        QTest::newRow("execute fails") << "127.0.0.1" << password << "" << tpp << false << false
                                       << "Test query failed, error: SELECT COUNT(*) FROM [OZRxOneDrug].[dbo].[TPP]"
                                       << true;
        // The query itself succeeds here; it is the count of 0 that fails the test.
        QTest::newRow("TPP empty") << "127.0.0.1" << password << "" << "" << true << false
                                   << "TPP is empty in RxOne" << false;
    }

    void connectionTestOutcomes()
    {
        QFETCH(QString, server);
        QFETCH(QString, secret);
        QFETCH(QString, failPreparing);
        QFETCH(QString, failExecuting);
        QFETCH(bool, emptyTable);
        QFETCH(bool, passes);
        QFETCH(QString, error);
        QFETCH(bool, followed);
        // Stored as disabled, so loading does not already test with the wrong server or password
        // of the row.
        storeConnection(server, secret, false);
        const auto api = loaded();
        api->setEnabled(true);
        // A passing test first, so that every row must change error and
        // active to its own outcome.
        api->start(QStringLiteral("127.0.0.1"), QStringLiteral("PPROSQL"), login, password);
        QVERIFY2(api->isActive(), qPrintable(api->error()));

        // The failures are set only now, because the passing test above runs the same statement
        // and would hit them.
        m_bed.hook().failPreparing(failPreparing);
        m_bed.hook().failExecuting(failExecuting);
        if (emptyTable)
            QVERIFY(sql(QStringLiteral("DELETE FROM OZRxOneDrug.TPP;")));
        // Counts from here on, so the one signal expected below belongs to the row's own test.
        QSignalSpy errorChanged(api.get(), &RxOneApi::errorChanged);
        tvtest::LogCapture log;
        api->start(server, QStringLiteral("PPROSQL"), login, secret);
        // One signal per test, in the passing row too.
        QCOMPARE(errorChanged.count(), 1);
        QCOMPARE(api->isActive(), passes);
        // With a driver text expected, the error must start as given and go on after it; a message
        // that lost the driver's part would fail here.
        if (followed)
            QVERIFY2(api->error().startsWith(error) && api->error().size() > error.size(), qPrintable(api->error()));
        else
            QCOMPARE(api->error(), error);
        // The test connection has to be removed after a failure just as after a success.
        QVERIFY(!QSqlDatabase::contains(RxOneApi::testConnectionName()));
        // No password ever reaches a log line or the error.
        for (const QString &line : log.lines())
            QVERIFY2(!line.contains(secret), qPrintable(line));
        // Driver texts can repeat parts of the connection string, so the error is searched as well
        // as the log.
        QVERIFY(!api->error().contains(secret));
    }

    // Every row becomes one record with the fields the partner's columns
    // give, and the fixed ones.
    void scriptRowsBecomeRecords_data()
    {
        QTest::addColumn<QString>("row"); // SQL run after the row's defaults; %1 is its id
        QTest::addColumn<QString>("field");
        QTest::addColumn<QVariant>("expected");
        // The three arguments are put in together, so the "%1" given as the last one survives as a
        // placeholder. Person with peGenderID = 1 becomes "UPDATE Person SET peGenderID = 1 WHERE
        // PersonID = %1;", and addScript() fills in the id.
        const auto set = [](const char *table, const char *assignment) {
            return QStringLiteral("UPDATE %1 SET %2 WHERE %1ID = %3;")
                .arg(QLatin1String(table), QLatin1String(assignment), QStringLiteral("%1"));
        };
        // A %1 in an expected text stands for the script's id: with id 7 this is "rxOne-7".
        QTest::newRow("source id") << "" << "integrationSourceID" << QVariant("rxOne-%1");
        QTest::newRow("sex 1") << set("Person", "peGenderID = 1") << "patientSex" << QVariant("Male");
        QTest::newRow("sex 2") << "" << "patientSex" << QVariant("Female");
        // 3 gives an empty text like NULL, whereas 4 gives "Other".
        QTest::newRow("sex 3") << set("Person", "peGenderID = 3") << "patientSex" << QVariant("");
        QTest::newRow("sex 4") << set("Person", "peGenderID = 4") << "patientSex" << QVariant("Other");
        QTest::newRow("sex NULL") << set("Person", "peGenderID = NULL") << "patientSex" << QVariant("");
        QTest::newRow("deferred 1") << set("Script", "Deferred = 1") << "isDeferred" << QVariant(true);
        // Only 1 counts as set. Another number that is not zero leaves the flag false, and the
        // same holds for Phoned below.
        QTest::newRow("deferred 2") << set("Script", "Deferred = 2") << "isDeferred" << QVariant(false);
        QTest::newRow("phoned 1") << set("Script", "Phoned = 1") << "isOwing" << QVariant(true);
        QTest::newRow("phoned 2") << set("Script", "Phoned = 2") << "isOwing" << QVariant(false);
        QTest::newRow("deleted 1") << set("Script", "scrDeleted = 1") << "isDeleted" << QVariant(true);
        // NULL means not deleted.
        QTest::newRow("deleted NULL") << set("Script", "scrDeleted = NULL") << "isDeleted" << QVariant(false);
        QTest::newRow("schedule 8") << set("Drug", "Schedule = '8'") << "isS8" << QVariant(true);
        // The schedule counts as S8 when it begins with 8, so "8A" belongs to it and "S8" in the
        // next row does not.
        QTest::newRow("schedule 8A") << set("Drug", "Schedule = '8A'") << "isS8" << QVariant(true);
        QTest::newRow("schedule S8") << set("Drug", "Schedule = 'S8'") << "isS8" << QVariant(false);
        QTest::newRow("schedule 4") << "" << "isS8" << QVariant(false);
        // With ten digits and a trailing blank, the ten digits stay the number and the last of
        // them, 3, is also the card position.
        QTest::newRow("medicare 10 and a blank: number") << set("Person", "MedicareNo = '2951234563 '") << "patientMedicareNumber" << QVariant("2951234563");
        QTest::newRow("medicare 10 and a blank: position") << set("Person", "MedicareNo = '2951234563 '") << "patientMedicareCardPosition" << QVariant("3");
        // From the default of eleven digits the first ten are the number.
        QTest::newRow("medicare 11: number") << "" << "patientMedicareNumber" << QVariant("2951234561");
        QTest::newRow("medicare 11: position") << "" << "patientMedicareCardPosition" << QVariant("1");
        // An empty card number must give two empty texts and not cut into a text that is too
        // short.
        QTest::newRow("medicare empty: number") << set("Person", "MedicareNo = ''") << "patientMedicareNumber" << QVariant("");
        QTest::newRow("medicare empty: position") << set("Person", "MedicareNo = ''") << "patientMedicareCardPosition" << QVariant("");
        // The script was dispensed at 14:35, but the record keeps the day alone and so starts at
        // midnight.
        QTest::newRow("dispensed at the day's start") << "" << "dispensedDate" << QVariant(at(1, 0, 0, 0));
        QTest::newRow("patient state 8") << "" << "patientState" << QVariant("ACT");
        // No state is an empty text, as with the ids that stateFromId() does not know.
        QTest::newRow("patient state NULL") << set("Person", "perStateID = NULL") << "patientState" << QVariant("");
        QTest::newRow("doctor state") << "" << "doctorState" << QVariant("QLD");
        // The stored name has a blank on either side.
        QTest::newRow("first name trimmed") << "" << "patientFirstName" << QVariant("Ann");
        QTest::newRow("script number trimmed") << "" << "scriptNumber" << QVariant("N-%1");
        // The table has both Braddon and Canberra; the suburb is the one that goes into the city
        // field.
        QTest::newRow("patient city is the suburb") << "" << "patientCity" << QVariant("Braddon");
        QTest::newRow("patient post code") << "" << "patientPostCode" << QVariant("2612");
        QTest::newRow("patient email") << "" << "patientEmail" << QVariant("ann@mail.org");
        QTest::newRow("patient phone") << "" << "patientPhoneNumber" << QVariant("0262345678");
        QTest::newRow("patient mobile") << "" << "patientMobileNumber" << QVariant("0412345678");
        QTest::newRow("birth date") << "" << "patientDateOfBirth" << QVariant(QDate(1970, 1, 2));
        QTest::newRow("doctor city is the suburb") << "" << "doctorCity" << QVariant("Toowong");
        // The doctor's row holds three numbers, and this is the first of them.
        QTest::newRow("doctor work phone") << "" << "doctorWorkPhone" << QVariant("0733334444");
        QTest::newRow("doctor email") << "" << "doctorEmail" << QVariant("sam@clinic.org");
        QTest::newRow("prescriber") << "" << "doctorPrescriberNumber" << QVariant("1234567");
        QTest::newRow("doctor AHPRA") << "" << "doctorAhpra" << QVariant("MED0001234567");
        QTest::newRow("clinic") << "" << "doctorClinicName" << QVariant("Toowong Clinic");
        // The doctor's record has no gender to read, so the field stays empty.
        QTest::newRow("doctor sex") << "" << "doctorSex" << QVariant("");
        // A script without a doctor must still come through, with empty doctor fields, and not
        // vanish in the join.
        QTest::newRow("no doctor") << "UPDATE Script SET DoctorID = NULL WHERE ScriptID = %1;" << "doctorLastName" << QVariant("");
        QTest::newRow("pharmacist") << "" << "pharmacistLastName" << QVariant("Chen");
        QTest::newRow("pharmacist AHPRA") << "" << "pharmacistAhpra" << QVariant("PHA0009876543");
        QTest::newRow("pharmacist email") << "" << "pharmacistEmail" << QVariant("pat@pharm.org");
        // This is the last of the three numbers in the staff row.
        QTest::newRow("pharmacist home phone") << "" << "pharmacistHomePhoneNumber" << QVariant("0262222222");
        QTest::newRow("pharmacist mobile") << "" << "pharmacistMobileNumber" << QVariant("0411111111");
        // Stays empty although the staff row has a further number.
        QTest::newRow("pharmacist work phone") << "" << "pharmacistWorkPhoneNumber" << QVariant("");
        // One of the fixed values, the same whatever the row holds.
        QTest::newRow("pharmacist role") << "" << "pharmacistRole" << QVariant(2);
        QTest::newRow("pharmacist birth") << "" << "pharmacistDateOfBirth" << QVariant(QDate());
        // Comes from the stock's name, while the product name below is the one written on the
        // script.
        QTest::newRow("match name") << "" << "matchName" << QVariant("Amoxil 500");
        QTest::newRow("TPP") << "" << "drugTPP" << QVariant("TPP-%1");
        // A drug without a TPP entry keeps its record and has an empty TPP. The row TPP-1000
        // remains, so the integration can still be activated.
        QTest::newRow("no TPP") << "DELETE FROM OZRxOneDrug.TPP WHERE TPPID = %1;" << "drugTPP" << QVariant("");
        // The fraction must not be lost on the way.
        QTest::newRow("quantity") << "" << "quantity" << QVariant(20.5);
        QTest::newRow("product name") << "" << "productName" << QVariant("Amoxil");
    }

    void scriptRowsBecomeRecords()
    {
        QFETCH(QString, row);
        QFETCH(QString, field);
        QFETCH(QVariant, expected);
        // Looked up by the SQL of the set-up. The rows with an empty set-up share one poll, and
        // init() emptying the tables in between does no harm, since the records are kept in
        // memory.
        auto polled = m_rowPolls.find(row);
        if (polled == m_rowPolls.end()) {
            QVERIFY2(addScript(7, row), qPrintable(m_bed.server().errorString()));
            storeConnection();
            const auto api = loaded();
            // The poll is moved into the map, which owns the records from then on; emplace()
            // returns the place where it is kept.
            polled = m_rowPolls.emplace(row, pollScripts(*api, at(1, 0, 0, 0), at(2, 0, 0, 0))).first;
        }
        const ScriptPoll &result = polled->second;
        // Exactly one script was added, so more than one record would mean a join that multiplies
        // rows.
        QCOMPARE(result.list().size(), 1);
        // Only texts can hold the placeholder; numbers, dates and flags are compared as they are.
        if (expected.typeId() == QMetaType::QString)
            expected = expected.toString().replace(QStringLiteral("%1"), QStringLiteral("7"));
        // The leading :: is needed because the fetched variable of the same name hides the
        // function.
        QCOMPARE(::field(*result.list().first(), field), expected);
    }

    // Both ends of the window on the modification time belong to it; the
    // window enters the statement with its milliseconds after a colon, in its
    // own time spec.
    void scriptWindowEndsAreIncluded()
    {
        // %2 is filled with the time here, while %1 is left for addScript().
        const QString when = QStringLiteral("UPDATE Script SET ScriptDateModified = '2024-03-01 %2' WHERE ScriptID = %1;");
        // One second before the window, its first second, the middle, its last second, and one
        // second after. Scripts 1 and 5 must stay out.
        const QStringList times{"09:05:06", "09:05:07", "12:00:00", "17:30:00", "17:30:01"};
        for (int id = 1; id <= 5; ++id)
            QVERIFY(addScript(id, QString(when).replace(QStringLiteral("%2"), times[id - 1])));
        storeConnection();
        const auto api = loaded();
        m_bed.hook().clearStatements();
        // The window starts and ends exactly on the times of scripts 2 and 4.
        const ScriptPoll result = pollScripts(*api, at(1, 9, 5, 7), at(1, 17, 30, 0));
        QStringList ids;
        for (const IntegrationItem *item : result.list())
            ids << item->integrationSourceID();
        // The order of the scripts is not part of this test, so the ids are sorted before they are
        // compared.
        ids.sort();
        QCOMPARE(ids, (QStringList{"rxOne-2", "rxOne-3", "rxOne-4"}));

        m_bed.hook().clearStatements();
        // The ends have different time specs, UTC and ten hours ahead of it. Each must appear with
        // its own clock time, so a conversion to one common zone would change the text.
        const QDateTime from(QDate(2024, 3, 1), QTime(9, 5, 7, 42), QTimeZone::UTC);
        const QDateTime to(QDate(2024, 3, 1), QTime(23, 59, 59, 999), QTimeZone::fromSecondsAheadOfUtc(36000));
        const ScriptPoll later = pollScripts(*api, from, to);
        // One poll sends one statement; the clearing above removed those from loading and from the
        // first poll.
        QCOMPARE(m_bed.hook().statements().size(), 1);
        const QString statement = m_bed.hook().statements().first();
        // Qt's usual form has a dot before the milliseconds, so the colon is checked here. The
        // line break shows that nothing follows the start of the window.
        QVERIFY2(statement.contains(QLatin1String(">= '2024-03-01 09:05:07:042'\n")), qPrintable(statement));
        QVERIFY2(statement.endsWith(QLatin1String("<= '2024-03-01 23:59:59:999'")), qPrintable(statement));
    }

    void emptyScriptWindowCompletes()
    {
        storeConnection();
        const auto api = loaded();
        tvtest::LogCapture log;
        // No script was added, so the window from 5 to 6 March finds nothing.
        const QDateTime from = at(5, 0, 0, 0);
        const QDateTime to = at(6, 0, 0, 0);
        const ScriptPoll result = pollScripts(*api, from, to);
        // An empty window is a success with an empty list, not a failure.
        QCOMPARE(result.outcome(), 1);
        QVERIFY(result.list().isEmpty());
        const QString call = callText("RxOneApi::getScripts", from, to);
        // The count is logged even when it is 0, between the start and the completion.
        QCOMPARE(log.messages(QStringLiteral("default")),
                 (QStringList{call + "     START", call + "     Adding 0 script(s) to the database",
                              call + "     COMPLETE"}));
        // The poll has its own connection name, and that connection is gone when the poll ends.
        QVERIFY(!QSqlDatabase::contains(RxOneApi::connectionName()));
    }

    // Rows of one invoice id make one record, its header from the row that
    // came first, its lines in the rows' order; records come in the text
    // order of their ids.
    void invoiceRowsAreGrouped()
    {
        // Two lines for invoice 17. The second repeats the invoice's inserts, which are ignored,
        // and adds a stock with no pack size.
        QVERIFY(addInvoiceLine(1, 17, 50));
        QVERIFY(addInvoiceLine(2, 17, 51, QStringLiteral("UPDATE Stock SET PackSize = NULL WHERE StockID = 51;")));
        QVERIFY(addInvoiceLine(3, 9, 52, QStringLiteral("UPDATE Drug SET Schedule = '8' WHERE DrugID = 52;")));
        // Invoice 10 holds the odd cases: a schedule written "S8", a TPP id without an entry, and
        // a delivery time with milliseconds.
        QVERIFY(addInvoiceLine(4, 10, 53,
                               QStringLiteral("UPDATE Drug SET Schedule = 'S8', TPPID = 999 WHERE DrugID = 53;"
                                              "UPDATE OrderInvoice SET invDateDelivered = '2024-03-01 11:00:00.250' "
                                              "WHERE InvoiceID = 10;")));
        // Supplier 10 belongs to invoice 10, as both get the same id from addInvoiceLine().
        QVERIFY(sql(QStringLiteral("UPDATE Supplier SET supAddress2 = NULL, supStateID = NULL WHERE SupplierID = 10;")));
        storeConnection();
        const auto api = loaded();
        tvtest::LogCapture log;
        const QDateTime from = at(1, 0, 0, 0);
        const QDateTime to = at(2, 0, 0, 0);
        const InvoicePoll result = pollInvoices(*api, from, to);
        QCOMPARE(result.outcome(), 1);
        const auto invoices = result.list();
        QStringList ids;
        for (const IntegrationInvoiceItem *invoice : invoices)
            ids << invoice->invoiceSourceID();
        // Ordered as texts, "10" comes before "17" and "17" before "9"; by number 9 would be
        // first.
        QCOMPARE(ids, (QStringList{"rxOne-10", "rxOne-17", "rxOne-9"}));

        const IntegrationInvoiceItem &ten = *invoices[0];
        // The second address part is NULL, so the first is left alone, trimmed and without a blank
        // at its end.
        QCOMPARE(ten.supplierAddress(), QStringLiteral("12 Dock Rd"));
        QCOMPARE(ten.supplierState(), QString());
        // The milliseconds of the delivery must be kept.
        QCOMPARE(ten.dateReceived(), QDateTime(QDate(2024, 3, 1), QTime(11, 0, 0, 250)));
        QCOMPARE(ten.lines().size(), 1);
        // As with scripts, "S8" does not begin with 8 and so does not count.
        QCOMPARE(ten.lines()[0].s8, false);
        // The id 999 has no TPP entry. The line is still delivered, with an empty TPP.
        QCOMPARE(ten.lines()[0].productTPP, QString());

        const IntegrationInvoiceItem &seventeen = *invoices[1];
        QCOMPARE(seventeen.supplierOrganisationName(), QStringLiteral("Sigma"));
        // The supplier's one filled phone number goes into the mobile field, and the work phone
        // stays empty.
        QCOMPARE(seventeen.supplierMobilePhone(), QStringLiteral("0899990000"));
        QCOMPARE(seventeen.supplierWorkPhone(), QString());
        QCOMPARE(seventeen.supplierEmail(), QStringLiteral("orders@sigma.com"));
        // The suburb again, not Perth, which the row holds as well.
        QCOMPARE(seventeen.supplierCity(), QStringLiteral("Welshpool"));
        QCOMPARE(seventeen.supplierPostCode(), QStringLiteral("6106"));
        // State id 4 is WA in the list that stateFromId() uses.
        QCOMPARE(seventeen.supplierState(), QStringLiteral("WA"));
        // Both parts are trimmed and then joined by one blank.
        QCOMPARE(seventeen.supplierAddress(), QStringLiteral("12 Dock Rd Unit 4"));
        QCOMPARE(seventeen.invoiceNumber(), QStringLiteral("INV-17"));
        QCOMPARE(seventeen.transferType(), 0);
        QCOMPARE(seventeen.dateReceived(), QDateTime(QDate(2024, 3, 1), QTime(10, 0)));
        QCOMPARE(seventeen.lines().size(), 2);
        QCOMPARE(seventeen.lines()[0].incomingProductName, QStringLiteral("Stock 50"));
        QCOMPARE(seventeen.lines()[0].matchName, QStringLiteral("Stock 50"));
        QCOMPARE(seventeen.lines()[0].productTPP, QStringLiteral("TPP-50"));
        // 3 packs of 10 make 30.
        QCOMPARE(seventeen.lines()[0].quantity, 30.0);
        QCOMPARE(seventeen.lines()[1].incomingProductName, QStringLiteral("Stock 51"));
        // Without a pack size the product of packs and size is 0, and the line is kept.
        QCOMPARE(seventeen.lines()[1].quantity, 0.0);

        // The third record is invoice 9, whose drug has schedule 8.
        QCOMPARE(invoices[2]->lines()[0].s8, true);

        const QString call = callText("RxOneApi::getInvoices", from, to);
        // The blanks belong to the expected text: invoices have four before "COMPLETE", where
        // scripts have five.
        QCOMPARE(log.messages(QStringLiteral("default")),
                 (QStringList{call + "     START", call + "    Found 3 invoice(s)", call + "    COMPLETE"}));
        QVERIFY(!QSqlDatabase::contains(RxOneApi::connectionName()));
    }

    // Both ends of the delivery window belong to it.
    void invoiceWindowEndsAreIncluded()
    {
        // Here arg() fills both placeholders before addInvoiceLine() sees the text, so its own
        // replacements find nothing left to change in it.
        const QString when = QStringLiteral("UPDATE OrderInvoice SET invDateDelivered = '2024-03-01 %1' WHERE InvoiceID = %2;");
        // One second before the window, its first and its last second, and one second after.
        const QStringList times{"09:05:06", "09:05:07", "17:30:00", "17:30:01"};
        for (int id = 1; id <= 4; ++id)
            QVERIFY(addInvoiceLine(id, id, id, QString(when).arg(times[id - 1]).arg(id)));
        storeConnection();
        const auto api = loaded();
        const InvoicePoll result = pollInvoices(*api, at(1, 9, 5, 7), at(1, 17, 30, 0));
        QStringList ids;
        for (const IntegrationInvoiceItem *invoice : result.list())
            ids << invoice->invoiceSourceID();
        // No sorting is needed, because invoices come in the text order of their ids.
        QCOMPARE(ids, (QStringList{"rxOne-2", "rxOne-3"}));
    }

    // Failures end with the partner's outcome and lines, never with part of
    // the window, and never show the password.
    void pollFailures_data()
    {
        QTest::addColumn<bool>("invoices");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<bool>("validFrom");
        QTest::addColumn<bool>("validTo");
        QTest::addColumn<QString>("failPreparing");
        QTest::addColumn<QString>("failExecuting");
        // Uses the numbers of Poll::outcome(): 0 for a window that is refused, 2 for a failure at
        // the database.
        QTest::addColumn<int>("outcome"); // the result's alternative
        QTest::addColumn<QStringList>("lines"); // after START; "…" ends a line that the driver's text completes
        // A column of the scripts statement, used to pick it for failing; the invoices have their
        // own below.
        const QString script = QStringLiteral("[Script].[ScriptID]");
        const QString invoice = QStringLiteral("[OrderInvoice].[InvoiceID]");
        // An invalid time is refused before the database is asked, so no row or login plays a
        // part.
        QTest::newRow("scripts: invalid from") << false << password << false << true << "" << "" << 0
                                               << QStringList{"     FAILED: Invalid fromDate"};
        QTest::newRow("scripts: invalid to") << false << password << true << false << "" << "" << 0
                                             << QStringList{"     FAILED: Invalid toDate"};
        QTest::newRow("scripts: bad login") << false << "wrong" << true << true << "" << "" << 2
                                            << QStringList{"     FAILED: Unable to open database - …"};
        // A scripts poll ends with the failed preparation and logs one line, whereas an invoices
        // poll goes on to the execution and logs two.
        QTest::newRow("scripts: prepare fails") << false << password << true << true << script << "" << 2
                                                << QStringList{"     FAILED: Unable to prepare query: RxOne::getScripts()"};
        QTest::newRow("scripts: execute fails") << false << password << true << true << "" << script << 2
                                                << QStringList{"     FAILED: Failed to execute query: …"};
        QTest::newRow("invoices: invalid from") << true << password << false << true << "" << "" << 0
                                                << QStringList{"    FAILED: Invalid fromDate"};
        QTest::newRow("invoices: invalid to") << true << password << true << false << "" << "" << 0
                                              << QStringList{"    FAILED: Invalid toDate"};
        QTest::newRow("invoices: bad login") << true << "wrong" << true << true << "" << "" << 2
                                             << QStringList{"    FAILED: Database Failed to open - …"};
        // A failed preparation is logged, and the execution that follows
        // fails in its turn.
        QTest::newRow("invoices: prepare fails") << true << password << true << true << invoice << "" << 2
                                                 << QStringList{invoiceWorker + ": Unable to prepare query",
                                                                invoiceWorker + " Failed to execute statement, error: …"};
        // Only the execution fails here, so the line about the preparation must be missing.
        QTest::newRow("invoices: execute fails") << true << password << true << true << "" << invoice << 2
                                                 << QStringList{invoiceWorker + " Failed to execute statement, error: …"};
    }

    void pollFailures()
    {
        QFETCH(bool, invoices);
        QFETCH(QString, secret);
        QFETCH(bool, validFrom);
        QFETCH(bool, validTo);
        QFETCH(QString, failPreparing);
        QFETCH(QString, failExecuting);
        QFETCH(int, outcome);
        QFETCH(QStringList, lines);
        // A script and an invoice lie inside the window, so a failure that returned part of the
        // data would have something to return.
        QVERIFY(addScript(1, QString()));
        QVERIFY(addInvoiceLine(1, 1, 1));
        // Stored as disabled, so loading does not test the connection with a wrong password first.
        storeConnection(QStringLiteral("127.0.0.1"), secret, false);
        const auto api = loaded();
        // Set after loading, so that they act on the poll alone.
        m_bed.hook().failPreparing(failPreparing);
        m_bed.hook().failExecuting(failExecuting);
        // Starts after loading, which makes the poll's START the first line.
        tvtest::LogCapture log;
        const QDateTime from = validFrom ? at(1, 0, 0, 0) : QDateTime();
        const QDateTime to = validTo ? at(2, 0, 0, 0) : QDateTime();
        // The temporary poll deletes its records at the end of the statement; only the number is
        // kept.
        const int got = invoices ? pollInvoices(*api, from, to).outcome() : pollScripts(*api, from, to).outcome();
        QCOMPARE(got, outcome);
        const QString call = callText(invoices ? "RxOneApi::getInvoices" : "RxOneApi::getScripts", from, to);
        // The invoice worker's own lines name the worker, not the call.
        QStringList expected{call + "     START"};
        // Most lines continue the call's text, while the worker's own lines are already complete.
        for (const QString &line : lines)
            expected << (line.startsWith(invoiceWorker) ? line : call + line);
        const QStringList all = log.messages(QStringLiteral("default"));
        // Compared first, so that the loop below cannot index past the shorter list.
        QCOMPARE(all.size(), expected.size());
        for (qsizetype i = 0; i < expected.size(); ++i) {
            if (expected[i].endsWith(QStringLiteral("…"))) {
                // The ellipsis is a single character and is cut off. The rest must begin the line,
                // and the driver's text must make the line longer.
                const QString start = expected[i].chopped(1);
                QVERIFY2(all[i].startsWith(start) && all[i].size() > start.size(), qPrintable(all[i]));
            } else {
                QCOMPARE(all[i], expected[i]);
            }
        }
        // Goes through the captured lines of all categories, not just the default one compared
        // above.
        for (const QString &any : log.lines())
            QVERIFY2(!any.contains(secret), qPrintable(any));
    }

    // A worker that cannot have the partner mutex within 1000 ms gives up
    // without touching the database.
    void busyPartnerTimesOut_data()
    {
        QTest::addColumn<bool>("invoices");
        QTest::addColumn<QString>("line");
        // %1 takes the two ends of the window. The wording and the blanks differ between the two
        // polls and are compared exactly.
        QTest::newRow("scripts") << false << "RxOneApi::getScripts(%1)     TIME OUT";
        QTest::newRow("invoices") << true << "RxOneApi::getInvoices(%1) TIMED OUT";
    }

    void busyPartnerTimesOut()
    {
        QFETCH(bool, invoices);
        QFETCH(QString, line);
        storeConnection();
        const auto api = loaded();
        // Loading has already run the connection test; its statement must not count below.
        m_bed.hook().clearStatements();
        tvtest::LogCapture log;
        const QDateTime from = at(1, 0, 0, 0);
        const QDateTime to = at(2, 0, 0, 0);
        int outcome = -1;
        {
            // The main thread keeps the mutex while it waits for the poll, so the worker cannot
            // get it in time. The block releases it again before the checks.
            const QMutexLocker held(&api->partnerMutex());
            outcome = invoices ? pollInvoices(*api, from, to).outcome() : pollScripts(*api, from, to).outcome();
        }
        // Giving up counts like a refused window and not like a database failure.
        QCOMPARE(outcome, 0);
        // The single line also shows that START is not logged before the mutex has been taken.
        QCOMPARE(log.messages(QStringLiteral("default")),
                 QStringList{line.arg(from.toString(Qt::TextDate) + QStringLiteral(", ") + to.toString(Qt::TextDate))});
        QVERIFY(m_bed.hook().statements().isEmpty());
    }

    // A partner server that has gone away asks for deactivation.
    void stoppedServerDeactivates()
    {
        QVERIFY(addScript(1, QString()));
        storeConnection();
        const auto api = loaded();
        // Active before the server stops, so the failures below come from the stop and not from
        // the set-up.
        QVERIFY(api->isActive());
        m_bed.server().stop();
        // Both polls must end with a failure and not hang on the missing server.
        QCOMPARE(pollScripts(*api, at(1, 0, 0, 0), at(2, 0, 0, 0)).outcome(), 2);
        QCOMPARE(pollInvoices(*api, at(1, 0, 0, 0), at(2, 0, 0, 0)).outcome(), 2);
        // The test fails while opening the connection, and the driver's text follows the fixed
        // start of the error.
        QVERIFY(!api->testConnection());
        QVERIFY(api->error().startsWith(QLatin1String("Database failed to open, error: ")));
        // The server is started again without loading the settings anew.
        QVERIFY2(m_bed.server().start(), qPrintable(m_bed.server().errorString()));
        // The same API object must work again, so a poll cannot hold on to a connection from
        // before the stop. The script has survived the restart.
        QCOMPARE(pollScripts(*api, at(1, 0, 0, 0), at(2, 0, 0, 0)).list().size(), 1);
    }

    // The main thread goes on while a poll works (the worker waits here
    // until the main thread has ticked), and a connection test run
    // meanwhile leaves the poll's connection alone.
    void pollLeavesTheMainThreadFree()
    {
        QVERIFY(addScript(1, QString()));
        QVERIFY(addScript(2, QString()));
        storeConnection();
        const auto api = loaded();
        // The first semaphore tells the main thread that the worker has reached its statement, the
        // second lets the worker go on.
        QSemaphore inside;
        QSemaphore proceed;
        m_bed.hook().setOnStatement([&](const QString &statement) {
            // A column of the scripts statement. The connection test below sends a different one
            // and must not be held up as well.
            if (statement.contains(QLatin1String("[Script].[ScriptNumber]"))) {
                inside.release();
                // Limited to 30 seconds, so a test that fails before the release does not block
                // the worker for good.
                proceed.tryAcquire(1, 30000);
            }
        });
        // Changed by the timer on the main thread, so it rises only while that thread's event loop
        // runs.
        int ticks = 0;
        QTimer heartbeat;
        heartbeat.setInterval(10);
        connect(&heartbeat, &QTimer::timeout, this, [&ticks] { ++ticks; });
        heartbeat.start();

        // The poll starts here and is awaited further down; the task has to be kept until then.
        auto task = api->getScripts({at(1, 0, 0, 0), at(2, 0, 0, 0)});
        // Looks at the semaphore without taking from it, so the condition can be checked
        // repeatedly.
        QVERIFY(tvtest::waitUntil([&] { return inside.available() == 1; }));
        const int before = ticks;
        // Three more ticks while the worker is held show that the poll does not block the event
        // loop.
        QVERIFY(tvtest::waitUntil([&] { return ticks >= before + 3; }));
        // Runs while the poll's connection is open. The two use different connection names, so
        // removing the test connection must not touch the other.
        QVERIFY2(api->testConnection(), qPrintable(api->error()));
        QVERIFY(api->tryActivate());
        // Only after both connection tests have ended may the poll go on to read its rows.
        proceed.release();
        const ScriptPoll result(tvtest::await(std::move(task), 30s));
        // The callback refers to the local semaphores, so it is taken out before they go out of
        // scope.
        m_bed.hook().setOnStatement({});
        // Both scripts arrive, so the tests in between have not cut the poll short.
        QCOMPARE(result.list().size(), 2);
    }
};

// The moc output is included after this line because the class with Q_OBJECT is defined in this
// .cpp and not in a header.
TV_TEST_MAIN(TestRxOne)
#include "tst_rxone.moc"
