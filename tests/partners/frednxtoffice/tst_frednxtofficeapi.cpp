// Fred NXT Office against the Fred cloud on loopback. Catches an Orders
// request for the wrong window or with its headers out of order; order lines
// grouped or mapped wrongly (quantities, match names, S8, supplier fields,
// dates, ids); look-ups sent again while a day-old answer is still good, or a
// failed look-up cached so that its invoice is lost; a failed poll reported
// as success; a code from the partner's answer that reaches another resource;
// a key in the log or in the clear in the settings file.
#include "backend/settings/SettingsStore.h"
#include "backend/settings/StringCipher.h"
#include "frednxt/client/FredNxtSettings.h"
#include "network/Manager.h"
#include "partners/frednxtoffice/FredNxtOfficeApi.h"
#include "tests/support/Await.h"
#include "tests/support/BusTerminal.h"
#include "tests/support/FakeFredCloud.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestMain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSignalSpy>

#include <memory>

using namespace std::chrono_literals;
using tvtest::FakeFredCloud;
using tvtest::FakeHttpServer;

// Lets a Reply travel in a QVariant, which QTest::addColumn and QFETCH need for the failure rows
// further down. The macro has to stand at global scope, so it comes before the anonymous namespace
// opens.
Q_DECLARE_METATYPE(FakeHttpServer::Reply)

namespace {

// keysStaySecret() searches the whole log for this text, so it must stay distinctive enough that
// no ordinary log line contains it by chance.
const QString pharmacyKey = QStringLiteral("pharmacy-key-7f3a9c");
// Must differ from the built-in key expected in requestsCarryThePartnersHeaders_data(), or the
// "configured" row could not tell which of the two was sent.
const QString testSubscriptionKey = QStringLiteral("0f1e2d3c4b5a69788796a5b4c3d2e1f0");
// The four leading spaces belong to the text: ordersRequestCoversWholeDays() compares the poll's
// last log line exactly, as log name plus this.
const QString complete = QStringLiteral("    COMPLETE");

// Parse errors are not reported here: an unreadable fixture gives an empty object, and the test
// shows it later as missing invoices.
QJsonObject fixtureObject(const QString &name)
{
    return QJsonDocument::fromJson(FakeFredCloud::fixture(name)).object();
}

// A JSON document holds an array or an object at its top, so a value that is neither comes out as
// an empty object, "{}".
QByteArray json(const QJsonValue &value)
{
    return value.isArray() ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)
                           : QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
}

// Both codes are JSON values, not strings, so that a test can send 12 as a number or "12" as text;
// the two are told apart when lines are grouped. The date has no zone and lies inside poll()'s
// default window of 3 to 5 March.
QJsonObject orderLine(const QJsonValue &invoice, const QJsonValue &order, const QString &barcode,
                      const QString &supplier)
{
    return QJsonObject{{"InvoiceNoCode", invoice}, {"OrderNoCode", order},       {"Barcode", barcode},
                       {"InvoiceQty", 1},          {"PackSize", 1},              {"SupplierId", supplier},
                       {"InvoiceDate", "2026-03-04T10:00:00"}};
}

// A drug the cloud knows. What matters in most tests is that the object is not empty, since an
// empty object is the answer for an unknown barcode.
QJsonObject someDrug()
{
    return QJsonObject{{"Description", "Some drug"},
                       {"Drug", QJsonObject{{"TPPSnomed", "1"}, {"FredDrugCode", "D1"}, {"DrugSchedule", "4"}}}};
}

// The invoices of one complete poll; deleted with it.
struct Invoices {
    // Owned here once poll() has filled it. The destructor deletes the items, so pass the struct
    // by pointer as poll() takes it: a copy would delete the same items again.
    QList<IntegrationInvoiceItem *> items;
    ~Invoices() { qDeleteAll(items); }
    // Returns a list because an id need not be unique: an order with numeric codes and one with
    // the same codes as text get the same id. The pointers are borrowed and end with this struct.
    QList<IntegrationInvoiceItem *> withId(const QString &id) const
    {
        QList<IntegrationInvoiceItem *> found;
        for (auto *item : items)
            if (item->invoiceSourceID() == id)
                found.append(item);
        return found;
    }
};

// The order must match the alternatives of IntegrationApi::InvoicesResult, because outcomeOf()
// casts the variant's index straight to this enum. Adding or moving an alternative there means
// changing this list too.
enum class Outcome { Failed, Complete, Deactivate };

// Looks at which alternative is held and not at its content, so poll() may call it after it has
// deleted the invoices of the result.
Outcome outcomeOf(const IntegrationApi::InvoicesResult &result)
{
    return Outcome(result.index());
}

} // namespace

// Each test function, and each data row of one, gets a fresh cloud and a fresh office from init().
// What outlasts them is the settings store, which init() empties for that reason.
class TestFredNxtOfficeApi : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeFredCloud> m_cloud;
    // Declared after the cloud it sends requests to, so that it is also destroyed before it;
    // cleanup() keeps the same order.
    std::unique_ptr<FredNxtOfficeApi> m_office;
    // The time the office sees through the clock set in init(). Moving it ages cached answers
    // without waiting; it does not shorten network timeouts, which run in real time.
    QDateTime m_now;

    // One poll over 3 to 5 March; the invoices of a complete result land in
    // `invoices`.
    std::optional<Outcome> poll(Invoices *invoices = nullptr,
                                QDateTime from = QDateTime(QDate(2026, 3, 3), QTime(10, 15)),
                                QDateTime to = QDateTime(QDate(2026, 3, 5), QTime(9, 0)))
    {
        // A poll that gives no result within 30 seconds yields nullopt, which equals no Outcome,
        // so the caller's QCOMPARE fails instead of the run hanging.
        auto result = tvtest::await(m_office->getInvoices(tip::GetInvoicesArguments{from, to}), 30s);
        if (!result)
            return std::nullopt;
        // A complete result hands over raw pointers. They go to the caller's Invoices or are
        // deleted here, so that a poll made for its outcome alone leaks nothing. The list is
        // assigned, not appended: pass a new, empty Invoices for each poll.
        if (auto *done = std::get_if<tip::InvoicesCompleteResult>(&*result)) {
            if (invoices)
                invoices->items = done->invoices;
            else
                qDeleteAll(done->invoices);
        }
        return outcomeOf(*result);
    }

    // A standing reply serves each later request for the orders as well, so one call is enough for
    // tests that poll twice. A reply given with enqueue() goes first and is used up by one
    // request.
    void serveOrders(const QJsonArray &orders)
    {
        m_cloud->setStanding("GET", FakeFredCloud::ordersPath, FakeHttpServer::Reply{.body = json(orders)});
    }

    // Counts by prefix, so a look-up for a barcode the test did not expect shows up too, which a
    // count for one exact path would miss.
    int drugGets() const { return gets(QStringLiteral("/tpi/v1.2/Drugs/")); }
    int vendorGets() const { return gets(QStringLiteral("/tpi/v1.2/Vendors/")); }
    // Counts from the cloud's recorded requests, hence since the last clearRequests(). Tests that
    // poll again clear the record first, to count the later poll by itself.
    int gets(const QString &prefix) const
    {
        int count = 0;
        for (const auto &request : m_cloud->requests())
            count += request.path.startsWith(prefix) ? 1 : 0;
        return count;
    }

