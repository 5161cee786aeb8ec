// The generated Customer client against a SOAP service on loopback: the
// code list always on the wire, every customer member read whatever its
// order or namespace, enumeration texts that match nothing logged and left
// as they were, and failures ending in Error and soapError.
#include "minfos/soap/Customer.h"
#include "tests/support/AsyncSoapCall.h"
#include "tests/support/FakeSoapServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MinfosClient.h"
#include "tests/support/SoapXml.h"
#include "tests/support/TestMain.h"

#include <memory>
#include <optional>
#include <utility>

using namespace Qt::StringLiterals;
using tvtest::FakeSoapServer;

// Makes Reply storable in a QVariant, which failure_data needs for its reply column. The macro
// specialises a Qt template, so it has to stand at global scope with the full type name, outside
// the unnamed namespace below.
Q_DECLARE_METATYPE(tvtest::FakeSoapServer::Reply)

namespace {

// Serves two ends: the server picks its reply by this text, and request() expects the client to
// send the same text as its SOAP action.
const QByteArray getCustomersAction = "http://tempuri.org/ICustomerService/GetCustomers";

using GetCustomersCall = tvtest::AsyncSoapCall<Customer::CustomerService, Customer::TNS__GetCustomersResponse>;

// The two wrapper elements take the default namespace, while customer data uses the prefix a
// declared here, so callers write elements such as <a:Customer>. The content is joined in
// unescaped and must be well-formed. Empty content still yields a result element, which is not the
// same reply as one with no result at all.
QByteArray customersReply(const QByteArray &resultContent)
{
    return "<GetCustomersResponse xmlns=\"http://tempuri.org/\"><GetCustomersResult "
           "xmlns:a=\"http://schemas.datacontract.org/2004/07/NuPro.Midas.Services.EntityServices.Customer\">"
           + resultContent + "</GetCustomersResult></GetCustomersResponse>";
}

// Built from the inside out, each level filled before it is handed to the next. An empty list is
// still set explicitly, which is what separates it from the list that request() leaves unset.
Customer::TNS__GetCustomers getCustomersFor(const QList<int> &codes)
{
    Customer::ArrayOfint list;
    list.setInt(codes);
    Customer::GetCustomersRequest request;
    request.setCustomerCodes(list);
    Customer::TNS__GetCustomers parameters;
    parameters.setRequest(request);
    return parameters;
}

// One enumeration member of a customer, by its element name: its value and
// whether it counts as present.
std::pair<int, bool> enumMember(const Customer::Customer &customer, const QString &member)
{
    if (member == u"Sex")
        return {customer.sex().type(), customer.hasValueForSex()};
    if (member == u"RepatCardType")
        return {customer.repatCardType().type(), customer.hasValueForRepatCardType()};
    if (member == u"Status")
        return {customer.status().type(), customer.hasValueForStatus()};
    if (member == u"Type")
        return {customer.type().type(), customer.hasValueForType()};
    // Any other name ends up here, so a misspelt member would silently test the facility key. The
    // value comes from the nested type but the presence from the key itself: a key holding only a
    // Code gives 0 and true.
    return {customer.facilityKey().type().type(), customer.hasValueForFacilityKey()};
}

} // namespace

class TestCustomerService : public QObject
{
    Q_OBJECT

private:
    // Replaced for every test function and every data row, so canned replies and recorded requests
    // do not carry over. It is null outside init() and cleanup(), and client() dereferences it.
    std::unique_ptr<FakeSoapServer> m_server;

    // The path given here is the one request() later expects on the wire, there with a leading
    // slash.
    std::unique_ptr<Customer::CustomerService> client()
    {
        return tvtest::minfosClient<Customer::CustomerService>(*m_server, u"Customer/CustomerService");
    }

    // The response to a GetCustomers answered with this body; none when
    // the call failed or never ended.
    std::optional<Customer::TNS__GetCustomersResponse> responseTo(const QByteArray &body)
    {
        // The reply is registered before the call starts, so the server already has it when the
        // request arrives.
        m_server->setReply(getCustomersAction, FakeSoapServer::envelope(body));
        auto service = client();
        // Created before the call is started, so that neither ending can be signalled before
        // something listens for it.
        GetCustomersCall call(*service, &Customer::CustomerService::getCustomersDone,
                              &Customer::CustomerService::getCustomersError);
        // The server answers by action alone, so the code 1 has no influence on which customers
        // come back; result() reads 3, 1, 3 from the same request.
        service->asyncGetCustomers(getCustomersFor({1}));
        if (!call.waitForEnd() || !call.response)
            qWarning("GetCustomers ended with '%s'", qPrintable(call.order.join(u',')));
        // A failed call is only a warning here. Callers have to check the optional before they
        // dereference it.
        return call.response;
    }

