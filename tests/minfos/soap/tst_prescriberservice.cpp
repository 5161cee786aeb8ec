// The generated Prescriber client against a SOAP service on loopback: the
// code list always on the wire, prescribers read by local name with every
// entry kept in document order, the prescriber type matched exactly, and
// failures ending in Error and soapError.
#include "minfos/soap/Prescriber.h"
#include "tests/support/AsyncSoapCall.h"
#include "tests/support/FakeSoapServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MinfosClient.h"
#include "tests/support/SoapXml.h"
#include "tests/support/TestMain.h"

#include <memory>
#include <optional>

using namespace Qt::StringLiterals;
using tvtest::FakeSoapServer;

namespace {

// Serves both as the key under which a reply is set and as the action that compareOnlyRequest
// expects of the request.
const QByteArray getPrescribersAction = "http://tempuri.org/IPrescriberService/GetPrescribers";

using GetPrescribersCall = tvtest::AsyncSoapCall<Prescriber::PrescriberService, Prescriber::TNS__GetPrescribersResponse>;

// Wraps the codes in list, request and parameters, in that order, since each setter is given an
// object that is already filled. An empty codes list is still set explicitly.
Prescriber::TNS__GetPrescribers getPrescribersFor(const QList<int> &codes)
{
    Prescriber::ArrayOfint list;
    list.setInt(codes);
    Prescriber::GetPrescribersRequest request;
    request.setPrescriberCodes(list);
    Prescriber::TNS__GetPrescribers parameters;
    parameters.setRequest(request);
    return parameters;
}

} // namespace

// The tests that only look at a parsed response go through responseTo, which sets the reply, runs
// one asynchronous call and hands back what was read. request and failure drive the call
// themselves, because they also check the request sent or the order in which the signals came.
class TestPrescriberService : public QObject
{
    Q_OBJECT

private:
    // A new server for every test function and data row, so that compareOnlyRequest in request
    // finds no request left from an earlier row.
    std::unique_ptr<FakeSoapServer> m_server;

    std::unique_ptr<Prescriber::PrescriberService> client()
    {
        return tvtest::minfosClient<Prescriber::PrescriberService>(*m_server, u"Prescriber/PrescriberService");
    }

    // The response to a GetPrescribers answered with this body; none when
    // the call failed or never ended.
    std::optional<Prescriber::TNS__GetPrescribersResponse> responseTo(const QByteArray &body)
    {
        // The reply is set by action, so the code 301 asked for below has no bearing on which
        // prescribers come back.
        m_server->setReply(getPrescribersAction, FakeSoapServer::envelope(body));
        auto service = client();
        GetPrescribersCall call(*service, &Prescriber::PrescriberService::getPrescribersDone,
                                &Prescriber::PrescriberService::getPrescribersError);
        service->asyncGetPrescribers(getPrescribersFor({301}));
        // QVERIFY cannot be used here, as it leaves with a plain return and this function returns
        // a value. The warning names the signals that did arrive, and the caller's QVERIFY on the
        // result then fails the test.
        if (!call.waitForEnd() || !call.response)
            qWarning("GetPrescribers ended with '%s'", qPrintable(call.order.join(u',')));
        return call.response;
    }

private Q_SLOTS:
    void init() { m_server = std::make_unique<FakeSoapServer>(); }
    void cleanup() { m_server.reset(); }

    void request_data()
    {
        QTest::addColumn<QList<int>>("codes");
        QTest::addColumn<QString>("golden");
        // 2147483647 is the largest value of a 32-bit int, so this row also covers the upper end
        // of the code range on the wire.
        QTest::newRow("codes in list order") << QList<int>{301, 2147483647} << u"GetPrescribers_codes.xml"_s;
        QTest::newRow("empty list: the element without items") << QList<int>{} << u"GetPrescribers_emptyCodes.xml"_s;
    }

    void request()
    {
        QFETCH(QList<int>, codes);
        QFETCH(QString, golden);
        m_server->setReply(getPrescribersAction,
                           FakeSoapServer::envelope("<GetPrescribersResponse xmlns=\"http://tempuri.org/\"/>"));
        auto service = client();
        GetPrescribersCall call(*service, &Prescriber::PrescriberService::getPrescribersDone,
                                &Prescriber::PrescriberService::getPrescribersError);

        service->asyncGetPrescribers(getPrescribersFor(codes));

        QVERIFY(call.waitForEnd());
        QCOMPARE(call.order, QStringList{u"done"_s});
        // The reply is a GetPrescribersResponse with nothing in it: the result counts as missing,
        // yet its getter can still be followed down to an empty list.
        QVERIFY(!call.response->hasValueForGetPrescribersResult());
        QVERIFY(call.response->getPrescribersResult().prescriber().isEmpty());
        tvtest::compareOnlyRequest(*m_server, "/Prescriber/PrescriberService", getPrescribersAction, golden);
    }

