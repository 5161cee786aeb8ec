// The LAN wire format byte for byte, as the terminals must read it: the
// announcement datagram, a link's stream from its opening to its end, the
// greeting text and the display names the window shows. A change here breaks
// every terminal in the pharmacy.
#include "tests/network/tcpsocket/WireFixture.h"
#include "tests/support/Await.h"
#include "tests/support/FakeTerminal.h"
#include "tests/support/LanTestBed.h"
#include "tests/support/NamespaceThread.h"
#include "tests/support/PrivateNetwork.h"
#include "tests/support/TestMain.h"
#include "network/tcpsocket/Connection.h"
#include "network/tcpsocket/Manager.h"

#include <QCoreApplication>
#include <QMutex>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include <memory>

using namespace std::chrono_literals;
using network::DataType;
using network::tcpsocket::Manager;
using network::tcpsocket::Timing;

namespace {

// Runs a real Manager against sockets that keep the raw bytes they receive, and compares those
// bytes with stored fixtures. The timing built here puts every periodic action an hour away, so a
// test sees only traffic it provoked; a test that needs one timer shortens just that one. The link
// tests share a path: listen, start the transport, get a link opened, then write the terminal's
// stream start and greeting. Traffic is asynchronous, so each step waits for a byte count or a
// state before it compares anything.
Timing quietTiming()
{
    Timing timing;
    timing.announceInterval = 1h;
    timing.pingInterval = 1h;
    timing.pongTimeout = 1h;
    timing.transferTimeout = 1h;
    return timing;
}

const QString terminalGreeting = QStringLiteral("terminal-7: Dispense");

} // namespace

