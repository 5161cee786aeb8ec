// PosWorks Standalone on temporary folders of purchase-invoice files, with
// drug look-ups the test answers and once with Fred Dispense's own tables.
// Catches files read outside the window's days or left out inside them,
// names that only look like ".xml", lines mapped or looked up wrongly, an
// address split or trimmed wrongly, an invoice cut short passed on as whole,
// a file that cannot be opened going unnoticed, and switches, folder and
// bus answers that write, signal or activate when they must not.
#include "backend/settings/SettingsStore.h"
#include "integration/records/IntegrationInvoiceItem.h"
#include "network/Manager.h"
#include "partners/dbframe/PollThreads.h"
#include "partners/dbframe/PollWorker.h"
#include "partners/fred/FredApi.h"
#include "partners/posworksstandalone/PosWorksInvoiceReader.h"
#include "partners/posworksstandalone/PosWorksStandalone.h"
#include "tests/support/Await.h"
#include "tests/support/BusTerminal.h"
#include "tests/support/FredFolder.h"
#include "tests/support/GlobalPoolHold.h"
#include "tests/support/HungFile.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PartnerQueryTimeout.h"
#include "tests/support/PoolHold.h"
#include "tests/support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>

#include <memory>
#include <optional>

using namespace std::chrono_literals;

namespace {

const QString dataDir = QStringLiteral(TV_TEST_DATA_DIR);

QByteArray fixture(const QString &name)
{
    QFile file(dataDir + QStringLiteral("/posworksstandalone/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray invoiceXml(const QString &orderNumber, const QString &orderDate = QStringLiteral("2025-06-10"))
{
    return QStringLiteral("<?xml version=\"1.0\"?><PurchaseInvoice><OrderDate>%1</OrderDate>"
                          "<OrderNumber>%2</OrderNumber><Supplier><Name>S</Name></Supplier><LineItems>"
                          "<LineItem><DrugId>1</DrugId><DrugName>One</DrugName><Quantity>1</Quantity></LineItem>"
                          "</LineItems></PurchaseInvoice>")
        .arg(orderDate, orderNumber)
        .toUtf8();
}

// Writes the file and gives it the modification time.
bool writeFile(const QString &path, const QByteArray &bytes, const QDateTime &modified)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() || !file.flush())
        return false;
    return file.setFileTime(modified, QFileDevice::FileModificationTime);
}

QDateTime at(int day, int hour, int minute = 0)
{
    return QDateTime(QDate(2025, 6, day), QTime(hour, minute));
}

// Drug look-ups answered from tables, each call noted in order.
struct FakeDrugs {
    QHash<QString, QString> codes; // barcode to Fred drug code
    QHash<QString, int> packSizes;
    QHash<QString, QString> tpps;
    QHash<QString, QString> schedules;
    std::shared_ptr<QMutex> mutex = std::make_shared<QMutex>();
    std::shared_ptr<QStringList> calls = std::make_shared<QStringList>();

    PosWorksDrugLookup lookup() const
    {
        const auto note = [mutex = mutex, calls = calls](const QString &call) {
            const QMutexLocker lock(mutex.get());
            calls->append(call);
        };
        return {[note, codes = codes](const QString &barcode) {
                    note(QStringLiteral("barcode ") + barcode);
                    return codes.value(barcode);
                },
                [note, packSizes = packSizes](const QString &code) {
                    note(QStringLiteral("pack size ") + code);
                    return packSizes.value(code, 1);
                },
                [note, tpps = tpps](const QString &code) {
                    note(QStringLiteral("TPP ") + code);
                    return tpps.value(code);
                },
                [note, schedules = schedules](const QString &code) {
                    note(QStringLiteral("schedule ") + code);
                    return schedules.value(code);
                }};
    }
};

QString describe(const IntegrationInvoiceLine &line)
{
    return QStringList{line.productTPP, line.incomingProductName, line.matchName, QString::number(line.quantity),
                       line.s8 ? QStringLiteral("s8") : QStringLiteral("-")}
        .join(QLatin1Char('|'));
}

QStringList describe(const QList<IntegrationInvoiceLine> &lines)
{
    QStringList described;
    for (const IntegrationInvoiceLine &line : lines)
        described << describe(line);
    return described;
}

// The invoices of one complete poll; deleted with it.
struct Invoices {
    bool complete = false;
    QList<IntegrationInvoiceItem *> items;
    ~Invoices() { qDeleteAll(items); }
    QStringList numbers() const
    {
        QStringList numbers;
        for (const IntegrationInvoiceItem *item : items)
            numbers << item->invoiceNumber();
        return numbers;
    }
};

} // namespace

class TestPosWorksStandalone : public QObject
{
    Q_OBJECT