    // A full prescriber, one without an address, an item of another name,
    // the first one's code again with an address lacking its town, and a
    // code that is no number.
    void prescribers()
    {
        const auto response = responseTo(tvtest::minfosFixture(u"GetPrescribersResponse_mixed.xml"_s));

        QVERIFY(response);
        QVERIFY(response->hasValueForGetPrescribersResult());
        const auto list = response->getPrescribersResult().prescriber();
        // Four of the five items are prescribers. The check has to stand before the indexing
        // below, which needs all four entries.
        QCOMPARE(list.size(), 4);

        const Prescriber::Prescriber &full = list[0];
        QCOMPARE(full.code(), 301);
        QCOMPARE(full.fullName(), u"Dr Ana Lopez"_s);
        QCOMPARE(full.prescriberNumber(), u"2345678"_s);
        QCOMPARE(full.email(), u"ana@example.invalid"_s);
        QCOMPARE(full.workPhone(), u"03 9222 3333"_s);
        QCOMPARE(full.mobilePhone(), u"0411 222 333"_s);
        QCOMPARE(full.faxNumber(), u"03 9222 3334"_s);
        QCOMPARE(full.type().type(), Prescriber::Q4__PrescriberType::Dental);
        QVERIFY(full.hasValueForAddress());
        QCOMPARE(full.address().line1(), u"Suite 2"_s);
        QCOMPARE(full.address().line2(), u"5 High St"_s);
        QCOMPARE(full.address().postCode(), u"3121"_s);
        QCOMPARE(full.address().state(), u"VIC"_s);
        QCOMPARE(full.address().town(), u"Richmond"_s);

        const Prescriber::Prescriber &noAddress = list[1];
        QCOMPARE(noAddress.code(), 302);
        QVERIFY(!noAddress.hasValueForAddress());
        QVERIFY(!noAddress.address().hasValueForLine1());
        QCOMPARE(noAddress.address().line1(), QString());
        QCOMPARE(noAddress.address().town(), QString());
        QVERIFY(!noAddress.hasValueForType());
        // A missing type reads as Medical, the same value that a real "Medical" gives, so only
        // hasValueForType tells the two apart.
        QCOMPARE(noAddress.type().type(), Prescriber::Q4__PrescriberType::Medical);

        const Prescriber::Prescriber &again = list[2];
        QCOMPARE(again.code(), 301);
        QCOMPARE(again.fullName(), u"Dr Ana Lopez-Reyes"_s);
        QVERIFY(again.hasValueForAddress());
        QCOMPARE(again.address().line1(), u"1 Other St"_s);
        QVERIFY(!again.address().hasValueForTown());
        QCOMPARE(again.address().town(), QString());

        const Prescriber::Prescriber &notANumber = list[3];
        QCOMPARE(notANumber.code(), 0);
        QVERIFY(notANumber.hasValueForCode());
    }

    void type_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("expected");
        QTest::addColumn<bool>("unknown");
        const QList<QByteArray> names{"Medical", "Dental", "Vet", "Optometrist", "Pharmacy", "Other", "Nurse", "Midwife"};
        // The position in names is the expected number of the enumerator: "Medical" is 0, "Vet" is
        // 2, "Midwife" is 7. The order of the list therefore matters, and a new name belongs at
        // the place of its enum value.
        for (int value = 0; value < names.size(); ++value)
            QTest::newRow(names[value].constData()) << names[value] << value << false;
        // "Nurse" would give 6; "nurse" matches no name, so the type falls back to Medical and the
        // value is logged.
        QTest::newRow("letter case differs") << QByteArray("nurse") << int(Prescriber::Q4__PrescriberType::Medical)
                                             << true;
        QTest::newRow("empty") << QByteArray() << int(Prescriber::Q4__PrescriberType::Medical) << true;
    }

    // Matched exactly; a text that matches nothing is logged, leaves the
    // type Medical and still counts as present.
    void type()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, expected);
        QFETCH(bool, unknown);
        // Created before the call, since the line looked for is logged while the response is being
        // read.
        tvtest::LogCapture log;

        const auto response = responseTo(
            "<GetPrescribersResponse xmlns=\"http://tempuri.org/\"><GetPrescribersResult><Prescriber><Type>" + text
            + "</Type></Prescriber></GetPrescribersResult></GetPrescribersResponse>");

        QVERIFY(response);
        const auto list = response->getPrescribersResult().prescriber();
        QCOMPARE(list.size(), 1);
        QCOMPARE(int(list.first().type().type()), expected);
        QVERIFY(list.first().hasValueForType());
        // The text is put between the quotes as it came, so the empty row looks for a line with ''
        // in it.
        const QString line = u"default|debug|Unknown enum value '%1' passed to 'Q4__PrescriberType'."_s.arg(
            QString::fromUtf8(text));
        // Compared in both directions: an unknown text must leave the line in the log, and a known
        // name must not.
        QCOMPARE(log.lines().contains(line), unknown);
    }

    void failure()
    {
        // A plain HTTP failure, not a SOAP fault. The client still has to end the call through the
        // same two signals and to present the failure as a fault, which isFault checks below.
        m_server->setReply(getPrescribersAction, FakeSoapServer::httpError(502, "bad gateway"));
        auto service = client();
        GetPrescribersCall call(*service, &Prescriber::PrescriberService::getPrescribersDone,
                                &Prescriber::PrescriberService::getPrescribersError);

        service->asyncGetPrescribers(getPrescribersFor({301}));

        QVERIFY(call.waitForEnd());
        QCOMPARE(call.order, (QStringList{u"error"_s, u"soapError"_s}));
        // The method is reported by the name of the operation, without the "async" of the function
        // that started it.
        QCOMPARE(call.method, u"getPrescribers"_s);
        QVERIFY(call.fault.isFault());
    }
};

TV_TEST_MAIN(TestPrescriberService)
#include "tst_prescriberservice.moc"
