// The generated Script client against a SOAP service on loopback: requests
// as the service expects them (element order, what an unset member leaves
// out, SOAPAction), replies read by local name whatever else they carry,
// and faults, HTTP errors and a silent server ending every call.
#include "minfos/soap/Script.h"
#include "minfos/soap/SoapConnection.h"
#include "tests/support/Await.h"
#include "tests/support/FakeSoapServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SoapXml.h"
#include "tests/support/TestMain.h"

#include <KDSoapClient/KDSoapMessage.h>
#include <KDSoapClient/KDSoapPendingCallWatcher.h>

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <optional>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using tvtest::FakeSoapServer;

// The asyncFailure rows carry whole replies, and a table column has to be a type QMetaType knows.
// The macro specialises a Qt template, so it stands at global scope, outside the unnamed namespace
// below.
Q_DECLARE_METATYPE(tvtest::FakeSoapServer::Reply)

namespace {

// The action strings serve twice: as the key a reply is registered under on the fake server, and
// in the request tests as the SOAPAction the client has to send.
const QByteArray getScriptsAction = "http://tempuri.org/IScriptService/GetScripts";
const QByteArray searchAction = "http://tempuri.org/IScriptService/SearchForScriptsByDispenseDate";

// Nests the codes as the generated types want them: list into request, request into parameters. In
// the reply tests the codes are a formality, since the reply is chosen by action: getScriptsResult
// asks for 1 and expects 1 and 2 back.
Script::TNS__GetScripts getScriptsFor(const QList<int> &codes)
{
    Script::ArrayOfint list;
    list.setInt(codes);
    Script::GetScriptsRequest request;
    request.setScriptCodes(list);
    Script::TNS__GetScripts parameters;
    parameters.setRequest(request);
    return parameters;
}

// The content goes in as raw XML, so it must be well formed. The prefix a is declared on the
// result element, which lets callers write a:Script without declaring it; an unprefixed child
// falls into the tempuri.org default namespace. Empty content still yields a result element, which
// is not the same as no result.
QByteArray scriptsReply(const QByteArray &resultContent)
{
    return "<GetScriptsResponse xmlns=\"http://tempuri.org/\"><GetScriptsResult "
           "xmlns:a=\"http://schemas.datacontract.org/2004/07/NuPro.Midas.Services.EntityServices.Script\">"
           + resultContent + "</GetScriptsResult></GetScriptsResponse>";
}

// Keeps the reply's order and its duplicates, so a comparison checks both. A response without a
// result gives an empty list, as does an empty result; tell them apart with
// hasValueForGetScriptsResult().
QList<int> codesOf(const Script::TNS__GetScriptsResponse &response)
{
    QList<int> codes;
    for (const Script::Script &script : response.getScriptsResult().script())
        codes << script.code();
    return codes;
}

} // namespace

class TestScriptService : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<FakeSoapServer> m_server;

    // Reads the address of m_server, so init() must have run. A temporary client()-> lives to the
    // end of its statement, which is enough for a synchronous call; the asynchronous tests keep
    // the pointer in a variable, because their signals arrive later.
    std::unique_ptr<Script::ScriptService> client(std::chrono::milliseconds timeout = 20s)
    {
        Minfos::SoapConnection connection{.baseUrl = m_server->baseUrl(), .user = QStringLiteral("user"),
                                          .password = QStringLiteral("secret"), .timeout = timeout};
        return connection.create<Script::ScriptService>(u"Script/ScriptService");
    }

    // QCOMPARE leaves its function with a bare return, which a function with a result cannot have,
    // so a wrong count is a warning here and the caller's own comparisons do the failing.
    FakeSoapServer::Request onlyRequest()
    {
        const auto requests = m_server->requests();
        if (requests.size() != 1)
            qWarning("expected one request, got %d", int(requests.size()));
        // value(0) gives a default-constructed request when nothing arrived, so the caller fails
        // on a comparison instead of reading past the end of the list.
        return requests.value(0);
    }