    std::unique_ptr<tvtest::BusTerminal> m_terminal;
    std::unique_ptr<QTemporaryDir> m_folder;

    std::unique_ptr<PosWorksStandalone> integrationOn(const QString &folder, FredApi *fred = nullptr)
    {
        tv::settings::open()->setValue(PosWorksStandalone::pathKey, folder);
        auto integration = std::make_unique<PosWorksStandalone>(fred);
        integration->loadSettings();
        return integration;
    }

    static void poll(PosWorksStandalone &integration, const QDateTime &from, const QDateTime &to, Invoices &invoices)
    {
        auto result = tvtest::await(integration.getInvoices({from, to}), 30s);
        if (result && result->index() == 1) {
            invoices.complete = true;
            invoices.items = std::get<1>(*result).invoices;
        }
    }

    QString file(const QString &name) const { return m_folder->filePath(name); }

private Q_SLOTS:
    void init()
    {
        tv::settings::open()->clear();
        m_folder = std::make_unique<QTemporaryDir>();
        QVERIFY(m_folder->isValid());
    }

    void cleanup()
    {
        m_terminal.reset();
        network::currentManager.reset();
        m_folder.reset();
    }

    // Whole local days from the window's first to its last, whatever the
    // hours; only names ending in ".xml" exactly, taken in name order.
    void windowTakesWholeDays()
    {
        const QList<std::pair<QString, QDateTime>> files{
            {"a-9-june.xml", at(9, 23, 59)},   {"b-10-june.xml", at(10, 0, 1)},  {"c-11-june.xml", at(11, 12)},
            {"d-12-june.xml", at(12, 23, 59)}, {"e-13-june.xml", at(13, 0, 0)},  {"f-upper.XML", at(11, 12)},
            {"g-mixed.Xml", at(11, 12)},       {"h-backup.xml.bak", at(11, 12)}, {"i-noextxml", at(11, 12)}};
        for (const auto &[name, modified] : files)
            QVERIFY(writeFile(file(name), invoiceXml(name.section(QLatin1Char('-'), 0, 0)), modified));
        QVERIFY(QDir(m_folder->path()).mkdir(QStringLiteral("sub")));
        QVERIFY(writeFile(file(QStringLiteral("sub/j.xml")), invoiceXml(QStringLiteral("j")), at(11, 12)));
        const auto integration = integrationOn(m_folder->path());
        Invoices invoices;
        poll(*integration, at(10, 8), at(12, 9), invoices);
        QVERIFY(invoices.complete);
        QCOMPARE(invoices.numbers(), (QStringList{"b", "c", "d"}));
    }

    // On a two-processor PC Qt's global pool has two threads, which an
    // analytics extraction and its compression may hold for minutes: the
    // poll still reads the folder while both are held, and they are held
    // all along.
    void aPollEndsWhileTheGlobalPoolIsHeld()
    {
        QVERIFY(writeFile(file(QStringLiteral("a.xml")), invoiceXml(QStringLiteral("a")), at(11, 12)));
        const auto integration = integrationOn(m_folder->path());
        const tvtest::GlobalPoolHold pool;
        QVERIFY(pool.held());
        Invoices invoices;
        poll(*integration, at(10, 8), at(12, 9), invoices);
        QVERIFY(invoices.complete);
        QCOMPARE(invoices.numbers(), QStringList{"a"});
        QCOMPARE(QThreadPool::globalInstance()->activeThreadCount(), 2);
    }

    // Every thread of the partners' polls taken (workers held by stopped
    // database servers, say): the poll fails once the partners' statement
    // time-out and its grace have passed, without reading the folder, and
    // says what held it; an empty folder it is not.
    void everyPollThreadTakenFailsThePoll()
    {
        QVERIFY(writeFile(file(QStringLiteral("a.xml")), invoiceXml(QStringLiteral("a")), at(11, 12)));
        const auto integration = integrationOn(m_folder->path());
        const auto restore = tvtest::partnerQueryTimeout(1s);
        tvtest::LogCapture log;
        std::optional<IntegrationApi::InvoicesResult> result;
        {
            const tvtest::PoolHold threads(dbframe::PollThreads::pool(), dbframe::PollThreads::count);
            QVERIFY(threads.held());
            result = tvtest::await(integration->getInvoices({at(10, 8), at(12, 9)}), 30s);
        }
        QVERIFY(result);
        QCOMPARE(result->index(), std::size_t(0));
        QCOMPARE(log.messages(QStringLiteral("default")).filter(QStringLiteral("NOT STARTED")),
                 QStringList{dbframe::PollWorker::callText(QStringLiteral("PosWorksStandalone::getInvoices"), at(10, 8),
                                                           at(12, 9))
                             + QStringLiteral("    NOT STARTED: every partner poll thread stayed busy for 2000 ms; "
                                              "the partner was not asked")});
        Invoices invoices;
        poll(*integration, at(10, 8), at(12, 9), invoices);
        QCOMPARE(invoices.numbers(), QStringList{"a"});
    }

