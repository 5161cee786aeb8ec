// The Minfos script runner against fake Minfos services: the window sent
// and an invalid one, codes fetched once each in batches with one call per
// service and batch, the mapping of a script and the people it names to a
// record, TPPs from the product cache over every record gathered, a failure
// at any step discarding the whole poll (a failed product fetch included),
// the completion always coming from the event loop, and a runner destroyed
// half-way, also while its product look-up waits on the caches' thread.
#include "backend/settings/SettingsStore.h"
#include "integration/records/IntegrationItem.h"
#include "minfos/AsyncScriptRunner.h"
#include "minfos/ServiceProvider.h"
#include "tests/support/Await.h"
#include "tests/support/FakeSoapServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MinfosReplies.h"
#include "tests/support/RunnerCompletion.h"
#include "tests/support/SoapXml.h"
#include "tests/support/TestMain.h"

#include <QFuture>
#include <QSemaphore>
#include <QSettings>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

using namespace Qt::StringLiterals;
using tvtest::FakeSoapServer;
namespace minfosAction = tvtest::minfosAction;

namespace {

// What a fake Minfos pharmacy holds.
struct Pharmacy {
    QList<int> dispensed; // the search's answer, in order
    // The codes in dispensed and the scripts here are set apart on purpose: a test can list a code
    // twice, or list one that has no script, which GetScripts then leaves unanswered.
    QList<tvtest::FakeScript> scripts;
    QList<tvtest::FakeCustomer> customers;
    QList<tvtest::FakePrescriber> prescribers;
    QList<tvtest::FakePharmacist> pharmacists;
    QList<tvtest::FakeProduct> products;

    // Keyed by SOAP action so that a test can take out one handler, wrap it to fail or fall
    // silent, and install it again. The search is not among them, as it has a fixed reply; looking
    // it up here would give an empty handler.
    QHash<QByteArray, FakeSoapServer::Handler> services() const
    {
        return {{minfosAction::getScripts, tvtest::scriptCatalogue(scripts)},
                {minfosAction::getCustomers, tvtest::customerCatalogue(customers)},
                {minfosAction::getPrescribers, tvtest::prescriberCatalogue(prescribers)},
                {minfosAction::getPharmacists, tvtest::pharmacistCatalogue(pharmacists)},
                {minfosAction::getProductsByMnpns, tvtest::productCatalogue(products, true)},
                {minfosAction::getProducts, tvtest::productCatalogue(products)}};
    }

