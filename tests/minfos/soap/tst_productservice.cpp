// The generated Product client against a SOAP service on loopback: each
// request with its own list ("ProductCodes" or "Mnpns", always present) and
// the flags only when set, every product member read by local name, a
// present but empty result told from a missing one, and failures of the
// blocking and the asynchronous calls, a silent server included.
#include "minfos/soap/Product.h"
#include "tests/support/AsyncSoapCall.h"
#include "tests/support/FakeSoapServer.h"
#include "tests/support/MinfosClient.h"
#include "tests/support/SoapXml.h"
#include "tests/support/TestMain.h"

#include <memory>
#include <type_traits>
#include <utility>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using tvtest::FakeSoapServer;

namespace {

const QByteArray getProductsAction = "http://tempuri.org/IProductService/GetProducts";
const QByteArray byMnpnsAction = "http://tempuri.org/IProductService/GetProductsByMnpns";

// Shared by both request builders, as product codes and MNPNs travel in the same list type.
Product::ArrayOfint intList(const QList<int> &values)
{
    Product::ArrayOfint list;
    list.setInt(values);
    return list;
}

Product::TNS__GetProducts getProductsFor(const QList<int> &codes)
{
    Product::GetProductsRequest request;
    request.setProductCodes(intList(codes));
    Product::TNS__GetProducts parameters;
    parameters.setRequest(request);
    return parameters;
}

// Mirrors getProductsFor for the other operation. The two requests are separate types with a list
// setter of their own, so a list of MNPNs cannot end up among the product codes by way of these
// helpers.
Product::TNS__GetProductsByMnpns getProductsByMnpnsFor(const QList<int> &mnpns)
{
    Product::GetProductsByMnpnsRequest request;
    request.setMnpns(intList(mnpns));
    Product::TNS__GetProductsByMnpns parameters;
    parameters.setRequest(request);
    return parameters;
}

// Wraps the content in a response whose result element is present, even when the content is empty.
// The prefix "a" is declared on that element, so content passed in may use it; elements without a
// prefix fall into the tempuri.org namespace.
QByteArray productsReply(const QByteArray &resultContent)
{
    return "<GetProductsResponse xmlns=\"http://tempuri.org/\"><GetProductsResult "
           "xmlns:a=\"http://schemas.datacontract.org/2004/07/NuPro.Midas.Services.EntityServices.Product\">"
           + resultContent + "</GetProductsResult></GetProductsResponse>";
}

// The exact return type of code() on a const contract, worked out by the compiler without creating
// an object. A getter that returned a reference would give a different type and fail the
// assertions below.
template<typename Contract>
using CodeOf = decltype(std::declval<const Contract &>().code());

} // namespace

// A label's code is text ("07" stays "07"); every other contract's code is
// a number.
static_assert(std::is_same_v<CodeOf<Product::CautionaryAdvisoryLabel>, QString>);
static_assert(std::is_same_v<CodeOf<Product::Product>, int>);
static_assert(std::is_same_v<CodeOf<Product::ProductCategory>, int>);
static_assert(std::is_same_v<CodeOf<Product::ProductIdentifier>, int>);

// Most tests use the blocking calls, whose returned response can be read at once; the asynchronous
// tests attach a recorder before the call and wait for its end. In both cases the reply is set
// under the action of the operation first. Failures are read from the recorder after an
// asynchronous call and from lastError() after a blocking one.
class TestProductService : public QObject
{
    Q_OBJECT

private:
    // Lives from init to cleanup, which Qt Test runs around each data row, so the request checks
    // and the count in silentServerSync see a single call.
    std::unique_ptr<FakeSoapServer> m_server;

    // The default of 20 seconds leaves ample time for loopback; silentServerSync passes a short
    // one because it has to wait until the time runs out.
    std::unique_ptr<Product::ProductService> client(std::chrono::milliseconds timeout = 20s)
    {
        return tvtest::minfosClient<Product::ProductService>(*m_server, u"Product/ProductService", timeout);
    }

    // The products of a blocking GetProducts answered with this result
    // content.
    QList<Product::Product> productsIn(const QByteArray &resultContent)
    {
        m_server->setReply(getProductsAction, FakeSoapServer::envelope(productsReply(resultContent)));
        // The temporary client lives to the end of the statement, past the blocking call. A failed
        // call gives an empty response and so an empty list here, which is why callers check the
        // size before they read the first product.
        return client()->getProducts(getProductsFor({1})).getProductsResult().product();
    }

private Q_SLOTS:
    void init() { m_server = std::make_unique<FakeSoapServer>(); }
    void cleanup() { m_server.reset(); }

