// The Minfos invoice runner against a fake LegacyDataAccess and Product
// service: the PORDER window and statuses taken, PORDERD asked batch by
// batch over each batch's range and only its orders kept, invoices built
// in order-number text order, the mapping of orders, lines, products and
// suppliers, a failure anywhere discarding the whole poll (failed product
// and supplier fetches included, and replies cut short at their count), and
// the requests a poll makes.
#include "backend/settings/SettingsStore.h"
#include "integration/records/IntegrationInvoiceItem.h"
#include "minfos/AsyncInvoiceRunner.h"
#include "minfos/ServiceProvider.h"
#include "tests/support/Await.h"
#include "tests/support/FakeSoapServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MinfosReplies.h"
#include "tests/support/RunnerCompletion.h"
#include "tests/support/SoapXml.h"
#include "tests/support/TestMain.h"

#include <QSettings>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

using namespace Qt::StringLiterals;
using tvtest::FakeSoapServer;
using tvtest::LegacyFields;
namespace minfosAction = tvtest::minfosAction;

namespace {

// The defaults fit the rest of Shop: status P is one the runner reads on, and SIG is the supplier
// a new Shop holds. The tdate is far before the window that run() polls, yet the tests expect
// these orders back, so it is there for the date mapping and not for the window.
LegacyFields order(const QString &orderNo, const QString &status = u"P"_s, const QString &supplier = u"SIG"_s)
{
    return {{u"order_no"_s, orderNo}, {u"status"_s, status},       {u"supcode"_s, supplier},
            {u"tdate"_s, u"5/03/2024"_s}, {u"name"_s, u"INV-"_s + orderNo}};
}

// The amount is text as in the other fields and counts packages, not units: with product 1 at 30
// to a package, 2.5 becomes a quantity of 75.
LegacyFields line(const QString &orderNo, int prodNo, const QString &amount = u"2"_s)
{
    return {{u"order_no"_s, orderNo}, {u"prod_no"_s, QString::number(prodNo)}, {u"amount2"_s, amount}};
}

// The field names do not match what the invoice calls them: name2 ends up as the supplier's
// e-mail, suburb as the city, and street and street2 are joined into the address. The supplier row
// of mapping_data checks each one.
LegacyFields supplier(const QString &code)
{
    return {{u"supcode"_s, code},     {u"name"_s, u"Sigma Pharmaceuticals"_s}, {u"phone"_s, u"03 9000 0000"_s},
            {u"name2"_s, u"orders@sigma.example"_s}, {u"state"_s, u"VIC"_s}, {u"suburb"_s, u"Clayton"_s},
            {u"postcode"_s, u"3168"_s}, {u"street"_s, u"1 Main St"_s},      {u"street2"_s, u"Unit 4"_s}};
}

// What a fake Minfos pharmacy holds of its purchase orders.
struct Shop {
    QList<LegacyFields> orders;
    QList<LegacyFields> lines;
    // The one supplier and the one product below are what order() and line(..., 1) refer to, so a
    // test that adds orders gets complete invoices without setting up anything else.
    QList<LegacyFields> suppliers{supplier(u"SIG"_s)};
    QList<tvtest::FakeProduct> products{
        {.code = 1, .mnpn = 77001, .drugSchedule = 4, .name = u"Amoxil"_s, .quantityPerPackage = 30,
         .references = {{u"TPP"_s, u"9001"_s}}}};

    // Orders of status P with one line of product 1 each.
    static Shop withOrders(const QList<int> &orderNos)
    {
        // Orders and lines are appended in step, so orders[i] and lines[i] belong together. Tests
        // rely on that when they replace an entry by its index.
        Shop shop;
        for (const int orderNo : orderNos) {
            shop.orders << order(QString::number(orderNo));
            shop.lines << line(QString::number(orderNo), 1);
        }
        return shop;
    }

    // The three tables share one SOAP action, so a single handler answers for PORDER, PORDERD and
    // SUPPLIER. Handing the map out, and not just installing it, lets failures() wrap the handler
    // of one action.
    QHash<QByteArray, FakeSoapServer::Handler> services() const
    {
        return {{minfosAction::findRecords, tvtest::legacyTables({{u"PORDER"_s, {orders}},
                                                                  {u"PORDERD"_s, {lines, u"order_no"_s}},
                                                                  {u"SUPPLIER"_s, {suppliers, u"supcode"_s}}})},
                {minfosAction::getProducts, tvtest::productCatalogue(products)}};
    }