    // Shortcut for tests that care only about the customers: it adds the response wrapper and
    // strips it again after the call.
    QList<Customer::Customer> customersIn(const QByteArray &resultContent)
    {
        const auto response = responseTo(customersReply(resultContent));
        // A failed call and a result without customers both become an empty list, so callers
        // compare the size with a nonzero count before they index into it.
        return response ? response->getCustomersResult().customer() : QList<Customer::Customer>();
    }

private Q_SLOTS:
    // Qt Test runs init() before and cleanup() after each test function, and once per row where
    // there is a _data function.
    void init() { m_server = std::make_unique<FakeSoapServer>(); }
    void cleanup() { m_server.reset(); }

    void request_data()
    {
        QTest::addColumn<bool>("setCodes");
        QTest::addColumn<QList<int>>("codes");
        QTest::addColumn<QString>("golden");
        // A repeated code, a zero and a negative one show that the client neither sorts, filters
        // nor merges what it is given.
        QTest::newRow("codes in list order") << true << QList<int>{2001, 0, -3, 2001} << u"GetCustomers_codes.xml"_s;
        QTest::newRow("empty list: the element without items") << true << QList<int>{} << u"GetCustomers_emptyCodes.xml"_s;
        // Shares its golden file with the row above: a list that was never set must look the same
        // on the wire as an empty one.
        QTest::newRow("list never set: the same") << false << QList<int>{} << u"GetCustomers_emptyCodes.xml"_s;
    }

    void request()
    {
        QFETCH(bool, setCodes);
        QFETCH(QList<int>, codes);
        QFETCH(QString, golden);
        Customer::TNS__GetCustomers parameters = getCustomersFor(codes);
        // The fresh request replaces the one holding the list, so the request itself is still set
        // and only its code list is not.
        if (!setCodes)
            parameters.setRequest(Customer::GetCustomersRequest());
        // A result without customers is enough here, because the test looks at what was sent and
        // only needs the call to end normally.
        m_server->setReply(getCustomersAction, FakeSoapServer::envelope(customersReply({})));
        auto service = client();
        GetCustomersCall call(*service, &Customer::CustomerService::getCustomersDone,
                              &Customer::CustomerService::getCustomersError);

        service->asyncGetCustomers(parameters);

        QVERIFY(call.waitForEnd());
        // Comparing the whole list also rules out a second done signal or an error beside it. It
        // must come before the next line, which dereferences the response that only a finished
        // call has.
        QCOMPARE(call.order, QStringList{u"done"_s});
        QVERIFY(call.response->hasValueForGetCustomersResult());
        tvtest::compareOnlyRequest(*m_server, "/Customer/CustomerService", getCustomersAction, golden);
    }