    void request_data()
    {
        QTest::addColumn<bool>("byMnpns");
        QTest::addColumn<QList<int>>("list");
        // Three states in one int: -1 leaves the setter uncalled, 0 sets false and 1 sets true. A
        // bool column could not tell a flag set to false from one that was never set.
        QTest::addColumn<int>("formAttributes"); // -1: never set
        QTest::addColumn<int>("onlyStocked");
        QTest::addColumn<QString>("golden");
        QTest::newRow("codes, flags never set") << false << QList<int>{55012, 55013} << -1 << -1
                                                << u"GetProducts_codes.xml"_s;
        QTest::newRow("new request: the empty code list only") << false << QList<int>{} << -1 << -1
                                                               << u"GetProducts_emptyCodes.xml"_s;
        // Here 1 and 0 call both setters, with true and with false, so the golden request has to
        // hold the false flag as well.
        QTest::newRow("both flags set, false one too") << false << QList<int>{55012} << 1 << 0
                                                       << u"GetProducts_flagsSet.xml"_s;
        QTest::newRow("MNPNs, never product codes") << true << QList<int>{77001} << -1 << -1
                                                    << u"GetProductsByMnpns_mnpns.xml"_s;
        QTest::newRow("one flag, empty MNPN list") << true << QList<int>{} << -1 << 1
                                                   << u"GetProductsByMnpns_onlyStockedEmpty.xml"_s;
    }

    void request()
    {
        QFETCH(bool, byMnpns);
        QFETCH(QList<int>, list);
        QFETCH(int, formAttributes);
        QFETCH(int, onlyStocked);
        QFETCH(QString, golden);
        // The auto parameter lets one lambda serve both request types. The test for >= 0 decides
        // whether the setter is called at all, and == 1 gives the value.
        const auto setFlags = [&](auto &request) {
            if (formAttributes >= 0)
                request.setIncludeFormAttributes(formAttributes == 1);
            if (onlyStocked >= 0)
                request.setIncludeOnlyStockedItems(onlyStocked == 1);
        };
        // Both operations get a reply with no products, so each row is answered whichever call it
        // makes; the responses themselves are not looked at.
        m_server->setReply(getProductsAction, FakeSoapServer::envelope(productsReply({})));
        m_server->setReply(byMnpnsAction, FakeSoapServer::envelope("<GetProductsByMnpnsResponse "
                                                                   "xmlns=\"http://tempuri.org/\"/>"));
        auto service = client();

        if (byMnpns) {
            Product::GetProductsByMnpnsRequest request;
            // An empty row leaves the list setter uncalled, so it checks a request object as it is
            // after construction: the list element has to be sent even though nobody set it.
            if (!list.isEmpty())
                request.setMnpns(intList(list));
            setFlags(request);
            Product::TNS__GetProductsByMnpns parameters;
            parameters.setRequest(request);
            service->getProductsByMnpns(parameters);
        } else {
            Product::GetProductsRequest request;
            if (!list.isEmpty())
                request.setProductCodes(intList(list));
            setFlags(request);
            Product::TNS__GetProducts parameters;
            parameters.setRequest(request);
            service->getProducts(parameters);
        }

        // No wait is needed: the blocking call above returns once it has ended, so the request is
        // on record by now.
        tvtest::compareOnlyRequest(*m_server, "/Product/ProductService", byMnpns ? byMnpnsAction : getProductsAction,
                                   golden);
    }