    // A file of the folder whose opening never ends, as on a share that
    // stopped answering: the poll ends failed once the partners' statement
    // time-out and its grace have passed, and says so; a window without
    // invoices it is not. Once the share answers again a poll reads the
    // folder, that file too.
    void aFileThatDoesNotAnswerFailsThePoll()
    {
        QVERIFY(writeFile(file(QStringLiteral("a.xml")), invoiceXml(QStringLiteral("a")), at(11, 12)));
        QVERIFY(writeFile(file(QStringLiteral("b.xml")), invoiceXml(QStringLiteral("b")), at(11, 12)));
        const auto integration = integrationOn(m_folder->path());
        const auto restore = tvtest::partnerQueryTimeout(1s);
        tvtest::HungFile hung(file(QStringLiteral("b.xml")));
        QVERIFY2(hung.isHung(), qPrintable(hung.errorString()));
        tvtest::LogCapture log;
        const auto result = tvtest::await(integration->getInvoices({at(10, 8), at(12, 9)}), 30s);
        QVERIFY2(result, "the poll did not end while a file of its folder did not open");
        QCOMPARE(result->index(), std::size_t(0));
        QCOMPARE(log.messages(QStringLiteral("default")).filter(QStringLiteral("no answer")),
                 QStringList{dbframe::PollWorker::callText(QStringLiteral("PosWorksStandalone::getInvoices"), at(10, 8),
                                                           at(12, 9))
                             + QStringLiteral(": no answer from the partner database within 2000 ms")});
        // Once the share answers and the read given up has left it, the
        // folder is polled again.
        QVERIFY2(hung.release(), qPrintable(hung.errorString()));
        QVERIFY(tvtest::waitUntil([] { return dbframe::PollThreads::pool()->activeThreadCount() == 0; }));
        Invoices invoices;
        poll(*integration, at(10, 8), at(12, 9), invoices);
        QCOMPARE(invoices.numbers(), (QStringList{"a", "b"}));
    }

    // An entry that cannot be opened is logged, also outside the window;
    // the poll goes on.
    void unopenableFileIsLogged()
    {
        QVERIFY(QDir(m_folder->path()).mkdir(QStringLiteral("cannot-open.xml")));
        QVERIFY(writeFile(file(QStringLiteral("z.xml")), invoiceXml(QStringLiteral("z")), at(11, 12)));
        const auto integration = integrationOn(m_folder->path());
        tvtest::LogCapture log;
        Invoices invoices;
        poll(*integration, at(10, 8), at(12, 9), invoices);
        QCOMPARE(invoices.numbers(), QStringList{"z"});
        const QStringList lines = log.messages(QStringLiteral("default"));
        QCOMPARE(lines.filter(PosWorksStandalone::pollLabel + QStringLiteral(" Error opening file:  cannot-open.xml")).size(),
                 1);
    }

    // A line's fields by whether the Fred tables know its barcode; the four
    // look-ups in the order barcode, pack size, TPP, schedule.
    void linesFollowTheLookups_data()
    {
        QTest::addColumn<QString>("drugId");
        QTest::addColumn<QString>("quantity");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("unknown barcode") << "9399999" << "2" << "|Some drug|9399999|2|-"
                                         << QStringList{"barcode 9399999"};
        QTest::newRow("known, Schedule 8") << "9300028" << "3" << "TPP-28|Some drug|OXY28|84|s8"
                                           << QStringList{"barcode 9300028", "pack size OXY28", "TPP OXY28",
                                                          "schedule OXY28"};
        QTest::newRow("known, schedule 4") << "9300100" << "1.5" << "TPP-100|Some drug|PARA|150|-"
                                           << QStringList{"barcode 9300100", "pack size PARA", "TPP PARA",
                                                          "schedule PARA"};
        QTest::newRow("known, pack size unknown, schedule 8A") << "9300005" << "2" << "|Some drug|NOPACK|2|s8"
                                                  << QStringList{"barcode 9300005", "pack size NOPACK", "TPP NOPACK",
                                                                 "schedule NOPACK"};
        QTest::newRow("quantity not a number") << "9300028" << "three" << "TPP-28|Some drug|OXY28|0|s8"
                                               << QStringList{"barcode 9300028", "pack size OXY28", "TPP OXY28",
                                                              "schedule OXY28"};
    }

