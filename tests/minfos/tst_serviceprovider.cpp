// The Minfos client factories: each service's end point from the base URL,
// the account and call time-out from the settings (the account's password
// enciphered there and never in a log line), and the account answering the
// server's authentication challenge. The product cache's bulk operations:
// what a prebuild clears and reports, the walk through the product table
// page by page and where it ends, products fetched 500 at a time one
// request after another, and how a failed request ends each of them.
#include "backend/settings/SettingsStore.h"
#include "backend/settings/StringCipher.h"
#include "minfos/ServiceProvider.h"
#include "minfos/soap/LegacyDataAccess.h"
#include "minfos/soap/Script.h"
#include "minfos/soap/SoapConnection.h"
#include "minfos/soap/wsdl_CustomerService.h"
#include "minfos/soap/wsdl_PharmacistService.h"
#include "minfos/soap/wsdl_PrescriberService.h"
#include "minfos/soap/wsdl_ProductService.h"
#include "tests/support/Await.h"
#include "tests/support/FakeSoapServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MinfosReplies.h"
#include "tests/support/SoapXml.h"
#include "tests/support/TestMain.h"

#include <KDSoapClient/KDSoapClientInterface.h>

#include <QSet>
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

using EndPointOf = std::function<QString(const Minfos::ServiceProvider &)>;

// The factory is a template argument and not a captured value, so factories returning different
// client types all yield the same EndPointOf and can share one test data column.
template<auto factory>
EndPointOf endPointOf()
{
    return [](const Minfos::ServiceProvider &provider) {
        // The client lives only until the lambda returns; the end point is returned by value, so
        // nothing refers to the client afterwards.
        auto client = (provider.*factory)();
        // The factory has made the client interface; the end point is its.
        return client->clientInterface()->endPoint();
    };
}

// The action under which the account tests file their reply. The body holds an empty result
// element, which is enough for hasValueForGetScriptsResult() to tell an answered call from a
// refused one.
const QByteArray getScriptsAction = "http://tempuri.org/IScriptService/GetScripts";
const QByteArray emptyScripts = "<GetScriptsResponse xmlns=\"http://tempuri.org/\"><GetScriptsResult/></GetScriptsResponse>";

using Records = QList<std::optional<LegacyFields>>;

// Takes the numbers as text and passes them on unchanged, so a test can send what a table might
// hold: " 7502 " with blanks, or "A12", which is no number.
Records product7Page(const QList<QString> &productNumbers)
{
    Records records;
    for (const QString &number : productNumbers)
        records << LegacyFields{{u"prod_no"_s, number}, {u"desc"_s, u"item "_s + number}};
    return records;
}

// Both ends are included: 2503 to 7500 gives 7500 - 2503 + 1 = 4998 records.
Records product7Page(int from, int to)
{
    QList<QString> numbers;
    for (int n = from; n <= to; ++n)
        numbers << QString::number(n);
    return product7Page(numbers);
}

// The legacy tables of a Minfos server: PRODUCT7 pages by the product
// number they start at (a page not listed is empty), the BUSINESS table,
// and replies that take the place of a table's answer ("PRODUCT7 <start>"
// or "BUSINESS").
struct LegacyTables {
    // Keyed by the start number as text. Looking up a start that is not listed gives an empty
    // list, and so the empty page that ends a walk.
    QHash<QString, Records> product7;
    Records business{};
    QHash<QString, FakeSoapServer::Reply> replacing{};

    FakeSoapServer::Handler handler() const
    {
        // The handler keeps a copy of the tables. It can outlive the struct it was made from, but
        // whatever a test adds to the tables after calling handler() does not reach the server.
        return [tables = *this](const FakeSoapServer::Request &request) {
            const QString table = tvtest::elementTexts(request.body, u"Table").value(0);
            // The first Value of the request is taken as the page's start. value(0) gives an empty
            // string when the element is absent, so a request of another shape does not index out
            // of range.
            const QString start = tvtest::elementTexts(request.body, u"Value").value(0);
            // Only PRODUCT7 has its start in the key: the page from 6 is "PRODUCT7 6", while the
            // pharmacies' table is just "BUSINESS".
            const QString key = table == u"PRODUCT7" ? table + u' ' + start : table;
            // A replacement goes before the records, so a page can fail even if it is also listed
            // in product7.
            if (tables.replacing.contains(key))
                return tables.replacing.value(key);
            return tvtest::legacyRecordsReply(table == u"BUSINESS" ? tables.business : tables.product7.value(start));
        };
    }
};

// A Product service that knows every product it is asked for: code n has
// the MNPN n + 1000000.
FakeSoapServer::Reply everyProduct(const FakeSoapServer::Request &request)
{
    QList<tvtest::FakeProduct> products;
    for (const int code : tvtest::requestedNumbers(request))
        products << tvtest::FakeProduct{.code = code, .mnpn = code + 1000000, .name = u"P%1"_s.arg(code)};
    return tvtest::productsReply(products);
}