    // Every member, in reverse order, some in other namespaces, between a
    // child that is no member and after an item that is no customer.
    void allMembers()
    {
        // The fixture holds the whole body content, so it goes to responseTo() directly and not
        // through customersReply().
        const auto response = responseTo(tvtest::minfosFixture(u"GetCustomersResponse_full.xml"_s));

        QVERIFY(response);
        const auto customers = response->getCustomersResult().customer();
        // Exactly one proves that the item that is no customer was skipped, and it makes first()
        // below valid.
        QCOMPARE(customers.size(), 1);
        const Customer::Customer &c = customers.first();
        // What the script runner reads.
        QCOMPARE(c.code(), 2001);
        QCOMPARE(c.firstName(), u"Thi Mai"_s);
        QCOMPARE(c.lastName(), u"Nguyen"_s);
        QCOMPARE(c.dateOfBirth().date(), QDate(1948, 7, 9));
        QCOMPARE(c.sex().type(), Customer::Q1__Sex::Female);
        QCOMPARE(c.address().street(), u"12 Barkly St"_s);
        QCOMPARE(c.address().town(), u"Footscray"_s);
        QCOMPARE(c.address().state(), u"VIC"_s);
        QCOMPARE(c.address().postCode(), u"3011"_s);
        QCOMPARE(c.email(), u"mai@example.invalid"_s);
        QCOMPARE(c.homePhone(), u"03 9555 0000"_s);
        QCOMPARE(c.mobilePhone(), u"0400 123 456"_s);
        QCOMPARE(c.medicareCardNumber(), u"2123456701"_s);
        // The rest of the contract.
        QCOMPARE(c.admissionDate().date(), QDate(2026, 1, 5));
        // The only time of day checked in this test; the other dates are compared by their date
        // part alone.
        QCOMPARE(c.admissionDate().time(), QTime(8, 30));
        QCOMPARE(c.bedNumber(), u"14"_s);
        QCOMPARE(c.concessionCardExpiry().date(), QDate(2026, 12, 31));
        QCOMPARE(c.concessionCardNumber(), u"CC-9"_s);
        QCOMPARE(c.facilityKey().code(), 12);
        QCOMPARE(c.facilityKey().type().type(), Customer::__FacilityType::Hospital);
        QCOMPARE(c.familyCode(), 88);
        QVERIFY(c.isDeleted());
        QCOMPARE(c.medicareCardExpiry().date(), QDate(2027, 11, 1));
        QCOMPARE(c.prescriberCode(), 301);
        QCOMPARE(c.releaseDate().date(), QDate(2026, 2, 14));
        QCOMPARE(c.repatCardExpiry().date(), QDate(2028, 6, 30));
        QCOMPARE(c.repatCardNumber(), u"NX123456"_s);
        QCOMPARE(c.repatCardType().type(), Customer::Q1__RepatCardType::Gold);
        // The f suffix matters: 1647.2 has no exact binary form, so the nearest float and the
        // nearest double are different numbers.
        QCOMPARE(c.safetyNetAmount(), 1647.2f);
        QCOMPARE(c.safetyNetNumber(), u"SN-55"_s);
        QCOMPARE(c.status().type(), Customer::Q1__CustomerStatus::Deceased);
        // This is 2 to the power 53 plus 1, the first whole number a double cannot hold. Read by
        // way of a double it would come back as 9007199254740992.
        QCOMPARE(c.tag(), Q_INT64_C(9007199254740993));
        QCOMPARE(c.title(), u"Mrs"_s);
        QCOMPARE(c.type().type(), Customer::Q1__CustomerType::Repatriation);
        QCOMPARE(c.unitRecordNumber(), u"UR-778"_s);
        QCOMPARE(c.ward(), u"B2"_s);
        QCOMPARE(c.workPhone(), u"03 9000 1111"_s);
    }

    void missingMembers()
    {
        // Two customers: one with a code and an empty address, one with nothing at all. Both must
        // be kept as items.
        const auto customers = customersIn("<a:Customer><a:Code>5</a:Code><a:Address/></a:Customer><a:Customer/>");

        QCOMPARE(customers.size(), 2);
        const Customer::Customer &first = customers[0];
        QCOMPARE(first.code(), 5);
        QVERIFY(first.hasValueForCode());
        // An empty element counts as present, while the members inside it do not. Presence is
        // tracked separately at each level.
        QVERIFY(first.hasValueForAddress());
        QVERIFY(!first.address().hasValueForTown());
        QCOMPARE(first.address().town(), QString());
        QVERIFY(!first.hasValueForFirstName());
        QCOMPARE(first.firstName(), QString());
        QVERIFY(!first.hasValueForDateOfBirth());
        QVERIFY(first.dateOfBirth().isNull());
        QVERIFY(!first.hasValueForSex());
        // An absent sex reads as Unknown, just as a sent Unknown would. Only hasValueForSex()
        // tells the two apart, and the same holds for the other defaults checked here.
        QCOMPARE(first.sex().type(), Customer::Q1__Sex::Unknown);
        QVERIFY(!first.hasValueForIsDeleted());
        QVERIFY(!first.isDeleted());
        QVERIFY(!first.hasValueForFacilityKey());
        QCOMPARE(first.facilityKey().type().type(), Customer::__FacilityType::None);
        const Customer::Customer &empty = customers[1];
        QVERIFY(!empty.hasValueForCode());
        QVERIFY(!empty.hasValueForAddress());
        // The code of an empty customer reads as 0, so a caller that must not mistake it for a
        // real code has to ask hasValueForCode() first.
        QCOMPARE(empty.code(), 0);
    }