    // Call it once the shop is filled, because the handlers are built here from what it holds. A
    // handler set afterwards for the same action takes the place of this one.
    void serve(FakeSoapServer &server) const
    {
        const auto handlers = services();
        for (auto service = handlers.cbegin(); service != handlers.cend(); ++service)
            server.setHandler(service.key(), service.value());
    }
};

using Outcome = tvtest::RunnerOutcome<IntegrationInvoiceItem>;
using Invoices = decltype(Outcome::records);

// Listens from its construction on, so it must exist before control goes back to the event loop;
// it may be made after the call, as invalidFromIsAnEmptyPoll does. The runner has to outlive the
// wait.
struct Completion : tvtest::RunnerCompletion<Minfos::AsyncInvoiceRunner, IntegrationInvoiceItem> {
    explicit Completion(Minfos::AsyncInvoiceRunner &runner)
        : RunnerCompletion(runner, &Minfos::AsyncInvoiceRunner::getInvoicesComplete)
    {
    }
};

// Keeps the order of the invoices, so comparing the ids also checks the order they were built in.
QStringList sourceIds(const Invoices &invoices)
{
    QStringList ids;
    for (const auto &invoice : invoices)
        ids << invoice->invoiceSourceID();
    return ids;
}

// The LegacyFindRecords requests of one table.
QList<FakeSoapServer::Request> tableRequests(const FakeSoapServer &server, const QString &table)
{
    // The action is tested first, since a table is something only the LegacyFindRecords requests
    // name.
    QList<FakeSoapServer::Request> found;
    for (const auto &request : server.requests())
        if (request.soapAction == minfosAction::findRecords && tvtest::requestedTable(request) == table)
            found << request;
    return found;
}

// Each PORDERD request as "<first>-<last> <MaximumCount>".
QStringList lineRanges(const FakeSoapServer &server)
{
    QStringList ranges;
    // A request carries a lower key and then an upper key of three values each, so positions 2 and
    // 5 are the first and last order number. Missing values come out as empty text, which fails
    // the comparison instead of crashing.
    for (const auto &request : tableRequests(server, u"PORDERD"_s)) {
        const QStringList values = tvtest::requestedKeyValues(request);
        ranges << u"%1-%2 %3"_s.arg(values.value(2), values.value(5),
                                     tvtest::elementTexts(request.body, u"MaximumCount").value(0));
    }
    return ranges;
}

// The times of day do not reach the PORDER request, which holds the dates 2026-03-01 and
// 2026-03-02. The end matters as well: a window ending today is asked for from three days earlier,
// as orderWindow checks.
const QDateTime from(QDate(2026, 3, 1), QTime(8, 0));
const QDateTime to(QDate(2026, 3, 2), QTime(8, 0));

using Adjust = std::function<void(Shop &)>;
using Read = std::function<QVariant(const Invoices &)>;

} // namespace

// Rows of mapping_data hold functions, one to change the shop and one to read the result. A column
// needs a type known to QMetaType, and the macro has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Adjust)
Q_DECLARE_METATYPE(Read)
Q_DECLARE_METATYPE(tvtest::FakeSoapServer::Reply)

class TestAsyncInvoiceRunner : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<FakeSoapServer> m_server;
    std::unique_ptr<QSettings> m_settings;
    // Works on the settings through a plain pointer, so m_settings must outlive it. Being declared
    // last, it is also destroyed first.
    std::unique_ptr<Minfos::ServiceProvider> m_provider;

    // Runs one poll to its end for pharmacy 042 with callId 7, the number the expected log lines
    // carry. An empty optional means that no completion came, which is why tests check the outcome
    // itself before looking into it. The runner is local, so the wait has to finish before this
    // returns.
    std::optional<Outcome> run(int batchSize, const QDateTime &start = from, const QDateTime &end = to)
    {
        Minfos::AsyncInvoiceRunner runner(m_provider.get(), u"042"_s, batchSize);
        Completion completion(runner);
        runner.getInvoices(start, end, 7);
        return completion.wait();
    }

    FakeSoapServer &server() { return *m_server; }