    // Call this once the lists are filled. A test that wants one service to misbehave sets its own
    // handler afterwards, since the loop below would otherwise put the plain one in its place.
    void serve(FakeSoapServer &server) const
    {
        server.setReply(minfosAction::searchScripts, tvtest::scriptCodesReply(dispensed));
        const auto handlers = services();
        for (auto service = handlers.cbegin(); service != handlers.cend(); ++service)
            server.setHandler(service.key(), service.value());
    }
};

// A pharmacy with one script of code 104 and everything it names.
Pharmacy onePrescription()
{
    Pharmacy pharmacy;
    pharmacy.dispensed = {104};
    // The script refers to the other lists by number: customer 2001, prescriber 301, pharmacist 41
    // and MNPN 77001, so changing a code here without its counterpart leaves that part of the
    // record unfilled. Deferred differs from both owing and deleted, so mixing it up with either
    // shows in the mapping test.
    pharmacy.scripts = {{.code = 104, .customerCode = 2001, .prescriberCode = 301, .pharmacistCode = 41,
                         .mnpn = 77001, .productCode = 5501, .dispensedDate = u"2026-03-01T09:15:00"_s,
                         .dispensedQuantity = 20, .scriptNumber = u"S-104"_s, .description = u"AMOXIL 500MG"_s,
                         .isOwing = true, .isDeferred = false, .isDeleted = true, .pbsCode = u"1234K"_s}};
    pharmacy.customers = {{.code = 2001, .firstName = u"Thi Mai"_s, .lastName = u"Nguyen"_s,
                           .dateOfBirth = u"1950-07-04T00:00:00"_s, .sex = u"Female"_s, .street = u"1 Main St"_s,
                           .town = u"Clayton"_s, .postCode = u"3168"_s, .state = u"VIC"_s,
                           .email = u"mai@example.invalid"_s, .homePhone = u"03 9000 1111"_s,
                           .mobilePhone = u"0400 000 000"_s, .medicareCardNumber = u"12345678901"_s}};
    pharmacy.prescribers = {{.code = 301, .fullName = u"Ana Lopez"_s, .prescriberNumber = u"2345678"_s,
                             .line1 = u"Suite 2"_s, .line2 = u"5 High St"_s, .town = u"Richmond"_s,
                             .postCode = u"3121"_s, .workPhone = u"03 9222 3333"_s, .email = u"ana@example.invalid"_s}};
    pharmacy.pharmacists = {{.code = 41, .fullName = u"Sam Lee"_s, .registrationNumber = u"PHA0001234"_s}};
    // The script names the first product. The second has MNPN 0 and can be reached by product code
    // 1234; its schedule and TPP differ from the first, so a test that repoints the script can
    // tell which product was found.
    pharmacy.products = {{.code = 5501, .mnpn = 77001, .drugSchedule = 4, .name = u"Amoxil"_s,
                          .references = {{u"TPP"_s, u"9001"_s}}},
                         {.code = 1234, .mnpn = 0, .drugSchedule = 8, .name = u"No MNPN"_s,
                          .references = {{u"TPP"_s, u"9002"_s}}}};
    return pharmacy;
}

using Outcome = tvtest::RunnerOutcome<IntegrationItem>;

// Ties the shared completion helper to this runner's signal. It can be built before getScripts is
// called, as run() does, or after it, as the invalid window test does, because the signal comes
// through the event loop.
struct Completion : tvtest::RunnerCompletion<Minfos::AsyncScriptRunner, IntegrationItem> {
    explicit Completion(Minfos::AsyncScriptRunner &runner)
        : RunnerCompletion(runner, &Minfos::AsyncScriptRunner::getScriptsComplete)
    {
    }
};

// Finds a record by its source id, or gives nullptr if none has it. The outcome keeps ownership,
// so the pointer is good only as long as the outcome lives, and a caller that dereferences it
// directly must know the record is there.
const IntegrationItem *record(const Outcome &outcome, const QString &sourceId)
{
    for (const auto &item : outcome.records)
        if (item->integrationSourceID() == sourceId)
            return item.get();
    return nullptr;
}

// Gives one inner list per request for the action, in the order the server holds the requests, so
// index 0 and 1 stand for the first and second batch. Repeated numbers are kept, which lets a test
// compare a list's size with that of its set.
QList<QList<int>> requestedCodes(const FakeSoapServer &server, const QByteArray &action)
{
    QList<QList<int>> lists;
    for (const auto &request : server.requests())
        if (request.soapAction == action)
            lists << tvtest::requestedNumbers(request);
    return lists;
}

// A request without any numbers still adds an empty list, so the size is the number of calls and
// not of codes.
qsizetype requestCount(const FakeSoapServer &server, const QByteArray &action)
{
    return requestedCodes(server, action).size();
}

// Both ends are local times with no zone named, so the text expected in the search request is the
// same on a machine in any time zone.
const QDateTime from(QDate(2026, 3, 1), QTime(8, 0));
const QDateTime to(QDate(2026, 3, 2), QTime(8, 0));

using Adjust = std::function<void(Pharmacy &)>;
using Read = std::function<QVariant(const IntegrationItem &)>;

} // namespace

// The data-driven tests carry these types in their columns. The macro specialises a Qt template,
// so it has to stand at global scope, after the unnamed namespace that defines the aliases is
// closed.
Q_DECLARE_METATYPE(Adjust)
Q_DECLARE_METATYPE(tvtest::FakeSoapServer::Reply)
Q_DECLARE_METATYPE(Read)

class TestAsyncScriptRunner : public QObject
{
    Q_OBJECT

private:
    // The provider is handed a raw pointer to the settings and the address of the server. Declared
    // last, it is destroyed first, so neither goes away under it; keep this order when adding
    // members.
    std::unique_ptr<FakeSoapServer> m_server;
    std::unique_ptr<QSettings> m_settings;
    std::unique_ptr<Minfos::ServiceProvider> m_provider;

    // Polls once over the fixed window and waits for the answer. The runner is gone when this
    // returns, but the outcome holds the records. The default call id 7 is part of the log lines
    // that several tests expect. A test that must look at the runner afterwards builds its own.
    std::optional<Outcome> run(int batchSize, int callId = 7)
    {
        Minfos::AsyncScriptRunner runner(m_provider.get(), batchSize);
        Completion completion(runner);
        runner.getScripts(from, to, callId);
        return completion.wait();
    }

private Q_SLOTS:
    // Qt Test calls this before each test function and again before each data row, so every row
    // starts with no requests recorded and a new provider. Without that, the request counts would
    // add up from row to row.
    void init()
    {
        m_server = std::make_unique<FakeSoapServer>();
        m_settings = tv::settings::open();
        // Clears what an earlier run may have stored, before the provider is given the settings.
        m_settings->clear();
        m_provider = std::make_unique<Minfos::ServiceProvider>(m_settings.get());
        m_provider->setBaseUrl(m_server->baseUrl());
    }

    // Takes things down in the reverse of init, the provider before the server it talks to. A test
    // may already have dropped the server itself; resetting an empty pointer does nothing. The
    // settings stay until the next init replaces them, by which time no provider refers to them.
    void cleanup()
    {
        m_provider.reset();
        m_server.reset();
    }