// The path of the walk: the start of each PRODUCT7 request in the order received. Requests for
// BUSINESS or to the Product service drop out, as their Table is another or absent.
QStringList product7Starts(const QList<FakeSoapServer::Request> &requests)
{
    QStringList starts;
    for (const auto &request : requests)
        if (tvtest::elementTexts(request.body, u"Table").value(0) == u"PRODUCT7")
            starts << tvtest::elementTexts(request.body, u"Value").value(0);
    return starts;
}

// What the provider reported, in order, as it reported it.
class Reports
{
public:
    // Has to be constructed before the call under test, because some reports are emitted before
    // that call returns. The message of a soapError is not kept; tests look for the fault's text
    // in the log.
    explicit Reports(Minfos::ServiceProvider &provider)
    {
        QObject::connect(&provider, &Minfos::ServiceProvider::soapError, &m_context,
                         [this](const QString &method, const KDSoapMessage &) { list << u"soapError "_s + method; });
        QObject::connect(&provider, &Minfos::ServiceProvider::productCacheDoneOK, &m_context,
                         [this](bool ok) { list << (ok ? u"productCacheDoneOK(true)"_s : u"productCacheDoneOK(false)"_s); });
        QObject::connect(&provider, &Minfos::ServiceProvider::productDoneOK, &m_context,
                         [this] { list << u"productDoneOK"_s; });
        QObject::connect(&provider, &Minfos::ServiceProvider::productFromMnpnDoneOK, &m_context,
                         [this] { list << u"productFromMnpnDoneOK"_s; });
    }

    bool waitFor(const QString &report)
    {
        // Looks at the whole list, so a report that came before the wait counts too. A report
        // expected a second time needs the list cleared first, or the wait ends on the old one.
        return tvtest::waitUntil([&] { return list.contains(report); });
    }

    // Public so that a test can compare it as a whole and clear it between two steps.
    QStringList list;

private:
    // Receiver of the connections above. Declared after the list, it is destroyed before it, which
    // disconnects the lambdas while the list they write to still exists.
    QObject m_context;
};

// These prefixes start both the log lines and the method text of soapError, so the blanks before
// the closing quote are part of what is compared.
const QString walkPrefix = u"Minfos::ServiceProvider::createProductNumberToMnpnHash    "_s;
const QString byCodePrefix = u"Minfos::ServiceProvider::createProdNoToProductHash()    "_s;

} // namespace

// Q_DECLARE_METATYPE has to stand at global scope, so these follow the end of the anonymous
// namespace. The types are used as test data columns, whose values Qt Test handles through the
// meta-type system.
Q_DECLARE_METATYPE(EndPointOf)
Q_DECLARE_METATYPE(LegacyTables)
Q_DECLARE_METATYPE(std::optional<tvtest::FakeSoapServer::Reply>)

class TestServiceProvider : public QObject
{
    Q_OBJECT

private:
    // Owned here and lent to each provider as a plain pointer, so it has to outlive the provider.
    // The providers are local to the test functions, and init() replaces the settings only between
    // them.
    std::unique_ptr<QSettings> m_settings;

    // Makes one blocking call and returns what came of it. The fake server works on a thread of
    // its own, so it can answer while this one waits. Its reply is fixed by setReply(), so the
    // script code asked for does not matter.
    Script::TNS__GetScriptsResponse probe(const Minfos::ServiceProvider &provider)
    {
        Script::ArrayOfint codes;
        codes.setInt({0});
        Script::GetScriptsRequest request;
        request.setScriptCodes(codes);
        Script::TNS__GetScripts parameters;
        parameters.setRequest(request);
        return provider.createScriptService()->getScripts(parameters);
    }

    // The server has to be declared before the provider in a test, so that it is destroyed after
    // it.
    std::unique_ptr<Minfos::ServiceProvider> providerOn(const FakeSoapServer &server)
    {
        auto provider = std::make_unique<Minfos::ServiceProvider>(m_settings.get());
        provider->setBaseUrl(server.baseUrl());
        return provider;
    }

private Q_SLOTS:
    // Qt Test calls this before each test function and before each data row, so a time-out or
    // account stored by one row is gone in the next.
    void init()
    {
        m_settings = tv::settings::open();
        m_settings->clear();
    }

