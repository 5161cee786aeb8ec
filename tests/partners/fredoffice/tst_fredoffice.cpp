// Fred Office against a throwaway MariaDB standing in for its SQL Server,
// reached through the production driver choice and connection string.
// Catches polls that share or keep a connection name, rows grouped under
// the wrong invoice or mapped into the wrong fields, invoices in the
// server's order instead of the numbers' text order, window rules that let
// the wrong lines through, failures that report success or lose their
// reason, a connection test with the wrong outcome or one that leaves its
// connection behind, and settings that write when nothing changed.
#include "backend/settings/SettingsStore.h"
#include "backend/settings/StringCipher.h"
#include "integration/contract/IntegrationApi.h"
#include "network/Manager.h"
#include "partners/fred/FredApi.h"
#include "partners/fredoffice/FredOfficeApi.h"
#include "partners/dbframe/PollThreads.h"
#include "partners/dbframe/PollWorker.h"
#include "partners/fredoffice/FredOfficeSql.h"
#include "tests/support/Await.h"
#include "tests/support/BusTerminal.h"
#include "tests/support/FredFolder.h"
#include "tests/support/GoldenFile.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MariaDbPartnerBed.h"
#include "tests/support/PartnerQueryTimeout.h"
#include "tests/support/PartnerServerPause.h"
#include "tests/support/PoolHold.h"
#include "tests/support/StoredProperty.h"
#include "tests/support/TestMain.h"

#include <QDir>
#include <QMutex>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QThreadPool>

#include <memory>

using namespace std::chrono_literals;
using tvtest::MssqlOnMariaDb;

namespace {

// A password the connection string must quote to keep it whole.
const QString login = QStringLiteral("office");
const QString password = QStringLiteral("s3cret;pw}");
const QString database = QStringLiteral("FredOffice");

QString key(const char *name)
{
    return QStringLiteral("Integration/") + QLatin1String(name);
}

QDateTime at(int month, int day, int hour = 0, int minute = 0, int second = 0, int ms = 0)
{
    return QDateTime(QDate(2024, month, day), QTime(hour, minute, second, ms));
}

// The window most cases poll: 10 to 20 March.
const QDateTime windowFrom = at(3, 10);
const QDateTime windowTo = at(3, 20);

struct Poll {
    std::optional<IntegrationApi::InvoicesResult> result;

    ~Poll()
    {
        if (result && result->index() == 1)
            qDeleteAll(std::get<1>(*result).invoices);
    }
    bool complete() const { return result && result->index() == 1; }
    QList<IntegrationInvoiceItem *> invoices() const
    {
        return complete() ? std::get<1>(*result).invoices : QList<IntegrationInvoiceItem *>();
    }
    QStringList sources() const
    {
        QStringList ids;
        for (const IntegrationInvoiceItem *invoice : invoices())
            ids << invoice->invoiceSourceID();
        return ids;
    }
};

} // namespace

class TestFredOffice : public QObject
{
    Q_OBJECT

    tvtest::MariaDbPartnerBed m_bed{MssqlOnMariaDb::DropNoLock | MssqlOnMariaDb::AliasEquals
                                    | MssqlOnMariaDb::NestedAliasEquals | MssqlOnMariaDb::PlusConcat
                                    | MssqlOnMariaDb::MonthDiff};
    // Fred Dispense stays inactive here: the lines' TPPs come from the
    // built-in table.
    FredApi m_fred;

    bool sql(const QString &statement)
    {
        return m_bed.server().execute(QStringLiteral("USE FredOffice;\n") + statement);
    }

    // Stored the way the settings dialog leaves them.
    static void storeConnection(const QString &secret = password, bool enabled = true)
    {
        auto settings = tv::settings::open();
        settings->setValue(key("FredOfficeServerName"), QStringLiteral("127.0.0.1"));
        settings->setValue(key("FredOfficeDatabaseName"), database);
        settings->setValue(key("FredOfficeUsername"), login);
        settings->setValue(key("FredOfficePassword"), encryptString(secret));
        settings->setValue(key("FredOfficeEnabled"), enabled);
    }

    std::unique_ptr<FredOfficeApi> loaded(FredApi *fred = nullptr)
    {
        storeConnection();
        auto api = std::make_unique<FredOfficeApi>(fred ? fred : &m_fred);
        api->loadSettings();
        return api;
    }

    static Poll poll(FredOfficeApi &api, const QDateTime &from = windowFrom, const QDateTime &to = windowTo)
    {
        return Poll{tvtest::await(api.getInvoices({from, to}), 30s)};
    }

    bool addInvoice(int id, int number, const QString &modified = QStringLiteral("2024-03-15 10:00:00"),
                    int closed = 1)
    {
        return sql(QStringLiteral("INSERT INTO doInvoice VALUES (%1, %2, '%3', %4);")
                       .arg(QString::number(id), QString::number(number), modified, QString::number(closed)));
    }

    bool addOrder(int id, const QString &sent = QStringLiteral("2024-03-05 08:00:00"), int type = 0,
                  int supplier = 1, const QString &remarks = QStringLiteral("'Urgent'"))
    {
        return sql(QStringLiteral("INSERT INTO doPurchaseOrder VALUES (%1, 'PO-%1', '%2', %3, %4, %5);")
                       .arg(QString::number(id), sent, QString::number(supplier), QString::number(type), remarks));
    }