    // The completion is queued: a caller connecting after the call still
    // gets it. Nothing reaches Minfos.
    void invalidFromIsAnEmptyPoll()
    {
        tvtest::LogCapture log;
        Minfos::AsyncScriptRunner runner(m_provider.get(), 300);
        // A default-constructed QDateTime is invalid, which is the case under test; the end of the
        // window is a proper time.
        runner.getScripts(QDateTime(), to, 3);
        // Connected only now, on purpose: a signal emitted straight from within getScripts would
        // already be lost and the wait below would find nothing.
        Completion completion(runner);

        const auto outcome = completion.wait();
        QVERIFY(outcome);
        QCOMPARE(outcome->emitted, 1);
        // The log says FAILED, yet the poll counts as a success with no records, unlike a service
        // failure, which reports false.
        QVERIFY(outcome->ok);
        QVERIFY(outcome->records.isEmpty());
        QVERIFY(server().requests().isEmpty());
        // An invalid QDateTime prints as empty text, hence nothing before the first comma. The
        // lists of log lines are compared by whole entries, so the four blanks after the bracket
        // matter as well.
        const QString prefix = u"Minfos::AsyncScriptRunner::getScripts(, %1, callId 3)    "_s.arg(to.toString());
        QVERIFY(log.messages(u"default"_s).contains(prefix + u"FAILED: Invalid fromDate"_s));
        QVERIFY(log.messages(u"default"_s).contains(prefix + u"COMPLETE"_s));
    }