    void endPoints_data()
    {
        QTest::addColumn<QString>("baseUrl");
        QTest::addColumn<EndPointOf>("endPointOf");
        QTest::addColumn<QString>("expected");
        using P = Minfos::ServiceProvider;
        const QString base = u"http://minfos.local:8080/Services"_s;
        QTest::newRow("LegacyDataAccess") << base << endPointOf<&P::createLegacyDataAccessService>()
                                          << base + u"/LegacyDataAccess/LegacyDataAccessService"_s;
        QTest::newRow("Customer") << base << endPointOf<&P::createCustomerService>() << base + u"/Customer/CustomerService"_s;
        QTest::newRow("Pharmacist") << base << endPointOf<&P::createPharmacistService>()
                                    << base + u"/Pharmacist/PharmacistService"_s;
        QTest::newRow("Prescriber") << base << endPointOf<&P::createPrescriberService>()
                                    << base + u"/Prescriber/PrescriberService"_s;
        QTest::newRow("Script") << base << endPointOf<&P::createScriptService>() << base + u"/Script/ScriptService"_s;
        QTest::newRow("Product") << base << endPointOf<&P::createProductService>() << base + u"/Product/ProductService"_s;
        // Nothing trimmed or checked, and never the built-in address.
        QTest::newRow("empty base") << QString() << endPointOf<&P::createScriptService>() << u"/Script/ScriptService"_s;
        QTest::newRow("base with a slash") << u"http://h/"_s << endPointOf<&P::createScriptService>()
                                           << u"http://h//Script/ScriptService"_s;
    }

    void endPoints()
    {
        QFETCH(QString, baseUrl);
        QFETCH(EndPointOf, endPointOf);
        QFETCH(QString, expected);
        Minfos::ServiceProvider provider(m_settings.get());
        provider.setBaseUrl(baseUrl);

        QCOMPARE(endPointOf(provider), expected);
    }

