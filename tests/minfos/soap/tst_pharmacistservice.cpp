// The generated Pharmacist client against a SOAP service on loopback: the
// code list always on the wire, pharmacists read by local name with every
// entry kept in document order, and failures ending in Error and soapError.
#include "minfos/soap/Pharmacist.h"
#include "tests/support/AsyncSoapCall.h"
#include "tests/support/FakeSoapServer.h"
#include "tests/support/MinfosClient.h"
#include "tests/support/SoapXml.h"
#include "tests/support/TestMain.h"

#include <memory>

using namespace Qt::StringLiterals;
using tvtest::FakeSoapServer;

namespace {

const QByteArray getPharmacistsAction = "http://tempuri.org/IPharmacistService/GetPharmacists";

using GetPharmacistsCall = tvtest::AsyncSoapCall<Pharmacist::PharmacistService, Pharmacist::TNS__GetPharmacistsResponse>;

// Fills the nested parameters from the inside out, each level complete before it is handed to the
// next. The list is set even when codes is empty, so the empty row of request_data sends a list
// that was set without items.
Pharmacist::TNS__GetPharmacists getPharmacistsFor(const QList<int> &codes)
{
    Pharmacist::ArrayOfint list;
    list.setInt(codes);
    Pharmacist::GetPharmacistsRequest request;
    request.setPharmacistCodes(list);
    Pharmacist::TNS__GetPharmacists parameters;
    parameters.setRequest(request);
    return parameters;
}

} // namespace

// Each test follows one path: set the reply for the action, create the client, attach the
// recorder, start the call, wait for its end, then read what the recorder holds. The reply has to
// be in place before the call starts, and service and recorder stay in scope until the checks are
// done.
class TestPharmacistService : public QObject
{
    Q_OBJECT

private:
    // Exists between init and cleanup. Qt Test runs those two around every test function and every
    // data row, so replies and recorded requests do not carry over.
    std::unique_ptr<FakeSoapServer> m_server;

    // Dereferences m_server, so it needs init to have run. The caller owns the client and must
    // hold it until an asynchronous call has ended.
    std::unique_ptr<Pharmacist::PharmacistService> client()
    {
        return tvtest::minfosClient<Pharmacist::PharmacistService>(*m_server, u"Pharmacist/PharmacistService");
    }

private Q_SLOTS:
    void init() { m_server = std::make_unique<FakeSoapServer>(); }
    void cleanup() { m_server.reset(); }

    void request_data()
    {
        QTest::addColumn<QList<int>>("codes");
        QTest::addColumn<QString>("golden");
        QTest::newRow("codes in list order") << QList<int>{7, 12} << u"GetPharmacists_codes.xml"_s;
        QTest::newRow("empty list: the element without items") << QList<int>{} << u"GetPharmacists_emptyCodes.xml"_s;
    }

    void request()
    {
        QFETCH(QList<int>, codes);
        QFETCH(QString, golden);
        m_server->setReply(getPharmacistsAction,
                           FakeSoapServer::envelope("<GetPharmacistsResponse xmlns=\"http://tempuri.org/\"/>"));
        auto service = client();
        // Takes both end signals before the call starts, so that neither a success nor a failure
        // goes unseen.
        GetPharmacistsCall call(*service, &Pharmacist::PharmacistService::getPharmacistsDone,
                                &Pharmacist::PharmacistService::getPharmacistsError);

        service->asyncGetPharmacists(getPharmacistsFor(codes));

        QVERIFY(call.waitForEnd());
        // The exact list says that done came once and no error came with it. It also guards the
        // lines below: QCOMPARE leaves the function on a mismatch, before call.response is
        // dereferenced.
        QCOMPARE(call.order, QStringList{u"done"_s});
        QVERIFY(!call.response->hasValueForGetPharmacistsResult());
        QVERIFY(call.response->getPharmacistsResult().pharmacist().isEmpty());
        tvtest::compareOnlyRequest(*m_server, "/Pharmacist/PharmacistService", getPharmacistsAction, golden);
    }