private Q_SLOTS:
    // Qt Test runs init and cleanup around each data row, not just each test function. A row
    // therefore starts with no replies registered and no requests recorded, which onlyRequest()
    // depends on.
    void init() { m_server = std::make_unique<FakeSoapServer>(); }
    void cleanup() { m_server.reset(); }

    void searchRequest_data()
    {
        QTest::addColumn<bool>("set");
        QTest::addColumn<QString>("golden");
        QTest::newRow("window and both restrictions set") << true << "SearchForScriptsByDispenseDate_allSet.xml";
        // The dates go out even unset; the restrictions do not.
        QTest::newRow("nothing set") << false << "SearchForScriptsByDispenseDate_nothingSet.xml";
    }

    void searchRequest()
    {
        QFETCH(bool, set);
        QFETCH(QString, golden);
        Script::SearchForScriptsByDispenseDateRequest request;
        if (set) {
            // The times are given in UTC so that the text sent does not change with the time zone
            // of the machine running the test.
            request.setFromDateTime(KDDateTime(QDateTime(QDate(2026, 3, 1), QTime(8, 30), QTimeZone::UTC)));
            request.setToDateTime(KDDateTime(QDateTime(QDate(2026, 3, 1), QTime(10, 0), QTimeZone::UTC)));
            // False is a value like any other: both restrictions are set to it so that this row
            // tells a restriction set to false from one left unset, which stays out of the
            // request.
            request.setRestrictToAvailableRepeats(false);
            request.setRestrictToScriptsOwing(false);
        }
        Script::TNS__SearchForScriptsByDispenseDate parameters;
        parameters.setRequest(request);
        // A response element without a result is enough, because this test looks at the request
        // alone.
        m_server->setReply(searchAction, FakeSoapServer::envelope(
                                             "<SearchForScriptsByDispenseDateResponse xmlns=\"http://tempuri.org/\"/>"));

        // The synchronous form returns after the reply has come, so the request is already
        // recorded when onlyRequest() looks for it; no waiting is needed.
        client()->searchForScriptsByDispenseDate(parameters);

        const auto sent = onlyRequest();
        QCOMPARE(sent.soapAction, searchAction);
        QCOMPARE(sent.path, QByteArray("/Script/ScriptService"));
        QCOMPARE(tvtest::canonicalSoapBody(sent.body), tvtest::canonicalXml(tvtest::minfosFixture(golden)));
    }

    void getScriptsRequest_data()
    {
        QTest::addColumn<QString>("golden");
        QTest::newRow("codes never set: an empty request") << "GetScripts_codesNeverSet.xml";
        QTest::newRow("empty code list: the element without items") << "GetScripts_emptyCodes.xml";
        QTest::newRow("codes and numbers in list order") << "GetScripts_codes.xml";
    }

    // The fixture's name also selects how the request is filled. The row for codes never set
    // matches neither branch and sends the request as constructed, and so would a new row added
    // without a branch of its own.
    void getScriptsRequest()
    {
        QFETCH(QString, golden);
        Script::GetScriptsRequest request;
        if (golden == u"GetScripts_emptyCodes.xml") {
            request.setScriptCodes(Script::ArrayOfint());
        } else if (golden == u"GetScripts_codes.xml") {
            Script::ArrayOfint codes;
            // Unsorted, with a zero and a negative number, so that sorting the list or dropping a
            // zero as if it were unset would show against the fixture.
            codes.setInt({104, 0, -7});
            request.setScriptCodes(codes);
            Script::ArrayOfstring numbers;
            // The second number is a null string, so the fixture also settles how a list item
            // without text is sent.
            numbers.setString({QStringLiteral("S-1"), QString()});
            request.setScriptNumbers(numbers);
        }
        Script::TNS__GetScripts parameters;
        parameters.setRequest(request);
        m_server->setReply(getScriptsAction, FakeSoapServer::envelope(scriptsReply({})));

        const auto response = client()->getScripts(parameters);

        // An empty result element counts as a result. The check also shows that the call itself
        // succeeded, since a failed one leaves the response without a result.
        QVERIFY(response.hasValueForGetScriptsResult());
        const auto sent = onlyRequest();
        QCOMPARE(sent.soapAction, getScriptsAction);
        QCOMPARE(tvtest::canonicalSoapBody(sent.body), tvtest::canonicalXml(tvtest::minfosFixture(golden)));
    }

    void getScriptsResult_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("hasResult");
        QTest::addColumn<QList<int>>("codes");
        QTest::newRow("result missing") << QByteArray("<GetScriptsResponse xmlns=\"http://tempuri.org/\"/>") << false
                                        << QList<int>{};
        QTest::newRow("result present, empty") << scriptsReply({}) << true << QList<int>{};
        // Three children are passed over or taken by local name: ScriptIdentifier with its code 9
        // and Unknown are skipped, while b:Script counts although its namespace is a different
        // one. That leaves 1 and 2.
        QTest::newRow("other children skipped")
            << scriptsReply("<a:ScriptIdentifier><a:Code>9</a:Code></a:ScriptIdentifier>"
                            "<a:Script><a:Code>1</a:Code></a:Script><Unknown/>"
                            "<b:Script xmlns:b=\"urn:elsewhere\"><b:Code>2</b:Code></b:Script>")
            << true << QList<int>{1, 2};
        // 3, 3, 1 would come back as 1, 3, 3 if the list were sorted and as 3, 1 if it were made
        // unique.
        QTest::newRow("document order, duplicates kept")
            << scriptsReply("<a:Script><a:Code>3</a:Code></a:Script><a:Script><a:Code>3</a:Code></a:Script>"
                            "<a:Script><a:Code>1</a:Code></a:Script>")
            << true << QList<int>{3, 3, 1};
        // The wrapper here is GetScriptResult, one letter short of GetScriptsResult, so the script
        // with code 5 inside it must not be found.
        QTest::newRow("result under another wrapper name is not the result")
            << QByteArray("<GetScriptsResponse xmlns=\"http://tempuri.org/\"><GetScriptResult><Script><Code>5</Code>"
                          "</Script></GetScriptResult></GetScriptsResponse>")
            << false << QList<int>{};
    }

    void getScriptsResult()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, hasResult);
        QFETCH(QList<int>, codes);
        m_server->setReply(getScriptsAction, FakeSoapServer::envelope(body));

        const auto response = client()->getScripts(getScriptsFor({1}));

        // Presence is compared apart from the codes, because a missing result and an empty one
        // both read as an empty list.
        QCOMPARE(response.hasValueForGetScriptsResult(), hasResult);
        QCOMPARE(codesOf(response), codes);
    }

    // Reads one script from a fixture member by member. The tag is 2 to the power of 53 plus 1,
    // the first whole number a double cannot hold, so a detour through double would come out as
    // 9007199254740992.
    void scriptMembers()
    {
        m_server->setReply(getScriptsAction, FakeSoapServer::envelope(tvtest::minfosFixture(QStringLiteral("GetScriptsResponse_full.xml"))));

        const auto scripts = client()->getScripts(getScriptsFor({104})).getScriptsResult().script();

        QCOMPARE(scripts.size(), 1);
        const Script::Script &script = scripts.first();
        // What the script runner reads.
        QCOMPARE(script.code(), 104);
        QCOMPARE(script.customerCode(), 2001);
        QCOMPARE(script.description(), QStringLiteral("AMOXICILLIN 500MG CAP 20"));
        // Date and time are compared separately, which leaves the time zone of the value out of
        // the test.
        QCOMPARE(script.dispensedDate().date(), QDate(2026, 3, 1));
        QCOMPARE(script.dispensedDate().time(), QTime(9, 15));
        QCOMPARE(script.dispensedQuantity(), 20);
        QVERIFY(script.isDeferred());
        QVERIFY(!script.isDeleted());
        // Together with the line above: a false that was sent differs from a member that was left
        // out, although both read as false.
        QVERIFY(script.hasValueForIsDeleted());
        QVERIFY(script.isOwing());
        QCOMPARE(script.mnpn(), 77001);
        QCOMPARE(script.pbsCode(), QStringLiteral("1234X"));
        QCOMPARE(script.pharmacistCode(), 7);
        QCOMPARE(script.prescriberCode(), 301);
        QCOMPARE(script.productCode(), 55012);
        QCOMPARE(script.scriptNumber(), QStringLiteral("S-104"));
        // The rest of the contract, including the types that are not text.
        QCOMPARE(script.tag(), Q_INT64_C(9007199254740993));
        // QCOMPARE compares floats with a relative tolerance, which matters for 31.6 below: it has
        // no exact binary form, whereas 18.75 has one.
        QCOMPARE(script.wholesaleCost(), 18.75f);
        QCOMPARE(script.governmentPayment(), 31.6f);
        QCOMPARE(script.scriptType().type(), Script::Q4__ScriptType::Rpbs);
        QVERIFY(script.safetyNetNDayRuleScript().applies());
        QCOMPARE(script.safetyNetNDayRuleScript().days(), 20);
        QCOMPARE(script.expiryDate().date(), QDate(2027, 3, 1));
        QCOMPARE(script.sig(), QStringLiteral("1 TDS"));
        QCOMPARE(script.streamlinedAuthorityCode(), QStringLiteral("4455"));
        QCOMPARE(script.timesDispensed(), 1);
        QVERIFY(script.authorityRequired());
        // QString treats null and empty as equal in a comparison, so this does not settle which of
        // the two the member holds.
        QCOMPARE(script.facilityCode(), QString());
    }

    // An element the client does not know must not disturb its neighbours, and a member that is
    // absent reads as its type's default. Only the hasValueFor methods tell such a default from a
    // value that was sent.
    void missingAndUnknownMembers()
    {
        m_server->setReply(getScriptsAction,
                           FakeSoapServer::envelope(scriptsReply(
                               "<a:Script><a:Code>8</a:Code><a:Colour>blue</a:Colour><a:Sig>  </a:Sig></a:Script>")));

        const auto scripts = client()->getScripts(getScriptsFor({8})).getScriptsResult().script();

        QCOMPARE(scripts.size(), 1);
        const Script::Script &script = scripts.first();
        QCOMPARE(script.code(), 8);
        // An element holding nothing but blanks still counts as present. What is left of the two
        // blanks is not checked.
        QVERIFY(script.hasValueForSig());
        QVERIFY(!script.hasValueForMnpn());
        QCOMPARE(script.mnpn(), 0);
        QVERIFY(!script.hasValueForDispensedDate());
        QVERIFY(script.dispensedDate().isNull());
        QVERIFY(!script.hasValueForScriptType());
        // An absent type reads as Private, a real script type, so code that cares has to ask
        // hasValueForScriptType() first.
        QCOMPARE(script.scriptType().type(), Script::Q4__ScriptType::Private);
    }

    void scriptType_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("expected");
        QTest::addColumn<bool>("unknown");
        QTest::newRow("Private") << QByteArray("Private") << int(Script::Q4__ScriptType::Private) << false;
        QTest::newRow("Pbs") << QByteArray("Pbs") << int(Script::Q4__ScriptType::Pbs) << false;
        QTest::newRow("Rpbs") << QByteArray("Rpbs") << int(Script::Q4__ScriptType::Rpbs) << false;
        // Names are matched with their letter case: PBS is not taken for Pbs but falls back to
        // Private and is logged as unknown.
        QTest::newRow("letter case differs") << QByteArray("PBS") << int(Script::Q4__ScriptType::Private) << true;
        QTest::newRow("empty") << QByteArray() << int(Script::Q4__ScriptType::Private) << true;
    }

    void scriptType()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, expected);
        QFETCH(bool, unknown);
        m_server->setReply(getScriptsAction, FakeSoapServer::envelope(scriptsReply(
                                                 "<a:Script><a:ScriptType>" + text + "</a:ScriptType></a:Script>")));
        // Has to exist before the call, or the line logged about an unknown value would be missed.
        tvtest::LogCapture log;

        const auto scripts = client()->getScripts(getScriptsFor({1})).getScriptsResult().script();

        QCOMPARE(scripts.size(), 1);
        QCOMPARE(int(scripts.first().scriptType().type()), expected);
        // Holds in the unknown rows too: after PBS the member counts as present and reads Private,
        // so the log line is the sole trace that the text was not understood.
        QVERIFY(scripts.first().hasValueForScriptType());
        // The captured lines have the form category, level, message. For PBS the expected one is:
        // default|debug|Unknown enum value 'PBS' passed to 'Q4__ScriptType'.
        const QString line = QStringLiteral("default|debug|Unknown enum value '%1' passed to 'Q4__ScriptType'.")
                                 .arg(QString::fromUtf8(text));
        // Compares in both directions: the line must be there for an unknown value and must be
        // absent for a known one.
        QCOMPARE(log.lines().contains(line), unknown);
    }

    // The three numbers have exact binary forms. Text that is no number, or no text at all, gives
    // 0 and does not fail the call.
    void decimal_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<float>("expected");
        QTest::newRow("two places") << QByteArray("12.50") << 12.5f;
        QTest::newRow("integral") << QByteArray("7") << 7.0f;
        QTest::newRow("negative") << QByteArray("-0.25") << -0.25f;
        QTest::newRow("not a number") << QByteArray("twelve") << 0.0f;
        QTest::newRow("empty") << QByteArray() << 0.0f;
    }

    void decimal()
    {
        QFETCH(QByteArray, text);
        QFETCH(float, expected);
        m_server->setReply(getScriptsAction, FakeSoapServer::envelope(scriptsReply(
                                                 "<a:Script><a:PatientPrice>" + text + "</a:PatientPrice></a:Script>")));

        const auto scripts = client()->getScripts(getScriptsFor({1})).getScriptsResult().script();

        QCOMPARE(scripts.size(), 1);
        // The tolerance of QCOMPARE is relative, so where 0 is expected nothing but 0 passes.
        QCOMPARE(scripts.first().patientPrice(), expected);
        // Present even for the text twelve: a caller cannot tell a price that failed to parse from
        // a price of 0.
        QVERIFY(scripts.first().hasValueForPatientPrice());
    }

    // Of the three children, the Script with code 12 is skipped, leaving identifiers 11 and 13.
    // The first tag, 5000000000, is beyond 32 bits. The last identifier has its Tag before its
    // Code, so members may not depend on the order they arrive in.
    void searchResult()
    {
        m_server->setReply(searchAction,
                           FakeSoapServer::envelope(
                               "<SearchForScriptsByDispenseDateResponse xmlns=\"http://tempuri.org/\">"
                               "<SearchForScriptsByDispenseDateResult xmlns:a=\"urn:any\">"
                               "<a:ScriptIdentifier><a:Code>11</a:Code><a:Tag>5000000000</a:Tag></a:ScriptIdentifier>"
                               "<a:Script><a:Code>12</a:Code></a:Script>"
                               "<a:ScriptIdentifier><a:Tag>1</a:Tag><a:Code>13</a:Code></a:ScriptIdentifier>"
                               "</SearchForScriptsByDispenseDateResult></SearchForScriptsByDispenseDateResponse>"));
        auto service = client();
        // An optional tells a signal that has not come from one that came with an empty response.
        std::optional<Script::TNS__SearchForScriptsByDispenseDateResponse> response;
        connect(service.get(), &Script::ScriptService::searchForScriptsByDispenseDateDone, this,
                [&](const Script::TNS__SearchForScriptsByDispenseDateResponse &parameters) { response = parameters; });

        service->asyncSearchForScriptsByDispenseDate(Script::TNS__SearchForScriptsByDispenseDate());

        QVERIFY(tvtest::waitUntil([&] { return response.has_value(); }));
        const auto identifiers = response->searchForScriptsByDispenseDateResult().scriptIdentifier();
        QCOMPARE(identifiers.size(), 2);
        QCOMPARE(identifiers[0].code(), 11);
        QCOMPARE(identifiers[0].tag(), Q_INT64_C(5000000000));
        QCOMPARE(identifiers[1].code(), 13);
    }

    void asyncFailure_data()
    {
        QTest::addColumn<FakeSoapServer::Reply>("reply");
        QTest::addColumn<QString>("faultText");
        QTest::newRow("SOAP fault") << FakeSoapServer::fault(QStringLiteral("s:Server"), QStringLiteral("Database offline"))
                                    << "Database offline";
        // There is no text to look for in this row, and contains() is true for an empty string, so
        // it checks the order of signals and that the message is a fault, but not its wording.
        QTest::newRow("HTTP error without SOAP")
            << FakeSoapServer::httpError(503, "busy") << QString();
    }

    // The Error signal comes first, then soapError with the method's name;
    // Done never does.
    void asyncFailure()
    {
        QFETCH(FakeSoapServer::Reply, reply);
        QFETCH(QString, faultText);
        m_server->setReply(getScriptsAction, reply);
        auto service = client();
        QStringList order;
        QString method;
        KDSoapMessage fault;
        // The three handlers append to one list, which is what makes the order across different
        // signals visible.
        connect(service.get(), &Script::ScriptService::getScriptsDone, this, [&] { order << u"done"_s; });
        connect(service.get(), &Script::ScriptService::getScriptsError, this, [&](const KDSoapMessage &message) {
            order << u"error"_s;
            fault = message;
        });
        connect(service.get(), &Script::ScriptService::soapError, this,
                [&](const QString &name, const KDSoapMessage &) {
                    order << u"soapError"_s;
                    method = name;
                });

        service->asyncGetScripts(getScriptsFor({1}));

        // Waits for two signals of whatever kind. A done among them would end the wait as well and
        // then fail the comparison of the order.
        QVERIFY(tvtest::waitUntil([&] { return order.size() >= 2; }));
        QTest::qWait(50); // nothing else follows
        QCOMPARE(order, (QStringList{u"error"_s, u"soapError"_s}));
        QCOMPARE(method, u"getScripts"_s);
        // An HTTP error with no SOAP in its body also reaches the handlers as a fault message, so
        // they need no second kind of check.
        QVERIFY(fault.isFault());
        QVERIFY2(fault.faultAsString().contains(faultText), qPrintable(fault.faultAsString()));
    }

    // The synchronous form reports a failure through lastError() alone; the response it returns
    // looks just like a reply whose result was missing.
    void syncFaultGivesEmptyResponse()
    {
        m_server->setReply(getScriptsAction,
                           FakeSoapServer::fault(QStringLiteral("s:Server"), QStringLiteral("Database offline")));
        auto service = client();

        const auto response = service->getScripts(getScriptsFor({1}));

        QVERIFY(!response.hasValueForGetScriptsResult());
        QVERIFY(response.getScriptsResult().script().isEmpty());
        QVERIFY(service->lastError().contains(u"Database offline"_s));
    }

    // Each call has its own watcher: two calls on one client end in two
    // Done signals, each with its own reply, seen by every handler.
    void twoAsyncCallsOnOneClient()
    {
        // Two replies are queued for the same action, one for each call, where setReply registers
        // a single one.
        m_server->enqueue(getScriptsAction, FakeSoapServer::envelope(scriptsReply("<a:Script><a:Code>1</a:Code></a:Script>")));
        m_server->enqueue(getScriptsAction, FakeSoapServer::envelope(scriptsReply("<a:Script><a:Code>2</a:Code></a:Script>")));
        auto service = client();
        QList<int> first;
        QList<int> second;
        connect(service.get(), &Script::ScriptService::getScriptsDone, this,
                [&](const Script::TNS__GetScriptsResponse &response) { first << codesOf(response); });
        connect(service.get(), &Script::ScriptService::getScriptsDone, this,
                [&](const Script::TNS__GetScriptsResponse &response) { second << codesOf(response); });

        service->asyncGetScripts(getScriptsFor({1}));
        service->asyncGetScripts(getScriptsFor({2}));

        // Both handlers live in the service's thread and so run one after the other within the
        // same emission. When first is complete, second is complete too and needs no wait.
        QVERIFY(tvtest::waitUntil([&] { return first.size() == 2; }));
        // Sorted because the two calls run at the same time: which reply comes back first, and to
        // which call, is left open.
        std::ranges::sort(first);
        std::ranges::sort(second);
        QCOMPARE(first, (QList<int>{1, 2}));
        QCOMPARE(second, (QList<int>{1, 2}));
        // The watchers are children of the service and may go a little after the Done signals,
        // hence a wait and not an immediate check. One left over would pile up on a client that is
        // kept for many calls.
        QVERIFY(tvtest::waitUntil([&] { return service->findChildren<KDSoapPendingCallWatcher *>().isEmpty(); }));
    }

    // A server that takes the request and never answers: the call ends at
    // the client's time-out as a failure, and the synchronous form holds
    // the main thread no longer than that.
    void silentServerSync()
    {
        m_server->setReply(getScriptsAction, FakeSoapServer::silence());
        // Room for a loaded machine to have the request reach the server
        // before the time-out, which runs from the call's start.
        constexpr auto timeout = 2000ms;
        auto service = client(timeout);
        QElapsedTimer clock;
        qint64 last = 0;
        // The heartbeat runs on the main thread, so the longest time between two beats shows how
        // long that thread was held.
        qint64 longestGap = 0;
        QTimer heartbeat;
        heartbeat.setInterval(10ms);
        connect(&heartbeat, &QTimer::timeout, this, [&] {
            longestGap = std::max(longestGap, clock.elapsed() - last);
            last = clock.elapsed();
        });
        clock.start();
        heartbeat.start();
        // Lets a few beats pass before the call, so that last is recent and the gap measured is
        // that of the call.
        QTest::qWait(30);

        QElapsedTimer call;
        call.start();
        const auto response = service->getScripts(getScriptsFor({1}));
        // Taken before the wait below, so it covers the call alone. The lower bound comes to 2000
        // * 95 / 100 - 10 = 1890 ms.
        const qint64 took = call.elapsed();
        // A beat held up by the call fires in this wait and records the gap; without it longestGap
        // would miss the call altogether. The gap has to stay below 2000 + 10000 = 12000 ms.
        QTest::qWait(30);

        QVERIFY(!response.hasValueForGetScriptsResult());
        QVERIFY(!service->lastError().isEmpty());
        // One request shows that the server did receive the call, so it was the silence that ended
        // it, and that the client did not send it again.
        QCOMPARE(m_server->requests().size(), 1);
        // The time-out's timer is a coarse one, which may fire up to 5 % early.
        QVERIFY2(took >= timeout.count() * 95 / 100 - 10, qPrintable(QString::number(took)));
        // The bound on a loaded machine: the time-out plus scheduling slack,
        // far below KDSoap's own half hour.
        QVERIFY2(longestGap < timeout.count() + 10000, qPrintable(QString::number(longestGap)));
    }

    // A time-out takes the same path as the failures in asyncFailure: a fault through
    // getScriptsError, then soapError. The time-out is short because no duration is measured here.
    void silentServerAsync()
    {
        m_server->setReply(getScriptsAction, FakeSoapServer::silence());
        auto service = client(400ms);
        QList<KDSoapMessage> errors;
        QStringList methods;
        connect(service.get(), &Script::ScriptService::getScriptsError, this,
                [&](const KDSoapMessage &fault) { errors << fault; });
        connect(service.get(), &Script::ScriptService::soapError, this,
                [&](const QString &method, const KDSoapMessage &) { methods << method; });

        service->asyncGetScripts(getScriptsFor({1}));

        // Waits for soapError, the later of the two signals, so errors is already filled when it
        // is checked.
        QVERIFY(tvtest::waitUntil([&] { return !methods.isEmpty(); }));
        QCOMPARE(errors.size(), 1);
        QCOMPARE(methods, QStringList{u"getScripts"_s});
        QVERIFY(errors.first().isFault());
    }
};

TV_TEST_MAIN(TestScriptService)
#include "tst_scriptservice.moc"