    void linesFollowTheLookups()
    {
        QFETCH(QString, drugId);
        QFETCH(QString, quantity);
        QFETCH(QString, line);
        QFETCH(QStringList, calls);
        FakeDrugs drugs;
        drugs.codes = {{"9300028", "OXY28"}, {"9300100", "PARA"}, {"9300005", "NOPACK"}};
        drugs.packSizes = {{"OXY28", 28}, {"PARA", 100}};
        drugs.tpps = {{"OXY28", "TPP-28"}, {"PARA", "TPP-100"}};
        drugs.schedules = {{"OXY28", "8"}, {"PARA", "4"}, {"NOPACK", "8A"}};
        const QByteArray xml = QStringLiteral("<I><OrderNumber>7</OrderNumber><LineItems><LineItem><DrugId>%1</DrugId>"
                                              "<DrugName>Some drug</DrugName><Quantity>%2</Quantity></LineItem>"
                                              "</LineItems></I>")
                                   .arg(drugId, quantity)
                                   .toUtf8();
        QVERIFY(writeFile(file(QStringLiteral("line.xml")), xml, at(11, 12)));
        const auto integration = integrationOn(m_folder->path());
        integration->setDrugLookup(drugs.lookup());
        Invoices invoices;
        poll(*integration, at(10, 8), at(12, 9), invoices);
        QCOMPARE(invoices.items.size(), 1);
        QCOMPARE(describe(invoices.items.first()->lines()), QStringList{line});
        QCOMPARE(*drugs.calls, calls);
    }

    // A whole document: every field where the record wants it, lines in
    // document order whatever the order of their elements.
    void fullInvoiceMapped()
    {
        QVERIFY(writeFile(file(QStringLiteral("PO-4471.xml")), fixture(QStringLiteral("invoice_full.xml")), at(11, 9)));
        FakeDrugs drugs;
        drugs.codes = {{"9300002", "S8DRUG"}, {"9300001", "PLAIN"}};
        drugs.packSizes = {{"S8DRUG", 20}, {"PLAIN", 100}};
        drugs.tpps = {{"S8DRUG", "TPP-S8"}, {"PLAIN", "TPP-PLAIN"}};
        drugs.schedules = {{"S8DRUG", "8"}, {"PLAIN", "4"}};
        const auto integration = integrationOn(m_folder->path());
        integration->setDrugLookup(drugs.lookup());
        Invoices invoices;
        poll(*integration, at(11, 0), at(11, 0), invoices);
        QCOMPARE(invoices.items.size(), 1);
        const IntegrationInvoiceItem *item = invoices.items.first();
        QCOMPARE(item->supplierOrganisationName(), QStringLiteral("Southern Pharma Supplies"));
        QCOMPARE(item->supplierWorkPhone(), QStringLiteral("03 9645 1100"));
        QCOMPARE(item->supplierMobilePhone(), QString());
        QCOMPARE(item->supplierEmail(), QStringLiteral("orders@southernpharma.example"));
        QCOMPARE(item->supplierContactName(), QString());
        QCOMPARE(item->supplierAddress(), QStringLiteral("12 Wharf Rd"));
        QCOMPARE(item->supplierCity(), QStringLiteral(" Port Melbourne"));
        QCOMPARE(item->supplierState(), QStringLiteral("VIC"));
        QCOMPARE(item->supplierPostCode(), QStringLiteral("3207"));
        QCOMPARE(item->supplierPremise(), QString());
        QCOMPARE(item->transferType(), 0);
        QCOMPARE(item->notes(), QString());
        QCOMPARE(item->invoiceNumber(), QStringLiteral("PO-4471"));
        QCOMPARE(item->dateReceived(), QDateTime(QDate(2025, 6, 11), QTime(0, 0)));
        QCOMPARE(item->invoiceSourceID(), QStringLiteral("PosWorksStandalone-PO-4471"));
        QCOMPARE(describe(item->lines()), (QStringList{"TPP-S8|Oxycodone 5 mg (20)|S8DRUG|60|s8",
                                                       "TPP-PLAIN|Paracetamol 500 mg (100)|PLAIN|150|-",
                                                       "|Café bandages|0000000000000|2|-"}));
    }

    // Split at "," without trimming, empty parts left out, four at most.
    void addressInParts_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QStringList>("parts"); // address, city, state, post code
        QTest::newRow("four") << "1 Main St,Brisbane,QLD,4000" << QStringList{"1 Main St", "Brisbane", "QLD", "4000"};
        QTest::newRow("blanks kept") << " 1 Main St , Brisbane" << QStringList{" 1 Main St ", " Brisbane", "", ""};
        QTest::newRow("empty second part") << "1 Main St,,Brisbane" << QStringList{"1 Main St", "Brisbane", "", ""};
        QTest::newRow("fifth dropped") << "a,b,c,d,e" << QStringList{"a", "b", "c", "d"};
        QTest::newRow("one") << "PO Box 1" << QStringList{"PO Box 1", "", "", ""};
        QTest::newRow("empty") << "" << QStringList{"", "", "", ""};
    }