    // A full pharmacist, one without an address, an item of another name,
    // the first one's code again with an address lacking its town, and a
    // code that is no number.
    void pharmacists()
    {
        m_server->setReply(getPharmacistsAction, FakeSoapServer::envelope(tvtest::minfosFixture(
                                                     u"GetPharmacistsResponse_mixed.xml"_s)));
        auto service = client();
        GetPharmacistsCall call(*service, &Pharmacist::PharmacistService::getPharmacistsDone,
                                &Pharmacist::PharmacistService::getPharmacistsError);

        service->asyncGetPharmacists(getPharmacistsFor({7, 12}));

        QVERIFY(call.waitForEnd());
        QVERIFY(call.response);
        QVERIFY(call.response->hasValueForGetPharmacistsResult());
        const auto list = call.response->getPharmacistsResult().pharmacist();
        // Five items are sent and the one of another name is skipped, which leaves four. The size
        // has to be checked before list[0] to list[3] are read.
        QCOMPARE(list.size(), 4);

        const Pharmacist::Pharmacist &full = list[0];
        QCOMPARE(full.code(), 7);
        QCOMPARE(full.fullName(), u"Jane Citizen"_s);
        QCOMPARE(full.registrationNumber(), u"PHA0001234567"_s);
        QCOMPARE(full.faxNumber(), u"03 9111 2223"_s);
        QCOMPARE(full.workPhone(), u"03 9111 2222"_s);
        QVERIFY(full.hasValueForAddress());
        QCOMPARE(full.address().line1(), u"Shop 4"_s);
        QCOMPARE(full.address().line2(), u"100 Main Rd"_s);
        QCOMPARE(full.address().postCode(), u"3000"_s);
        QCOMPARE(full.address().state(), u"VIC"_s);
        QCOMPARE(full.address().town(), u"Melbourne"_s);

        const Pharmacist::Pharmacist &noAddress = list[1];
        QCOMPARE(noAddress.code(), 12);
        QVERIFY(!noAddress.hasValueForAddress());
        // A missing address still yields an object that can be asked; its own members then count
        // as missing and read as empty strings.
        QVERIFY(!noAddress.address().hasValueForLine1());
        QCOMPARE(noAddress.address().line1(), QString());
        QCOMPARE(noAddress.address().town(), QString());
        QVERIFY(!noAddress.hasValueForRegistrationNumber());
        QCOMPARE(noAddress.registrationNumber(), QString());

        // Code 7 comes a second time under another name, and both entries stay in their places, so
        // a code is no unique key into this list.
        const Pharmacist::Pharmacist &again = list[2];
        QCOMPARE(again.code(), 7);
        QCOMPARE(again.fullName(), u"Jane Citizen-Smith"_s);
        QVERIFY(again.hasValueForAddress());
        QCOMPARE(again.address().line1(), u"1 Other St"_s);
        QVERIFY(!again.address().hasValueForTown());
        QCOMPARE(again.address().town(), QString());

        const Pharmacist::Pharmacist &notANumber = list[3];
        // Text that is no number reads as 0, while hasValueForCode still reports that the element
        // was there.
        QCOMPARE(notANumber.code(), 0);
        QVERIFY(notANumber.hasValueForCode());
    }

    void failure()
    {
        m_server->setReply(getPharmacistsAction,
                           FakeSoapServer::fault(u"s:Server"_s, u"Pharmacist store offline"_s));
        auto service = client();
        GetPharmacistsCall call(*service, &Pharmacist::PharmacistService::getPharmacistsDone,
                                &Pharmacist::PharmacistService::getPharmacistsError);

        service->asyncGetPharmacists(getPharmacistsFor({7}));

        QVERIFY(call.waitForEnd());
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments. One failed call is reported twice, as error first and as soapError after it.
        QCOMPARE(call.order, (QStringList{u"error"_s, u"soapError"_s}));
        QCOMPARE(call.method, u"getPharmacists"_s);
        QVERIFY(call.fault.faultAsString().contains(u"Pharmacist store offline"_s));
    }
};

TV_TEST_MAIN(TestPharmacistService)
#include "tst_pharmacistservice.moc"
