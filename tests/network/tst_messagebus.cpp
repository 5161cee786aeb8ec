// The bus core: the 45 message kinds and their key names (wire format),
// listeners called in registration order and at once, sending while off, and
// the switching between off, LAN and websocket mode with the transports made
// and dropped as they should be.
#include "tests/support/Await.h"
#include "tests/support/FakeWebSocketServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestMain.h"
#include "network/Listener.h"
#include "network/Manager.h"
#include "network/Sender.h"
#include "network/tcpsocket/Manager.h"
#include "network/websocket/Manager.h"

#include <QMetaEnum>
#include <QPointer>
#include <QSignalSpy>
#include <QWebSocket>

#include <functional>
#include <memory>

using namespace std::chrono_literals;
using network::DataType;

namespace {

// Puts a fresh bus through its public calls and checks what comes out at listeners, log, signals
// and a websocket server. Recorders and the Speaker are not handed a bus; they find the current
// one themselves, so init() has to create it before a test constructs any of them. Several
// recorders write into one list, which makes the order of its entries the order of dispatch. The
// mode tests hold transports in QPointers, which turn null once the bus has deleted its transport.
struct Recorder : network::Listener {
    // Constructing a Recorder is enough to register it, through its base class; the tests never
    // have to add one by hand.
    Recorder(QString name, QStringList &log)
        : name(std::move(name))
        , log(log)
    {
    }
    void receive(DataType type, QString message) override
    {
        // The type is written as its number, so PollInvoices with "w1" heard by A becomes "A 15
        // w1". The message is filled in last, so a percent sign in it is not taken for a place
        // marker.
        log << QStringLiteral("%1 %2 %3").arg(name).arg(static_cast<int>(type)).arg(message);
    }
    QString name;
    // A reference, so the list must outlive the recorder; the tests declare the list first.
    QStringList &log;
};

// Adds nothing to Sender. It gives the tests an object that sends the way other parts of the
// program do.
struct Speaker : network::Sender {
};

// Dereferences without a check, so it may be called only between init() and cleanup().
network::Manager &bus()
{
    return *network::currentManager;
}

} // namespace