// Managers, terminals and links are locals of the slot that uses them, so no link outlives its
// test. What the slots do share is the process-wide application name, which has to be back at its
// usual value after each of them.
class TestLanWire : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The application name is part of the greeting, so it has to be set before a test compares
    // anything with greeting.bin.
    void initTestCase() { QCoreApplication::setApplicationName(QStringLiteral("Tolvane Integration")); }

    // Captured on the other side of a veth pair, as a terminal on another
    // computer hears it. The kernel is made to hand the server port 45123.
    void announcementDatagram()
    {
        tvtest::LanTestBed bed;
        QVERIFY2(bed.isValid(), qPrintable(bed.error()));
        tvtest::NamespaceThread remote(bed.remote());
        QVERIFY(remote.begin());
        // Guards the list of heard datagrams: the listener's handler appends on the remote thread
        // while the test polls on its own.
        QMutex mutex;
        QList<std::pair<QHostAddress, QByteArray>> heard;
        std::unique_ptr<QUdpSocket> listener;
        QVERIFY(remote.call([&] {
            // The socket is made inside the call, and destroyed the same way, because it belongs
            // to the network namespace and the thread in which it was created.
            listener = std::make_unique<QUdpSocket>();
            listener->bind(QHostAddress::Any, 45000, QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint);
            QObject::connect(listener.get(), &QUdpSocket::readyRead, listener.get(), [&] {
                // One readyRead may stand for several datagrams, so the handler drains the socket
                // completely.
                while (listener->hasPendingDatagrams()) {
                    const QNetworkDatagram datagram = listener->receiveDatagram();
                    const QMutexLocker lock(&mutex);
                    heard.append({datagram.senderAddress(), datagram.data()});
                }
            });
        }));

        Timing timing = quietTiming();
        timing.announceInterval = 20ms;
        Manager transport(timing);
        QVERIFY(tvtest::PrivateNetwork::setEphemeralPorts(45123, 45123));
        transport.start();
        // The normal range returns as soon as the server has its port. Left at a single number, it
        // would give a later socket asking for a free port just one candidate.
        QVERIFY(tvtest::PrivateNetwork::setEphemeralPorts(32768, 60999));
        QCOMPARE(transport.serverPort(), quint16(45123));

        // Two datagrams show that the announcement repeats and does not go out just once at the
        // start.
        QVERIFY(tvtest::waitUntil([&] {
            const QMutexLocker lock(&mutex);
            return heard.size() >= 2;
        }));
        transport.stop();
        // The listener goes before the lock below is taken. In the other order a handler waiting
        // for the mutex could keep this call from finishing.
        QVERIFY(remote.call([&] { listener.reset(); }));
        const QMutexLocker lock(&mutex);
        for (const auto &[sender, bytes] : std::as_const(heard)) {
            // A socket bound to Any can report an IPv4 sender in its ::ffff: form, hence
            // plainAddress() before the comparison.
            QCOMPARE(Manager::plainAddress(sender), tvtest::LanTestBed::localAddress());
            COMPARE_WIRE(bytes, "datagram-45123.bin");
        }
    }

    // One whole link as the terminal sees it: the transport opens it after
    // the announcement, greets at once, sends a message, answers a ping and
    // ends its array when it stops.
    void linkStream()
    {
        tvtest::FakeTerminal terminal;
        QVERIFY(terminal.listen());
        Manager transport(quietTiming());
        transport.start();
        QVERIFY(terminal.announce());
        QVERIFY(terminal.waitForLinks(1));
        const QByteArray opening = wire::fixture("stream-start.bin") + wire::fixture("greeting.bin");
        QVERIFY(terminal.waitForBytes(0, opening.size()));
        // The stream start is one byte long, so first(1) and mid(1) cut the opening exactly
        // between its two fixtures. The wait above makes sure both parts are there.
        COMPARE_WIRE(terminal.received(0).first(1), "stream-start.bin");
        COMPARE_WIRE(terminal.received(0).mid(1), "greeting.bin");

        terminal.write(0, tvtest::FakeTerminal::streamStart() + tvtest::FakeTerminal::greeting(terminalGreeting));
        // The message must not go out before the transport counts the link, or the terminal might
        // not be among its receivers.
        QVERIFY(tvtest::waitUntil([&] { return transport.connectionsCount() == 1; }));

        // Marks where the next step's bytes begin. It is read before the trigger; read afterwards,
        // it could already include part of the reply, and the wait would ask for too much.
        qsizetype seen = terminal.received(0).size();
        transport.sendToAll(DataType::PrescriptionUpdate,
                            QStringLiteral(R"({"deleted":[],"modified":["fred-2"],"new":["fred-1"]})"));
        QVERIFY(terminal.waitForBytes(0, seen + wire::fixture("message.bin").size()));
        COMPARE_WIRE(terminal.received(0).mid(seen), "message.bin");

        seen = terminal.received(0).size();
        terminal.write(0, tvtest::FakeTerminal::ping());
        QVERIFY(terminal.waitForBytes(0, seen + 3));
        COMPARE_WIRE(terminal.received(0).mid(seen), "pong.bin");

        seen = terminal.received(0).size();
        transport.stop();
        QVERIFY(terminal.waitForClosed(0));
        COMPARE_WIRE(terminal.received(0).mid(seen), "stream-end.bin");
        // The steps above look at slices, and a stray byte arriving between a comparison and the
        // next mark would slip past them. Comparing the whole stream catches it.
        COMPARE_WIRE(terminal.received(0), "session.bin");
    }

    void pingBytes()
    {
        tvtest::FakeTerminal terminal;
        QVERIFY(terminal.listen());
        Timing timing = quietTiming();
        // Only the ping interval is short. The pong timeout stays at an hour, so the link is not
        // given up while the test waits for the second ping.
        timing.pingInterval = 10ms;
        Manager transport(timing);
        transport.start();
        QVERIFY(terminal.announce());
        QVERIFY(terminal.waitForLinks(1));
        terminal.write(0, tvtest::FakeTerminal::streamStart() + tvtest::FakeTerminal::greeting(terminalGreeting));
        // One byte of stream start plus the greeting. Two pings of three bytes follow, so the test
        // waits for opening + 6 and reads at opening and opening + 3; the explicit length leaves
        // out later pings.
        const qsizetype opening = 1 + wire::fixture("greeting.bin").size();
        QVERIFY(terminal.waitForBytes(0, opening + 6));
        COMPARE_WIRE(terminal.received(0).mid(opening, 3), "ping.bin");
        COMPARE_WIRE(terminal.received(0).mid(opening + 3, 3), "ping.bin");
    }

    void greetingText_data()
    {
        QTest::addColumn<QString>("applicationName");
        QTest::addColumn<QString>("greeting");
        QTest::newRow("the program") << "Tolvane Integration" << "pharmacy-pc: Tolvane Integration";
        QTest::newRow("beyond ASCII") << QStringLiteral("Tolvane Intégration ✓")
                                      << QStringLiteral("pharmacy-pc: Tolvane Intégration ✓");
    }

    void greetingText()
    {
        QFETCH(QString, applicationName);
        QFETCH(QString, greeting);
        QCoreApplication::setApplicationName(applicationName);
        const network::tcpsocket::Connection link;
        // The name is put back before the comparison, because a failing QCOMPARE leaves the
        // function at once. This order also requires the link to fix its greeting when it is
        // constructed, not when greeting() is called.
        QCoreApplication::setApplicationName(QStringLiteral("Tolvane Integration"));
        QCOMPARE(link.greeting(), greeting);
    }

    // The name shown for a terminal: its greeting, "@", its address without
    // any "::ffff:" and ":" with its port; links opened by either side.
    void displayNames_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("terminalOpens");
        QTest::newRow("opened by the transport, IPv4") << "127.0.0.1" << false;
        QTest::newRow("opened by the transport, IPv6") << "::1" << false;
        // The server listens on both protocols: an IPv4 peer reaches it as
        // ::ffff:127.0.0.1.
        QTest::newRow("opened by the terminal, IPv4") << "127.0.0.1" << true;
        QTest::newRow("opened by the terminal, IPv6") << "::1" << true;
    }

    void displayNames()
    {
        QFETCH(QString, address);
        QFETCH(bool, terminalOpens);
        const QHostAddress host(address);
        tvtest::FakeTerminal terminal;
        QVERIFY(terminal.listen(host));
        Manager transport(quietTiming());
        transport.start();
        // A terminal that opens the link needs no announcement, just the server's port. Otherwise
        // the datagram carries the terminal's own port, and the transport connects to it.
        if (terminalOpens) {
            terminal.connectTo(host, transport.serverPort());
            QVERIFY(tvtest::waitUntil([&] { return terminal.link(0).socket->state() == QAbstractSocket::ConnectedState; }));
        } else {
            QVERIFY(terminal.sendDatagram(tvtest::FakeTerminal::datagram(terminal.port()), host));
            QVERIFY(terminal.waitForLinks(1));
        }
        terminal.write(0, tvtest::FakeTerminal::streamStart() + tvtest::FakeTerminal::greeting(terminalGreeting));
        QVERIFY(tvtest::waitUntil([&] { return transport.connectionsCount() == 1; }));
        // The terminal's local port is the port the transport sees at the far end: the listening
        // port if the transport connected, the port picked for the outgoing socket if the terminal
        // did.
        const quint16 port = terminal.link(0).socket->localPort();
        QCOMPARE(transport.connectionNames(), QStringList{QStringLiteral("%1@%2:%3").arg(terminalGreeting, address).arg(port)});
    }
};

TV_TEST_MAIN_PRIVATE_NETWORK(TestLanWire)
#include "tst_lanwire.moc"