private Q_SLOTS:
    // The order matters: settings are emptied before an office exists, the cloud listens before
    // its port is read, and endpoint and clock are in place before start(). If the QVERIFY fails,
    // Qt Test does not run the test function.
    void init()
    {
        // Keys and switches stored by an earlier test would otherwise be read by the next one, for
        // example the subscription key that the "configured" row writes.
        tv::settings::open()->clear();
        m_cloud = std::make_unique<FakeFredCloud>();
        QVERIFY(m_cloud->listen());
        m_now = QDateTime(QDate(2026, 3, 5), QTime(9, 30));
        m_office = std::make_unique<FredNxtOfficeApi>();
        m_office->setEndpoint(QStringLiteral("http"), QStringLiteral("127.0.0.1"), m_cloud->port());
        // Reads m_now at each call instead of copying it, so a test that changes the member moves
        // the office's clock at once.
        m_office->setClock([this] { return m_now; });
        m_office->start(pharmacyKey);
    }

    // Qt Test runs this after a failed test as well, so the global manager made by
    // busAnswerIsTheActiveFlag() cannot reach the next test. For the others that reset does
    // nothing.
    void cleanup()
    {
        m_office.reset();
        m_cloud.reset();
        network::currentManager.reset();
    }

    // The window's calendar days, whole, in local time; a missing end of the
    // window leaves its item out.
    void ordersRequestCoversWholeDays_data()
    {
        QTest::addColumn<QDateTime>("from");
        QTest::addColumn<QDateTime>("to");
        QTest::addColumn<QByteArray>("target");
        // The times of day are dropped: 10:15 on the 3rd becomes 00:00:00 and 9:00 on the 5th
        // becomes 23:59:59, so orders later on the last day are still asked for.
        QTest::newRow("both") << QDateTime(QDate(2026, 3, 3), QTime(10, 15)) << QDateTime(QDate(2026, 3, 5), QTime(9, 0))
                              << QByteArray("/tpi/v1.2/Orders?fromDate=2026-03-03T00:00:00&toDate=2026-03-05T23:59:59");
        QTest::newRow("no start") << QDateTime() << QDateTime(QDate(2026, 3, 5), QTime(9, 0))
                                  << QByteArray("/tpi/v1.2/Orders?toDate=2026-03-05T23:59:59");
        // The last millisecond of the 3rd must still give the 3rd; rounding up to whole seconds
        // would ask from the 4th and lose a day.
        QTest::newRow("no end") << QDateTime(QDate(2026, 3, 3), QTime(23, 59, 59, 999)) << QDateTime()
                                << QByteArray("/tpi/v1.2/Orders?fromDate=2026-03-03T00:00:00");
        // With neither end there is no query at all, not even a question mark.
        QTest::newRow("neither") << QDateTime() << QDateTime() << QByteArray("/tpi/v1.2/Orders");
    }

    void ordersRequestCoversWholeDays()
    {
        QFETCH(QDateTime, from);
        QFETCH(QDateTime, to);
        QFETCH(QByteArray, target);
        // An empty list is a valid answer: the poll must complete with no invoices, unlike the
        // failures in failedOrdersDeactivate().
        serveOrders({});
        tvtest::LogCapture log;
        Invoices invoices;
        QCOMPARE(poll(&invoices, from, to), Outcome::Complete);
        QVERIFY(invoices.items.isEmpty());
        // Without orders there is no barcode or supplier to look up, so the Orders request stays
        // the only one.
        QCOMPARE(m_cloud->requests().size(), 1);
        // Compares the raw request target, so the order of the two items and the unescaped colons
        // in the times count as well.
        QCOMPARE(m_cloud->requests().first().target, target);
        const QStringList lines = log.messages(QStringLiteral("default"));
        // An invalid QDateTime turns into an empty string, so the row with neither end expects
        // "getInvoices(, )".
        const QString logName = QStringLiteral("FredNxtOfficeApi::getInvoices(%1, %2)").arg(from.toString(), to.toString());
        QCOMPARE(lines.first(), logName + QStringLiteral("    START"));
        QVERIFY2(lines.contains(logName + QStringLiteral("     Found 0 Order(s)")), qPrintable(lines.join('\n')));
        QCOMPARE(lines.last(), logName + complete);
    }

    // The partner's headers, in the partner's order, with both keys: the
    // subscription key from the Fred client's setting, else the built-in one.
    void requestsCarryThePartnersHeaders_data()
    {
        QTest::addColumn<QString>("configured");
        QTest::addColumn<QByteArray>("sent");
        // An empty "configured" means the setting is not written at all; init() has cleared the
        // store, so the office must fall back to its own key.
        QTest::newRow("built-in") << QString() << QByteArray("c41e09d7a35b2f86e1d04c9b7a6238e5");
        QTest::newRow("configured") << testSubscriptionKey << testSubscriptionKey.toUtf8();
    }

    void requestsCarryThePartnersHeaders()
    {
        QFETCH(QString, configured);
        QFETCH(QByteArray, sent);
        // Written after init() has already called start(), so this also checks that a poll uses
        // the setting as it is now and not as it was when the office started.
        if (!configured.isEmpty())
            tv::settings::open()->setValue(FredDispensePlus::FredNxtSettings::subscriptionKeyKey, configured);
        serveOrders(QJsonArray{orderLine("I", "O", "9300001", "SUP-1")});
        m_cloud->setDrugs(QJsonObject{{"9300001", someDrug()}});
        m_cloud->setVendors(QJsonObject{{"SUP-1", QJsonArray{QJsonObject{{"Name", "Supplier"}}}}});
        QCOMPARE(poll(), Outcome::Complete);
        const auto requests = m_cloud->requests();
        // One order line with one barcode and one supplier gives one request of each kind: 1
        // Orders + 1 drug + 1 supplier = 3. The loop below thus sees the headers of all three.
        QCOMPARE(requests.size(), 3);
        // In lower case because the received names are lowered before the comparison; header names
        // are not case-sensitive, while their order is checked here.
        const QList<QByteArray> expected{"content-type", "accept", "cache-control", "ocp-apim-subscription-key",
                                         "fredapikey"};
        for (const auto &request : requests) {
            QList<QByteArray> order;
            // Headers outside the expected list, such as Host, are passed over, so just the
            // relative order of these five is fixed. One sent twice would appear twice in the list
            // and fail the comparison.
            for (qsizetype i = 0; i < request.headers.size(); ++i) {
                const QByteArray name = QByteArray(request.headers.nameAt(i).data(), request.headers.nameAt(i).size()).toLower();
                if (expected.contains(name))
                    order.append(name);
            }
            QCOMPARE(order, expected);
            QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
            QCOMPARE(request.header("Accept"), QByteArray("*/*"));
            QCOMPARE(request.header("Cache-Control"), QByteArray("no-cache"));
            QCOMPARE(request.header("Ocp-Apim-Subscription-Key"), sent);
            QCOMPARE(request.header("FredApiKey"), pharmacyKey.toUtf8());
        }
    }

    // One invoice per (invoice code, order code) as JSON values, with the
    // quantities of a barcode added up, the drug's fields mapped, the
    // supplier's primary address and phone, the earliest readable date.
    void ordersBecomeInvoices()
    {
        serveOrders(QJsonDocument::fromJson(FakeFredCloud::fixture(QStringLiteral("frednxtoffice/orders_mixed"))).array());
        m_cloud->setDrugs(fixtureObject(QStringLiteral("frednxtoffice/drugs_mixed")));
        m_cloud->setVendors(fixtureObject(QStringLiteral("frednxtoffice/vendors_mixed")));
        tvtest::LogCapture log;
        Invoices invoices;
        QCOMPARE(poll(&invoices), Outcome::Complete);
        // Five groups are found and four invoices come out: the fifth has no drug the cloud knows
        // and is dropped after its look-ups.
        QVERIFY(log.messages(QStringLiteral("default")).filter(QStringLiteral("     Found 5 Order(s)")).size() == 1);
        QCOMPARE(invoices.items.size(), 4);

        // The id is the prefix, the invoice code and the order code joined by hyphens, while the
        // invoice number shown to people is written "INV-1 (A)".
        const auto a = invoices.withId(QStringLiteral("fredNxtOffice-INV-1-A"));
        QCOMPARE(a.size(), 1);
        const IntegrationInvoiceItem &first = *a.first();
        QCOMPARE(first.invoiceNumber(), QStringLiteral("INV-1 (A)"));
        QCOMPARE(first.dateReceived(), QDateTime(QDate(2026, 3, 3), QTime(8, 15)));
        QCOMPARE(first.supplierOrganisationName(), QStringLiteral("Southern Pharma Wholesale"));
        QCOMPARE(first.supplierAddress(), QStringLiteral("20 Harbour Street"));
        QCOMPARE(first.supplierCity(), QStringLiteral("Sydney"));
        QCOMPARE(first.supplierState(), QStringLiteral("NSW"));
        QCOMPARE(first.supplierPostCode(), QStringLiteral("2000"));
        QCOMPARE(first.supplierWorkPhone(), QStringLiteral("02 8000 0002"));
        // The supplier's one phone number fills both the work and the mobile field.
        QCOMPARE(first.supplierMobilePhone(), QStringLiteral("02 8000 0002"));
        QCOMPARE(first.supplierEmail(), QStringLiteral("orders@southern.example"));
        // Contact name, premise and notes are left empty in the record; a mapping that put another
        // supplier field there would be caught here.
        QCOMPARE(first.supplierContactName(), QString());
        QCOMPARE(first.supplierPremise(), QString());
        QCOMPARE(first.notes(), QString());
        QCOMPARE(first.transferType(), 0);
        const auto lines = first.lines();
        QCOMPARE(lines.size(), 2);
        // Finds a line by its product code, so the test does not depend on the order of lines
        // within an invoice. If none matches, a default line comes back and the comparisons that
        // follow fail.
        const auto line = [&lines](const QString &tpp) {
            for (const auto &l : lines)
                if (l.productTPP == tpp)
                    return l;
            return IntegrationInvoiceLine{};
        };
        const auto oxycodone = line(QStringLiteral("926711000168105"));
        QCOMPARE(oxycodone.incomingProductName, QStringLiteral("Oxycodone 10mg tablets 20"));
        QCOMPARE(oxycodone.matchName, QStringLiteral("OXY10"));
        QCOMPARE(oxycodone.quantity, 50.0);
        QVERIFY(oxycodone.s8);
        const auto amoxicillin = line(QStringLiteral("23550011000036103"));
        // Here the match name is the barcode itself, 9300002, which is among the look-ups counted
        // below; the oxycodone line has a code instead.
        QCOMPARE(amoxicillin.matchName, QStringLiteral("9300002"));
        QCOMPARE(amoxicillin.quantity, 4.0);
        QVERIFY(!amoxicillin.s8);

        // The same invoice code with another order code is a separate invoice, with its own
        // supplier and its own quantities.
        const auto b = invoices.withId(QStringLiteral("fredNxtOffice-INV-1-B"));
        QCOMPARE(b.size(), 1);
        QCOMPARE(b.first()->supplierOrganisationName(), QStringLiteral("Coastal Medical Supplies"));
        QCOMPARE(b.first()->lines().size(), 1);
        QVERIFY(b.first()->lines().first().s8);
        QCOMPARE(b.first()->lines().first().quantity, 5.0);

        // 1001/7 as numbers and as texts: two groups, both written as digits.
        const auto numbered = invoices.withId(QStringLiteral("fredNxtOffice-1001-7"));
        // Both groups carry the same id, so withId() must return two items. Had the number and the
        // text been treated as equal, there would be one invoice with quantity 2 + 12 = 14.
        QCOMPARE(numbered.size(), 2);
        QList<double> quantities;
        for (auto *invoice : numbered) {
            QCOMPARE(invoice->invoiceNumber(), QStringLiteral("1001 (7)"));
            quantities << invoice->lines().first().quantity;
        }
        // Which of the two groups comes first is not under test, so the quantities are sorted
        // before they are compared.
        std::sort(quantities.begin(), quantities.end());
        QCOMPARE(quantities, (QList<double>{2.0, 12.0}));

        // One request per barcode and per supplier, whatever the number of
        // lines and groups; the group whose drugs are all unknown asks for no
        // supplier, and a line without a barcode names none.
        for (const char *barcode : {"9300001", "9300002", "9300003", "9300004", "9300009"})
            QCOMPARE(m_cloud->gets(FakeFredCloud::drugPath(QString::fromLatin1(barcode))), 1);
        // The loop shows that each named barcode was asked for once; the total of five shows that
        // no other barcode was asked for, such as an empty one.
        QCOMPARE(drugGets(), 5);
        QCOMPARE(m_cloud->gets(FakeFredCloud::vendorPath(QStringLiteral("SUP-1"))), 1);
        QCOMPARE(m_cloud->gets(FakeFredCloud::vendorPath(QStringLiteral("SUP-2"))), 1);
        QCOMPARE(vendorGets(), 2);
    }

    // An order that makes no invoice by rule is left out with a log line
    // naming it and why; the poll still completes with the others.
    void skippedOrdersAreNamed_data()
    {
        QTest::addColumn<QJsonObject>("skippedLine");
        QTest::addColumn<QString>("logged");
        // The order code is the number 12 here and must appear as plain digits; the barcodes that
        // were tried follow in brackets.
        QTest::newRow("no known drug") << orderLine("INV-9", 12, "9399999", "SUP-1")
                                       << QStringLiteral("Order skipped: invoice INV-9, order 12: no line's barcode is a "
                                                         "drug the Fred cloud knows (9399999)");
        // An empty barcode cannot be looked up, so this order has its own reason and not the one
        // for an unknown drug.
        QTest::newRow("no barcode") << orderLine("INV-9", "B", "", "SUP-1")
                                    << QStringLiteral("Order skipped: invoice INV-9, order B: no line has a barcode");
        // The drug is known here, so the poll gets as far as the supplier look-up, whose answer is
        // an empty list.
        QTest::newRow("unknown supplier")
            << orderLine(77, "C", "9300001", "SUP-404")
            << QStringLiteral("Order skipped: invoice 77, order C: the Fred cloud knows no supplier of code \"SUP-404\"");
    }

    void skippedOrdersAreNamed()
    {
        QFETCH(QJsonObject, skippedLine);
        QFETCH(QString, logged);
        serveOrders({orderLine("INV-1", "A", "9300001", "SUP-1"), skippedLine});
        // An empty object means the cloud does not know the barcode. It is an answer and not a
        // failure, so the poll completes; compare failedLookUpsAreAskedAgain().
        m_cloud->setDrugs({{"9300001", someDrug()}, {"9399999", QJsonObject()}});
        m_cloud->setVendors({{"SUP-1", QJsonArray{QJsonObject{{"Name", "Southern"}}}}, {"SUP-404", QJsonArray()}});
        tvtest::LogCapture log;
        Invoices invoices;
        QCOMPARE(poll(&invoices), Outcome::Complete);
        QCOMPARE(invoices.items.size(), 1);
        QCOMPARE(invoices.items.first()->invoiceSourceID(), QStringLiteral("fredNxtOffice-INV-1-A"));
        const QStringList skipped = log.messages(QStringLiteral("default")).filter(QStringLiteral("Order skipped"));
        // Exactly one line: the order that became an invoice must not be named, and the skipped
        // one must not be named twice.
        QCOMPARE(skipped.size(), 1);
        QVERIFY2(skipped.first().endsWith(logged), qPrintable(skipped.first()));
    }

    // The supplier's address: the primary one, else the first with a
    // street, else the last; its phone and e-mail: the primary, else the
    // first of its type.
    void supplierFields_data()
    {
        QTest::addColumn<QByteArray>("vendor");
        QTest::addColumn<QStringList>("expected"); // street, suburb, phone, email
        // The address marked primary wins although an earlier one has a street, so the search may
        // not stop at the first usable address.
        QTest::newRow("second primary") << QByteArray(R"({"Addresses":[
            {"IsPrimary":false,"Street":"1 First St","Suburb":"One"},
            {"IsPrimary":true,"Street":"2 Second St","Suburb":"Two"}]})")
                                        << QStringList{"2 Second St", "Two", "", ""};
        // The reverse order: a later address with a street must not replace the primary one
        // already found.
        QTest::newRow("primary first stays") << QByteArray(R"({"Addresses":[
            {"IsPrimary":true,"Street":"1 First St","Suburb":"One"},
            {"IsPrimary":false,"Street":"2 Second St","Suburb":"Two"}]})")
                                             << QStringList{"1 First St", "One", "", ""};
        // The first address is passed over for its empty street, and the third must not replace
        // the second.
        QTest::newRow("none primary: first with a street") << QByteArray(R"({"Addresses":[
            {"IsPrimary":false,"Street":"","Suburb":"Nowhere"},
            {"IsPrimary":false,"Street":"2 Second St","Suburb":"Two"},
            {"IsPrimary":false,"Street":"3 Third St","Suburb":"Three"}]})")
                                                            << QStringList{"2 Second St", "Two", "", ""};
        // A missing street counts like an empty one. With no better choice the last address is
        // used, so the suburb is "Two" while the street stays empty.
        QTest::newRow("no street anywhere: the last") << QByteArray(R"({"Addresses":[
            {"IsPrimary":false,"Street":"","Suburb":"One"},
            {"IsPrimary":false,"Suburb":"Two"}]})")
                                                      << QStringList{"", "Two", "", ""};
        // The fax entry comes first and must not be taken as the phone; 111 then stands before
        // 222. The entry typed "email" comes after "Email", so the expected result is the same
        // whether or not upper and lower case are told apart.
        QTest::newRow("contacts: first of each type") << QByteArray(R"({"ContactInformation":[
            {"IsPrimary":false,"Type":"Fax","Value":"fax"},
            {"IsPrimary":false,"Type":"Phone","Value":"111"},
            {"IsPrimary":false,"Type":"Phone","Value":"222"},
            {"IsPrimary":false,"Type":"Email","Value":"a@example"},
            {"IsPrimary":false,"Type":"email","Value":"lower@example"}]})")
                                                      << QStringList{"", "", "111", "a@example"};
        // Covers both orders: the primary e-mail comes after another and must replace it, while
        // the primary phone comes first and must not be replaced by 444.
        QTest::newRow("contacts: primary wins") << QByteArray(R"({"ContactInformation":[
            {"IsPrimary":false,"Type":"Email","Value":"a@example"},
            {"IsPrimary":true,"Type":"Phone","Value":"333"},
            {"IsPrimary":false,"Type":"Phone","Value":"444"},
            {"IsPrimary":true,"Type":"Email","Value":"b@example"}]})")
                                                << QStringList{"", "", "333", "b@example"};
    }

    void supplierFields()
    {
        QFETCH(QByteArray, vendor);
        QFETCH(QStringList, expected);
        serveOrders(QJsonArray{orderLine("I", "O", "9300001", "SUP-1")});
        m_cloud->setDrugs(QJsonObject{{"9300001", someDrug()}});
        QJsonObject supplier = QJsonDocument::fromJson(vendor).object();
        // The rows hold just the part they test; the name is added so that each supplier is
        // otherwise alike. Without an address or contacts the fields must be empty strings, not a
        // reason to skip the order.
        supplier.insert(QStringLiteral("Name"), QStringLiteral("Supplier"));
        m_cloud->setVendors(QJsonObject{{"SUP-1", QJsonArray{supplier}}});
        Invoices invoices;
        QCOMPARE(poll(&invoices), Outcome::Complete);
        QCOMPARE(invoices.items.size(), 1);
        const auto *invoice = invoices.items.first();
        QCOMPARE(invoice->supplierAddress(), expected[0]);
        QCOMPARE(invoice->supplierCity(), expected[1]);
        QCOMPARE(invoice->supplierWorkPhone(), expected[2]);
        QCOMPARE(invoice->supplierEmail(), expected[3]);
    }

    // Fred gives an invoice's date with a zone or without. One with a zone
    // becomes that moment on the pharmacy's clock (ten hours ahead of UTC
    // here), which the register writes as its local-time digits and the
    // epoch filter takes the day of; one without is the pharmacy's wall
    // time already. Of an invoice's lines the earliest moment counts.
    void zonedDatesAreThePharmacys_data()
    {
        QTest::addColumn<QStringList>("dates"); // one line each
        QTest::addColumn<QString>("local");
        // 22:15 UTC on the 3rd plus ten hours is 08:15 on the 4th, so the calendar day changes as
        // well.
        QTest::newRow("in UTC, early on the day") << QStringList{"2026-03-03T22:15:00Z"} << "2026-03-04 08:15:00:000";
        // 00:15:00.500 at +02:00 is 22:15:00.500 UTC on the 3rd, hence 08:15:00.500 on the 4th.
        // The milliseconds must survive the conversion.
        QTest::newRow("at another offset") << QStringList{"2026-03-04T00:15:00.500+02:00"} << "2026-03-04 08:15:00:500";
        QTest::newRow("at the pharmacy's offset") << QStringList{"2026-03-04T08:15:00+10:00"} << "2026-03-04 08:15:00:000";
        QTest::newRow("without a zone") << QStringList{"2026-03-04T08:15:00"} << "2026-03-04 08:15:00:000";
        // 22:30 UTC is 08:30 at the pharmacy and so earlier than 09:00. If its zone were dropped,
        // the result would be 22:30 on the 3rd.
        QTest::newRow("the earlier line in UTC")
            << QStringList{"2026-03-04T09:00:00", "2026-03-03T22:30:00Z"} << "2026-03-04 08:30:00:000";
    }

    void zonedDatesAreThePharmacys()
    {
        QFETCH(QStringList, dates);
        QFETCH(QString, local);
        // The expected texts hold only if the process runs ten hours ahead of UTC on this date.
        // Checking it first makes a wrong time zone fail here, with a clear cause.
        QCOMPARE(QDateTime(QDate(2026, 3, 4), QTime(0, 0)).offsetFromUtc(), 10 * 3600);
        QJsonArray orders;
        QJsonObject drugs;
        for (qsizetype n = 0; n < dates.size(); ++n) {
            // Each date gets a barcode of its own (9300001, 9300002), so the earliest date has to
            // be found across separate lines and not just among lines added up for one drug. The
            // shared codes "I" and "O" keep them in one invoice.
            const QString barcode = QStringLiteral("930000%1").arg(n + 1);
            QJsonObject line = orderLine("I", "O", barcode, "SUP-1");
            line.insert(QStringLiteral("InvoiceDate"), dates[n]);
            orders.append(line);
            drugs.insert(barcode, someDrug());
        }
        serveOrders(orders);
        m_cloud->setDrugs(drugs);
        m_cloud->setVendors(QJsonObject{{"SUP-1", QJsonArray{QJsonObject{{"Name", "Supplier"}}}}});
        Invoices invoices;
        QCOMPARE(poll(&invoices), Outcome::Complete);
        QCOMPARE(invoices.items.size(), 1);
        const QDateTime received = invoices.items.first()->dateReceived();
        QCOMPARE(received.toString(u"yyyy-MM-dd hh:mm:ss:zzz"), local);
        // The day is read from the value itself: a date left in UTC would give 3 March for the
        // first row, even though it is the same moment.
        QCOMPARE(received.date(), QDate(2026, 3, 4));
    }

    // All drug requests of a group are under way together.
    void drugRequestsOfAGroupRunTogether()
    {
        QJsonArray orders;
        QJsonObject drugs;
        for (const QString barcode : {"9300001", "9300002", "9300003", "9300004"}) {
            orders.append(orderLine("I", "O", barcode, "SUP-1"));
            drugs.insert(barcode, someDrug());
        }
        serveOrders(orders);
        // Each drug answer is held back long enough for the others to arrive.
        for (auto it = drugs.begin(); it != drugs.end(); ++it)
            m_cloud->setStanding("GET", FakeFredCloud::drugPath(it.key()),
                                 FakeHttpServer::Reply{.body = json(it.value()), .delay = 1500ms});
        m_cloud->setVendors(QJsonObject{{"SUP-1", QJsonArray{QJsonObject{{"Name", "Supplier"}}}}});
        Invoices invoices;
        QCOMPARE(poll(&invoices), Outcome::Complete);
        QCOMPARE(invoices.items.size(), 1);
        QCOMPARE(invoices.items.first()->lines().size(), 4);
        // The orders and supplier requests each run alone, so the peak comes from the four drug
        // requests. Sent one after another they would peak at 1; a supplier request sent alongside
        // them would push it above 4.
        QCOMPARE(m_cloud->maxInFlight(), 4);
    }

    // Answers, empty ones included, are kept for a day: a second poll asks
    // only for the orders; a day later everything is asked again.
    void answersAreKeptForADay()
    {
        // Three cases in one answer: order 1 has a known drug and supplier, order 2 an unknown
        // drug, and order 3 a known drug but an unknown supplier. Just the first becomes an
        // invoice, yet the answers for all three must be kept.
        serveOrders(QJsonArray{orderLine("I", "1", "9300001", "SUP-1"), orderLine("I", "2", "9300009", "SUP-9"),
                               orderLine("I", "3", "9300001", "SUP-EMPTY")});
        m_cloud->setDrugs(QJsonObject{{"9300001", someDrug()}, {"9300009", QJsonObject()}});
        m_cloud->setVendors(QJsonObject{{"SUP-1", QJsonArray{QJsonObject{{"Name", "Supplier"}}}},
                                        {"SUP-EMPTY", QJsonArray()}});
        {
            Invoices invoices;
            QCOMPARE(poll(&invoices), Outcome::Complete);
            QCOMPARE(invoices.items.size(), 1);
            QCOMPARE(invoices.items.first()->invoiceSourceID(), QStringLiteral("fredNxtOffice-I-1"));
        }
        // Two drug requests for three orders: 9300001 is shared by orders 1 and 3, and 9300009 is
        // asked once.
        QCOMPARE(drugGets(), 2);
        // SUP-1 and SUP-EMPTY are asked for; SUP-9 is not, because its order has no known drug.
        QCOMPARE(vendorGets(), 2);

        m_cloud->clearRequests();
        // One millisecond short of a day after the answers came: they must still be good, the
        // empty ones included.
        m_now = m_now.addMSecs(86400000 - 1);
        {
            Invoices invoices;
            QCOMPARE(poll(&invoices), Outcome::Complete);
            QCOMPARE(invoices.items.size(), 1);
        }
        QCOMPARE(m_cloud->requests().size(), 1);
        QCOMPARE(m_cloud->requests().first().path, FakeFredCloud::ordersPath);

        m_cloud->clearRequests();
        // Now 86400000 - 1 + 2 = 86400001 ms have passed, one more than a day, so the cached
        // answers have expired.
        m_now = m_now.addMSecs(2);
        QCOMPARE(poll(), Outcome::Complete);
        // The same counts as in the first poll: the known and the empty answers expire alike.
        QCOMPARE(drugGets(), 2);
        QCOMPARE(vendorGets(), 2);
    }

    // A failed Orders request or an answer that is not a list of order lines
    // deactivates the integration; the poll still logs its end.
    void failedOrdersDeactivate_data()
    {
        QTest::addColumn<FakeHttpServer::Reply>("reply");
        QTest::addColumn<QString>("warning");
        QTest::newRow("key refused") << FakeHttpServer::Reply{.status = 401, .body = R"({"message":"denied"})"}
                                     << QStringLiteral("Order Error: AuthenticationRequiredError");
        QTest::newRow("server error") << FakeHttpServer::Reply{.status = 500, .body = "oops"}
                                      << QStringLiteral("Order Error: InternalServerError");
        // The body is valid JSON but an object and not a list, so it has to be refused by its
        // shape.
        QTest::newRow("error document") << FakeHttpServer::Reply{.body = R"({"statusCode":429,"message":"Rate limit"})"}
                                        << QStringLiteral("Order Error: Invalid JSON format");
        QTest::newRow("not JSON") << FakeHttpServer::Reply{.body = "<html>maintenance</html>"}
                                  << QStringLiteral("Order Error: Invalid JSON format");
        QTest::newRow("no answer") << FakeHttpServer::Reply{.stall = true}
                                   << QStringLiteral("Order Error: OperationCanceledError");
        // 1 + 4095 + 1 = 4097 bytes against a cap of 4096. The body is a valid empty list, so
        // without the cap this row would end as Complete.
        QTest::newRow("one byte over the cap")
            << FakeHttpServer::Reply{.body = '[' + QByteArray(4095, ' ') + ']'}
            << QStringLiteral("Order Error: Reply larger than the cap of 4096 bytes");
        // Forty one-byte pieces 100 ms apart take about 3.9 seconds. Each gap is far below the 500
        // ms transfer timeout and the size far below the cap, so the 1500 ms deadline alone can
        // end it. Joined together, the pieces are a valid empty list.
        FakeHttpServer::Reply trickled;
        trickled.pieces = QList<QByteArray>(40, " ");
        trickled.pieces.first() = "[";
        trickled.pieces.last() = "]";
        trickled.interval = 100ms;
        QTest::newRow("trickled past the deadline")
            << trickled << QStringLiteral("Order Error: No complete reply within the deadline of 1500 ms");
    }

    void failedOrdersDeactivate()
    {
        QFETCH(FakeHttpServer::Reply, reply);
        QFETCH(QString, warning);
        m_office->setTransferTimeout(500ms);
        // The deadline for a whole reply, then the cap for the orders answer, then the smaller cap
        // for a look-up. The messages in the rows quote these numbers, so change both together.
        m_office->setReplyLimits(1500ms, 4096, 1024);
        m_cloud->setStanding("GET", FakeFredCloud::ordersPath, reply);
        tvtest::LogCapture log;
        QCOMPARE(poll(), Outcome::Deactivate);
        const QStringList lines = log.messages(QStringLiteral("default"));
        QVERIFY2(lines.filter(warning).size() == 1, qPrintable(lines.join('\n')));
        QVERIFY(lines.last().endsWith(complete));
        // A failed Orders request is not repeated within the same poll, and no look-up follows it.
        QCOMPARE(m_cloud->requests().size(), 1);
    }

    // A look-up that fails is not cached: the poll fails (so its window is
    // polled again) and the next poll asks again and makes the invoice.
    void failedLookUpsAreAskedAgain_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<FakeHttpServer::Reply>("failure");
        QTest::addColumn<QString>("warning");
        const QString drug = FakeFredCloud::drugPath(QStringLiteral("9300001"));
        const QString vendor = FakeFredCloud::vendorPath(QStringLiteral("SUP-1"));
        QTest::newRow("drug: server error") << drug << FakeHttpServer::Reply{.status = 503} << QStringLiteral("Drug Error:");
        // An empty list is not the same as the empty object that stands for an unknown drug: it
        // must count as a failure and not be cached.
        QTest::newRow("drug: not an object") << drug << FakeHttpServer::Reply{.body = "[]"} << QStringLiteral("Drug Error:");
        QTest::newRow("drug: no answer") << drug << FakeHttpServer::Reply{.stall = true} << QStringLiteral("Drug Error:");
        // A supplier the cloud does not know is answered with an empty list; a 404 is a failure,
        // so the invoice is tried again and not skipped.
        QTest::newRow("vendor: not found") << vendor << FakeHttpServer::Reply{.status = 404} << QStringLiteral("Vendor Error:");
        QTest::newRow("vendor: not a list") << vendor << FakeHttpServer::Reply{.body = "{}"} << QStringLiteral("Vendor Error:");
        QTest::newRow("vendor: truncated") << vendor << FakeHttpServer::Reply{.body = "[{\"Name\":"} << QStringLiteral("Vendor Error:");
        // 2 + 1023 = 1025 bytes, one over the cap. The content is a valid empty object, so without
        // the cap the drug would be kept as unknown for a day and its invoice skipped.
        QTest::newRow("drug: one byte over the cap")
            << drug << FakeHttpServer::Reply{.body = "{}" + QByteArray(1023, ' ')}
            << QStringLiteral("Drug Error: Reply larger than the cap of 1024 bytes (barcode 9300001)");
        QTest::newRow("vendor: one byte over the cap")
            << vendor << FakeHttpServer::Reply{.body = "[]" + QByteArray(1023, ' ')}
            << QStringLiteral("Vendor Error: Reply larger than the cap of 1024 bytes (supplier SUP-1)");
    }

    void failedLookUpsAreAskedAgain()
    {
        QFETCH(QString, path);
        QFETCH(FakeHttpServer::Reply, failure);
        QFETCH(QString, warning);
        m_office->setTransferTimeout(500ms);
        // The 20 second deadline stays out of the way, so a stalled look-up ends by the 500 ms
        // transfer timeout. The orders cap is wide because the orders answer must succeed here.
        m_office->setReplyLimits(20s, 65536, 1024);
        // Two groups: the first is complete before the second fails.
        serveOrders(QJsonArray{orderLine("I", "1", "9300002", "SUP-2"), orderLine("I", "2", "9300001", "SUP-1")});
        m_cloud->setDrugs(QJsonObject{{"9300001", someDrug()}, {"9300002", someDrug()}});
        m_cloud->setVendors(QJsonObject{{"SUP-1", QJsonArray{QJsonObject{{"Name", "Supplier 1"}}}},
                                        {"SUP-2", QJsonArray{QJsonObject{{"Name", "Supplier 2"}}}}});
        // Spoils one request only: the next request for this path gets the usual answer set above,
        // which the second poll relies on.
        m_cloud->enqueue("GET", path, failure);
        tvtest::LogCapture log;
        // The first group's invoice is not handed over either: one failed look-up makes the result
        // of the whole poll Deactivate.
        QCOMPARE(poll(), Outcome::Deactivate);
        const QStringList lines = log.messages(QStringLiteral("default"));
        QVERIFY2(lines.filter(warning).size() == 1, qPrintable(lines.join('\n')));
        QVERIFY(lines.last().endsWith(complete));

        m_cloud->clearRequests();
        Invoices invoices;
        QCOMPARE(poll(&invoices), Outcome::Complete);
        // Both invoices are there, so the order whose look-up failed was not lost and the one
        // completed earlier is delivered too.
        QCOMPARE(invoices.items.size(), 2);
        QCOMPARE(m_cloud->gets(path), 1);
        // What the first group had found stays cached.
        QCOMPARE(m_cloud->gets(FakeFredCloud::drugPath(QStringLiteral("9300002"))), 0);
        QCOMPARE(m_cloud->gets(FakeFredCloud::vendorPath(QStringLiteral("SUP-2"))), 0);
    }

    // Codes from the partner's answer are one path segment each: they cannot
    // name another resource, and ordinary codes are sent as they are.
    void codesStayInTheirSegment()
    {
        // Sent unescaped, this barcode would climb out of the drug path to the Orders resource and
        // start a query.
        const QString hostile = QStringLiteral("x/../../Orders?");
        const QString vendor = QStringLiteral("a/b#c%d e");
        // Orders 3 and 4 use ".." and "." as codes. Escaping does not help there, since a
        // percent-encoded dot means the same as a dot in a URL path, so such a code must not be
        // sent at all.
        serveOrders(QJsonArray{orderLine("I", "1", hostile, vendor), orderLine("I", "2", "9300001", "SUP-1"),
                               orderLine("I", "3", "..", "SUP-1"), orderLine("I", "4", "9300002", ".")});
        m_cloud->setDrugs(QJsonObject{{hostile, someDrug()}, {"9300001", someDrug()}, {"9300002", someDrug()}});
        m_cloud->setVendors(QJsonObject{{vendor, QJsonArray{QJsonObject{{"Name", "Odd"}}}},
                                        {"SUP-1", QJsonArray{QJsonObject{{"Name", "Supplier"}}}}});
        Invoices invoices;
        QCOMPARE(poll(&invoices), Outcome::Complete);
        QStringList ids;
        for (auto *invoice : invoices.items)
            ids << invoice->invoiceSourceID();
        ids.sort();
        // Order 1 becomes an invoice because its codes are odd but usable once escaped. Orders 3
        // and 4 are left out and the poll still completes.
        QCOMPARE(ids, (QStringList{"fredNxtOffice-I-1", "fredNxtOffice-I-2"}));

        QList<QByteArray> targets;
        for (const auto &request : m_cloud->requests())
            targets << request.target;
        std::sort(targets.begin(), targets.end());
        // The raw targets, sorted by byte, so upper case comes before lower case. The drug 9300002
        // of order 4 is looked up, but neither the barcode ".." nor the supplier "." appears. In
        // the last one, slash, hash, percent sign and space become %2F, %23, %25 and %20.
        QCOMPARE(targets, (QList<QByteArray>{
                              "/tpi/v1.2/Drugs/Barcode/9300001",
                              "/tpi/v1.2/Drugs/Barcode/9300002",
                              "/tpi/v1.2/Drugs/Barcode/x%2F..%2F..%2FOrders%3F",
                              "/tpi/v1.2/Orders?fromDate=2026-03-03T00:00:00&toDate=2026-03-05T23:59:59",
                              "/tpi/v1.2/Vendors/code/SUP-1",
                              "/tpi/v1.2/Vendors/code/a%2Fb%23c%25d%20e",
                          }));
    }

    // Neither key reaches the log, on the road that works or on one that
    // fails; the pharmacy's key is stored enciphered, and one stored in the
    // clear by an earlier version is still read and then enciphered.
    void keysStaySecret()
    {
        tv::settings::open()->setValue(FredDispensePlus::FredNxtSettings::subscriptionKeyKey, testSubscriptionKey);
        tvtest::LogCapture log;
        // Started again after the log capture began, so that what start() itself writes is
        // searched for the keys as well.
        m_office->start(pharmacyKey);
        serveOrders(QJsonArray{orderLine("I", "1", "9300001", "SUP-1")});
        m_cloud->setDrugs(QJsonObject{{"9300001", someDrug()}});
        m_cloud->setVendors(QJsonObject{{"SUP-1", QJsonArray{QJsonObject{{"Name", "Supplier"}}}}});
        QCOMPARE(poll(), Outcome::Complete);
        // Refused once, to cover the messages of a failed request; the poll before it took the
        // road that works.
        m_cloud->enqueue("GET", FakeFredCloud::ordersPath, FakeHttpServer::Reply{.status = 401});
        QCOMPARE(poll(), Outcome::Deactivate);
        const QString all = log.lines().join(QLatin1Char('\n'));
        // Makes sure that the capture holds the failed poll's message; on an empty log the two
        // checks below would pass without proving a thing.
        QVERIFY(all.contains(QStringLiteral("Order Error:")));
        QVERIFY(!all.contains(pharmacyKey));
        QVERIFY(!all.contains(testSubscriptionKey));

        auto settings = tv::settings::open();
        const QString stored = settings->value(FredNxtOfficeApi::apiKeyKey).toString();
        QVERIFY(!stored.contains(pharmacyKey));
        // Not holding the key in clear is not enough: the stored text must also decipher back to
        // it, or the key would be lost at the next load.
        QCOMPARE(decryptString(stored), pharmacyKey);

        settings->setValue(FredNxtOfficeApi::apiKeyKey, QStringLiteral("legacy-plain-key"));
        // This marker tells enciphered text from plain text. Without it the stored value must be
        // taken as it stands and not be deciphered.
        settings->remove(FredNxtOfficeApi::apiKeyEncipheredKey);
        FredNxtOfficeApi reader;
        reader.loadSettings();
        QCOMPARE(reader.apiKey(), QStringLiteral("legacy-plain-key"));
        QCOMPARE(decryptString(settings->value(FredNxtOfficeApi::apiKeyKey).toString()), QStringLiteral("legacy-plain-key"));
        // A third object loads what the second wrote back. It gets the right key only if the
        // marker was stored along with the enciphered text; otherwise the cipher text would be
        // taken for the key.
        FredNxtOfficeApi again;
        again.loadSettings();
        QCOMPARE(again.apiKey(), QStringLiteral("legacy-plain-key"));
    }

    // Active follows the switch after loading, with or without a key; later
    // it needs both. The invoices switch follows the enabled switch.
    void activation()
    {
        auto settings = tv::settings::open();
        // init() has already stored a key through start(), so it is removed to test loading
        // without one.
        settings->remove(FredNxtOfficeApi::apiKeyKey);
        settings->setValue(FredNxtOfficeApi::enabledKey, true);
        // Set against the enabled switch on purpose: loading must bring it into line, in memory
        // and in the store.
        settings->setValue(FredNxtOfficeApi::invoicesKey, false);
        FredNxtOfficeApi office;
        QSignalSpy keyChanges(&office, &FredNxtOfficeApi::apiKeyChanged);
        office.loadSettings();
        QVERIFY(office.apiKey().isEmpty());
        QVERIFY(office.isActive());
        QVERIFY(office.isInvoicesEnabled());
        QVERIFY(!office.isPrescriptionsEnabled());
        QCOMPARE(settings->value(FredNxtOfficeApi::invoicesKey).toBool(), true);
        // The signal comes once on loading even though the key is empty.
        QCOMPARE(keyChanges.count(), 1);

        // Captured from here on, so messages from loadSettings() are not part of the list compared
        // at the end.
        tvtest::LogCapture log;
        // Starting without a key turns the active flag off although the switch is still on; this
        // is the first of the four messages expected below.
        office.start(QString());
        QVERIFY(!office.isActive());
        // With no key both calls return false and log nothing, as the exact list at the end shows.
        QVERIFY(!office.tryActivate());
        QVERIFY(!office.testConnection());
        office.start(pharmacyKey);
        QVERIFY(office.isActive());
        office.setEnabled(false);
        QVERIFY(!office.isActive());
        QCOMPARE(settings->value(FredNxtOfficeApi::invoicesKey).toBool(), false);
        QVERIFY(!office.isInvoicesEnabled());
        // Switching on again restores the invoices switch but does not activate the integration;
        // that takes the tryActivate() call below.
        office.setEnabled(true);
        QVERIFY(!office.isActive());
        QVERIFY(office.isInvoicesEnabled());
        QVERIFY(office.testConnection());
        QVERIFY(office.tryActivate());
        // The whole list is compared, so a repeated message, or one from a call that changed
        // nothing, fails the test.
        QCOMPARE(log.messages(QStringLiteral("default")),
                 (QStringList{"Fred NXT Office API deactivated", "Fred NXT Office API integration activated",
                              "Fred NXT Office API deactivated", "Fred NXT Office API integration activated"}));
    }

    // The terminal's question is answered with the active flag, not the switch.
    void busAnswerIsTheActiveFlag()
    {
        // Leaves the office created below as the one instance that could answer the terminal.
        m_office.reset();
        network::currentManager = std::make_unique<network::Manager>();
        tvtest::BusTerminal terminal;
        QVERIFY(terminal.start());
        FredNxtOfficeApi office;
        // Switched on but without a key, and its settings are not loaded: the switch is on and the
        // active flag is off, which is the case where the two answers differ.
        office.setEnabled(true);
        terminal.say(network::DataType::FredNxtOfficeIsEnabled, QString());
        QVERIFY(terminal.waitFor(network::DataType::FredNxtOfficeEnabled));
        office.start(pharmacyKey);
        terminal.say(network::DataType::FredNxtOfficeIsEnabled, QString());
        // Waits for two answers in total, counting the earlier "false"; waiting for one would
        // return at once with the old answer.
        QVERIFY(terminal.waitFor(network::DataType::FredNxtOfficeEnabled, 2));
        QCOMPARE(terminal.messages(network::DataType::FredNxtOfficeEnabled), (QStringList{"false", "true"}));
    }
};

// The moc file included after this is needed because the class with Q_OBJECT is defined in a
// source file and not in a header.
TV_TEST_MAIN(TestFredNxtOfficeApi)
#include "tst_frednxtofficeapi.moc"