    void addressInParts()
    {
        QFETCH(QString, address);
        QFETCH(QStringList, parts);
        const auto invoice = PosWorksInvoiceReader::read(
            QStringLiteral("<I><Supplier><Address>%1</Address></Supplier></I>").arg(address).toUtf8());
        QVERIFY(invoice);
        std::unique_ptr<IntegrationInvoiceItem> item(
            PosWorksStandalone::makeItem(*invoice, PosWorksDrugLookup::of(nullptr), QStringLiteral("address.xml")));
        QCOMPARE((QStringList{item->supplierAddress(), item->supplierCity(), item->supplierState(), item->supplierPostCode()}),
                 parts);
    }

    // The reader goes by element names in document order, not by nesting.
    void readerFollowsDocumentOrder_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<QString>("expected"); // number|date|name|phone|lines
        QTest::newRow("bare") << fixture(QStringLiteral("invoice_bare.xml")) << "||||123,,1";
        QTest::newRow("supplier fields outside Supplier")
            << QByteArray("<I><OrderNumber>5</OrderNumber><Supplier/><Name>N</Name><Phone>P</Phone>"
                          "<LineItems/><Name>late</Name></I>")
            << "5||N|P|";
        QTest::newRow("no LineItems after Supplier")
            << QByteArray("<I><Supplier><Name>N</Name></Supplier><LineItem><DrugId>1</DrugId><Quantity>1</Quantity>"
                          "</LineItem></I>")
            << "||N||";
        QTest::newRow("line open until its Quantity")
            << QByteArray("<I><LineItems><LineItem><DrugId>1</DrugId></LineItem><LineItem><DrugName>Two</DrugName>"
                          "<Quantity>2</Quantity></LineItem><DrugId>3</DrugId><Quantity>9</Quantity></LineItems></I>")
            << "||||1,Two,2";
        QTest::newRow("order fields after the lines")
            << QByteArray("<I><LineItems/><OrderNumber>late</OrderNumber></I>") << "||||";
    }

    void readerFollowsDocumentOrder()
    {
        QFETCH(QByteArray, xml);
        QFETCH(QString, expected);
        const auto invoice = PosWorksInvoiceReader::read(xml);
        QVERIFY2(invoice, qPrintable(invoice ? QString() : invoice.error()));
        QStringList lines;
        for (const PosWorksInvoice::Line &line : invoice->lines)
            lines << QStringList{line.drugId, line.drugName, line.quantity}.join(QLatin1Char(','));
        const QString got = QStringList{invoice->orderNumber, invoice->orderDate, invoice->supplierName,
                                        invoice->supplierPhone, lines.join(QLatin1Char(';'))}
                                .join(QLatin1Char('|'));
        QCOMPARE(got, expected);
    }

    // A document the reader stops on gives the reader's error, whatever
    // came before it.
    void readerErrors_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::newRow("cut inside the lines") << fixture(QStringLiteral("invoice_truncated.xml"));
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("unclosed root") << QByteArray("<I><OrderNumber>1</OrderNumber>");
        QTest::newRow("element inside a text") << QByteArray("<I><OrderNumber>1<b/></OrderNumber></I>");
        QTest::newRow("mismatched tags") << QByteArray("<I><LineItems></I></LineItems>");
    }

    void readerErrors()
    {
        QFETCH(QByteArray, xml);
        const auto invoice = PosWorksInvoiceReader::read(xml);
        QVERIFY(!invoice);
        QVERIFY(!invoice.error().isEmpty());
    }

    // Missing order fields still give an invoice; a date not in
    // "yyyy-MM-dd" form gives an invalid date.
    void missingOrderFields_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("sourceId");
        QTest::addColumn<QDateTime>("received");
        QTest::newRow("no OrderNumber") << QByteArray("<I><OrderDate>2025-06-10</OrderDate></I>") << ""
                                        << "PosWorksStandalone-file:order.xml"
                                        << QDateTime(QDate(2025, 6, 10), QTime(0, 0));
        QTest::newRow("OrderNumber after the lines")
            << QByteArray("<I><OrderDate>2025-06-10</OrderDate><LineItems/><OrderNumber>9</OrderNumber></I>") << ""
            << "PosWorksStandalone-file:order.xml" << QDateTime(QDate(2025, 6, 10), QTime(0, 0));
        QTest::newRow("blank OrderNumber") << QByteArray("<I><OrderNumber> </OrderNumber></I>") << " "
                                           << "PosWorksStandalone-file:order.xml" << QDateTime();
        QTest::newRow("no OrderDate") << QByteArray("<I><OrderNumber>9</OrderNumber></I>") << "9"
                                      << "PosWorksStandalone-9" << QDateTime();
        QTest::newRow("no such day") << QByteArray("<I><OrderDate>2025-02-29</OrderDate><OrderNumber>9</OrderNumber></I>")
                                     << "9" << "PosWorksStandalone-9" << QDateTime();
        QTest::newRow("leap day") << QByteArray("<I><OrderDate>2024-02-29</OrderDate><OrderNumber>9</OrderNumber></I>")
                                  << "9" << "PosWorksStandalone-9" << QDateTime(QDate(2024, 2, 29), QTime(0, 0));
        QTest::newRow("other date form") << QByteArray("<I><OrderDate>10/06/2025</OrderDate><OrderNumber>9</OrderNumber></I>")
                                         << "9" << "PosWorksStandalone-9" << QDateTime();
    }

    void missingOrderFields()
    {
        QFETCH(QByteArray, xml);
        QFETCH(QString, number);
        QFETCH(QString, sourceId);
        QFETCH(QDateTime, received);
        QVERIFY(writeFile(file(QStringLiteral("order.xml")), xml, at(11, 12)));
        const auto integration = integrationOn(m_folder->path());
        Invoices invoices;
        poll(*integration, at(11, 0), at(11, 0), invoices);
        QCOMPARE(invoices.items.size(), 1);
        QCOMPARE(invoices.items.first()->invoiceNumber(), number);
        QCOMPARE(invoices.items.first()->invoiceSourceID(), sourceId);
        QCOMPARE(invoices.items.first()->dateReceived(), received);
    }

    // The register keeps one record per source id: two invoices whose
    // numbers the reader did not find are named by their files, not both
    // "PosWorksStandalone-", and the log says which file went under which id.
    void invoicesWithoutANumberKeepTheirOwnIds()
    {
        QVERIFY(writeFile(file(QStringLiteral("a.xml")), invoiceXml(QString()), at(11, 8)));
        QVERIFY(writeFile(file(QStringLiteral("b.xml")),
                          QByteArray("<I><OrderDate>2025-06-11</OrderDate><LineItems/><OrderNumber>7</OrderNumber></I>"),
                          at(11, 9)));
        QVERIFY(writeFile(file(QStringLiteral("c.xml")), invoiceXml(QStringLiteral("PO-3")), at(11, 10)));
        const auto integration = integrationOn(m_folder->path());
        tvtest::LogCapture log;
        Invoices invoices;
        poll(*integration, at(11, 0), at(11, 23), invoices);
        QVERIFY(invoices.complete);
        QStringList ids;
        for (const IntegrationInvoiceItem *item : std::as_const(invoices.items))
            ids << item->invoiceSourceID();
        QCOMPARE(ids, (QStringList{QStringLiteral("PosWorksStandalone-file:a.xml"),
                                   QStringLiteral("PosWorksStandalone-file:b.xml"),
                                   QStringLiteral("PosWorksStandalone-PO-3")}));
        const QStringList named = log.messages(QStringLiteral("default")).filter(QStringLiteral("no order number"));
        QCOMPARE(named.size(), 2);
        QVERIFY2(named[0].contains(QStringLiteral("a.xml")) && named[1].contains(QStringLiteral("b.xml")),
                 qPrintable(named.join(u'\n')));
    }

    // A document the reader stops on is left out with one "ERROR:" line, not
    // passed on with its lines missing; once whole again it is read.
    void truncatedFileSkipped()
    {
        QVERIFY(writeFile(file(QStringLiteral("a.xml")), fixture(QStringLiteral("invoice_truncated.xml")), at(11, 8)));
        QVERIFY(writeFile(file(QStringLiteral("b.xml")), invoiceXml(QStringLiteral("whole")), at(11, 9)));
        const auto integration = integrationOn(m_folder->path());
        tvtest::LogCapture log;
        {
            Invoices invoices;
            poll(*integration, at(11, 0), at(11, 0), invoices);
            QVERIFY(invoices.complete);
            QCOMPARE(invoices.numbers(), QStringList{"whole"});
        }
        const QStringList errors = log.messages(QStringLiteral("default")).filter(PosWorksStandalone::pollLabel + QStringLiteral(" ERROR:"));
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().endsWith(QStringLiteral("a.xml")), qPrintable(errors.first()));

        QVERIFY(writeFile(file(QStringLiteral("a.xml")), fixture(QStringLiteral("invoice_full.xml")), at(11, 18)));
        Invoices invoices;
        poll(*integration, at(11, 0), at(11, 0), invoices);
        QCOMPARE(invoices.numbers(), (QStringList{"PO-4471", "whole"}));
    }

    // Nothing to read is a complete poll all the same.
    void nothingToReadIsComplete_data()
    {
        QTest::addColumn<QString>("content"); // "-": the folder does not exist
        QTest::newRow("empty folder") << "";
        QTest::newRow("no .xml files") << "notes.txt";
        QTest::newRow("missing folder") << "-";
    }

    void nothingToReadIsComplete()
    {
        QFETCH(QString, content);
        if (!content.isEmpty() && content != QLatin1String("-"))
            QVERIFY(writeFile(file(content), invoiceXml(QStringLiteral("x")), at(11, 12)));
        const QString folder = content == QLatin1String("-") ? file(QStringLiteral("gone")) : m_folder->path();
        const auto integration = integrationOn(folder);
        Invoices invoices;
        poll(*integration, at(10, 0), at(12, 0), invoices);
        QVERIFY(invoices.complete);
        QVERIFY(invoices.items.isEmpty());
    }

    // Once through Fred Dispense's own tables (the DBF stand-in for its
    // driver): barcodes padded in the table, a Schedule 8 drug, one unknown.
    void linesFromFredTables()
    {
        const QString fred = tvtest::copyFredFolder(dataDir + QStringLiteral("/fred/analytics/DBFS"), m_folder->path());
        QVERIFY(!fred.isEmpty());
        tv::settings::open()->setValue(QStringLiteral("Integration/fredApiPath"), fred);
        FredApi fredApi;
        fredApi.loadSettings();
        const QString invoices = m_folder->filePath(QStringLiteral("invoices"));
        QVERIFY(QDir().mkpath(invoices));
        QVERIFY(writeFile(invoices + QStringLiteral("/PO-4471.xml"), fixture(QStringLiteral("invoice_full.xml")), at(11, 9)));
        const auto integration = integrationOn(invoices, &fredApi);
        Invoices found;
        poll(*integration, at(11, 0), at(11, 0), found);
        QCOMPARE(found.items.size(), 1);
        QCOMPARE(describe(found.items.first()->lines()), (QStringList{"TPP-S8|Oxycodone 5 mg (20)|S8DRUG|60|s8",
                                                                      "TPP-PLAIN|Paracetamol 500 mg (100)|PLAIN|150|-",
                                                                      "|Café bandages|0000000000000|2|-"}));
    }

    // The program may go while a poll waits for a file of a share that is
    // slow to answer: the integration goes with the handler, and so does
    // the Fred Dispense integration it looks drugs up in. Once the share
    // answers, the read that outlived them touches neither: what it finds
    // in the folder goes with the poll, not to the tables of an integration
    // that went.
    void aReadOutlivingItsIntegrationsTouchesNeither()
    {
        const QString fred = tvtest::copyFredFolder(dataDir + QStringLiteral("/fred/analytics/DBFS"), m_folder->path());
        QVERIFY(!fred.isEmpty());
        tv::settings::open()->setValue(QStringLiteral("Integration/fredApiPath"), fred);
        tv::settings::open()->setValue(QStringLiteral("Integration/fredApiEnabled"), true);
        auto fredApi = std::make_unique<FredApi>();
        fredApi->loadSettings();
        QVERIFY(fredApi->isActive());
        const QString invoices = m_folder->filePath(QStringLiteral("invoices"));
        QVERIFY(QDir().mkpath(invoices));
        QVERIFY(writeFile(invoices + QStringLiteral("/A-slow.xml"), invoiceXml(QStringLiteral("slow")), at(11, 9)));
        QVERIFY(writeFile(invoices + QStringLiteral("/PO-4471.xml"), fixture(QStringLiteral("invoice_full.xml")), at(11, 9)));
        auto integration = integrationOn(invoices, fredApi.get());
        tvtest::HungFile hung(invoices + QStringLiteral("/A-slow.xml"));
        QVERIFY2(hung.isHung(), qPrintable(hung.errorString()));
        auto task = integration->getInvoices({at(11, 0), at(11, 0)});
        // The read, once it waits in the slow file's opening, opens it and
        // waits for its content.
        QVERIFY2(tvtest::waitUntil([&hung] { return hung.letOpeningsThrough(); }),
                 "the poll's read never opened the slow file");
        integration.reset();
        fredApi.reset();
        QVERIFY2(hung.release(), qPrintable(hung.errorString()));
        auto result = tvtest::await(std::move(task), 30s);
        QVERIFY2(result, "the poll did not end once the share answered");
        if (result->index() == 1)
            qDeleteAll(std::get<1>(*result).invoices);
    }

    // The folder's key is written back at start, with its default when
    // absent; an unchanged folder writes and signals nothing.
    void folderSetting()
    {
        {
            PosWorksStandalone integration;
            integration.loadSettings();
            QCOMPARE(integration.directoryPath(), PosWorksStandalone::defaultPath);
            QCOMPARE(tv::settings::open()->value(PosWorksStandalone::pathKey).toString(), PosWorksStandalone::defaultPath);
            QCOMPARE(tv::settings::open()->value(PosWorksStandalone::invoicesKey).toBool(), true);
        }
        const auto integration = integrationOn(m_folder->path());
        QCOMPARE(integration->directoryPath(), m_folder->path());
        tv::settings::open()->remove(PosWorksStandalone::pathKey);
        QSignalSpy changed(integration.get(), &PosWorksStandalone::directoryPathChanged);
        integration->setDirectoryPath(m_folder->path());
        QCOMPARE(changed.count(), 0);
        QVERIFY(!tv::settings::open()->contains(PosWorksStandalone::pathKey));
        integration->setDirectoryPath(file(QStringLiteral("other")));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(tv::settings::open()->value(PosWorksStandalone::pathKey).toString(), file(QStringLiteral("other")));
        QCOMPARE(integration->property("directoryPath").toString(), file(QStringLiteral("other")));
    }

    // The folder must exist and Fred Dispense be active; the error says
    // which is missing, the folder first.
    void connectionTest_data()
    {
        QTest::addColumn<bool>("folderExists");
        QTest::addColumn<bool>("withFred");
        QTest::addColumn<bool>("fredActive");
        QTest::addColumn<bool>("passes");
        QTest::addColumn<QString>("error"); // "%1": the folder
        const QString noFolder = QStringLiteral("The purchase invoice folder does not exist: %1");
        const QString noFred = QStringLiteral("Fred Dispense is not active: the invoices' drug codes are looked up in it");
        QTest::newRow("both") << true << true << true << true << QString();
        QTest::newRow("Fred inactive") << true << true << false << false << noFred;
        QTest::newRow("no Fred") << true << false << false << false << noFred;
        QTest::newRow("no folder") << false << true << true << false << noFolder;
        QTest::newRow("neither") << false << true << false << false << noFolder;
    }

    void connectionTest()
    {
        QFETCH(bool, folderExists);
        QFETCH(bool, withFred);
        QFETCH(bool, fredActive);
        QFETCH(bool, passes);
        QFETCH(QString, error);
        FredApi fred;
        fred.setActive(fredActive);
        const QString folder = folderExists ? m_folder->path() : file(QStringLiteral("gone"));
        const auto integration = integrationOn(folder, withFred ? &fred : nullptr);
        QSignalSpy errors(integration.get(), &PosWorksStandalone::errorChanged);
        QCOMPARE(integration->testConnection(), passes);
        QCOMPARE(integration->error(), error.contains(QLatin1String("%1")) ? error.arg(folder) : error);
        QCOMPARE(integration->tryActivate(), passes);
        // Signalled on a change only.
        QCOMPARE(errors.count(), passes ? 0 : 1);
    }

    // Enabled at start but the folder is gone: activated by the switch, then
    // deactivated by the test.
    void enabledAtStartWithoutFolder()
    {
        tv::settings::open()->setValue(PosWorksStandalone::enabledKey, true);
        FredApi fred;
        fred.setActive(true);
        tvtest::LogCapture log;
        const auto integration = integrationOn(file(QStringLiteral("gone")), &fred);
        QVERIFY(integration->isEnabled());
        QVERIFY(!integration->isActive());
        QCOMPARE(log.messages(QStringLiteral("default")).filter(QStringLiteral("PosWorks Standalone integration")),
                 (QStringList{"PosWorks Standalone integration activated.",
                              "PosWorks Standalone integration deactivated."}));
    }

    void busAnswerWhileInactive()
    {
        network::currentManager = std::make_unique<network::Manager>();
        m_terminal = std::make_unique<tvtest::BusTerminal>();
        QVERIFY(m_terminal->start());
        const auto integration = integrationOn(m_folder->path());
        m_terminal->say(network::DataType::PosWorksStandaloneIsEnabled, QString());
        QVERIFY(m_terminal->waitFor(network::DataType::PosWorksStandaloneEnabled));
        QCOMPARE(m_terminal->messages(network::DataType::PosWorksStandaloneEnabled), QStringList{"false"});
    }
};

TV_TEST_MAIN(TestPosWorksStandalone)
#include "tst_posworksstandalone.moc"