class TestMessageBus : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // A new bus for every test keeps listeners, mode and counts from carrying over to the next.
    void init() { network::currentManager = std::make_unique<network::Manager>(); }
    void cleanup() { network::currentManager.reset(); }

    void kindsAndKeyNamesAreTheWireFormat()
    {
        // The position in this list is the expected number of the kind: "PlainText" is 0 and
        // "PollInvoices" is 15. A kind inserted in the middle would shift all the later ones and
        // fail the loop below.
        const QStringList keys{
            "PlainText", "Ping", "Pong", "Greeting", "Undefined", "EditPharmacist", "AddPharmacist",
            "ActiveChangedPharmacist", "EditPharmacy", "AddPharmacy", "EditDoctor", "AddDoctor", "EditPatient",
            "AddPatient", "PollPrescriptions", "PollInvoices", "CorumClearIsEnabled", "CorumClearEnabled",
            "CorumLotsIsEnabled", "CorumLotsEnabled", "FredIsEnabled", "FredEnabled", "FredNxtIsEnabled",
            "FredNxtEnabled", "FredOfficeIsEnabled", "FredOfficeEnabled", "MinfosIsEnabled", "MinfosEnabled",
            "PosWorksIsEnabled", "PosWorksEnabled", "RxOneIsEnabled", "RxOneEnabled", "ZIsEnabled", "ZEnabled",
            "TotalIncoming", "IntegrationStatusRequest", "IntegrationStatusResponse", "PrescriptionUpdate",
            "InvoiceUpdate", "PosWorksStandaloneIsEnabled", "PosWorksStandaloneEnabled", "CompoundDirectIsEnabled",
            "CompoundDirectEnabled", "FredNxtOfficeIsEnabled", "FredNxtOfficeEnabled"};
        QCOMPARE(keys.size(), 45);

        const QMetaEnum meta = QMetaEnum::fromType<DataType>();
        QCOMPARE(meta.keyCount(), 45);
        QVERIFY(meta.isScoped());
        QCOMPARE(QByteArray(meta.scope()), QByteArray("network"));
        // DataType has to be the only enum registered in the namespace's meta-object.
        QCOMPARE(network::staticMetaObject.enumeratorCount(), 1);
        QCOMPARE(QByteArray(QMetaType::fromType<DataType>().name()), QByteArray("network::DataType"));
        // Each kind is checked four ways: its name and its value in the meta-object, then number
        // to key and key to number through the bus's own functions.
        for (int i = 0; i < keys.size(); ++i) {
            QCOMPARE(QString::fromLatin1(meta.key(i)), keys[i]);
            QCOMPARE(meta.value(i), i);
            QCOMPARE(QString::fromLatin1(network::dataTypeKey(static_cast<DataType>(i))), keys[i]);
            QCOMPARE(network::dataTypeFromKey(keys[i].toLatin1()), static_cast<DataType>(i));
        }
        // Valid numbers run from 0 to 44, so 45 and -1 are the nearest ones outside on either
        // side; both give a null pointer, not an empty string.
        QCOMPARE(network::dataTypeKey(static_cast<DataType>(45)), nullptr);
        QCOMPARE(network::dataTypeKey(static_cast<DataType>(-1)), nullptr);
        // The lookup is exact. Wrong case, an empty key and a trailing blank each give -1, with no
        // trimming or folding.
        QCOMPARE(static_cast<int>(network::dataTypeFromKey("pollinvoices")), -1);
        QCOMPARE(static_cast<int>(network::dataTypeFromKey("")), -1);
        QCOMPARE(static_cast<int>(network::dataTypeFromKey("PollInvoices ")), -1);
    }

    // What other parts connect to by name: the bus's four signals and its one
    // slot, and the websocket transport's signal and slots.
    void publishedSignalsAndSlots()
    {
        const auto methods = [](const QMetaObject &meta) {
            QStringList names;
            // Starting at methodOffset() leaves out what the class inherits, so QObject's own
            // signals and slots do not appear in the list.
            for (int i = meta.methodOffset(); i < meta.methodCount(); ++i)
                names << QString::fromLatin1(meta.method(i).methodSignature());
            return names;
        };
        QCOMPARE(methods(network::Manager::staticMetaObject),
                 (QStringList{"started()", "stopped()", "connectionsCountChanged()", "maxConnectionsSeenChanged()",
                              "processMessage(network::DataType,QString)"}));
        // Equal count and offset mean that the bus declares no properties of its own.
        QCOMPARE(network::Manager::staticMetaObject.propertyCount(),
                 network::Manager::staticMetaObject.propertyOffset());
        QCOMPARE(methods(network::websocket::Manager::staticMetaObject),
                 (QStringList{"messagedReceived(network::DataType,QString)", "ping()", "processAdverseEvent()",
                              "processTextMessage(QString)"}));
    }

    void listenersHearEveryMessageInTheirOrder()
    {
        QStringList log;
        Recorder a(QStringLiteral("A"), log);
        auto b = std::make_unique<Recorder>(QStringLiteral("B"), log);
        bus().addListener(&a); // already there: still once

        bus().processMessage(DataType::PollInvoices, QStringLiteral("w1"));
        // A number that belongs to no kind is still delivered unchanged; rejecting it is left to
        // the listeners.
        bus().processMessage(static_cast<DataType>(-1), QStringLiteral("w2"));
        QCOMPARE(log, (QStringList{"A 15 w1", "B 15 w1", "A -1 w2", "B -1 w2"}));

        log.clear();
        // Destroying a recorder takes it off the bus, so the next message must reach A alone. The
        // null string sent there arrives as empty text, hence the trailing blank in "A 14 ".
        b.reset();
        bus().processMessage(DataType::PollPrescriptions, QString());
        QCOMPARE(log, (QStringList{"A 14 "}));
    }

    // A listener gone in the middle of a dispatch is not called afterwards.
    void aListenerRemovedDuringDispatchIsSkipped()
    {
        QStringList log;
        std::unique_ptr<Recorder> second;
        struct Remover : network::Listener {
            std::function<void()> act;
            void receive(DataType, QString) override { act(); }
        } first;
        // Created after the remover although declared before it: registration order decides who is
        // called first, while the lambda needs the variable to exist already.
        second = std::make_unique<Recorder>(QStringLiteral("B"), log);
        // Deletes the next listener while the bus is still in its loop. A dispatch running over a
        // plain copy of the pointers would go on to call a destroyed object.
        first.act = [&] { second.reset(); };
        bus().processMessage(DataType::Greeting, QStringLiteral("x"));
        QVERIFY(log.isEmpty());
    }

    void dispatchIsDoneBeforeTheTransportGoesOn()
    {
        QStringList log;
        Recorder a(QStringLiteral("A"), log);
        Recorder b(QStringLiteral("B"), log);
        tvtest::LogCapture capture;
        bus().start(1, QUrl(), QString());
        // The signal is emitted by hand and the log compared on the next line, with no event loop
        // in between. A queued connection would leave the log empty here, so this demands direct
        // delivery.
        Q_EMIT bus().lanTransport()->messagedReceived(DataType::PrescriptionUpdate, QStringLiteral("p"));
        QCOMPARE(log, (QStringList{"A 37 p", "B 37 p"}));
        QCOMPARE(capture.messages(QStringLiteral("tv.network")),
                 (QStringList{"Receiving message PrescriptionUpdate \"p\""}));
    }

    void sendingWhileOffIsLoggedAndDropped()
    {
        tvtest::LogCapture capture;
        Speaker speaker;
        // No mode was started, so each send leaves two lines, the attempt and then the warning.
        // The second call shows that a bool travels as the text "true".
        speaker.send(DataType::PrescriptionUpdate, QStringLiteral("{\"new\":[]}"));
        speaker.send(DataType::FredEnabled, true);
        QCOMPARE(capture.lines(),
                 (QStringList{
                     "tv.network|info|Sending message PrescriptionUpdate \"{\\\"new\\\":[]}\"",
                     "tv.network|warning|Networking not running, cannot send message \"{\\\"new\\\":[]}\"",
                     "tv.network|info|Sending message FredEnabled \"true\"",
                     "tv.network|warning|Networking not running, cannot send message \"true\"",
                 }));
    }

    void modeSwitching()
    {
        QStringList emitted;
        connect(&bus(), &network::Manager::connectionsCountChanged, this, [&] { emitted << "count"; });
        connect(&bus(), &network::Manager::maxConnectionsSeenChanged, this, [&] { emitted << "max"; });
        QCOMPARE(bus().mode(), 0);

        bus().start(1, QUrl(), QString());
        QCOMPARE(bus().mode(), 1);
        // A QPointer sees the deletion itself; a raw pointer could not tell a replaced transport
        // from a living one.
        QPointer<network::tcpsocket::Manager> first = bus().lanTransport();
        QVERIFY(first);
        QVERIFY(!bus().websocketTransport());
        QCOMPARE(emitted, (QStringList{"count", "max"})); // the stop that every start begins with

        emitted.clear();
        // Mode 0 is not a way to stop: the call returns without the usual stop, so the transport
        // stays and neither signal fires.
        bus().start(0, QUrl(), QString()); // changes nothing
        QCOMPARE(bus().mode(), 1);
        QCOMPARE(bus().lanTransport(), first.data());
        QVERIFY(emitted.isEmpty());

        // Asking for the mode already running is not ignored. The old transport is deleted and a
        // new one starts with its counts at zero.
        bus().start(1, QUrl(), QString()); // a fresh LAN transport
        QVERIFY(!first);
        QVERIFY(bus().lanTransport());
        QCOMPARE(emitted, (QStringList{"count", "max"}));
        QCOMPARE(bus().connectionsCount(), 0);
        QCOMPARE(bus().maxConnectionsSeen(), 0);

        emitted.clear();
        QPointer<network::tcpsocket::Manager> lan = bus().lanTransport();
        bus().start(2, QUrl(), QStringLiteral("T"));
        QVERIFY(!lan);
        QCOMPARE(bus().mode(), 2);
        QVERIFY(bus().websocketTransport());
        QCOMPARE(emitted, (QStringList{"count", "max"}));

        emitted.clear();
        QPointer<network::websocket::Manager> websocket = bus().websocketTransport();
        bus().start(7, QUrl(), QString()); // unknown: stops only
        QVERIFY(!websocket);
        QCOMPARE(bus().mode(), 0);
        QVERIFY(!bus().lanTransport());
        QVERIFY(!bus().websocketTransport());
        QCOMPARE(emitted, (QStringList{"count", "max"}));

        emitted.clear();
        bus().start(1, QUrl(), QString());
        bus().stop();
        QCOMPARE(bus().mode(), 0);
        QVERIFY(!bus().lanTransport());
        // One pair comes from the stop inside start(1) and one from the explicit stop(), so
        // stopping reports both signals each time, even with no terminal connected.
        QCOMPARE(emitted, (QStringList{"count", "max", "count", "max"}));
    }

    void lanCountsReachTheBus()
    {
        bus().start(1, QUrl(), QString());
        // The spies are made after start(), which emits both signals itself and would spoil the
        // counts of one.
        QSignalSpy count(&bus(), &network::Manager::connectionsCountChanged);
        QSignalSpy most(&bus(), &network::Manager::maxConnectionsSeenChanged);
        Q_EMIT bus().lanTransport()->connectionsCountChanged();
        Q_EMIT bus().lanTransport()->maxConnectionsSeenChanged();
        QCOMPARE(count.count(), 1);
        QCOMPARE(most.count(), 1);
    }

    void websocketModeCarriesMessagesBothWays()
    {
        tvtest::FakeWebSocketServer server;
        QVERIFY(server.listen());
        QStringList log;
        Recorder a(QStringLiteral("A"), log);
        Recorder b(QStringLiteral("B"), log);
        Speaker speaker;

        bus().start(2, server.url(), QStringLiteral("tok"));
        // The bus does not hand out its socket, so the test looks it up as a child of the
        // transport.
        const QWebSocket *client = bus().websocketTransport()->findChild<QWebSocket *>();
        QVERIFY(client);
        // The two ends do not finish the handshake at the same moment. Waiting for both keeps the
        // first send from meeting a socket that is not ready.
        QVERIFY(tvtest::waitUntil([&] { return server.openConnections() == 1 && client->isValid(); }));
        QCOMPARE(server.connections().constFirst().header("Authorization"), QByteArray("Bearer tok"));
        // An open websocket is not counted as a terminal: count and names stay empty in this mode.
        QCOMPARE(bus().connectionsCount(), 0);
        QVERIFY(bus().connectionNames().isEmpty());

        // An empty message keeps its "message" field, and bools become the strings "true" and
        // "false", not JSON booleans.
        speaker.send(DataType::PollInvoices, QString());
        speaker.send(DataType::ZEnabled, true);
        speaker.send(DataType::ZEnabled, false);
        QVERIFY(tvtest::waitUntil([&] { return server.connections().constFirst().frames.size() == 3; }));
        QCOMPARE(server.connections().constFirst().frames,
                 (QStringList{R"({"data_type":"PollInvoices","message":""})", R"({"data_type":"ZEnabled","message":"true"})",
                              R"({"data_type":"ZEnabled","message":"false"})"}));

        server.sendText(R"({"data_type":"IntegrationStatusRequest","message":"?"})");
        // One incoming frame makes two entries, one per recorder; 35 is the number of
        // IntegrationStatusRequest.
        QVERIFY(tvtest::waitUntil([&] { return log.size() == 2; }));
        QCOMPARE(log, (QStringList{"A 35 ?", "B 35 ?"}));
        // Nothing a terminal sends goes back out.
        QTest::qWait(20);
        QCOMPARE(server.connections().constFirst().frames.size(), 3);

        bus().stop();
        QVERIFY(tvtest::waitUntil([&] { return server.openConnections() == 0; }));
        // 1000 is the websocket code for a normal closure, so stop() must close the connection
        // properly and not just drop it. The server keeps its record of the connection after it
        // has closed.
        QCOMPARE(server.connections().constFirst().closeCode, std::optional<int>(1000));
    }
};

// The class with Q_OBJECT lives in a .cpp file, so its moc output is included at the end, where
// the class is already defined.
TV_TEST_MAIN_PRIVATE_NETWORK(TestMessageBus)
#include "tst_messagebus.moc"