    void result_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("hasResult");
        QTest::addColumn<QList<int>>("codes");
        // Here the response element arrives without its result. The call still ends in done, and
        // the customers then read as an empty list.
        QTest::newRow("result missing") << QByteArray("<GetCustomersResponse xmlns=\"http://tempuri.org/\"/>") << false
                                        << QList<int>{};
        QTest::newRow("result without customers") << customersReply({}) << true << QList<int>{};
        // The codes sent are 3, 9, 1 and 3. The 9 belongs to a CustomerIdentifier and drops out,
        // which leaves 3, 1, 3.
        QTest::newRow("other item names skipped, document order, duplicates kept")
            << customersReply("<a:Customer><a:Code>3</a:Code></a:Customer>"
                              "<a:CustomerIdentifier><a:Code>9</a:Code></a:CustomerIdentifier>"
                              "<a:Customer><a:Code>1</a:Code></a:Customer><a:Customer><a:Code>3</a:Code></a:Customer>")
            << true << QList<int>{3, 1, 3};
    }

    void result()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, hasResult);
        QFETCH(QList<int>, codes);

        const auto response = responseTo(body);

        QVERIFY(response);
        QCOMPARE(response->hasValueForGetCustomersResult(), hasResult);
        QList<int> read;
        for (const Customer::Customer &customer : response->getCustomersResult().customer())
            read << customer.code();
        QCOMPARE(read, codes);
    }

    void enumerations_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("member");
        // A plain int, so that one column can serve five different enumeration types; enumMember()
        // supplies the matching number.
        QTest::addColumn<int>("expected");
        QTest::addColumn<QString>("unknownLine");
        // Builds the log line expected for an unmatched text. For "male" and "Q1__Sex" it gives:
        // default|debug|Unknown enum value 'male' passed to 'Q1__Sex'.
        const auto unknown = [](const char *text, const char *type) {
            return u"default|debug|Unknown enum value '%1' passed to '%2'."_s.arg(QLatin1StringView(text),
                                                                                 QLatin1StringView(type));
        };
        QTest::newRow("Sex Male") << QByteArray("<a:Sex>Male</a:Sex>") << u"Sex"_s << 1 << QString();
        QTest::newRow("Sex in lower case") << QByteArray("<a:Sex>male</a:Sex>") << u"Sex"_s << 0
                                           << unknown("male", "Q1__Sex");
        QTest::newRow("RepatCardType White") << QByteArray("<a:RepatCardType>White</a:RepatCardType>")
                                             << u"RepatCardType"_s << 2 << QString();
        QTest::newRow("RepatCardType unknown") << QByteArray("<a:RepatCardType>Purple</a:RepatCardType>")
                                               << u"RepatCardType"_s << 0 << unknown("Purple", "Q1__RepatCardType");
        QTest::newRow("Status Deceased") << QByteArray("<a:Status>Deceased</a:Status>") << u"Status"_s << 1
                                         << QString();
        QTest::newRow("Status unknown") << QByteArray("<a:Status>Moved</a:Status>") << u"Status"_s << 0
                                        << unknown("Moved", "Q1__CustomerStatus");
        QTest::newRow("Type DoctorsBag") << QByteArray("<a:Type>DoctorsBag</a:Type>") << u"Type"_s << 4 << QString();
        // Differs from the row above in the case of one letter only, which is enough to miss the
        // enumerator and leave 0 instead of 4.
        QTest::newRow("Type unknown") << QByteArray("<a:Type>Doctorsbag</a:Type>") << u"Type"_s << 0
                                      << unknown("Doctorsbag", "Q1__CustomerType");
        QTest::newRow("FacilityKey ThirdParty")
            << QByteArray("<a:FacilityKey><a:Code>4</a:Code><a:Type>ThirdParty</a:Type></a:FacilityKey>")
            << u"FacilityKey"_s << 3 << QString();
        // With no Type element there is no text to match, so the value stays 0 and nothing is
        // logged, yet the key itself is present.
        QTest::newRow("FacilityKey without Type")
            << QByteArray("<a:FacilityKey><a:Code>4</a:Code></a:FacilityKey>") << u"FacilityKey"_s << 0 << QString();
        QTest::newRow("FacilityKey with an unknown type")
            << QByteArray("<a:FacilityKey><a:Type>Clinic</a:Type></a:FacilityKey>") << u"FacilityKey"_s << 0
            << unknown("Clinic", "__FacilityType");
    }

    // A text that matches no enumerator is logged with the generated type's
    // name and leaves the member at its value before (0 in a new customer),
    // yet counts as present.
    void enumerations()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, member);
        QFETCH(int, expected);
        QFETCH(QString, unknownLine);
        // Has to exist before the reply is read, since the line is logged during the reading.
        tvtest::LogCapture log;

        const auto customers = customersIn("<a:Customer>" + content + "</a:Customer>");

        QCOMPARE(customers.size(), 1);
        const auto [value, present] = enumMember(customers.first(), member);
        QCOMPARE(value, expected);
        QVERIFY(present);
        // Other log output is filtered away first. The comparison below then demands either no
        // such line or exactly this one, once.
        const auto unknownLines = log.lines().filter(u"Unknown enum"_s);
        QCOMPARE(unknownLines, unknownLine.isEmpty() ? QStringList() : QStringList{unknownLine});
    }

    void sexWriter_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("logged");
        QTest::newRow("Unknown") << 0 << u"Unknown"_s << false;
        QTest::newRow("Male") << 1 << u"Male"_s << false;
        QTest::newRow("Female") << 2 << u"Female"_s << false;
        // 3 is the one value outside the enumerators that the type can hold
        // (its range is 0 to 3); anything larger would be undefined.
        QTest::newRow("outside the enumeration") << 3 << QString() << true;
    }

    // The script runner's text for the patient's sex.
    void sexWriter()
    {
        QFETCH(int, value);
        QFETCH(QString, text);
        QFETCH(bool, logged);
        tvtest::LogCapture log;

        const QString written = Customer::Q1__Sex(static_cast<Customer::Q1__Sex::Type>(value)).stringValue();

        QCOMPARE(written, text);
        // Checked in both directions: value 3 must log "Unknown enum 3 passed." and the real
        // enumerators must not log their line.
        QCOMPARE(log.lines().contains(u"default|debug|Unknown enum %1 passed."_s.arg(value)), logged);
    }

    void failure_data()
    {
        QTest::addColumn<FakeSoapServer::Reply>("reply");
        QTest::addColumn<QString>("faultText");
        QTest::newRow("SOAP fault") << FakeSoapServer::fault(u"s:Server"_s, u"Customer store offline"_s)
                                    << u"Customer store offline"_s;
        // Has no fault text to look for. QString() is contained in any text, so for this row the
        // last check of failure() always holds and the fault flag, order and method name do the
        // work.
        QTest::newRow("HTTP error without SOAP") << FakeSoapServer::httpError(503, "busy") << QString();
    }

    void failure()
    {
        QFETCH(FakeSoapServer::Reply, reply);
        QFETCH(QString, faultText);
        // The row holds a complete Reply, so it is set as it is and not wrapped by envelope().
        m_server->setReply(getCustomersAction, reply);
        auto service = client();
        GetCustomersCall call(*service, &Customer::CustomerService::getCustomersDone,
                              &Customer::CustomerService::getCustomersError);

        service->asyncGetCustomers(getCustomersFor({1}));

        QVERIFY(call.waitForEnd());
        // The operation's own error signal comes first, the general soapError second. The extra
        // parentheses keep the macro from splitting its arguments at the comma inside the braces.
        QCOMPARE(call.order, (QStringList{u"error"_s, u"soapError"_s}));
        // The reported name is that of the operation, without the async prefix of the method that
        // was called.
        QCOMPARE(call.method, u"getCustomers"_s);
        QVERIFY(call.fault.isFault());
        QVERIFY2(call.fault.faultAsString().contains(faultText), qPrintable(call.fault.faultAsString()));
    }
};

// The class uses Q_OBJECT inside a .cpp file, so the moc output has to be included at the end of
// this same file.
TV_TEST_MAIN(TestCustomerService)
#include "tst_customerservice.moc"