    void windowWithoutScripts()
    {
        tvtest::LogCapture log;
        // An empty pharmacy still installs every service, so a needless call after the empty
        // search would be answered and would show in the request count.
        Pharmacy().serve(server());

        const auto outcome = run(300, 5);

        QVERIFY(outcome);
        QVERIFY(outcome->ok);
        QVERIFY(outcome->records.isEmpty());
        const auto requests = server().requests();
        // The search alone: with no codes to fetch, no batch is started and no other service is
        // asked.
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().path, "/Script/ScriptService");
        // The window's wall-clock times, without a zone, and both
        // restrictions sent as false.
        QCOMPARE(tvtest::elementTexts(requests.first().body, u"FromDateTime"), QStringList{u"2026-03-01T08:00:00"_s});
        QCOMPARE(tvtest::elementTexts(requests.first().body, u"ToDateTime"), QStringList{u"2026-03-02T08:00:00"_s});
        QCOMPARE(tvtest::elementTexts(requests.first().body, u"RestrictToAvailableRepeats"), QStringList{u"false"_s});
        QCOMPARE(tvtest::elementTexts(requests.first().body, u"RestrictToScriptsOwing"), QStringList{u"false"_s});
        const QString prefix =
            u"Minfos::AsyncScriptRunner::getScripts(%1, %2, callId 5)    "_s.arg(from.toString(), to.toString());
        const QStringList lines = log.messages(u"default"_s);
        // Both lines must appear, the total of 0 and the note that the poll ends there.
        QVERIFY(lines.contains(prefix + u"Found total script codes: 0"_s));
        QVERIFY(lines.contains(prefix + u"No scripts found"_s));
    }

    // 301 codes, one of them listed twice, in batches of 300: each code is
    // fetched once, each batch asks each service once with distinct codes,
    // and the second batch's TPP pass walks the first batch's records too.
    void batches()
    {
        tvtest::LogCapture log;
        Pharmacy pharmacy;
        QSet<int> unknownProducts;
        for (int code = 1; code <= 301; ++code) {
            // Three scripts name a product Minfos does not have: each TPP
            // pass that sees their record asks for it once more.
            const int mnpn = code % 100 == 0 ? 900000 + code : 100000 + code;
            if (mnpn >= 900000)
                unknownProducts << mnpn;
            pharmacy.dispensed << code;
            // The remainders make many scripts share people: 300 scripts name at most seven
            // customers, five prescribers and three pharmacists, so a request built without
            // removing repeats would be caught. None of these people exist in the pharmacy, and
            // the records must be built all the same.
            pharmacy.scripts << tvtest::FakeScript{.code = code, .customerCode = code % 7, .prescriberCode = code % 5,
                                                   .pharmacistCode = code % 3, .mnpn = mnpn};
            pharmacy.products << tvtest::FakeProduct{.code = code, .mnpn = 100000 + code};
        }
        // The list now has 302 entries for 301 codes. If the repeat were kept, the second batch
        // would hold two codes instead of one.
        pharmacy.dispensed << 17;
        pharmacy.serve(server());

        const auto outcome = run(300);

        QVERIFY(outcome);
        QVERIFY(outcome->ok);
        QCOMPARE(outcome->records.size(), 301);
        const auto scriptBatches = requestedCodes(server(), minfosAction::getScripts);
        QCOMPARE(scriptBatches.size(), 2);
        QCOMPARE(scriptBatches[0].size(), 300);
        QCOMPARE(scriptBatches[1].size(), 1);
        // 300 and 1 codes make 301, and the set of them has 301 members too, so no code was sent
        // twice, neither within a batch nor across both.
        const QList<int> fetched = scriptBatches[0] + scriptBatches[1];
        QCOMPARE(QSet<int>(fetched.cbegin(), fetched.cend()).size(), 301);
        for (const QByteArray &action :
             {minfosAction::getCustomers, minfosAction::getPrescribers, minfosAction::getPharmacists}) {
            const auto lists = requestedCodes(server(), action);
            QCOMPARE(lists.size(), 2);
            for (const QList<int> &codes : lists)
                QCOMPARE(QSet<int>(codes.cbegin(), codes.cend()).size(), codes.size());
        }
        // The remaining code is read from the request instead of being taken as 301, so the test
        // does not depend on how the runner orders the codes. Should it be 301, the customer is
        // 301 % 7 = 0, and code 0 is asked for like any other.
        QCOMPARE(requestedCodes(server(), minfosAction::getCustomers)[1],
                 QList<int>{scriptBatches[1].first() % 7});

        // An unknown product is asked for alone once per pass over its
        // record: twice for a record of the first batch. (In the one-code
        // batch, the batch's own fetch asks for it alone, and one pass.)
        const auto productRequests = requestedCodes(server(), minfosAction::getProductsByMnpns);
        for (const int mnpn : std::as_const(unknownProducts)) {
            const int code = mnpn - 900000;
            // Counts the requests whose whole list is this one number; a batch fetch that carries
            // it among others does not match.
            QCOMPARE(productRequests.count(QList<int>{mnpn}), 2);
            // The product stays unknown after both attempts, and the record carries the
            // placeholder text while the poll as a whole succeeds.
            QCOMPARE(record(*outcome, u"MinfosID-%1"_s.arg(code))->drugTPP(), u"INVALID TPP"_s);
        }
        // The closing line is logged with no codes left and the records of both batches gathered,
        // which is where the sizes 0 and 301 come from.
        QVERIFY(log.messages(u"default"_s)
                    .contains(u"Minfos::AsyncScriptRunner::getScripts(scriptCodes size 0, integrationItemList size 301, "
                              "callId 7)    COMPLETE"_s));
    }

    // Each row changes the standard pharmacy, reads one or more fields from the single record that
    // results, and gives the value expected. Fields that belong together are read as one list, and
    // the expected value must then be the same kind of list.
    void mapping_data()
    {
        QTest::addColumn<Adjust>("adjust");
        QTest::addColumn<Read>("read");
        QTest::addColumn<QVariant>("expected");
        // The lambdas are wrapped in Adjust or Read because a row's value has to be of its
        // column's type, and a bare lambda has a type of its own.
        const Adjust asIs = [](Pharmacy &) {};
        // The name is captured by value, as the adjustment runs later, in mapping(), when this
        // function has long returned.
        const auto fullName = [](const QString &name) {
            return Adjust([name](Pharmacy &p) { p.prescribers[0].fullName = name; });
        };
        const Read doctorNames = [](const IntegrationItem &i) {
            return QVariant(QStringList{i.doctorFirstName(), i.doctorLastName()});
        };
        const auto medicare = [](const QString &number) {
            return Adjust([number](Pharmacy &p) { p.customers[0].medicareCardNumber = number; });
        };
        const Read medicareFields = [](const IntegrationItem &i) {
            return QVariant(QStringList{i.patientMedicareNumber(), i.patientMedicareCardPosition()});
        };
        // Points the script at the second product, which has no MNPN, so the runner has to go by
        // product code 1234.
        const Adjust withoutMnpn = [](Pharmacy &p) {
            p.scripts[0].mnpn = 0;
            p.scripts[0].productCode = 1234;
        };

        QTest::newRow("source id") << asIs << Read([](const IntegrationItem &i) { return i.integrationSourceID(); })
                                   << QVariant(u"MinfosID-104"_s);
        QTest::newRow("match name by MNPN")
            << asIs << Read([](const IntegrationItem &i) { return i.matchName(); }) << QVariant(u"77001"_s);
        // Without an MNPN the name is made from the product code, and the prefix keeps it apart
        // from an MNPN with the same digits.
        QTest::newRow("match name without MNPN")
            << withoutMnpn << Read([](const IntegrationItem &i) { return i.matchName(); })
            << QVariant(u"ProductCode_1234"_s);
        // MNPN 77001 leads to product 5501, whose TPP reference is 9001 and whose schedule is 4,
        // so it is not S8.
        QTest::newRow("TPP and S8 from the cache")
            << asIs << Read([](const IntegrationItem &i) { return QVariantList{i.drugTPP(), i.isS8()}; })
            << QVariant(QVariantList{u"9001"_s, false});
        // Product 1234 has schedule 8 and reference 9002, so both values differ from the row above
        // and show that the other product was used.
        QTest::newRow("S8 by product code")
            << withoutMnpn << Read([](const IntegrationItem &i) { return QVariantList{i.drugTPP(), i.isS8()}; })
            << QVariant(QVariantList{u"9002"_s, true});
        // A product that cannot be found is no failure: mapping() still requires the poll to
        // succeed, and S8 falls back to false.
        QTest::newRow("product the cache cannot find")
            << Adjust([](Pharmacy &p) { p.products.clear(); })
            << Read([](const IntegrationItem &i) { return QVariantList{i.drugTPP(), i.isS8()}; })
            << QVariant(QVariantList{u"INVALID TPP"_s, false});
        // The name is cut at the first blank and the rest is kept as it is, so the second blank
        // stays at the front of the last name.
        QTest::newRow("name with two blanks") << fullName(u"Ana  Lopez"_s) << doctorNames
                                              << QVariant(QStringList{u"Ana"_s, u" Lopez"_s});
        QTest::newRow("three names") << fullName(u"Dr Ana Lopez"_s) << doctorNames
                                     << QVariant(QStringList{u"Dr"_s, u"Ana Lopez"_s});
        // With no blank to cut at, the whole text becomes the first name and the last name is
        // empty.
        QTest::newRow("one word") << fullName(u"Lopez"_s) << doctorNames << QVariant(QStringList{u"Lopez"_s, QString()});
        QTest::newRow("empty name") << fullName(QString()) << doctorNames << QVariant(QStringList{QString(), QString()});
        QTest::newRow("pharmacist") << asIs
                                    << Read([](const IntegrationItem &i) {
                                           return QVariantList{i.pharmacistFirstName(), i.pharmacistLastName(),
                                                               i.pharmacistAhpra(), i.pharmacistRole()};
                                       })
                                    << QVariant(QVariantList{u"Sam"_s, u"Lee"_s, u"PHA0001234"_s, 2});
        // The first ten digits are the number and the eleventh is the position: 12345678901 gives
        // 1234567890 and 1.
        QTest::newRow("Medicare of 11 digits") << medicare(u"12345678901"_s) << medicareFields
                                               << QVariant(QStringList{u"1234567890"_s, u"1"_s});
        // With ten digits there is none left for the position, which is then reported as 0 and not
        // as empty text.
        QTest::newRow("Medicare of 10 digits") << medicare(u"1234567890"_s) << medicareFields
                                               << QVariant(QStringList{u"1234567890"_s, u"0"_s});
        // The two address lines are joined by one blank. The state is empty because the standard
        // prescriber has none set.
        QTest::newRow("doctor address")
            << asIs << Read([](const IntegrationItem &i) {
                   return QStringList{i.doctorAddress(), i.doctorCity(), i.doctorPostCode(), i.doctorState()};
               })
            << QVariant(QStringList{u"Suite 2 5 High St"_s, u"Richmond"_s, u"3121"_s, QString()});
        // The joining blank is added whatever the lines hold, so two empty lines give a single
        // blank and not an empty address.
        QTest::newRow("doctor address of empty lines")
            << Adjust([](Pharmacy &p) { p.prescribers[0].line1 = p.prescribers[0].line2 = QString(); })
            << Read([](const IntegrationItem &i) { return i.doctorAddress(); }) << QVariant(u" "_s);
        QTest::newRow("doctor") << asIs
                                << Read([](const IntegrationItem &i) {
                                       return QStringList{i.doctorPrescriberNumber(), i.doctorWorkPhone(),
                                                          i.doctorEmail(), i.doctorSex(), i.doctorAhpra()};
                                   })
                                << QVariant(QStringList{u"2345678"_s, u"03 9222 3333"_s, u"ana@example.invalid"_s,
                                                        QString(), QString()});
        QTest::newRow("patient")
            << asIs << Read([](const IntegrationItem &i) {
                   return QStringList{i.patientFirstName(), i.patientLastName(), i.patientAddress(), i.patientCity(),
                                      i.patientPostCode(), i.patientState(), i.patientEmail(),
                                      i.patientPhoneNumber(), i.patientMobileNumber()};
               })
            << QVariant(QStringList{u"Thi Mai"_s, u"Nguyen"_s, u"1 Main St"_s, u"Clayton"_s, u"3168"_s, u"VIC"_s,
                                    u"mai@example.invalid"_s, u"03 9000 1111"_s, u"0400 000 000"_s});
        // The customer's birth date arrives with a time of midnight; the record keeps just the
        // date.
        QTest::newRow("date of birth") << asIs
                                       << Read([](const IntegrationItem &i) { return i.patientDateOfBirth(); })
                                       << QVariant(QDate(1950, 7, 4));
        QTest::newRow("sex") << asIs << Read([](const IntegrationItem &i) { return i.patientSex(); })
                             << QVariant(u"Female"_s);
        // A script whose customer is not returned still becomes a record. Its sex reads Unknown,
        // while the name and Medicare number stay empty.
        QTest::newRow("customer Minfos does not know")
            << Adjust([](Pharmacy &p) { p.customers.clear(); })
            << Read([](const IntegrationItem &i) {
                   return QStringList{i.patientSex(), i.patientFirstName(), i.patientMedicareNumber()};
               })
            << QVariant(QStringList{u"Unknown"_s, QString(), QString()});
        // A script marked as deleted is still turned into a record, with the flag passed on. The
        // quantity is compared as a floating-point number, 20 becoming 20.0.
        QTest::newRow("script")
            << asIs << Read([](const IntegrationItem &i) {
                   return QVariantList{i.dispensedDate(), i.quantity(), i.scriptNumber(), i.productName(),
                                       i.pbsCode(),       i.isOwing(),   i.isDeferred(),   i.isDeleted()};
               })
            << QVariant(QVariantList{QDateTime(QDate(2026, 3, 1), QTime(9, 15)), 20.0, u"S-104"_s, u"AMOXIL 500MG"_s,
                                     u"1234K"_s, true, false, true});
    }

    void mapping()
    {
        QFETCH(Adjust, adjust);
        QFETCH(Read, read);
        QFETCH(QVariant, expected);
        Pharmacy pharmacy = onePrescription();
        // The change has to come before serve(), which builds the services' answers from the
        // pharmacy's lists.
        adjust(pharmacy);
        pharmacy.serve(server());

        const auto outcome = run(300);

        QVERIFY(outcome);
        QVERIFY(outcome->ok);
        // QCOMPARE leaves the function when it fails, so first() below is never reached on an
        // empty list.
        QCOMPARE(outcome->records.size(), 1);
        QCOMPARE(read(*outcome->records.first()), expected);
    }

    // A script without MNPN is looked for under MNPN 0 with the others.
    void productsFetchedByMnpn()
    {
        Pharmacy pharmacy = onePrescription();
        pharmacy.dispensed << 105;
        // This script has a product code but no MNPN, and the product with code 1234 is listed
        // under MNPN 0, so the batch's request for 0 brings it along.
        pharmacy.scripts << tvtest::FakeScript{.code = 105, .mnpn = 0, .productCode = 1234};
        pharmacy.serve(server());

        const auto outcome = run(300);

        QVERIFY(outcome);
        QVERIFY(outcome->ok);
        const auto fetches = requestedCodes(server(), minfosAction::getProductsByMnpns);
        QCOMPARE(fetches.size(), 1);
        QCOMPARE(QSet<int>(fetches[0].cbegin(), fetches[0].cend()), (QSet<int>{0, 77001}));
        // Since the batch's fetch already returned product 1234, it need not be asked for by its
        // code.
        QCOMPARE(requestCount(server(), minfosAction::getProducts), 0);
    }

    // Each failure ends the poll with nothing, the records of an earlier
    // batch included.
    void failures_data()
    {
        QTest::addColumn<QByteArray>("action");
        // Says which call to the service fails, counted from 1. The poll runs with one code per
        // batch, so for a service called once a batch, 2 means the second batch, when the first
        // one's record has already been gathered.
        QTest::addColumn<int>("nth");
        QTest::addColumn<FakeSoapServer::Reply>("reply");
        // Whether the fake catalogue has the scripts' products. If it has, the first batch's fetch
        // finds its product and the second call to that service belongs to the second batch.
        QTest::addColumn<bool>("productsKnown");
        QTest::addColumn<QString>("logged");
        const auto fault = FakeSoapServer::fault(u"s:Server"_s, u"Minfos is busy"_s);
        // The end of the log prefix, using the call id that run() passes by default.
        const QString batch = u"callId 7)    "_s;
        QTest::newRow("search") << minfosAction::searchScripts << 1 << fault << true
                                << u"callId 7)    searchForScriptsByDispenseDate Failed: "_s;
        QTest::newRow("GetScripts") << minfosAction::getScripts << 2 << fault << true
                                    << batch + u"getScripts Failed: "_s;
        QTest::newRow("GetCustomers") << minfosAction::getCustomers << 2 << fault << true
                                      << batch + u"getCustomers Failed: "_s;
        QTest::newRow("GetPrescribers") << minfosAction::getPrescribers << 2 << fault << true
                                        << batch + u"getPrescribers Failed: "_s;
        QTest::newRow("GetPharmacists in the second batch")
            << minfosAction::getPharmacists << 2 << fault << true << batch + u"getPharmacists Failed: "_s;
        QTest::newRow("the second batch's product fetch")
            << minfosAction::getProductsByMnpns << 2 << FakeSoapServer::httpError(503) << true
            << batch + u"Minfos::ServiceProvider::createProdNoToProductHashFromMnpn()    getProductsByMnpns Failed: "_s;
        // The first batch's fetch finds nothing, so its TPP pass asks for
        // the product alone, and that call fails.
        QTest::newRow("a product fetched alone")
            << minfosAction::getProductsByMnpns << 2 << FakeSoapServer::httpError(503) << false
            << u"could not be fetched"_s;
    }

    void failures()
    {
        QFETCH(QByteArray, action);
        QFETCH(int, nth);
        QFETCH(FakeSoapServer::Reply, reply);
        QFETCH(bool, productsKnown);
        QFETCH(QString, logged);
        tvtest::LogCapture log;
        Pharmacy pharmacy;
        pharmacy.dispensed = {1, 2};
        for (int code : pharmacy.dispensed) {
            // Script 1 names customer 1 and MNPN 1001, script 2 customer 2 and MNPN 1002, so the
            // batches share nothing that could spare the second one a call.
            pharmacy.scripts << tvtest::FakeScript{.code = code, .customerCode = code, .mnpn = 1000 + code};
            if (productsKnown)
                pharmacy.products << tvtest::FakeProduct{.code = code, .mnpn = 1000 + code};
        }
        pharmacy.serve(server());
        // The search has no handler in services() to wrap, so its failing reply is queued instead,
        // and nth plays no part in that row.
        if (action == minfosAction::searchScripts)
            server().enqueue(action, reply);
        else
            server().setHandler(action, tvtest::failingAt(nth, reply, pharmacy.services().value(action)));

        // A batch size of 1 splits the two codes into two batches, on which the call numbers in
        // the rows rely.
        const auto outcome = run(1);

        QVERIFY(outcome);
        // Even when a late step fails, the completion must come exactly once.
        QCOMPARE(outcome->emitted, 1);
        QVERIFY(!outcome->ok);
        QVERIFY(outcome->records.isEmpty());
        const QStringList lines = log.messages(u"default"_s);
        // Looks for a part of a line, as the text after the expected words depends on the error.
        // If nothing matches, all captured lines are printed.
        QVERIFY2(std::any_of(lines.cbegin(), lines.cend(), [&](const QString &line) { return line.contains(logged); }),
                 qPrintable(lines.join(u'\n')));
    }

    // A code the search lists that GetScripts does not answer (a voided or
    // unreadable script) fails nothing: the scripts that came are built, in
    // whichever batch the code fell, and the code is logged and named as
    // missing by the source id its record would carry.
    void anUnansweredCodeIsNamedAndTheRestBuilt_data()
    {
        // In one batch, two of three codes are answered. With a batch per code, code 2 is alone in
        // its request, so the count reads 0 of 1 although the poll as a whole gets two scripts.
        QTest::addColumn<int>("batchSize");
        QTest::addColumn<QString>("logged");
        QTest::newRow("one batch") << 10 << u"GetScripts answered 2 of 3 script codes; not returned: 2"_s;
        QTest::newRow("a batch a code") << 1 << u"GetScripts answered 0 of 1 script codes; not returned: 2"_s;
    }

    void anUnansweredCodeIsNamedAndTheRestBuilt()
    {
        QFETCH(int, batchSize);
        QFETCH(QString, logged);
        tvtest::LogCapture log;
        Pharmacy pharmacy;
        pharmacy.dispensed = {1, 2, 3};
        for (int code : {1, 3}) {
            pharmacy.scripts << tvtest::FakeScript{.code = code, .customerCode = code, .mnpn = 1000 + code};
            pharmacy.products << tvtest::FakeProduct{.code = code, .mnpn = 1000 + code};
        }
        pharmacy.serve(server());

        // Built here and not through run(), because missing() has to be read from the runner after
        // it has completed.
        Minfos::AsyncScriptRunner runner(m_provider.get(), batchSize);
        Completion completion(runner);
        runner.getScripts(from, to, 7);
        const auto outcome = completion.wait();

        QVERIFY(outcome);
        QCOMPARE(outcome->emitted, 1);
        QVERIFY(outcome->ok);
        QStringList sources;
        for (const auto &record : outcome->records)
            sources << record->integrationSourceID();
        // Sorted first, so the test does not demand any order of the records.
        sources.sort();
        QCOMPARE(sources, (QStringList{u"MinfosID-1"_s, u"MinfosID-3"_s}));
        QCOMPARE(runner.missing(), (tip::MissingItems{{u"MinfosID-2"_s, u"never returned by GetScripts"_s}}));
        const QStringList lines = log.messages(u"default"_s);
        // The line's beginning differs with the state of the poll, so just its end is compared.
        QVERIFY2(std::any_of(lines.cbegin(), lines.cend(), [&](const QString &line) { return line.endsWith(logged); }),
                 qPrintable(lines.join(u'\n')));
        QVERIFY(lines.filter(u"FAILED"_s).isEmpty());
    }

    // The adapter may go while a poll waits; the runner it holds goes with
    // it, the first batch's records with it, and nothing calls into it.
    void destroyedHalfWay()
    {
        Pharmacy pharmacy = onePrescription();
        pharmacy.dispensed << 105;
        pharmacy.scripts << tvtest::FakeScript{.code = 105, .mnpn = 77001};
        pharmacy.serve(server());
        // The first request is answered as usual and the second never is, so the runner is left
        // waiting with one record in hand. Set after serve(), which installed the plain handler.
        server().setHandler(minfosAction::getScripts,
                            tvtest::failingAt(2, FakeSoapServer::silence(), pharmacy.services().value(minfosAction::getScripts)));
        auto runner = std::make_unique<Minfos::AsyncScriptRunner>(m_provider.get(), 1);
        Completion completion(*runner);
        runner->getScripts(from, to, 1);
        // The second request goes out once the first batch is done, so from here on the runner
        // holds that batch's record.
        QVERIFY(tvtest::waitUntil([&] { return requestCount(server(), minfosAction::getScripts) == 2; }));

        runner.reset();
        m_server.reset(); // ends the unanswered call's connection
        // Gives anything still queued for the destroyed runner the chance to run now, while the
        // test can notice it.
        QCoreApplication::processEvents();

        QCOMPARE(completion.emittedSoFar(), 0);
    }

    // A runner that goes while its product look-up waits for Minfos on the
    // caches' thread: the look-up's answer reaches nothing, and the records
    // go with the runner.
    void destroyedWhileLookingUp()
    {
        Pharmacy pharmacy = onePrescription();
        // Named by product code, and the product not under MNPN 0: the
        // batch's fetch brings nothing, and the look-up fetches it alone.
        pharmacy.scripts[0].mnpn = 0;
        pharmacy.scripts[0].productCode = 1234;
        // The batch asks for MNPN 0, so moving the product to 99001 keeps it out of that answer;
        // it can then be had by its code alone.
        pharmacy.products[1].mnpn = 99001;
        pharmacy.serve(server());
        // One semaphore tells the test that the look-up has reached the service, the other holds
        // back the reply. Both are shared with the handler, which may still be using them if the
        // test returns early on a failed check.
        auto waiting = std::make_shared<QSemaphore>();
        auto answer = std::make_shared<QSemaphore>();
        const auto products = pharmacy.services().value(minfosAction::getProducts);
        server().setHandler(minfosAction::getProducts, [=](const FakeSoapServer::Request &request) {
            waiting->release();
            // Bounded to 20 seconds, so a test that fails before releasing the reply does not
            // leave the handler blocked for good.
            answer->tryAcquire(1, 20000);
            return products(request);
        });
        auto runner = std::make_unique<Minfos::AsyncScriptRunner>(m_provider.get(), 300);
        Completion completion(*runner);
        runner->getScripts(from, to, 1);
        QVERIFY(tvtest::waitUntil([&] { return waiting->available() > 0; }));

        // The order is the point of the test: the runner goes first, and only then is the answer
        // let through.
        runner.reset();
        answer->release();
        // Work behind the look-up on the caches' thread ends after it; the
        // look-up's answer is then on its way to this thread.
        const QFuture<void> behind = m_provider->onCacheThread([] {});
        QVERIFY(tvtest::waitUntil([&] { return behind.isFinished(); }));
        // Delivers the look-up's answer to this thread, where it must find no runner to call.
        QCoreApplication::processEvents();

        QCOMPARE(completion.emittedSoFar(), 0);
        // The look-up itself went to the end: the product is cached.
        QCOMPARE(m_provider->productStorage()->product(1234).tpp, u"9002"_s);
    }

    // A batch size below 1 would never shorten the list of codes.
    void requestCounts_data()
    {
        // 1000 codes in batches of 300 make 300, 300, 300 and 100, so four; in batches of 450 they
        // make 450, 450 and 100, so three. The rows with 0 and -1 must end up at four like the
        // first.
        QTest::addColumn<int>("batchSize");
        QTest::addColumn<int>("batches");
        QTest::newRow("300") << 300 << 4;
        QTest::newRow("0 is the default") << 0 << 4;
        QTest::newRow("negative is the default") << -1 << 4;
        QTest::newRow("450") << 450 << 3;
    }

    void requestCounts()
    {
        QFETCH(int, batchSize);
        QFETCH(int, batches);
        Pharmacy pharmacy;
        for (int code = 1; code <= 1000; ++code) {
            pharmacy.dispensed << code;
            // The prescriber and pharmacist codes are left at their defaults, and those two
            // services are still expected to be asked once per batch.
            pharmacy.scripts << tvtest::FakeScript{.code = code, .customerCode = code, .mnpn = 50000 + code};
            // Every product is in the catalogue, so no single look-ups are added to the counts
            // below.
            pharmacy.products << tvtest::FakeProduct{.code = code, .mnpn = 50000 + code};
        }
        pharmacy.serve(server());

        const auto outcome = run(batchSize);

        QVERIFY(outcome);
        QVERIFY(outcome->ok);
        QCOMPARE(outcome->records.size(), 1000);
        // One search; per batch four calls and one product fetch (a batch
        // lacks at most 500 products).
        QCOMPARE(requestCount(server(), minfosAction::searchScripts), 1);
        for (const QByteArray &action : {minfosAction::getScripts, minfosAction::getCustomers,
                                         minfosAction::getPrescribers, minfosAction::getPharmacists,
                                         minfosAction::getProductsByMnpns})
            QCOMPARE(requestCount(server(), action), batches);
        // Checks that nothing else was sent: four batches make 1 + 5 * 4 = 21 requests, three make
        // 16. A stray product look-up by code would show here.
        QCOMPARE(server().requests().size(), 1 + 5 * batches);
    }

private:
    // Valid between init and the reset of m_server; a test that drops the server early must not
    // call this afterwards.
    FakeSoapServer &server() { return *m_server; }
};

// The class with Q_OBJECT is defined in this source file and not in a header, so moc's output is
// included below it, where the class is already complete.
TV_TEST_MAIN(TestAsyncScriptRunner)
#include "tst_asyncscriptrunner.moc"