    // `values`: Code, Name, Strength, Form, Schedule, Status, PackSize.
    bool addDrug(int id, int item, const QString &values)
    {
        return sql(QStringLiteral("INSERT INTO doDrug VALUES (%1, %2, %3);").arg(QString::number(id), QString::number(item), values));
    }

    // One received line: invoice entry `id` of the invoice for the item,
    // received against an entry of the order (entry `id` unless given).
    bool addLine(int id, int invoice, int order, int item, const QString &quantity = QStringLiteral("1"),
                 int orderEntry = 0)
    {
        const int entry = orderEntry ? orderEntry : id;
        return sql(QStringLiteral("INSERT IGNORE INTO doPurchaseOrderEntry VALUES (%1, %2, 'desc');\n"
                                  "INSERT INTO doInvoiceEntry VALUES (%3, %4, %5);\n"
                                  "INSERT INTO doInvoiceEntryReceive VALUES (%3, %3, %1, %6);")
                       .arg(QString::number(entry), QString::number(order), QString::number(id),
                            QString::number(invoice), QString::number(item), quantity));
    }

    // An invoice of one line with a drug of its own, all inside the window.
    bool addSimpleInvoice(int id, int number, const QString &drugValues = QStringLiteral(
                                                   "'3TC1', 'Lamivudine', '150mg', 'Tab', '4', 0, 60"))
    {
        return addInvoice(id, number) && addOrder(id) && addDrug(id, id, drugValues) && addLine(id, id, id, id);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(m_bed.start(), qPrintable(m_bed.errorString()));
        QVERIFY2(m_bed.server().createDatabase(database, login, password), qPrintable(m_bed.server().errorString()));
        QVERIFY2(sql(tvtest::GoldenFile::read(QStringLiteral(TV_TEST_DATA_DIR "/fredoffice/schema_mariadb.sql"))),
                 qPrintable(m_bed.server().errorString()));
    }

    void init()
    {
        tv::settings::open()->clear();
        QVERIFY(sql(QStringLiteral(
            "DELETE FROM doInvoice; DELETE FROM doInvoiceEntry; DELETE FROM doInvoiceEntryReceive; "
            "DELETE FROM doPurchaseOrder; DELETE FROM doPurchaseOrderEntry; DELETE FROM doDrug; DELETE FROM doSupplier;"
            "INSERT INTO doSupplier VALUES (1, 'Acme Pharma', ' 1 Dock Rd', 'Unit 2', 'Eagle Farm', 'QLD', "
            "'0733331111', '0733332222', 'orders@acme.example');"
            "INSERT INTO doSupplier VALUES (2, 'Bulk', '9 Wharf St', '', 'Lytton', 'QLD', '', '', '');"
            "INSERT INTO doDrug VALUES (9999, 9999, 'IMPORT', 'Imported', '', '', '', 0, 1);")));
        m_bed.hook().failPreparing({});
        m_bed.hook().failExecuting({});
        m_bed.hook().setOnStatement({});
        m_bed.hook().clearStatements();
    }

    // Runs first: the poll counter is the process's.
    void pollsNameTheirConnectionsInTurn()
    {
        QVERIFY(addSimpleInvoice(1, 501));
        const auto api = loaded();
        QVERIFY2(api->isActive(), qPrintable(api->error()));
        QStringList seen;
        QMutex seenMutex;
        m_bed.hook().setOnStatement([&seen, &seenMutex](const QString &) {
            const QMutexLocker lock(&seenMutex);
            seen << QSqlDatabase::connectionNames().filter(QStringLiteral("FRED OFFICE"));
        });
        tvtest::LogCapture log;
        {
            const Poll first = poll(*api);
            QCOMPARE(first.sources(), QStringList{QStringLiteral("fredOffice-501")});
            // An empty window: nothing at all is logged.
            const Poll second = poll(*api, at(1, 1), at(1, 2));
            QVERIFY(second.complete());
            QVERIFY(second.invoices().isEmpty());
        }
        QCOMPARE(seen, (QStringList{QStringLiteral("FRED OFFICE DRIVER_1"), QStringLiteral("FRED OFFICE DRIVER_2")}));
        QVERIFY(QSqlDatabase::connectionNames().filter(QStringLiteral("FRED OFFICE")).isEmpty());
        // The one look-up logged the table's size; the poll itself nothing.
        QCOMPARE(log.lines(), QStringList{QStringLiteral("default|info|FredOfficeApi::buildAMTDrugMapping(): Map size: 6")});
    }

    // The statement is the partner's contract, byte for byte; the window's
    // start fills %1 and %3, its end %2, with milliseconds after a colon.
    void statementIsGolden()
    {
        const QString golden = tvtest::GoldenFile::read(QStringLiteral(TV_TEST_DATA_DIR "/fredoffice/invoices.sql"));
        QVERIFY(!golden.isEmpty());
        QCOMPARE(fredoffice::invoicesStatement, golden);
        QCOMPARE(fredoffice::testStatement, QStringLiteral("SELECT COUNT(*) FROM doDrug"));
        const QString filled = FredOfficeApi::invoicesStatement(at(3, 1, 9, 5, 7, 42), at(3, 2, 23, 59, 59, 999));
        QCOMPARE(filled, QString(golden)
                             .replace(QStringLiteral("'%1'"), QStringLiteral("'2024-03-01 09:05:07:042'"))
                             .replace(QStringLiteral("'%2'"), QStringLiteral("'2024-03-02 23:59:59:999'"))
                             .replace(QStringLiteral("'%3'"), QStringLiteral("'2024-03-01 09:05:07:042'")));
    }

