// The generated LegacyDataAccess client against a SOAP service on loopback:
// the FindRequest members in the service's order with unset ones left out,
// and records read as plain records whatever derived type the server sends.
#include "minfos/soap/LegacyDataAccess.h"
#include "minfos/soap/SoapConnection.h"
#include "tests/support/FakeSoapServer.h"
#include "tests/support/SoapXml.h"
#include "tests/support/TestMain.h"


#include <memory>
#include <type_traits>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using tvtest::FakeSoapServer;

namespace {

// Used both to register the canned reply and to check the action the client sends.
const QByteArray findRecordsAction = "http://tempuri.org/ILegacyDataAccessService/LegacyFindRecords";

// Keeps the order of the pairs and any repeated names. An empty argument still calls setField()
// with an empty list, unlike a default ArrayOfField.
Legacy::ArrayOfField fields(const QList<std::pair<QString, QString>> &namesAndValues)
{
    QList<Legacy::Q1__Field> list;
    for (const auto &[name, value] : namesAndValues) {
        Legacy::Q1__Field field;
        field.setName(name);
        field.setValue(value);
        list << field;
    }
    Legacy::ArrayOfField array;
    array.setField(list);
    return array;
}

QString fieldValue(const Legacy::Q1__Record &record, const QString &name)
{
    for (const Legacy::Q1__Field &field : record.fields().field())
        if (field.name() == name)
            return field.value();
    return u"<none>"_s;
}

} // namespace

// Records come as shared pointers because a record may be of a derived type.
static_assert(std::is_polymorphic_v<Legacy::Q1__Record>);
// With the assertion above, this gives the typeid check in records() its meaning: on a type that
// is not polymorphic, typeid would report the static type and the check would pass whatever was
// created.
static_assert(std::is_base_of_v<Legacy::Q1__Record, Legacy::Q1__RecordWithRowVersion>);

class TestLegacyDataAccessService : public QObject
{
    Q_OBJECT

private:
    // Created anew for each test and each data row, so findRequest() can insist on exactly one
    // recorded request.
    std::unique_ptr<FakeSoapServer> m_server;

    std::unique_ptr<Legacy::LegacyDataAccessService> client()
    {
        // The connection is local and gone once this function returns; only the service it created
        // is handed on. Designated initialisers must keep the order in which the struct declares
        // its members.
        Minfos::SoapConnection connection{.baseUrl = m_server->baseUrl(), .user = u"user"_s,
                                          .password = u"secret"_s, .timeout = 20s};
        return connection.create<Legacy::LegacyDataAccessService>(u"LegacyDataAccess/LegacyDataAccessService");
    }

private Q_SLOTS:
    void init() { m_server = std::make_unique<FakeSoapServer>(); }
    void cleanup() { m_server.reset(); }

    void findRequest_data()
    {
        QTest::addColumn<QString>("golden");
        // The golden file name also selects the branch in findRequest() that fills the request, so
        // a file renamed here must be renamed there too.
        QTest::newRow("purchase orders, every member") << u"LegacyFindRecords_full.xml"_s;
        QTest::newRow("key lists never set") << u"LegacyFindRecords_listsNeverSet.xml"_s;
        QTest::newRow("empty table, empty key lists, zero numbers") << u"LegacyFindRecords_emptyLists.xml"_s;
        QTest::newRow("request with nothing set") << u"LegacyFindRecords_nothingSet.xml"_s;
        QTest::newRow("wrapper without request") << u"LegacyFindRecords_noRequest.xml"_s;
    }