private Q_SLOTS:
    void init()
    {
        m_server = std::make_unique<FakeSoapServer>();
        m_settings = tv::settings::open();
        // Cleared before the provider is made, so nothing stored by an earlier row can shape this
        // one. The base URL is set last, pointing the provider at this row's server.
        m_settings->clear();
        m_provider = std::make_unique<Minfos::ServiceProvider>(m_settings.get());
        m_provider->setBaseUrl(m_server->baseUrl());
    }

    void cleanup()
    {
        // The provider goes before the server it talks to. The settings stay until the next
        // init(), by which time nothing uses them.
        m_provider.reset();
        m_server.reset();
    }

    // The completion is queued: a caller connecting after the call still
    // gets it. Nothing reaches Minfos.
    void invalidFromIsAnEmptyPoll()
    {
        tvtest::LogCapture log;
        Minfos::AsyncInvoiceRunner runner(m_provider.get(), u"042"_s, 1);
        runner.getInvoices(QDateTime(), to, 3);
        Completion completion(runner);

        const auto outcome = completion.wait();
        QVERIFY(outcome);
        QCOMPARE(outcome->emitted, 1);
        // An invalid date counts as a successful poll without invoices, although the log line says
        // FAILED.
        QVERIFY(outcome->ok);
        QVERIFY(outcome->records.isEmpty());
        QVERIFY(server().requests().isEmpty());
        // An invalid QDateTime turns into empty text, hence the bare comma after the opening
        // bracket.
        const QString prefix = u"Minfos::AsyncInvoiceRunner::getInvoices(, %1, callId 3)    "_s.arg(to.toString());
        QVERIFY(log.messages(u"default"_s).contains(prefix + u"FAILED: Invalid fromDate"_s));
    }

    void orderWindow_data()
    {
        QTest::addColumn<QDateTime>("start");
        QTest::addColumn<QDateTime>("end");
        QTest::addColumn<QString>("firstDate");
        const QDateTime now = QDateTime::currentDateTime();
        // The start is a day ago and three more days are taken off, so the first date is four days
        // ago: polled on 10 March, the window from the 9th is asked for from the 6th.
        QTest::newRow("ends today: three days further back")
            << now.addDays(-1) << now << now.addDays(-4).toString(u"yyyy-MM-dd"_s);
        QTest::newRow("ends yesterday") << from << to << u"2026-03-01"_s;
    }

    void orderWindow()
    {
        QFETCH(QDateTime, start);
        QFETCH(QDateTime, end);
        QFETCH(QString, firstDate);
        // An empty shop ends the poll after the PORDER request, which is the one this test is
        // about.
        Shop().serve(server());

        const auto outcome = run(1, start, end);

        QVERIFY(outcome);
        QVERIFY(outcome->ok);
        const auto requests = tableRequests(server(), u"PORDER"_s);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().path, "/LegacyDataAccess/LegacyDataAccessService");
        const QByteArray body = requests.first().body;
        QCOMPARE(tvtest::elementTexts(body, u"KeyNumber"), QStringList{u"3"_s});
        QCOMPARE(tvtest::elementTexts(body, u"MaximumCount"), QStringList{u"1000"_s});
        // The same three key fields appear twice, once for the lower and once for the upper end of
        // the range. Pharmacy and type are equal in both, so the range runs over tdate alone.
        QCOMPARE(tvtest::elementTexts(body, u"Name"),
                 (QStringList{u"phcode"_s, u"type"_s, u"tdate"_s, u"phcode"_s, u"type"_s, u"tdate"_s}));
        QCOMPARE(tvtest::requestedKeyValues(requests.first()),
                 (QStringList{u"042"_s, u"O"_s, firstDate, u"042"_s, u"O"_s, end.toString(u"yyyy-MM-dd"_s)}));
    }

    void emptyPolls_data()
    {
        QTest::addColumn<QList<LegacyFields>>("orders");
        QTest::addColumn<QString>("logged");
        QTest::newRow("no orders") << QList<LegacyFields>{} << u"No orders found"_s;
        // Each order fails on a different point: a small p, no status, a status that is not read,
        // and a P order without a number. The last shows that a status of P alone is not enough.
        QTest::newRow("no order of status P or Q")
            << QList<LegacyFields>{order(u"1"_s, u"p"_s), order(u"2"_s, QString()), order(u"3"_s, u"X"_s),
                                   order(QString(), u"P"_s)}
            << u"No P or Q orders found"_s;
    }

    void emptyPolls()
    {
        QFETCH(QList<LegacyFields>, orders);
        QFETCH(QString, logged);
        tvtest::LogCapture log;
        Shop shop;
        shop.orders = orders;
        shop.serve(server());

        const auto outcome = run(1);

        QVERIFY(outcome);
        QVERIFY(outcome->ok);
        QVERIFY(outcome->records.isEmpty());
        // The poll stops after PORDER: with no order to follow up, asking for lines, products or
        // suppliers would be wasted.
        QCOMPARE(server().requests().size(), 1);
        QVERIFY(log.messages(u"default"_s)
                    .contains(u"Minfos::AsyncInvoiceRunner::getInvoices(%1, %2, callId 7)    "_s.arg(from.toString(),
                                                                                                  to.toString())
                              + logged));
    }

    // Only orders of status P and Q (exactly) are read on.
    void statuses()
    {
        tvtest::LogCapture log;
        Shop shop = Shop::withOrders({1, 2});
        shop.orders[1] = order(u"2"_s, u"Q"_s);
        // Orders 3 and 4 get lines as well, so if they are missing from the result it is because
        // of their status and not for want of data.
        shop.orders << order(u"3"_s, u"p"_s) << order(u"4"_s, QString());
        shop.lines << line(u"3"_s, 1) << line(u"4"_s, 1);
        shop.serve(server());

        const auto outcome = run(1);

        QVERIFY(outcome);
        QVERIFY(outcome->ok);
        QCOMPARE(lineRanges(server()), (QStringList{u"1-1 1000"_s, u"2-2 1000"_s}));
        QCOMPARE(sourceIds(outcome->records), (QStringList{u"minfos-1"_s, u"minfos-2"_s}));
        // The prefix of the first batch: two orders were taken and no invoice has been built yet.
        // With a batch size of 1 its lowest and highest order numbers are both 1.
        const QString batch =
            u"Minfos::AsyncInvoiceRunner::getInvoices(orderNos size 2, integrationInvoiceItemList size 0, callId 7)    "_s;
        const QStringList lines = log.messages(u"default"_s);
        QVERIFY(lines.contains(batch + u"minOrderNo: 1, maxOrderNo: 1"_s));
        QVERIFY(lines.contains(batch + u"Filled in arguments for legacyDataAccessService_PORDERD->asyncLegacyFindRecords(arg);"_s));
        QVERIFY(lines.contains(batch + u"Calling legacyDataAccessService_PORDERD->asyncLegacyFindRecords(arg);"_s));
    }

    void batches_data()
    {
        QTest::addColumn<QList<int>>("orderNos");
        QTest::addColumn<int>("batchSize");
        QTest::addColumn<QStringList>("ranges");
        QTest::addColumn<QStringList>("invoices");
        // The orders are given as 10, 9 but asked for as 9, then 10: batches are cut in numeric
        // order. Each range covers one number and so asks for 1 * 1000 records.
        QTest::newRow("9 and 10 one by one") << QList<int>{10, 9} << 1 << QStringList{u"9-9 1000"_s, u"10-10 1000"_s}
                                             << QStringList{u"minfos-9"_s, u"minfos-10"_s};
        // Within one batch the invoices follow the text of the order numbers, and as text 10 comes
        // before 9. The range stays numeric, 9 to 10, with a count of 2 * 1000.
        QTest::newRow("9 and 10 together, in text order")
            << QList<int>{9, 10} << 2 << QStringList{u"9-10 2000"_s} << QStringList{u"minfos-10"_s, u"minfos-9"_s};
        QTest::newRow("a batch size of 0 is 1") << QList<int>{9, 10} << 0
                                                << QStringList{u"9-9 1000"_s, u"10-10 1000"_s}
                                                << QStringList{u"minfos-9"_s, u"minfos-10"_s};
        // The count follows the width of the range and not the number of orders: 100 to 105 spans
        // six numbers, so 6000 records are asked for although the batch has two orders.
        QTest::newRow("100 and 105 keep only their lines")
            << QList<int>{100, 105} << 2 << QStringList{u"100-105 6000"_s}
            << QStringList{u"minfos-100"_s, u"minfos-105"_s};
        // Two thousand million numbers at 1000 each do not fit an int, so the count stops at
        // 2147483647, the largest int, instead of wrapping round.
        QTest::newRow("sparse numbers: the count stays in range")
            << QList<int>{1, 2000000000} << 2 << QStringList{u"1-2000000000 2147483647"_s}
            << QStringList{u"minfos-1"_s, u"minfos-2000000000"_s};
    }

    void batches()
    {
        QFETCH(QList<int>, orderNos);
        QFETCH(int, batchSize);
        QFETCH(QStringList, ranges);
        QFETCH(QStringList, invoices);
        Shop shop = Shop::withOrders(orderNos);
        // Lines of an order in the range that is not one of the poll's.
        shop.orders << order(u"102"_s, u"X"_s);
        // Order 102 lies inside the ranges 100-105 and 1-2000000000, so its lines can come back
        // with the others. Product 777 is not in the catalogue and would show up in a product
        // request if those lines were not dropped.
        shop.lines << line(u"102"_s, 777) << line(u"102"_s, 777);
        shop.serve(server());

        const auto outcome = run(batchSize);

        QVERIFY(outcome);
        QVERIFY(outcome->ok);
        QCOMPARE(lineRanges(server()), ranges);
        QCOMPARE(sourceIds(outcome->records), invoices);
        // One line each shows that the lines of 102 were not added to another order's invoice.
        for (const auto &invoice : std::as_const(outcome->records))
            QCOMPARE(invoice->lines().size(), 1);
        // Nothing of order 102's lines is looked for.
        for (const auto &request : server().requests())
            if (request.soapAction == minfosAction::getProducts)
                QCOMPARE(tvtest::requestedNumbers(request), QList<int>{1});
        // The orders share the supplier SIG, so one request serves the whole poll, even where the
        // orders fall into two batches.
        QCOMPARE(tableRequests(server(), u"SUPPLIER"_s).size(), 1);
    }

    // Each row changes the shop, reads one thing from the invoices and states what it should be.
    // The QVariant lets a single comparison serve texts, dates, counts and lists.
    void mapping_data()
    {
        QTest::addColumn<Adjust>("adjust");
        QTest::addColumn<Read>("read");
        QTest::addColumn<QVariant>("expected");
        const Adjust asIs = [](Shop &) {};
        const auto orderField = [](const QString &name, const QString &value) {
            // Captures by copy, because the function is run from the data row long after name and
            // value are gone. It changes a field the order already has; a name that order() does
            // not supply would change nothing.
            return Adjust([=](Shop &shop) {
                for (auto &[field, text] : shop.orders[0])
                    if (field == name)
                        text = value;
            });
        };
        // The readers expect a first invoice to exist. The row where the supplier is unknown
        // leaves none, so it reads the size of the list instead.
        const Read invoiceNumber = [](const Invoices &i) { return i.value(0)->invoiceNumber(); };
        const Read dateReceived = [](const Invoices &i) { return i.value(0)->dateReceived(); };
        const Read firstLine = [](const Invoices &i) {
            const IntegrationInvoiceLine l = i.value(0)->lines().value(0);
            return QVariantList{l.productTPP, l.incomingProductName, l.matchName, l.quantity, l.s8};
        };

        // The invoice number keeps the last ten characters: PO-12345678901 has 14, so the first
        // four go and 2345678901 is left. The next row, with exactly ten, stays whole.
        QTest::newRow("name of 14 characters") << orderField(u"name"_s, u"PO-12345678901"_s) << invoiceNumber
                                               << QVariant(u"2345678901"_s);
        QTest::newRow("name of 10 characters") << orderField(u"name"_s, u"INV-000042"_s) << invoiceNumber
                                               << QVariant(u"INV-000042"_s);
        // The day comes first: 5/03/2024 is 5 March, at midnight.
        QTest::newRow("tdate d/MM/yyyy") << asIs << dateReceived << QVariant(QDateTime(QDate(2024, 3, 5), QTime(0, 0)));
        // A date in another format gives an invalid dateReceived; the invoice is still made.
        QTest::newRow("tdate as an ISO date") << orderField(u"tdate"_s, u"2024-03-05"_s) << dateReceived
                                              << QVariant(QDateTime());
        // 2.5 packages of 30 make 75 units. The match name is the MNPN as text, and a product of
        // schedule 4 is not S8.
        QTest::newRow("line") << Adjust([](Shop &shop) { shop.lines[0] = line(u"9"_s, 1, u"2.5"_s); }) << firstLine
                              << QVariant(QVariantList{u"9001"_s, u"Amoxil"_s, u"77001"_s, 75.0, false});
        // An MNPN of 0 means none, so the match name is built from the product code. There is no
        // TPP reference either, so that text stays empty. The quantity is the default 2 packages
        // of 20, and schedule 8 sets the S8 flag.
        QTest::newRow("product without MNPN, S8")
            << Adjust([](Shop &shop) {
                   shop.lines[0] = line(u"9"_s, 1234);
                   shop.products << tvtest::FakeProduct{.code = 1234, .mnpn = 0, .drugSchedule = 8,
                                                        .name = u"Oxycodone"_s, .quantityPerPackage = 20};
               })
            << firstLine << QVariant(QVariantList{QString(), u"Oxycodone"_s, u"ProductCode_1234"_s, 40.0, true});
        QTest::newRow("supplier")
            << asIs << Read([](const Invoices &i) {
                   const IntegrationInvoiceItem &v = *i.value(0);
                   return QStringList{v.supplierOrganisationName(), v.supplierWorkPhone(), v.supplierEmail(),
                                      v.supplierState(), v.supplierCity(), v.supplierPostCode(), v.supplierAddress()};
               })
            << QVariant(QStringList{u"Sigma Pharmaceuticals"_s, u"03 9000 0000"_s, u"orders@sigma.example"_s, u"VIC"_s,
                                    u"Clayton"_s, u"3168"_s, u"1 Main St Unit 4"_s});
        // The field is removed, not just emptied. The address must then end after the first
        // street, without the blank that would join the second.
        QTest::newRow("address without a second street")
            << Adjust([](Shop &shop) { shop.suppliers[0].removeIf([](const auto &f) { return f.first == u"street2"; }); })
            << Read([](const Invoices &i) { return i.value(0)->supplierAddress(); }) << QVariant(u"1 Main St"_s);
        QTest::newRow("fields without a source")
            << asIs << Read([](const Invoices &i) {
                   const IntegrationInvoiceItem &v = *i.value(0);
                   return QVariantList{v.invoiceSourceID(), v.transferType(),          v.supplierMobilePhone(),
                                       v.supplierContactName(), v.supplierPremise(), v.notes()};
               })
            << QVariant(QVariantList{u"minfos-9"_s, 0, QString(), QString(), QString(), QString()});
        // Unlike a supplier that could not be fetched, one that Minfos answers it does not have
        // costs just its invoices; the poll still succeeds.
        QTest::newRow("supplier Minfos does not know: no invoice")
            << Adjust([](Shop &shop) { shop.suppliers.clear(); })
            << Read([](const Invoices &i) { return int(i.size()); }) << QVariant(0);
        QTest::newRow("product Minfos does not know: the line goes")
            << Adjust([](Shop &shop) { shop.lines << line(u"9"_s, 404); })
            << Read([](const Invoices &i) { return int(i.value(0)->lines().size()); }) << QVariant(1);
        // Losing each of its lines does not remove the invoice: it is delivered with none. A
        // missing supplier, in contrast, removes it.
        QTest::newRow("every line gone: an invoice without lines")
            << Adjust([](Shop &shop) { shop.products.clear(); })
            << Read([](const Invoices &i) { return QVariantList{int(i.size()), int(i.value(0)->lines().size())}; })
            << QVariant(QVariantList{1, 0});
    }

    void mapping()
    {
        QFETCH(Adjust, adjust);
        QFETCH(Read, read);
        QFETCH(QVariant, expected);
        // A single order, so the rows can change orders[0] and lines[0] and expect minfos-9.
        Shop shop = Shop::withOrders({9});
        adjust(shop);
        shop.serve(server());

        const auto outcome = run(1);

        QVERIFY(outcome);
        // Checked for each row: an unknown product, an unknown supplier or an unreadable date is
        // not a failure of the poll.
        QVERIFY(outcome->ok);
        QCOMPARE(read(outcome->records), expected);
    }

    // Each failure ends the poll with nothing, the invoices of an earlier
    // batch included.
    void failures_data()
    {
        // Action and table pick the requests to count, and nth says which of them fails. An empty
        // table counts each request of the action, as the product rows need.
        QTest::addColumn<QByteArray>("action");
        QTest::addColumn<QString>("table");
        QTest::addColumn<int>("nth");
        QTest::addColumn<bool>("productsKnown");
        QTest::addColumn<QString>("logged");
        const QString batch = u"callId 7)    "_s;
        QTest::newRow("PORDER") << minfosAction::findRecords << u"PORDER"_s << 1 << true
                                << batch + u"legacyFindRecords Failed: "_s;
        QTest::newRow("PORDERD of the second batch")
            << minfosAction::findRecords << u"PORDERD"_s << 2 << true << batch + u"legacyFindRecords Failed: "_s;
        QTest::newRow("the second batch's product fetch")
            << minfosAction::getProducts << QString() << 2 << true
            << batch + u"Minfos::ServiceProvider::createProdNoToProductHash()    getProducts Failed: "_s;
        // The first batch's fetch finds nothing, so building its invoice
        // asks for the product alone, and that call fails.
        QTest::newRow("a product fetched alone")
            << minfosAction::getProducts << QString() << 2 << false << batch + u"FAILED: product 1 could not be fetched"_s;
        QTest::newRow("the supplier of the second batch")
            << minfosAction::findRecords << u"SUPPLIER"_s << 2 << true << batch + u"FAILED: supplier S10 could not be fetched"_s;
    }

    void failures()
    {
        QFETCH(QByteArray, action);
        QFETCH(QString, table);
        QFETCH(int, nth);
        QFETCH(bool, productsKnown);
        QFETCH(QString, logged);
        tvtest::LogCapture log;
        Shop shop = Shop::withOrders({9, 10});
        // Order 10 gets a supplier and a product of its own. With SIG for both orders there would
        // be no second SUPPLIER request to fail.
        shop.orders[1] = order(u"10"_s, u"P"_s, u"S10"_s);
        shop.lines[1] = line(u"10"_s, 2);
        shop.suppliers << supplier(u"S10"_s);
        shop.products << tvtest::FakeProduct{.code = 2, .mnpn = 77002};
        if (!productsKnown)
            shop.products.clear();
        shop.serve(server());
        const auto counts = [table](const FakeSoapServer::Request &request) {
            return table.isEmpty() || tvtest::requestedTable(request) == table;
        };
        // Must come after serve(), whose handler for this action it replaces. The requests that
        // are not meant to fail get the shop's normal handler, so the first batch goes through
        // before the second one fails.
        server().setHandler(action,
                            tvtest::failingAt(nth, FakeSoapServer::httpError(503), shop.services().value(action), counts));

        const auto outcome = run(1);

        QVERIFY(outcome);
        // A failure is reported through the same completion signal, and once, so a caller waiting
        // for it is not left hanging or told twice.
        QCOMPARE(outcome->emitted, 1);
        QVERIFY(!outcome->ok);
        QVERIFY(outcome->records.isEmpty());
        const QStringList lines = log.messages(u"default"_s);
        // The expected text starts at the callId, because what stands before it in the line
        // differs with the step that failed.
        QVERIFY2(std::any_of(lines.cbegin(), lines.cend(), [&](const QString &l) { return l.contains(logged); }),
                 qPrintable(lines.join(u'\n')));
    }

    // A reply as long as the count it was asked for may have been cut
    // short: the run fails and says the cap was met, so the poll's mark
    // stays; one record short of the cap is a whole reply. Only the window's
    // orders past the cap can be read in parts.
    void cappedRepliesFailTheRun_data()
    {
        QTest::addColumn<int>("orders");
        QTest::addColumn<int>("linesOfFirst");
        QTest::addColumn<bool>("capped");
        QTest::addColumn<bool>("inParts");
        QTest::addColumn<QString>("logged");
        // The PORDER request asks for at most 1000 records, so 1000 orders meet the cap exactly.
        // It is the one row where reading the window in parts can help.
        QTest::newRow("1000 orders") << 1000 << 1 << true << true
                                     << u"FAILED: Request maximum of 1000 orders reached, the window may hold more"_s;
        // One order makes a range of one number and a count of 1000, so 999 lines is the longest
        // reply that passes. The next row has one line more and fails.
        QTest::newRow("999 lines of one order") << 1 << 999 << false << false << QString();
        QTest::newRow("1000 lines of one order")
            << 1 << 1000 << true << false << u"FAILED: Request maximum of 1000 order lines reached, the orders may hold more"_s;
    }

    void cappedRepliesFailTheRun()
    {
        QFETCH(int, orders);
        QFETCH(int, linesOfFirst);
        QFETCH(bool, capped);
        QFETCH(bool, inParts);
        QFETCH(QString, logged);
        QList<int> orderNos;
        for (int orderNo = 1; orderNo <= orders; ++orderNo)
            orderNos << orderNo;
        Shop shop = Shop::withOrders(orderNos);
        // withOrders has already given order 1 a line, so the loop adds linesOfFirst - 1 more: 998
        // for 999, and none for 1.
        for (int extra = 1; extra < linesOfFirst; ++extra)
            shop.lines << line(u"1"_s, 1);
        shop.serve(server());
        tvtest::LogCapture log;

        // The runner is made here and not through run(), because it has to be asked for
        // readCapped() and windowOverCap() after it has finished. The batch size equals the number
        // of orders, so they would form a single batch.
        Minfos::AsyncInvoiceRunner runner(m_provider.get(), u"042"_s, orders);
        Completion completion(runner);
        runner.getInvoices(from, to, 7);
        const auto outcome = completion.wait();

        QVERIFY(outcome);
        QCOMPARE(outcome->ok, !capped);
        QCOMPARE(runner.readCapped(), capped);
        QCOMPARE(runner.windowOverCap(), inParts);
        QCOMPARE(outcome->records.size(), capped ? 0 : orders);
        if (!capped)
            QCOMPARE(outcome->records.first()->lines().size(), linesOfFirst);
        const QStringList lines = log.messages(u"default"_s);
        // The message appears once in a capped run and must not appear at all in a whole one.
        QCOMPARE(lines.filter(u"Request maximum"_s).size(), capped ? 1 : 0);
        if (capped)
            QVERIFY2(std::any_of(lines.cbegin(), lines.cend(), [&](const QString &l) { return l.endsWith(logged); }),
                     qPrintable(lines.join(u'\n')));
    }

    // One PORDER request; per batch one PORDERD request and one product
    // fetch (a batch lacks at most 500 products); one SUPPLIER request per
    // supplier, which the cache then keeps.
    void requestCounts_data()
    {
        QTest::addColumn<int>("batchSize");
        QTest::addColumn<int>("batches");
        QTest::newRow("1") << 1 << 50;
        QTest::newRow("0 is 1") << 0 << 50;
        // 50 orders in batches of 7 make seven full batches, 49 orders, and an eighth with the
        // last one.
        QTest::newRow("7") << 7 << 8;
        QTest::newRow("50") << 50 << 1;
    }

    void requestCounts()
    {
        QFETCH(int, batchSize);
        QFETCH(int, batches);
        Shop shop;
        shop.suppliers = {supplier(u"S0"_s), supplier(u"S1"_s), supplier(u"S2"_s)};
        // Product 1 of the default shop goes first, because the loop adds a product with code 1
        // itself.
        shop.products.clear();
        for (int orderNo = 1; orderNo <= 50; ++orderNo) {
            // The remainder by 3 spreads the orders over S0, S1 and S2, so each supplier turns up
            // again and again across the batches. Each order has a product of its own, so each
            // batch has something new to fetch.
            shop.orders << order(QString::number(orderNo), u"P"_s, u"S%1"_s.arg(orderNo % 3));
            shop.lines << line(QString::number(orderNo), orderNo);
            shop.products << tvtest::FakeProduct{.code = orderNo, .mnpn = 1000 + orderNo};
        }
        shop.serve(server());

        const auto outcome = run(batchSize);

        QVERIFY(outcome);
        QVERIFY(outcome->ok);
        QCOMPARE(outcome->records.size(), 50);
        QCOMPARE(tableRequests(server(), u"PORDER"_s).size(), 1);
        QCOMPARE(tableRequests(server(), u"PORDERD"_s).size(), batches);
        // Three whatever the batch size: 50 batches ask for no more suppliers than one batch does.
        QCOMPARE(tableRequests(server(), u"SUPPLIER"_s).size(), 3);
        qsizetype productFetches = 0;
        for (const auto &request : server().requests())
            productFetches += request.soapAction == minfosAction::getProducts;
        QCOMPARE(productFetches, batches);
        // The total leaves no room for a request of another kind. With a batch size of 7 it is 1 +
        // 2 * 8 + 3 = 20, with 1 it is 104 and with 50 it is 6.
        QCOMPARE(server().requests().size(), 1 + 2 * batches + 3);
    }
};

TV_TEST_MAIN(TestAsyncInvoiceRunner)
#include "tst_asyncinvoicerunner.moc"