    // Three received lines make one record of three lines; its header is
    // the first row's, whichever order the server gave.
    void linesOfOneInvoiceMakeOneRecord()
    {
        QVERIFY(addInvoice(1, 700, QStringLiteral("2024-03-15 10:20:30.456")));
        QVERIFY(addOrder(1, QStringLiteral("2024-03-05 08:00:00"), 0, 1, QStringLiteral("'First'")));
        QVERIFY(addOrder(2, QStringLiteral("2024-03-06 08:00:00"), 0, 2, QStringLiteral("'Second'")));
        QVERIFY(addOrder(3, QStringLiteral("2024-03-07 08:00:00"), 0, 2, QStringLiteral("NULL")));
        QVERIFY(addDrug(1, 1, QStringLiteral("'3TC1', 'Lamivudine', '150mg', 'Tab', '4', 0, 60")));
        QVERIFY(addDrug(2, 2, QStringLiteral("'ABAC5', 'Abacavir', '300mg', 'Tab', '4', 0, 60")));
        QVERIFY(addDrug(3, 3, QStringLiteral("'BONE1', 'Bonefos', '400mg', 'Cap', '4', 0, 100")));
        QVERIFY(addLine(1, 1, 1, 1, QStringLiteral("2")));
        QVERIFY(addLine(2, 1, 2, 2, QStringLiteral("1")));
        QVERIFY(addLine(3, 1, 3, 3, QStringLiteral("3")));
        const auto api = loaded();
        const Poll result = poll(*api);
        QCOMPARE(result.sources(), QStringList{QStringLiteral("fredOffice-700")});
        const IntegrationInvoiceItem &invoice = *result.invoices().constFirst();
        QCOMPARE(invoice.lines().size(), 3);
        const QHash<QString, std::pair<QString, QString>> orderOf{
            {QStringLiteral("3TC1"), {QStringLiteral("First"), QStringLiteral("Acme Pharma")}},
            {QStringLiteral("ABAC5"), {QStringLiteral("Second"), QStringLiteral("Bulk")}},
            {QStringLiteral("BONE1"), {QString(), QStringLiteral("Bulk")}}};
        QSet<QString> codes;
        for (const IntegrationInvoiceLine &line : invoice.lines())
            codes << line.matchName;
        QCOMPARE(codes, (QSet<QString>{QStringLiteral("3TC1"), QStringLiteral("ABAC5"), QStringLiteral("BONE1")}));
        const auto first = orderOf.value(invoice.lines().constFirst().matchName);
        QCOMPARE(invoice.notes(), first.first);
        QCOMPARE(invoice.supplierOrganisationName(), first.second);
        QCOMPARE(invoice.dateReceived(), at(3, 15, 10, 20, 30, 456));
        QCOMPARE(invoice.invoiceNumber(), QStringLiteral("700"));
        QCOMPARE(invoice.transferType(), 0);
        for (const IntegrationInvoiceLine &line : invoice.lines()) {
            if (line.matchName == QLatin1String("3TC1")) {
                QCOMPARE(line.productTPP, QStringLiteral("12734011000036103"));
                QCOMPARE(line.quantity, 120.0);
            }
        }
    }

    // The supplier's fields, from the header row.
    void supplierFields_data()
    {
        QTest::addColumn<int>("supplier");
        QTest::addColumn<QStringList>("expected"); // name, work phone, email, state, city, address
        QTest::newRow("full") << 1
                              << QStringList{"Acme Pharma", "0733331111", "orders@acme.example", "QLD", "Eagle Farm",
                                             "1 Dock Rd Unit 2"};
        QTest::newRow("empty second address line: no trailing blank")
            << 2 << QStringList{"Bulk", "", "", "QLD", "Lytton", "9 Wharf St"};
    }

    void supplierFields()
    {
        QFETCH(int, supplier);
        QFETCH(QStringList, expected);
        QVERIFY(addInvoice(1, 42));
        QVERIFY(addOrder(1, QStringLiteral("2024-03-05 08:00:00"), 0, supplier));
        QVERIFY(addDrug(1, 1, QStringLiteral("'3TC1', 'Lamivudine', '150mg', 'Tab', '4', 0, 60")));
        QVERIFY(addLine(1, 1, 1, 1));
        const auto api = loaded();
        const Poll result = poll(*api);
        QCOMPARE(result.invoices().size(), 1);
        const IntegrationInvoiceItem &invoice = *result.invoices().constFirst();
        QCOMPARE((QStringList{invoice.supplierOrganisationName(), invoice.supplierWorkPhone(), invoice.supplierEmail(),
                              invoice.supplierState(), invoice.supplierCity(), invoice.supplierAddress()}),
                 expected);
        QCOMPARE(invoice.supplierMobilePhone(), QString());
        QCOMPARE(invoice.supplierContactName(), QString());
        QCOMPARE(invoice.supplierPostCode(), QString());
        QCOMPARE(invoice.supplierPremise(), QString());
        QCOMPARE(invoice.notes(), QStringLiteral("Urgent"));
        QCOMPARE(invoice.invoiceSourceID(), QStringLiteral("fredOffice-42"));
    }