    // Every member, in reverse order, some in another namespace, with a
    // "Description" that is no member, after an item that is no product.
    void allMembers()
    {
        m_server->setReply(getProductsAction,
                           FakeSoapServer::envelope(tvtest::minfosFixture(u"GetProductsResponse_full.xml"_s)));

        // The auto variable holds its own copy of the list, so the reference p below stays valid
        // after the temporary client and response are gone.
        const auto products = client()->getProducts(getProductsFor({55012})).getProductsResult().product();

        QCOMPARE(products.size(), 1);
        const Product::Product &p = products.first();
        // What the product cache reads.
        QCOMPARE(p.code(), 55012);
        QCOMPARE(p.mnpn(), 77001);
        QCOMPARE(p.drugSchedule(), 4);
        QCOMPARE(p.name(), u"AMOXICILLIN 500MG CAP 20"_s);
        QCOMPARE(p.quantityPerPackage(), 20);
        const auto references = p.aMTReferences().aMTReference();
        QCOMPARE(references.size(), 3);
        QCOMPARE(references[0].conceptCode(), u"1001"_s);
        QCOMPARE(references[0].referenceSet(), u"MPUU"_s);
        QCOMPARE(references[1].conceptCode(), u"1002"_s);
        // The blanks around "TPP" are kept: text is not trimmed on reading, so code that compares
        // reference sets has to allow for them.
        QCOMPARE(references[1].referenceSet(), u" TPP "_s);
        QCOMPARE(references[1].preferredTerm(), u"Amoxil 500 mg capsule, 20"_s);
        QCOMPARE(references[2].conceptCode(), u"1003"_s);
        QVERIFY(!references[2].hasValueForPreferredTerm());
        // The rest of the contract.
        QCOMPARE(p.alternateBarcodes().string(), (QStringList{u"9300000000024"_s, u"0012345"_s}));
        QCOMPARE(p.australianDrugNumber(), 4411);
        QCOMPARE(p.availableSOH(), 38);
        const auto labels = p.cautionaryAdvisoryLabels().cautionaryAdvisoryLabel();
        QCOMPARE(labels.size(), 2);
        QCOMPARE(labels[0].code(), u"07"_s);
        QCOMPARE(labels[0].text(), u"Take on an empty stomach"_s);
        QCOMPARE(labels[1].code(), u"B"_s);
        QCOMPARE(p.committedSOH(), 2);
        QCOMPARE(p.drugManufacturerCode(), u"AF"_s);
        QCOMPARE(p.formAttributes().formDescription(), u"capsule"_s);
        QCOMPARE(p.formAttributes().formPlural(), u"capsules"_s);
        QCOMPARE(p.formAttributes().formShortName(), u"CAP"_s);
        QCOMPARE(p.formAttributes().formSingular(), u"capsule"_s);
        QCOMPARE(p.formAttributes().formVerb(), u"take"_s);
        QCOMPARE(p.formCode(), 4);
        QVERIFY(p.gSTOnPurchases());
        QVERIFY(!p.gSTOnSales());
        // gSTOnSales() being false is not enough, as a missing flag may read the same; this shows
        // that the false was in the response.
        QVERIFY(p.hasValueForGSTOnSales());
        QCOMPARE(p.genericCode(), 812);
        QCOMPARE(p.genericName(), u"amoxicillin"_s);
        QVERIFY(!p.isExtemp());
        QVERIFY(p.isStocked());
        QCOMPARE(p.lastCountDate().date(), QDate(2026, 2, 27));
        QCOMPARE(p.lastCountDate().time(), QTime(17, 45));
        QCOMPARE(p.primaryBarcode(), u"9300000000017"_s);
        QCOMPARE(p.quantityOnOrder(), 3);
        QCOMPARE(p.retailPrice(), 12.5f);
        QCOMPARE(p.stockOnHand(), 40);
        QCOMPARE(p.strength(), u"500 mg"_s);
        // 9.95 has no exact float form. QCOMPARE compares floats with a relative tolerance, so a
        // tiny rounding difference in the parsed price would not fail the test.
        QCOMPARE(p.unitPrice(), 9.95f);
    }

    void missingMembers()
    {
        // Two kinds of absence in one product: AMTReferences is there but empty, while the name,
        // the MNPN and the other members checked below are not there at all.
        const auto products = productsIn("<a:Product><a:Code>3</a:Code><a:AMTReferences/></a:Product>");

        QCOMPARE(products.size(), 1);
        const Product::Product &p = products.first();
        QVERIFY(p.hasValueForAMTReferences());
        QVERIFY(p.aMTReferences().aMTReference().isEmpty());
        QVERIFY(!p.hasValueForMnpn());
        // A missing number reads as 0, so hasValueForMnpn has to be asked before 0 is taken for a
        // value.
        QCOMPARE(p.mnpn(), 0);
        QVERIFY(!p.hasValueForName());
        QCOMPARE(p.name(), QString());
        QVERIFY(!p.hasValueForLastCountDate());
        QVERIFY(p.lastCountDate().isNull());
        QVERIFY(!p.hasValueForIsStocked());
        QVERIFY(!p.hasValueForFormAttributes());
        // Getters can be chained through a missing member: the absent form attributes act as an
        // object with empty texts.
        QCOMPARE(p.formAttributes().formVerb(), QString());
    }