    void findRequest()
    {
        QFETCH(QString, golden);
        Legacy::Q1__FindRecordsRequest request;
        // Two of the five names match no branch on purpose: one sends the request with nothing
        // set, the other leaves out the request itself further down.
        if (golden == u"LegacyFindRecords_full.xml") {
            request.setTable(u"PORDER"_s);
            request.setKeyNumber(3);
            // The begin and end lists differ only in tdate, 20260301 against 20260331.
            request.setBeginKeyFields(fields({{u"phcode"_s, u"001"_s}, {u"type"_s, u"I"_s}, {u"tdate"_s, u"20260301"_s}}));
            request.setEndKeyFields(fields({{u"phcode"_s, u"001"_s}, {u"type"_s, u"I"_s}, {u"tdate"_s, u"20260331"_s}}));
            request.setMaximumCount(1000);
        } else if (golden == u"LegacyFindRecords_listsNeverSet.xml") {
            // Set out of order on purpose: the wire order is the contract's.
            request.setMaximumCount(1);
            request.setKeyNumber(1);
            request.setTable(u"SUPPLIER"_s);
        } else if (golden == u"LegacyFindRecords_emptyLists.xml") {
            // Setting an empty or zero value is not the same as leaving the member unset, hence a
            // golden file of its own. The two key lists are empty in different ways: one never had
            // its fields set, the other was given an empty list.
            request.setTable(QString());
            request.setKeyNumber(0);
            request.setBeginKeyFields(Legacy::ArrayOfField());
            request.setEndKeyFields(fields({}));
            request.setMaximumCount(0);
        }
        Legacy::TNS__LegacyFindRecords parameters;
        if (golden != u"LegacyFindRecords_noRequest.xml")
            parameters.setFindRequest(request);
        m_server->setReply(findRecordsAction,
                           FakeSoapServer::envelope("<LegacyFindRecordsResponse xmlns=\"http://tempuri.org/\"/>"));

        // The synchronous call returns only when the exchange is over, so the request can be
        // examined at once without waiting. The temporary client lives until the end of this
        // statement.
        client()->legacyFindRecords(parameters);

        const auto requests = m_server->requests();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].soapAction, findRecordsAction);
        QCOMPARE(requests[0].path, QByteArray("/LegacyDataAccess/LegacyDataAccessService"));
        // Both sides are brought to canonical form first, so the comparison does not depend on how
        // the XML happens to be written.
        QCOMPARE(tvtest::canonicalSoapBody(requests[0].body), tvtest::canonicalXml(tvtest::minfosFixture(golden)));
    }

    void records()
    {
        m_server->setReply(findRecordsAction,
                           FakeSoapServer::envelope(tvtest::minfosFixture(u"LegacyFindRecordsResponse_derived.xml"_s)));

        // Plain auto makes a copy, so the result outlives the temporary client and response it is
        // taken from.
        const auto result = client()->legacyFindRecords(Legacy::TNS__LegacyFindRecords()).legacyFindRecordsResult();

        QCOMPARE(result.table(), u"PRODUCT7"_s);
        // Error is present although its text is empty, so its presence alone does not signal a
        // failure.
        QVERIFY(result.hasValueForError());
        QCOMPARE(result.error(), QString());
        const auto records = result.records().record();
        // "RecordWithRowVersion" is not an item name of this list.
        QCOMPARE(records.size(), 3);
        // typeid compares the exact dynamic type; a dynamic_cast to Q1__Record would also accept a
        // derived record.
        for (const auto &record : records)
            QVERIFY(typeid(*record) == typeid(Legacy::Q1__Record));
        // The two leading spaces and the trailing one must survive the reading; nothing trims the
        // value.
        QCOMPARE(fieldValue(*records[0], u"prod_no"_s), u"  7500 "_s);
        QCOMPARE(records[0]->fields().field().first().raw(), u"AAAB"_s);
        QCOMPARE(fieldValue(*records[0], u"name"_s), QString());
        QCOMPARE(fieldValue(*records[1], u"prod_no"_s), u"7501"_s);
        QCOMPARE(records[1]->fields().field().size(), 1);
        // A record without fields still takes its place in the list.
        QVERIFY(!records[2]->hasValueForFields());
    }

    void resultWithoutRecords()
    {
        m_server->setReply(findRecordsAction, FakeSoapServer::envelope(
                                                  "<LegacyFindRecordsResponse xmlns=\"http://tempuri.org/\">"
                                                  "<LegacyFindRecordsResult><Table>SUPPLIER</Table>"
                                                  "<Error>No such key</Error></LegacyFindRecordsResult>"
                                                  "</LegacyFindRecordsResponse>"));

        const auto response = client()->legacyFindRecords(Legacy::TNS__LegacyFindRecords());

        QVERIFY(response.hasValueForLegacyFindRecordsResult());
        // With no Records element in the reply, the getters still give an empty list that can be
        // read without a presence check.
        QVERIFY(response.legacyFindRecordsResult().records().record().isEmpty());
        // The service reports this error inside a normal response, not as a SOAP fault, so the
        // caller has to look at the result to notice it.
        QCOMPARE(response.legacyFindRecordsResult().error(), u"No such key"_s);
    }

    void fault()
    {
        m_server->setReply(findRecordsAction, FakeSoapServer::fault(u"s:Server"_s, u"Table locked"_s));
        auto service = client();
        QStringList order;
        connect(service.get(), &Legacy::LegacyDataAccessService::legacyFindRecordsDone, this, [&] { order << u"done"_s; });
        connect(service.get(), &Legacy::LegacyDataAccessService::legacyFindRecordsError, this,
                [&] { order << u"error"_s; });
        // Records the method name the signal carries, not a fixed word, so the final comparison
        // checks order and name together.
        connect(service.get(), &Legacy::LegacyDataAccessService::soapError, this,
                [&](const QString &method) { order << method; });

        // The signals are connected before this call as well, so the empty list below shows that
        // none was emitted.
        const auto response = service->legacyFindRecords(Legacy::TNS__LegacyFindRecords());
        QVERIFY(!response.hasValueForLegacyFindRecordsResult());
        QVERIFY(order.isEmpty()); // a synchronous call signals nothing

        service->asyncLegacyFindRecords(Legacy::TNS__LegacyFindRecords());
        // Two entries are expected, error and then soapError, so waiting for the first alone could
        // compare too early. The limit is 20 seconds.
        QVERIFY(QTest::qWaitFor([&] { return order.size() >= 2; }, 20000));
        QCOMPARE(order, (QStringList{u"error"_s, u"legacyFindRecords"_s}));
    }
};

TV_TEST_MAIN(TestLegacyDataAccessService)
#include "tst_legacydataaccessservice.moc"