    // Each line's fields from its own row.
    void lineFields_data()
    {
        QTest::addColumn<QString>("drug"); // Code, Name, Strength, Form, Schedule, Status, PackSize
        QTest::addColumn<QString>("quantity");
        QTest::addColumn<QString>("name");
        QTest::addColumn<double>("expectedQuantity");
        QTest::addColumn<bool>("s8");
        QTest::addColumn<QString>("tpp");
        QTest::newRow("quantity times pack size")
            << "'ABAC5', 'Abacavir', '300mg', 'Tab', '4', 0, 30" << "2" << "Abacavir 300mg (Tab)" << 60.0 << false
            << "933531000168102";
        QTest::newRow("no pack size: quantity 0")
            << "'ABAC5', 'Abacavir', '300mg', 'Tab', '4', 0, NULL" << "2" << "Abacavir 300mg (Tab)" << 0.0 << false
            << "933531000168102";
        QTest::newRow("part packs") << "'ISUP3', 'Isuprel', '1mg', 'Amp', '4', 0, 5" << "1.5"
                                    << "Isuprel 1mg (Amp)" << 7.5 << false << "36749011000036100";
        QTest::newRow("schedule 8") << "'ZZZZ13', 'Oxycodone', '5mg', 'Cap', '8', 0, 20" << "1"
                                    << "Oxycodone 5mg (Cap)" << 20.0 << true << "652331000168103";
        QTest::newRow("schedule 8 with more") << "'ZZZZ13', 'Oxycodone', '5mg', 'Cap', '8A', 0, 20" << "1"
                                              << "Oxycodone 5mg (Cap)" << 20.0 << true << "652331000168103";
        QTest::newRow("schedule S8 is not 8") << "'ZZZZ13', 'Oxycodone', '5mg', 'Cap', 'S8', 0, 20" << "1"
                                              << "Oxycodone 5mg (Cap)" << 20.0 << false << "652331000168103";
        QTest::newRow("no schedule, name parts missing")
            << "'BONE1', 'Bonefos', NULL, '', NULL, 0, 1" << "1" << "Bonefos  ()" << 1.0 << false << "13168011000036102";
        QTest::newRow("a name with per cent signs kept as it is")
            << "'BONE1', 'Cream %2', '1%', '%1', '4', 0, 1" << "1" << "Cream %2 1% (%1)" << 1.0 << false
            << "13168011000036102";
        QTest::newRow("code unknown: empty TPP") << "'NOPE1', 'Other', '1mg', 'Tab', '4', 0, 1" << "1"
                                                 << "Other 1mg (Tab)" << 1.0 << false << "";
    }

    void lineFields()
    {
        QFETCH(QString, drug);
        QFETCH(QString, quantity);
        QFETCH(QString, name);
        QFETCH(double, expectedQuantity);
        QFETCH(bool, s8);
        QFETCH(QString, tpp);
        QVERIFY(addInvoice(1, 1) && addOrder(1) && addDrug(1, 1, drug) && addLine(1, 1, 1, 1, quantity));
        const auto api = loaded();
        const Poll result = poll(*api);
        QCOMPARE(result.invoices().size(), 1);
        const QList<IntegrationInvoiceLine> lines = result.invoices().constFirst()->lines();
        QCOMPARE(lines.size(), 1);
        const IntegrationInvoiceLine &line = lines.constFirst();
        QCOMPARE(line.incomingProductName, name);
        QCOMPARE(line.quantity, expectedQuantity);
        QCOMPARE(line.s8, s8);
        QCOMPARE(line.productTPP, tpp);
        QCOMPARE(line.matchName, drug.section(QLatin1Char('\''), 1, 1));
    }

    // Invoices come in the text order of their numbers, whatever the
    // server's order: 100 before 99.
    void invoicesInTextOrderOfTheirNumbers()
    {
        QVERIFY(addSimpleInvoice(1, 99));
        QVERIFY(addSimpleInvoice(2, 100));
        QVERIFY(addSimpleInvoice(3, 1000));
        const auto api = loaded();
        const Poll result = poll(*api);
        QCOMPARE(result.sources(), (QStringList{QStringLiteral("fredOffice-100"), QStringLiteral("fredOffice-1000"),
                                                QStringLiteral("fredOffice-99")}));
    }

    // Which lines the window lets through: closed invoices modified inside
    // it (both ends included), orders of type 0 sent in the month before
    // the window's start or later, invoiced items other than 0.
    void windowRules_data()
    {
        QTest::addColumn<QString>("modified");
        QTest::addColumn<int>("closed");
        QTest::addColumn<QString>("sent");
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("item");
        QTest::addColumn<bool>("included");
        const QString inside = QStringLiteral("2024-03-15 10:00:00");
        const QString sent = QStringLiteral("2024-03-05 08:00:00");
        QTest::newRow("inside") << inside << 1 << sent << 0 << 1 << true;
        QTest::newRow("at the start") << "2024-03-10 00:00:00.000" << 1 << sent << 0 << 1 << true;
        QTest::newRow("before the start") << "2024-03-09 23:59:59.999" << 1 << sent << 0 << 1 << false;
        QTest::newRow("at the end") << "2024-03-20 00:00:00.000" << 1 << sent << 0 << 1 << true;
        QTest::newRow("after the end") << "2024-03-20 00:00:00.001" << 1 << sent << 0 << 1 << false;
        QTest::newRow("not closed") << inside << 0 << sent << 0 << 1 << false;
        QTest::newRow("order of another type") << inside << 1 << sent << 1 << 1 << false;
        QTest::newRow("sent in the month before") << inside << 1 << "2024-02-01 00:00:00" << 0 << 1 << true;
        QTest::newRow("sent two months before") << inside << 1 << "2024-01-31 23:59:59" << 0 << 1 << false;
        QTest::newRow("sent after the window") << inside << 1 << "2024-04-02 08:00:00" << 0 << 1 << true;
        QTest::newRow("invoiced item 0") << inside << 1 << sent << 0 << 0 << false;
    }