    void numbers_data()
    {
        QTest::addColumn<QByteArray>("code");
        QTest::addColumn<QByteArray>("price");
        QTest::addColumn<int>("expectedCode");
        QTest::addColumn<float>("expectedPrice");
        QTest::newRow("numbers") << QByteArray("55012") << QByteArray("12.50") << 55012 << 12.5f;
        QTest::newRow("negative and integral") << QByteArray("-4") << QByteArray("7") << -4 << 7.0f;
        // "A55" gives 0 and not 55, so digits inside other text are not picked out. Neither text
        // causes the call or the product to be dropped.
        QTest::newRow("not numbers") << QByteArray("A55") << QByteArray("twelve") << 0 << 0.0f;
        QTest::newRow("empty") << QByteArray() << QByteArray() << 0 << 0.0f;
    }

    // Whatever the text, the member counts as present.
    void numbers()
    {
        QFETCH(QByteArray, code);
        QFETCH(QByteArray, price);
        QFETCH(int, expectedCode);
        QFETCH(float, expectedPrice);

        // The texts go into the XML as they are, so a row must not contain characters such as < or
        // & that would need escaping.
        const auto products = productsIn("<a:Product><a:Code>" + code + "</a:Code><a:RetailPrice>" + price
                                         + "</a:RetailPrice></a:Product>");

        QCOMPARE(products.size(), 1);
        QCOMPARE(products.first().code(), expectedCode);
        QVERIFY(products.first().hasValueForCode());
        // Against an expected 0.0f the float tolerance shrinks to nothing, so an unreadable price
        // has to be exactly zero.
        QCOMPARE(products.first().retailPrice(), expectedPrice);
        QVERIFY(products.first().hasValueForRetailPrice());
    }