    void timeout_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<int>("expected");
        // An invalid QVariant stands for a key that is absent; timeout() then writes nothing. The
        // other rows that expect 30000 do store a value, one that must not be used as it is.
        QTest::newRow("not set") << QVariant() << 30000;
        QTest::newRow("set") << QVariant(1500) << 1500;
        QTest::newRow("zero would wait for ever") << QVariant(0) << 30000;
        QTest::newRow("negative") << QVariant(-1) << 30000;
        QTest::newRow("not a number") << QVariant(u"soon"_s) << 30000;
    }

    void timeout()
    {
        QFETCH(QVariant, stored);
        QFETCH(int, expected);
        // Storing the invalid value would test a key that is present but null, not a missing one.
        if (stored.isValid())
            m_settings->setValue(QLatin1StringView(Minfos::soapkeys::timeout), stored);
        Minfos::ServiceProvider provider(m_settings.get());

        // Two different factories are asked, so that the setting is seen to apply to more than one
        // service.
        QCOMPARE(provider.createScriptService()->clientInterface()->timeout(), expected);
        QCOMPARE(provider.createLegacyDataAccessService()->clientInterface()->timeout(), expected);
        QCOMPARE(provider.createProductService()->clientInterface()->soapVersion(), KDSoapClientInterface::SOAP1_1);
    }

    // The server challenges the first request; the client answers with the
    // account, the built-in one unless the settings hold another.
    void account_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("stored");
        // Nothing is stored for this row: the provider has to come up with these values by itself.
        QTest::newRow("built-in account") << u"KTW38264"_s << u"Tq8mRz4LwK9sVb6NcXa3"_s << false;
        // The password holds a colon and a blank on purpose. Basic authentication joins user and
        // password with a colon, and the first one separates them, so a later colon belongs to the
        // password and has to arrive unchanged.
        QTest::newRow("account from the settings") << u"pharmacy7"_s << u"n3w:Pa55 word"_s << true;
    }

    void account()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(bool, stored);
        if (stored) {
            m_settings->setValue(QLatin1StringView(Minfos::soapkeys::user), user);
            // Stored through encryptString() because the provider expects the enciphered form
            // under this key. The user name is stored as plain text.
            m_settings->setValue(QLatin1StringView(Minfos::soapkeys::password), encryptString(password));
        }
        FakeSoapServer server;
        server.requireAccount(user, password);
        server.setReply(getScriptsAction, FakeSoapServer::envelope(emptyScripts));
        Minfos::ServiceProvider provider(m_settings.get());
        provider.setBaseUrl(server.baseUrl());
        // Capturing starts before the call, so that the lines logged during the authentication
        // exchange are among those searched below.
        tvtest::LogCapture log;

        const auto response = probe(provider);

        QVERIFY(response.hasValueForGetScriptsResult());
        const auto requests = server.requests();
        // One call makes two requests: the first without an Authorization header, which the server
        // refuses, and the repeat with the account.
        QCOMPARE(requests.size(), 2);
        QVERIFY(requests[0].authorization.isEmpty());
        // The expected header is built here independently of the client: the UTF-8 bytes of
        // "user:password" in Base64.
        QCOMPARE(requests[1].authorization, "Basic " + (user + u':' + password).toUtf8().toBase64());
        // Tells something only in the row with a stored account; the test stores nothing under
        // this key in the other.
        QVERIFY(!m_settings->value(QLatin1StringView(Minfos::soapkeys::password)).toString().contains(password));
        QVERIFY(!log.lines().join(u'\n').contains(password));
    }

    void refusedAccountFails()
    {
        FakeSoapServer server;
        // Same user as the built-in account but another password, so the client's answer to the
        // challenge is refused as well.
        server.requireAccount(u"KTW38264"_s, u"another"_s);
        server.setReply(getScriptsAction, FakeSoapServer::envelope(emptyScripts));
        Minfos::ServiceProvider provider(m_settings.get());
        provider.setBaseUrl(server.baseUrl());
        tvtest::LogCapture log;

        const auto response = probe(provider);

        // How often the client tried is left open; what counts is that a refused call returns a
        // response without a result.
        QVERIFY(!response.hasValueForGetScriptsResult());
        // The failure path logs on its own, so the built-in password is looked for here too and
        // not only after a successful call.
        QVERIFY(!log.lines().join(u'\n').contains(u"Tq8mRz4LwK9sVb6NcXa3"_s));
    }

    // Without a prebuild: products go, suppliers stay, and the cache is
    // reported ready before the call returns.
    void buildWithoutPrebuild()
    {
        FakeSoapServer server;
        server.setReply(minfosAction::findRecords,
                        tvtest::legacyRecordsReply({LegacyFields{{u"supcode"_s, u"SIG"_s}, {u"name"_s, u"Sigma"_s}}}));
        const auto provider = providerOn(server);
        // The suppliers have to be there before the build; otherwise finding Sigma afterwards
        // could mean it was loaded later instead of kept.
        QVERIFY(provider->supplierStorage()->contains(u"SIG"_s));
        // Put in by hand so that there is something to clear; no product request is made in this
        // test.
        provider->productStorage()->insert(Minfos::ProductRecord{.prodNo = 1, .mnpn = 2});
        Reports reports(*provider);
        tvtest::LogCapture log;

        provider->buildProductCache(false);

        // Compared without waiting: no event loop has run since the call, so the report must have
        // been emitted inside it.
        QCOMPARE(reports.list, QStringList{u"productCacheDoneOK(true)"_s});
        QVERIFY(!provider->isBuilding());
        QCOMPARE(provider->productStorage()->size(), 0);
        // An unknown MNPN gives a record with prodNo -1. This shows that the lookup by MNPN was
        // emptied too, which the size alone would not.
        QCOMPARE(provider->productStorage()->productFromMnpn(2).prodNo, -1);
        QCOMPARE(provider->supplierStorage()->supplier(u"SIG"_s).name, u"Sigma"_s);
        QCOMPARE(log.messages(u"default"_s), QStringList{u"Minfos::ServiceProvider::clearCache    START"_s});
        // The single request is the one that brought the suppliers; a build without a prebuild
        // asks the server for nothing.
        QCOMPARE(server.requests().size(), 1);
    }

    // A second build while a prebuild runs changes nothing; the end of any
    // batch chain, an empty one included, ends the prebuild's flag, before
    // the call returns.
    void buildWhilePrebuilding()
    {
        FakeSoapServer server;
        // The server never answers the walk's first request, which keeps the prebuild running for
        // as long as the test needs it.
        server.setReply(minfosAction::findRecords, FakeSoapServer::silence());
        const auto provider = providerOn(server);
        Reports reports(*provider);
        provider->buildProductCache(true);
        // Starting a prebuild reports the cache as not ready at once, before any reply.
        QCOMPARE(reports.list, QStringList{u"productCacheDoneOK(false)"_s});
        QVERIFY(provider->isBuilding());
        // A marker: had the refused build cleared the cache, this product would be gone at the
        // check below.
        provider->productStorage()->insert(Minfos::ProductRecord{.prodNo = 1, .mnpn = 2});
        tvtest::LogCapture log;

        provider->buildProductCache(false);

        QCOMPARE(log.messages(u"default"_s), QStringList{u"Minfos::ServiceProvider::buildProductCache    is already running"_s});
        QCOMPARE(reports.list, QStringList{u"productCacheDoneOK(false)"_s});
        QVERIFY(provider->isBuilding());
        QCOMPARE(provider->productStorage()->product(1).mnpn, 2);
        log.clear();

        // An empty list sends no request and goes straight to the completion, although the walk's
        // own request is still unanswered.
        provider->createProdNoToProductHash({});

        QVERIFY(!provider->isBuilding());
        // The order matters: the cache is reported ready before the chain reports its own end.
        QCOMPARE(reports.list, (QStringList{u"productCacheDoneOK(false)"_s, u"productCacheDoneOK(true)"_s,
                                            u"productDoneOK"_s}));
        // The size of 1 is the marker product, still cached; the empty chain added nothing.
        QCOMPARE(log.messages(u"default"_s), (QStringList{byCodePrefix + u"START"_s,
                                                          byCodePrefix + u"mnpnToProductHash.size(): 1"_s,
                                                          byCodePrefix + u"COMPLETE"_s}));
        reports.list.clear();
        // The chain by MNPN ends the same way but with its own signal. It reports the cache ready
        // even though no prebuild is running any more.
        provider->createProdNoToProductHashFromMnpn({});
        QCOMPARE(reports.list, (QStringList{u"productCacheDoneOK(true)"_s, u"productFromMnpnDoneOK"_s}));
    }

    void batches_data()
    {
        QTest::addColumn<bool>("byMnpn");
        QTest::newRow("by product number") << false;
        QTest::newRow("by MNPN") << true;
    }

    // 1201 numbers: 500, 500 and 201, each request sent once the previous
    // reply is in the cache; then the completion, once.
    void batches()
    {
        QFETCH(bool, byMnpn);
        FakeSoapServer server;
        const auto provider = providerOn(server);
        Minfos::ProductStorage *cache = provider->productStorage();
        QList<int> numbers;
        // The numbers rise without gaps, which lets the handler work out the last number of the
        // previous batch from the first of the current one.
        for (int n = 1; n <= 1201; ++n)
            numbers << n;
        // The test's own thread reads this only after the completion report, when the last request
        // has been answered.
        QList<bool> previousCached; // per request, read on the server's thread
        server.setHandler(byMnpn ? minfosAction::getProductsByMnpns : minfosAction::getProducts,
                          [&, cache](const FakeSoapServer::Request &request) {
                              const QList<int> asked = tvtest::requestedNumbers(request);
                              // Request 2 starts at 501 and looks for 500 in the cache, request 3
                              // starts at 1001 and looks for 1000. Request 1 has no predecessor
                              // and adds no entry, so two entries are expected.
                              if (!asked.isEmpty() && asked.first() > 1)
                                  previousCached << (cache->product(asked.first() - 1).prodNo == asked.first() - 1);
                              // Only the last of each batch is known: each one
                              // cached is a log line.
                              QList<tvtest::FakeProduct> products;
                              if (!asked.isEmpty())
                                  products << tvtest::FakeProduct{.code = asked.last(), .mnpn = asked.last()};
                              // Code and MNPN are equal, so the same lookup by product number
                              // serves both rows. The second argument picks the form of reply that
                              // belongs to the operation called.
                              return tvtest::productsReply(products, byMnpn);
                          });
        Reports reports(*provider);

        if (byMnpn)
            provider->createProdNoToProductHashFromMnpn(numbers);
        else
            provider->createProdNoToProductHash(numbers);

        const QString done = byMnpn ? u"productFromMnpnDoneOK"_s : u"productDoneOK"_s;
        QVERIFY(reports.waitFor(done));
        // Compares the whole list, so a completion sent after each batch, or a second one at the
        // end, would show. There is no productCacheDoneOK(false), as no prebuild was started.
        QCOMPARE(reports.list, (QStringList{u"productCacheDoneOK(true)"_s, done}));
        const auto requests = server.requests();
        QCOMPARE(requests.size(), 3);
        QList<int> asked;
        for (const auto &request : requests) {
            asked << tvtest::requestedNumbers(request);
            // The element name tells the two operations apart: each request has to carry its own
            // list exactly once and not the other's.
            QCOMPARE(tvtest::elementTexts(request.body, u"Mnpns").size(), byMnpn ? 1 : 0);
            QCOMPARE(tvtest::elementTexts(request.body, u"ProductCodes").size(), byMnpn ? 0 : 1);
        }
        QCOMPARE(tvtest::requestedNumbers(requests[0]).size(), 500);
        QCOMPARE(tvtest::requestedNumbers(requests[1]).size(), 500);
        QCOMPARE(tvtest::requestedNumbers(requests[2]).size(), 201);
        // The batches joined together give the input again, so nothing was left out, repeated or
        // reordered where one batch ends and the next begins.
        QCOMPARE(asked, numbers);
        QCOMPARE(previousCached, (QList<bool>{true, true}));
        // One product per batch was known to the server: 500, 1000 and 1201.
        QCOMPARE(cache->size(), 3);
        QCOMPARE(cache->product(1201).prodNo, 1201);
    }

    // The walk: a full page goes on after its last product number, a short
    // one goes on too, an empty one ends it; then every product found is
    // fetched and the cache reported ready.
    void prebuild()
    {
        FakeSoapServer server;
        LegacyTables tables;
        // 5000 records: one without fields, one without a product number,
        // then 2503 to 7500.
        tables.product7.insert(u"1"_s, Records{std::nullopt, LegacyFields{{u"desc"_s, u"no number"_s}}}
                                           + product7Page(2503, 7500));
        // The middle number has blanks around it and still has to be fetched as 7502. The last is
        // 9000, so the next page starts at 9001 whatever gap lies before it.
        tables.product7.insert(u"7501"_s, product7Page({u"7501"_s, u" 7502 "_s, u"9000"_s}));
        tables.business = {LegacyFields{{u"phgroup"_s, u"G1"_s}, {u"name"_s, u" Main St Pharmacy "_s},
                                        {u"phcode"_s, u"001"_s}, {u"state"_s, u"VIC"_s}}};
        // Only now, with all pages filled in, as the handler takes a copy.
        server.setHandler(minfosAction::findRecords, tables.handler());
        // A few products only: each one cached is a log line.
        QList<tvtest::FakeProduct> known;
        // The edges of the walk: first and last number of the full page, the one with blanks, and
        // the last of the short page.
        for (const int code : {2503, 7500, 7502, 9000})
            known << tvtest::FakeProduct{.code = code, .mnpn = code + 1000000};
        server.setHandler(minfosAction::getProducts, tvtest::productCatalogue(known));
        const auto provider = providerOn(server);
        Reports reports(*provider);
        tvtest::LogCapture log;
        // The expected line gives name, state, phcode and phgroup, in another order than the
        // record's fields and with the blanks around the name removed.
        const QString pharmacy = u"Minfos::ServiceProvider::debugPharmacyCodes    Main St Pharmacy VIC 001 G1"_s;

        provider->buildProductCache(true);

        QVERIFY(reports.waitFor(u"productDoneOK"_s));
        // The pharmacies' listing is not part of the product chain and may end after it, so it
        // needs a wait of its own.
        QVERIFY(tvtest::waitUntil([&] { return log.messages(u"default"_s).contains(pharmacy); }));
        QCOMPARE(reports.list, (QStringList{u"productCacheDoneOK(false)"_s, u"productCacheDoneOK(true)"_s,
                                            u"productDoneOK"_s}));
        QVERIFY(!provider->isBuilding());
        const auto requests = server.requests();
        // Each start is the last product number plus one: 7500 gives 7501, 9000 gives 9001. The
        // page at 9001 is not listed and so comes back empty.
        QCOMPARE(product7Starts(requests), (QStringList{u"1"_s, u"7501"_s, u"9001"_s}));
        QList<int> fetched;
        int businessRequests = 0;
        for (const auto &request : requests) {
            const QString table = tvtest::elementTexts(request.body, u"Table").value(0);
            if (table == u"BUSINESS") {
                ++businessRequests;
                // Both sides are brought to a canonical form first, so that differences in how the
                // XML is written do not count.
                QCOMPARE(tvtest::canonicalSoapBody(request.body),
                         tvtest::canonicalXml(tvtest::minfosFixture(u"LegacyFindRecords_business.xml"_s)));
            } else if (table == u"PRODUCT7" && tvtest::elementTexts(request.body, u"Value").value(0) == u"1") {
                // Only the first page can match the fixture, since later ones ask from another
                // start.
                QCOMPARE(tvtest::canonicalSoapBody(request.body),
                         tvtest::canonicalXml(tvtest::minfosFixture(u"LegacyFindRecords_product7.xml"_s)));
            } else if (request.soapAction == minfosAction::getProducts) {
                QVERIFY(tvtest::requestedNumbers(request).size() <= 500);
                fetched << tvtest::requestedNumbers(request);
            }
        }
        QCOMPARE(businessRequests, 1);
        // 4998 numbers from the first page and 3 from the second. The two records without a number
        // add none.
        QCOMPARE(fetched.size(), 5001);
        const QSet<int> fetchedSet(fetched.cbegin(), fetched.cend());
        // As many different numbers as numbers asked for, so none was fetched twice. The order of
        // the codes is left open.
        QCOMPARE(fetchedSet.size(), 5001);
        QVERIFY(fetchedSet.contains(2503) && fetchedSet.contains(7500) && fetchedSet.contains(7502)
                && fetchedSet.contains(9000));
        QCOMPARE(provider->productStorage()->size(), 4);
        // The server gave product 9000 the MNPN 9000 + 1000000 = 1009000, so this checks the way
        // from MNPN back to product number.
        QCOMPARE(provider->productStorage()->productFromMnpn(1009000).prodNo, 9000);
        const QStringList messages = log.messages(u"default"_s);
        // The count logged for a page is of its records, including the two that give no number:
        // 5000, not 4998. The last line counts the numbers found, 5001.
        for (const QString &line : {u"PRODUCT7 : Requested 1 <= prod_no <= 10000000. Found 5000 records"_s,
                                    u"PRODUCT7 : Requested 7501 <= prod_no <= 10000000. Found 3 records"_s,
                                    u"PRODUCT7 : Requested 9001 <= prod_no <= 10000000. Found 0 records"_s,
                                    u"productNumbers.size(): 5001"_s})
            QVERIFY2(messages.contains(walkPrefix + line), qPrintable(line));
        QVERIFY(messages.contains(u"Minfos::ServiceProvider::debugPharmacyCodes    Found business table, size: 1"_s));
    }

    // A page whose last record gives no product number above the page's
    // start ends the walk there instead of starting it again.
    void walkEndsWithoutHigherStart_data()
    {
        QTest::addColumn<Records>("secondPage");
        QTest::addColumn<QList<int>>("found");
        // A good record ahead of the odd one: 22 has to be fetched although the page ends the
        // walk.
        const Records start = product7Page({u"22"_s});
        QTest::newRow("last record without fields") << start + Records{std::nullopt} << QList<int>{10, 20, 22};
        QTest::newRow("last record without a product number")
            << start + Records{LegacyFields{{u"desc"_s, u"x"_s}}} << QList<int>{10, 20, 22};
        // Text that is no number counts as product 0, which is fetched like the others; hence the
        // 0 in the list.
        QTest::newRow("product number not a number") << start + product7Page({u"A12"_s}) << QList<int>{0, 10, 20, 22};
        // 15 is below the start of 21 but is still a product found and is fetched. It only cannot
        // serve as the next start, since 16 would lead backwards.
        QTest::newRow("product number below the start") << start + product7Page({u"15"_s}) << QList<int>{10, 15, 20, 22};
        // The tightest case: 20 + 1 = 21 is the start of this very page, so going on would ask for
        // it again without end. 20 is on both pages but is fetched once.
        QTest::newRow("product number just below the start") << product7Page({u"20"_s}) << QList<int>{10, 20};
    }

    void walkEndsWithoutHigherStart()
    {
        QFETCH(Records, secondPage);
        QFETCH(QList<int>, found);
        FakeSoapServer server;
        LegacyTables tables;
        // The last number, 20, makes the walk ask for its second page from 21.
        tables.product7.insert(u"1"_s, product7Page({u"10"_s, u"20"_s}));
        tables.product7.insert(u"21"_s, secondPage);
        server.setHandler(minfosAction::findRecords, tables.handler());
        server.setHandler(minfosAction::getProducts, everyProduct);
        const auto provider = providerOn(server);
        Reports reports(*provider);
        tvtest::LogCapture log;

        provider->buildProductCache(true);

        QVERIFY(reports.waitFor(u"productDoneOK"_s));
        // Exactly two pages. A walk that went on would show a third start here.
        QCOMPARE(product7Starts(server.requests()), (QStringList{u"1"_s, u"21"_s}));
        QList<int> fetched;
        for (const auto &request : server.requests())
            if (request.soapAction == minfosAction::getProducts)
                fetched << tvtest::requestedNumbers(request);
        // The order in which the numbers are fetched is not fixed, while the expected lists are in
        // ascending order.
        std::ranges::sort(fetched);
        QCOMPARE(fetched, found);
        QVERIFY(log.messages(u"default"_s).contains(
            walkPrefix + u"PRODUCT7 : the last record gives no product number above 21; the walk ends here"_s));
        QVERIFY(!provider->isBuilding());
    }

    // A failed request ends its chain with soapError; a failed prebuild is
    // over (its flag cleared, reported as not ready) so that a later build
    // is not refused.
    void failures_data()
    {
        QTest::addColumn<bool>("prebuild");
        QTest::addColumn<LegacyTables>("tables");
        QTest::addColumn<std::optional<FakeSoapServer::Reply>>("productsReply");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("faultText");
        const auto fault = FakeSoapServer::fault(u"s:Server"_s, u"Table locked"_s);
        LegacyTables firstPage;
        // The key is the table and the start of the page that fails; the first page starts at 1.
        firstPage.replacing.insert(u"PRODUCT7 1"_s, fault);
        // The empty optional leaves the Product service working, so that only the walk can fail.
        QTest::newRow("first page") << true << firstPage << std::optional<FakeSoapServer::Reply>()
                                    << walkPrefix + u"legacyFindRecords"_s << u"Table locked"_s;
        LegacyTables secondPage;
        // The first page succeeds with product 5, which makes the second start at 6, the page that
        // fails below.
        secondPage.product7.insert(u"1"_s, product7Page({u"5"_s}));
        secondPage.replacing.insert(u"PRODUCT7 6"_s, FakeSoapServer::httpError(503));
        QTest::newRow("second page, HTTP error") << true << secondPage << std::optional<FakeSoapServer::Reply>()
                                                 << walkPrefix + u"legacyFindRecords"_s << u"Service Unavailable"_s;
        LegacyTables walked;
        // Page 1 gives product 5 and page 6 is empty, so the walk itself succeeds and the failure
        // comes with the batch that follows it.
        walked.product7.insert(u"1"_s, product7Page({u"5"_s}));
        QTest::newRow("product batch of a prebuild") << true << walked << std::optional(fault)
                                                     << byCodePrefix + u"getProducts"_s << u"Table locked"_s;
        QTest::newRow("MNPN batch of a runner")
            << false << LegacyTables{} << std::optional(fault)
            << u"Minfos::ServiceProvider::createProdNoToProductHashFromMnpn()    getProductsByMnpns"_s << u"Table locked"_s;
    }

    void failures()
    {
        QFETCH(bool, prebuild);
        QFETCH(LegacyTables, tables);
        QFETCH(std::optional<FakeSoapServer::Reply>, productsReply);
        QFETCH(QString, method);
        QFETCH(QString, faultText);
        FakeSoapServer server;
        server.setHandler(minfosAction::findRecords, tables.handler());
        server.setHandler(minfosAction::getProducts, everyProduct);
        // Queued for both operations because the row does not say which it calls; the other reply
        // stays unused.
        if (productsReply) {
            server.enqueue(minfosAction::getProducts, *productsReply);
            server.enqueue(minfosAction::getProductsByMnpns, *productsReply);
        }
        const auto provider = providerOn(server);
        Reports reports(*provider);
        tvtest::LogCapture log;

        if (prebuild)
            provider->buildProductCache(true);
        else
            provider->createProdNoToProductHashFromMnpn({1, 2});

        QVERIFY(reports.waitFor(u"soapError "_s + method));
        // The first productCacheDoneOK(false) is from the start of the prebuild, the second from
        // its failure. A chain started on its own reports the error and says nothing about the
        // cache.
        const QStringList expected = prebuild
            ? QStringList{u"productCacheDoneOK(false)"_s, u"soapError "_s + method, u"productCacheDoneOK(false)"_s}
            : QStringList{u"soapError "_s + method};
        // There is no further wait after soapError, so the closing productCacheDoneOK(false) has
        // to come together with it and not some time later.
        QCOMPARE(reports.list, expected);
        QVERIFY(!provider->isBuilding());
        const QStringList messages = log.messages(u"default"_s);
        // The log line starts with the same text that soapError carried, so one method column
        // serves both checks.
        const auto failed = std::ranges::find_if(
            messages, [&](const QString &line) { return line.startsWith(method + u" Failed: "_s); });
        // Has to come before the next line, which dereferences the iterator.
        QVERIFY(failed != messages.cend());
        QVERIFY2(failed->contains(faultText), qPrintable(*failed));
        // No prebuild left running to refuse the next build.
        reports.list.clear();
        // Were the flag still set, the build would be refused as already running and the list
        // would stay empty.
        provider->buildProductCache(false);
        QCOMPARE(reports.list, QStringList{u"productCacheDoneOK(true)"_s});
    }

    // The pharmacies' listing is diagnostic only: its failure is reported,
    // and the prebuild goes on to the end.
    void pharmacyListingFails()
    {
        FakeSoapServer server;
        LegacyTables tables;
        tables.product7.insert(u"1"_s, product7Page({u"5"_s}));
        // Only the listing's table fails; the page from 1 and the products are answered as usual.
        tables.replacing.insert(u"BUSINESS"_s, FakeSoapServer::fault(u"s:Server"_s, u"No such table"_s));
        server.setHandler(minfosAction::findRecords, tables.handler());
        server.setHandler(minfosAction::getProducts, everyProduct);
        const auto provider = providerOn(server);
        Reports reports(*provider);

        provider->buildProductCache(true);

        const QString failure = u"soapError Minfos::ServiceProvider::debugPharmacyCodes    legacyFindRecords"_s;
        // Listing and products run independently, so either may end first. The order of these two
        // waits does not matter, as waitFor() also finds a report already received.
        QVERIFY(reports.waitFor(failure));
        QVERIFY(reports.waitFor(u"productDoneOK"_s));
        // Counted and not compared as a whole list, because the place of the soapError is not
        // fixed. The one false is from the start: the listing's failure must not add a second.
        QCOMPARE(reports.list.count(u"productCacheDoneOK(false)"_s), 1);
        QCOMPARE(reports.list.count(u"productCacheDoneOK(true)"_s), 1);
        QCOMPARE(provider->productStorage()->product(5).prodNo, 5);
    }
};

// The class with Q_OBJECT is defined in this source file, so the moc output has to be included
// after it, as done below.
TV_TEST_MAIN(TestServiceProvider)
#include "tst_serviceprovider.moc"