    void windowRules()
    {
        QFETCH(QString, modified);
        QFETCH(int, closed);
        QFETCH(QString, sent);
        QFETCH(int, type);
        QFETCH(int, item);
        QFETCH(bool, included);
        QVERIFY(addInvoice(1, 1, modified, closed));
        QVERIFY(addOrder(1, sent, type));
        QVERIFY(addDrug(1, item, QStringLiteral("'3TC1', 'Lamivudine', '150mg', 'Tab', '4', 0, 60")));
        QVERIFY(addLine(1, 1, 1, item));
        const auto api = loaded();
        const Poll result = poll(*api);
        QVERIFY(result.complete());
        QCOMPARE(result.invoices().size(), included ? 1 : 0);
    }

    // Of the drugs an order entry's invoiced item matches, only the first
    // by status, then code, remains; ties on both all remain.
    void firstDrugOfAnOrderEntryRemains_data()
    {
        QTest::addColumn<QStringList>("drugs"); // Code, Status
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("one drug") << QStringList{"'B', 1"} << QStringList{"B"};
        QTest::newRow("status first") << QStringList{"'A', 1", "'C', 0", "'B', 0"} << QStringList{"B"};
        QTest::newRow("tie on both") << QStringList{"'A', 0", "'A', 0", "'B', 0"} << QStringList{"A", "A"};
    }

    void firstDrugOfAnOrderEntryRemains()
    {
        QFETCH(QStringList, drugs);
        QFETCH(QStringList, expected);
        QVERIFY(addInvoice(1, 1) && addOrder(1) && addLine(1, 1, 1, 5));
        for (int i = 0; i < drugs.size(); ++i) {
            const QStringList parts = drugs[i].split(QStringLiteral(", "));
            QVERIFY(addDrug(i + 1, 5, QStringLiteral("%1, 'Drug', '1mg', 'Tab', '4', %2, 1").arg(parts[0], parts[1])));
        }
        const auto api = loaded();
        const Poll result = poll(*api);
        QCOMPARE(result.invoices().size(), 1);
        QStringList codes;
        for (const IntegrationInvoiceLine &line : result.invoices().constFirst()->lines())
            codes << line.matchName;
        QCOMPARE(codes, expected);
    }