    void result_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("hasResult");
        QTest::addColumn<QList<int>>("codes");
        QTest::newRow("result missing") << QByteArray("<GetProductsResponse xmlns=\"http://tempuri.org/\"/>") << false
                                        << QList<int>{};
        QTest::newRow("result without products") << productsReply({}) << true << QList<int>{};
        // The body holds a proper product with code 5, but under the result name of the other
        // operation. The result counts as missing and the 5 is not read.
        QTest::newRow("result under another name is not the result")
            << QByteArray("<GetProductsResponse xmlns=\"http://tempuri.org/\"><GetProductsByMnpnsResult>"
                          "<Product><Code>5</Code></Product></GetProductsByMnpnsResult></GetProductsResponse>")
            << false << QList<int>{};
        // The items carry 3, 8, 1 and 3. The 8 belongs to a ProductCategory and drops out, which
        // leaves 3, 1, 3 with neither sorting nor merging.
        QTest::newRow("other item names skipped, document order, duplicates kept")
            << productsReply("<a:Product><a:Code>3</a:Code></a:Product><a:ProductCategory><a:Code>8</a:Code>"
                             "</a:ProductCategory><a:Product><a:Code>1</a:Code></a:Product>"
                             "<a:Product><a:Code>3</a:Code></a:Product>")
            << true << QList<int>{3, 1, 3};
    }

    void result()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, hasResult);
        QFETCH(QList<int>, codes);
        m_server->setReply(getProductsAction, FakeSoapServer::envelope(body));

        const auto response = client()->getProducts(getProductsFor({1}));

        // This is what separates the first two rows, since a missing result and an empty one both
        // give no codes.
        QCOMPARE(response.hasValueForGetProductsResult(), hasResult);
        QList<int> read;
        for (const Product::Product &product : response.getProductsResult().product())
            read << product.code();
        QCOMPARE(read, codes);
    }

    void asyncGetProducts()
    {
        m_server->setReply(getProductsAction,
                           FakeSoapServer::envelope(productsReply("<a:Product><a:Code>55012</a:Code></a:Product>")));
        auto service = client();
        tvtest::AsyncSoapCall<Product::ProductService, Product::TNS__GetProductsResponse> call(
            *service, &Product::ProductService::getProductsDone, &Product::ProductService::getProductsError);

        service->asyncGetProducts(getProductsFor({55012}));

        QVERIFY(call.waitForEnd());
        QCOMPARE(call.order, QStringList{u"done"_s});
        QVERIFY(call.response->hasValueForGetProductsResult());
        QCOMPARE(call.response->getProductsResult().product().size(), 1);
        QCOMPARE(call.response->getProductsResult().product().first().code(), 55012);
    }

    void asyncGetProductsByMnpns()
    {
        // Product and Mnpn carry no prefix here and so sit in the tempuri.org namespace, unlike
        // the items from productsReply; they are found all the same, by local name.
        m_server->setReply(byMnpnsAction,
                           FakeSoapServer::envelope("<GetProductsByMnpnsResponse xmlns=\"http://tempuri.org/\">"
                                                    "<GetProductsByMnpnsResult><Product><Mnpn>77001</Mnpn></Product>"
                                                    "</GetProductsByMnpnsResult></GetProductsByMnpnsResponse>"));
        auto service = client();
        tvtest::AsyncSoapCall<Product::ProductService, Product::TNS__GetProductsByMnpnsResponse> call(
            *service, &Product::ProductService::getProductsByMnpnsDone,
            &Product::ProductService::getProductsByMnpnsError);

        service->asyncGetProductsByMnpns(getProductsByMnpnsFor({77001}));

        QVERIFY(call.waitForEnd());
        QCOMPARE(call.order, QStringList{u"done"_s});
        QVERIFY(call.response->hasValueForGetProductsByMnpnsResult());
        QCOMPARE(call.response->getProductsByMnpnsResult().product().size(), 1);
        QCOMPARE(call.response->getProductsByMnpnsResult().product().first().mnpn(), 77001);
    }

    void asyncFault()
    {
        m_server->setReply(byMnpnsAction, FakeSoapServer::fault(u"s:Server"_s, u"Product store offline"_s));
        auto service = client();
        tvtest::AsyncSoapCall<Product::ProductService, Product::TNS__GetProductsByMnpnsResponse> call(
            *service, &Product::ProductService::getProductsByMnpnsDone,
            &Product::ProductService::getProductsByMnpnsError);

        // The fault arrives through the recorder, so the checks on method and fault text have to
        // wait until waitForEnd has returned.
        service->asyncGetProductsByMnpns(getProductsByMnpnsFor({77001}));

        QVERIFY(call.waitForEnd());
        QCOMPARE(call.order, (QStringList{u"error"_s, u"soapError"_s}));
        QCOMPARE(call.method, u"getProductsByMnpns"_s);
        QVERIFY(call.fault.faultAsString().contains(u"Product store offline"_s));
    }

    void syncFault_data()
    {
        QTest::addColumn<bool>("byMnpns");
        QTest::newRow("GetProducts") << false;
        QTest::newRow("GetProductsByMnpns") << true;
    }

    // The blocking calls give an empty response and keep the fault.
    void syncFault()
    {
        QFETCH(bool, byMnpns);
        const auto fault = FakeSoapServer::fault(u"s:Server"_s, u"Product store offline"_s);
        m_server->setReply(getProductsAction, fault);
        m_server->setReply(byMnpnsAction, fault);
        // Held in a variable, because lastError() is asked of the same client after the call; a
        // temporary would be gone by then.
        auto service = client();

        // The conditional runs just one of the two calls, so the error read below belongs to the
        // operation of this row.
        const bool hasResult = byMnpns
                                   ? service->getProductsByMnpns(getProductsByMnpnsFor({1})).hasValueForGetProductsByMnpnsResult()
                                   : service->getProducts(getProductsFor({1})).hasValueForGetProductsResult();

        QVERIFY(!hasResult);
        QVERIFY(service->lastError().contains(u"Product store offline"_s));
    }

    // A server that takes the request and never answers: the blocking call
    // ends at the client's time-out as a failure instead of holding the
    // main thread.
    void silentServerSync()
    {
        m_server->setReply(getProductsAction, FakeSoapServer::silence());
        // 400 ms bounds how long the blocking call below can hold the test, as no reply will end
        // it sooner.
        auto service = client(400ms);

        const auto response = service->getProducts(getProductsFor({1}));

        QVERIFY(!response.hasValueForGetProductsResult());
        QVERIFY(response.getProductsResult().product().isEmpty());
        QVERIFY(!service->lastError().isEmpty());
        // The one recorded request shows that the call reached the server and failed while
        // waiting, not while connecting, and that it was not sent again.
        QCOMPARE(m_server->requests().size(), 1);
    }
};

// The include after this line must stay below the class: a Q_OBJECT class defined in a .cpp file
// needs its moc file included there, after the definition.
TV_TEST_MAIN(TestProductService)
#include "tst_productservice.moc"