    // Every failure of the worker is logged as a warning and asks to be
    // deactivated; the poll's connection is gone afterwards.
    void workerFailures_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("logged"); // the whole line, or its start when it ends in ": "
        QTest::newRow("does not open") << "open" << "Database Failed to open, error: ";
        QTest::newRow("does not prepare") << "prepare" << "Unable to prepare query";
        QTest::newRow("does not execute") << "execute" << "Failed to execute statement, error: ";
    }

    void workerFailures()
    {
        QFETCH(QString, failure);
        QFETCH(QString, logged);
        QVERIFY(addSimpleInvoice(1, 1));
        const auto api = loaded();
        QVERIFY2(api->isActive(), qPrintable(api->error()));
        if (failure == QLatin1String("open"))
            api->setPassword(QStringLiteral("wrong"));
        else if (failure == QLatin1String("prepare"))
            m_bed.hook().failPreparing(QStringLiteral("doInvoiceEntryReceive"));
        else
            m_bed.hook().failExecuting(QStringLiteral("doInvoiceEntryReceive"));
        tvtest::LogCapture log;
        const Poll result = poll(*api);
        QVERIFY(result.result);
        QCOMPARE(result.result->index(), std::size_t(2));
        // Qt's SQL module adds lines of its own, in categories of its own.
        const QStringList lines = log.lines().filter(QRegularExpression(QStringLiteral("^default\\|")));
        QCOMPARE(lines.size(), 1);
        const QString prefix = QStringLiteral("default|warning|");
        if (logged.endsWith(QLatin1String(": "))) {
            QVERIFY2(lines[0].startsWith(prefix + logged) && lines[0].size() > prefix.size() + logged.size(),
                     qPrintable(lines[0]));
        } else {
            QCOMPARE(lines[0], prefix + logged);
        }
        QVERIFY(!lines[0].contains(password));
        QVERIFY(QSqlDatabase::connectionNames().filter(QStringLiteral("FRED OFFICE")).isEmpty());
    }

    // Every thread of the partners' polls taken (workers held by stopped
    // servers, say): the poll fails, without asking the partner, and says
    // what held it. Read as a window without invoices, it would let the
    // mark pass invoices never read.
    void everyPollThreadTakenFailsThePoll()
    {
        QVERIFY(addSimpleInvoice(1, 501));
        const auto api = loaded();
        QVERIFY2(api->isActive(), qPrintable(api->error()));
        const auto restore = tvtest::partnerQueryTimeout(1s);
        tvtest::LogCapture log;
        {
            const tvtest::PoolHold threads(dbframe::PollThreads::pool(), dbframe::PollThreads::count);
            QVERIFY(threads.held());
            m_bed.hook().clearStatements();
            const Poll result = poll(*api);
            QVERIFY(result.result);
            QCOMPARE(result.result->index(), std::size_t(0));
            QVERIFY(m_bed.hook().statements().isEmpty());
        }
        QVERIFY(api->isActive());
        QCOMPARE(log.messages(QStringLiteral("default")).filter(QStringLiteral("NOT STARTED")),
                 QStringList{dbframe::PollWorker::callText(QStringLiteral("FredOfficeApi::getInvoices"), windowFrom, windowTo)
                             + QStringLiteral("    NOT STARTED: every partner poll thread stayed busy for 2000 ms; "
                                              "the partner was not asked")});
        const Poll again = poll(*api);
        QCOMPARE(again.invoices().size(), 1);
    }

    // A partner server that takes the connection and never answers (stopped
    // with SIGSTOP), met when the poll connects or once its statement goes
    // out: MariaDB's driver keeps neither its login time-out nor the
    // statement time-out there. The poll ends all the same once the
    // statement time-out and its grace have passed, failed, without asking
    // to be deactivated and without invoices; the invoice polls of every
    // partner wait for it. Once the server runs again a poll reads the
    // window.
    void stoppedServerEndsThePollAndALaterOneReads_data()
    {
        QTest::addColumn<tvtest::PartnerServerPause::At>("at");
        QTest::newRow("stopped when it connects") << tvtest::PartnerServerPause::At::Connecting;
        QTest::newRow("stopped when the statement goes out") << tvtest::PartnerServerPause::At::Statement;
    }

    void stoppedServerEndsThePollAndALaterOneReads()
    {
        QFETCH(tvtest::PartnerServerPause::At, at);
        QVERIFY(addSimpleInvoice(1, 501));
        const auto api = loaded();
        QVERIFY2(api->isActive(), qPrintable(api->error()));
        const auto restore = tvtest::partnerQueryTimeout(1s);
        auto pause = std::make_unique<tvtest::PartnerServerPause>(m_bed, at, QStringLiteral("doInvoice"));
        auto task = api->getInvoices({windowFrom, windowTo});
        QVERIFY(pause->reached());
        // The time-out and its grace are 2 s here.
        const Poll result{tvtest::await(std::move(task), 30s)};
        QVERIFY2(result.result, "the poll did not end while the partner server stood still");
        QCOMPARE(result.result->index(), std::size_t(0));
        QVERIFY(api->isActive());

        // Once the server runs again and the call given up has left the
        // driver, the partner is polled again.
        pause.reset();
        QVERIFY(tvtest::waitUntil([] { return dbframe::PollThreads::pool()->activeThreadCount() == 0; }));
        const Poll again = poll(*api);
        QCOMPARE(again.sources(), QStringList{QStringLiteral("fredOffice-501")});
    }

    // A partner server that stays stopped through poll after poll: each poll
    // ends failed as above, and its worker stays in the driver until the
    // server answers. Another partner, whose files answer (Fred Dispense on
    // its own folder), still reads its window meanwhile: one server that
    // stopped must not take the poll threads of every partner, as its
    // scripts would not reach the register for as long as it stands still.
    void aStoppedServerLeavesOtherPartnersPollsRunning()
    {
        QVERIFY(addSimpleInvoice(1, 501));
        const auto api = loaded();
        QVERIFY2(api->isActive(), qPrintable(api->error()));
        auto settings = tv::settings::open();
        settings->setValue(QStringLiteral("Integration/fredApiPath"), QStringLiteral(TV_TEST_DATA_DIR "/fred"));
        settings->setValue(QStringLiteral("Integration/fredApiEnabled"), true);
        FredApi dispense;
        dispense.loadSettings();
        const auto restore = tvtest::partnerQueryTimeout(1s);
        auto pause = std::make_unique<tvtest::PartnerServerPause>(m_bed, tvtest::PartnerServerPause::At::Connecting);
        QVERIFY(pause->reached());
        const auto freed = qScopeGuard([&pause] {
            pause.reset();
            tvtest::waitUntil([] { return dbframe::PollThreads::pool()->activeThreadCount() == 0; }, 60s);
        });
        // More polls than there are poll threads, as the invoice polls of a
        // morning meet a server that stopped overnight.
        for (int i = 0; i <= dbframe::PollThreads::count; ++i) {
            const Poll failed = poll(*api);
            QVERIFY2(failed.result, "the poll did not end while the partner server stood still");
            QCOMPARE(failed.result->index(), std::size_t(0));
        }
        tvtest::LogCapture log;
        const auto scripts = tvtest::await(dispense.getScripts({at(3, 1), at(3, 2)}), 30s);
        QVERIFY2(scripts, "Fred Dispense's poll did not end");
        QVERIFY2(scripts->index() == 1, qPrintable(log.lines().join(u'\n')));
        const auto &read = std::get<1>(*scripts).prescriptions;
        QStringList ids;
        for (const IntegrationItem *item : read)
            ids << item->integrationSourceID();
        qDeleteAll(read);
        QCOMPARE(ids, (QStringList{"fred-1", "fred-2", "fred-3"}));
    }

    // A window with an invalid end is refused before anything is read.
    void invalidWindowIsRefused_data()
    {
        QTest::addColumn<QDateTime>("from");
        QTest::addColumn<QDateTime>("to");
        QTest::newRow("no start") << QDateTime() << windowTo;
        QTest::newRow("no end") << windowFrom << QDateTime();
    }

    void invalidWindowIsRefused()
    {
        QFETCH(QDateTime, from);
        QFETCH(QDateTime, to);
        QVERIFY(addSimpleInvoice(1, 1));
        const auto api = loaded();
        m_bed.hook().clearStatements();
        const Poll result = poll(*api, from, to);
        QVERIFY(result.result);
        QCOMPARE(result.result->index(), std::size_t(0));
        QVERIFY(m_bed.hook().statements().isEmpty());
        QVERIFY(api->isActive());
    }

    void connectionTestOutcomes_data()
    {
        QTest::addColumn<QString>("secret");
        QTest::addColumn<QString>("failPreparing");
        QTest::addColumn<QString>("failExecuting");
        QTest::addColumn<bool>("noDrugs");
        QTest::addColumn<bool>("passes");
        QTest::addColumn<QString>("error"); // the whole text, or its start when it ends in ": "
        const QString drug = QStringLiteral("doDrug");
        QTest::newRow("passes") << password << "" << "" << false << true << "";
        QTest::newRow("bad login") << "wrong" << "" << "" << false << false << "Database failed to open, error: ";
        QTest::newRow("prepare fails") << password << drug << "" << false << false
                                       << "Unable to prepare query: SELECT COUNT(*) FROM doDrug";
        QTest::newRow("execute fails") << password << "" << drug << false << false << "Test query failed, error: ";
        QTest::newRow("no drugs imported") << password << "" << "" << true << false
                                           << "Drugs have not imported from FRED Dispense";
    }

    // Every outcome replaces the last one's error, a passing one clears it;
    // the test's connection is gone afterwards.
    void connectionTestOutcomes()
    {
        QFETCH(QString, secret);
        QFETCH(QString, failPreparing);
        QFETCH(QString, failExecuting);
        QFETCH(bool, noDrugs);
        QFETCH(bool, passes);
        QFETCH(QString, error);
        // A failing test first, so that every row must change error and
        // active to its own outcome.
        QVERIFY(sql(QStringLiteral("DELETE FROM doDrug;")));
        const auto api = loaded();
        QVERIFY(!api->isActive());
        QCOMPARE(api->error(), QStringLiteral("Drugs have not imported from FRED Dispense"));
        if (!noDrugs)
            QVERIFY(addDrug(1, 1, QStringLiteral("'3TC1', 'Lamivudine', '150mg', 'Tab', '4', 0, 60")));

        m_bed.hook().failPreparing(failPreparing);
        m_bed.hook().failExecuting(failExecuting);
        QSignalSpy errorChanged(api.get(), &FredOfficeApi::errorChanged);
        tvtest::LogCapture log;
        api->start(QStringLiteral("127.0.0.1"), database, login, secret);
        QCOMPARE(errorChanged.count(), 1);
        QCOMPARE(api->isActive(), passes);
        if (error.endsWith(QLatin1String(": ")))
            QVERIFY2(api->error().startsWith(error) && api->error().size() > error.size(), qPrintable(api->error()));
        else
            QCOMPARE(api->error(), error);
        QVERIFY(!QSqlDatabase::contains(FredOfficeApi::testConnectionName()));
        QCOMPARE(m_bed.hook().connectionStrings().size(), 2);
        for (const QString &line : log.lines())
            QVERIFY2(!line.contains(secret), qPrintable(line));
        QVERIFY(!api->error().contains(secret));
    }

    // Loading reads the connection settings and switches in order, writes
    // back what changed from the initial state, tests an enabled
    // integration and logs its activation.
    void loadSettingsReadsWritesBackAndActivates()
    {
        storeConnection();
        FredOfficeApi api(&m_fred);
        QList<QByteArray> emitted;
        const auto record = [&emitted](const char *name) { return [&emitted, name] { emitted << name; }; };
        connect(&api, &FredOfficeApi::serverNameChanged, this, record("serverName"));
        connect(&api, &FredOfficeApi::databaseNameChanged, this, record("databaseName"));
        connect(&api, &FredOfficeApi::usernameChanged, this, record("username"));
        connect(&api, &FredOfficeApi::passwordChanged, this, record("password"));
        connect(&api, &IntegrationApi::enabledChanged, this, record("enabled"));
        connect(&api, &IntegrationApi::prescriptionsEnabledChanged, this, record("prescriptions"));
        connect(&api, &IntegrationApi::invoicesEnabledChanged, this, record("invoices"));
        connect(&api, &FredOfficeApi::errorChanged, this, record("error"));
        connect(&api, &IntegrationApi::activeChanged, this, record("active"));
        tvtest::LogCapture log;
        api.loadSettings();
        QCOMPARE(emitted, (QList<QByteArray>{"serverName", "databaseName", "username", "password", "enabled",
                                             "prescriptions", "invoices", "error", "active"}));
        QVERIFY2(api.isActive(), qPrintable(api.error()));
        QCOMPARE(api.password(), password);
        QCOMPARE(log.messages(QStringLiteral("default")), QStringList{QStringLiteral("FRED Office integration activated")});
        QCOMPARE(m_bed.hook().statements(), QStringList{fredoffice::testStatement});
        auto settings = tv::settings::open();
        QCOMPARE(settings->value(key("FredOfficePrescriptionsEnabled")), QVariant(true));
        QCOMPARE(settings->value(key("FredOfficeInvoicesEnabled")), QVariant(true));
        QCOMPARE(decryptString(settings->value(key("FredOfficePassword")).toString()), password);
    }

    // Each setter writes its key and signals only on a change; the password
    // is stored enciphered.
    void settersWriteAndSignalOnlyOnChange_data()
    {
        QTest::addColumn<QByteArray>("property");
        QTest::addColumn<QString>("settingsKey");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("enciphered");
        QTest::newRow("serverName") << QByteArray("serverName") << key("FredOfficeServerName") << QVariant(QStringLiteral("srv\\OFFICE")) << false;
        QTest::newRow("databaseName") << QByteArray("databaseName") << key("FredOfficeDatabaseName") << QVariant(QStringLiteral("Office")) << false;
        QTest::newRow("username") << QByteArray("username") << key("FredOfficeUsername") << QVariant(QStringLiteral("sa")) << false;
        QTest::newRow("password") << QByteArray("password") << key("FredOfficePassword") << QVariant(QStringLiteral("p;w")) << true;
        QTest::newRow("enabled") << QByteArray("enabled") << key("FredOfficeEnabled") << QVariant(true) << false;
    }

    void settersWriteAndSignalOnlyOnChange()
    {
        QFETCH(QByteArray, property);
        QFETCH(QString, settingsKey);
        QFETCH(QVariant, value);
        QFETCH(bool, enciphered);
        FredOfficeApi api(&m_fred);
        tvtest::checkStoredProperty(api, property, settingsKey, value,
                                    enciphered ? std::function<QString(const QString &)>(&decryptString) : nullptr);
    }

    // The two poll switches are stored although they are no properties.
    void pollSwitchesAreStored()
    {
        FredOfficeApi api(&m_fred);
        QVERIFY(api.metaObject()->indexOfProperty("prescriptionsEnabled") < 0);
        QVERIFY(api.metaObject()->indexOfProperty("invoicesEnabled") < 0);
        QSignalSpy invoices(&api, &IntegrationApi::invoicesEnabledChanged);
        api.setInvoicesEnabled(true);
        api.setInvoicesEnabled(true);
        api.setPrescriptionsEnabled(true);
        QCOMPARE(invoices.count(), 1);
        auto settings = tv::settings::open();
        QCOMPARE(settings->value(key("FredOfficeInvoicesEnabled")), QVariant(true));
        QCOMPARE(settings->value(key("FredOfficePrescriptionsEnabled")), QVariant(true));
    }

    // Applying the dialog unchanged writes no key; an enabled integration
    // only tests its partner again.
    void applyingUnchangedOnlyRetests()
    {
        const auto api = loaded();
        QVERIFY2(api->isActive(), qPrintable(api->error()));
        tv::settings::open()->clear();
        m_bed.hook().clearStatements();
        QSignalSpy active(api.get(), &IntegrationApi::activeChanged);
        api->start(QStringLiteral("127.0.0.1"), database, login, password);
        auto settings = tv::settings::open();
        settings->sync();
        QVERIFY(settings->allKeys().isEmpty());
        QCOMPARE(m_bed.hook().statements(), QStringList{fredoffice::testStatement});
        QCOMPARE(active.count(), 1);
        QVERIFY(api->isActive());

        api->setEnabled(false);
        m_bed.hook().clearStatements();
        api->start(QStringLiteral("127.0.0.1"), database, login, password);
        QVERIFY(m_bed.hook().statements().isEmpty());
    }

    // Fred Office follows Fred Dispense down, never up.
    void followsFredDispenseDown()
    {
        QTemporaryDir dir;
        tv::settings::open()->setValue(QStringLiteral("Integration/fredApiPath"), tvtest::copyFredFolder(QStringLiteral(TV_TEST_DATA_DIR "/fred/analytics/DBFS"), dir.path()));
        tv::settings::open()->setValue(QStringLiteral("Integration/fredApiEnabled"), true);
        FredApi fred;
        fred.loadSettings();
        QVERIFY(fred.isActive());
        const auto api = loaded(&fred);
        QVERIFY2(api->isActive(), qPrintable(api->error()));
        api->updateFredApiActive();
        QVERIFY(api->isActive());

        fred.setActive(false);
        tvtest::LogCapture log;
        api->updateFredApiActive();
        QVERIFY(!api->isActive());
        QCOMPARE(log.messages(QStringLiteral("default")).filter(QStringLiteral("FRED Office")),
                 QStringList{QStringLiteral("FRED Office integration deactivated")});
        fred.setActive(true);
        api->updateFredApiActive();
        QVERIFY(!api->isActive());
    }

    // The bus question is answered with the active flag: "false" while
    // inactive, enabled or not.
    void busAnswersTheActiveFlag()
    {
        network::currentManager = std::make_unique<network::Manager>();
        auto terminal = std::make_unique<tvtest::BusTerminal>();
        QVERIFY(terminal->start());
        {
            QVERIFY(sql(QStringLiteral("DELETE FROM doDrug;")));
            const auto api = loaded();
            QVERIFY(api->isEnabled());
            QVERIFY(!api->isActive());
            terminal->say(network::DataType::FredOfficeIsEnabled, QString());
            QVERIFY(terminal->waitFor(network::DataType::FredOfficeEnabled));
            QCOMPARE(terminal->messages(network::DataType::FredOfficeEnabled), QStringList{QStringLiteral("false")});
            QVERIFY(addDrug(1, 1, QStringLiteral("'3TC1', 'Lamivudine', '150mg', 'Tab', '4', 0, 60")));
            QVERIFY(api->tryActivate());
            terminal->say(network::DataType::FredOfficeIsEnabled, QString());
            QVERIFY(terminal->waitFor(network::DataType::FredOfficeEnabled, 2));
            QCOMPARE(terminal->messages(network::DataType::FredOfficeEnabled),
                     (QStringList{QStringLiteral("false"), QStringLiteral("true")}));
        }
        terminal.reset();
        network::currentManager.reset();
    }
};

TV_TEST_MAIN(TestFredOffice)
#include "tst_fredoffice.moc"
