// One link between the transport and a terminal, driven byte by byte by a
// fake terminal: who greets when, the keep-alive and the time-outs as
// sequences in milliseconds, what reaches the listeners, and that whatever a
// peer sends (malformed, oversized, unfinished) costs it its own link and
// nothing else, while the terminal count changes exactly when it should.
#include "tests/support/Await.h"
#include "tests/support/FakeTerminal.h"
#include "tests/support/TestMain.h"
#include "network/Listener.h"
#include "network/Manager.h"
#include "network/tcpsocket/Manager.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <memory>

using namespace std::chrono_literals;
using network::DataType;
using network::tcpsocket::Limits;
using network::tcpsocket::Manager;
using network::tcpsocket::Timing;
using tvtest::FakeTerminal;

namespace {

// With these four at an hour, no such timer strikes during a test. Each test that measures time
// shortens only the values it is about, so a link that goes in another test went because of what
// was sent.
Timing quietTiming()
{
    Timing timing;
    timing.announceInterval = 1h;
    timing.pingInterval = 1h;
    timing.pongTimeout = 1h;
    timing.transferTimeout = 1h;
    return timing;
}

struct Recorder : network::Listener {
    void receive(DataType type, QString message) override
    {
        // The message is filled in last, so a percent sign followed by a digit inside it is not
        // mistaken for a placeholder. PrescriptionUpdate with text p is logged as "37 p".
        log << QStringLiteral("%1 %2").arg(static_cast<int>(type)).arg(message);
    }
    QStringList log;
};

QByteArray hex(const char *digits)
{
    return QByteArray::fromHex(digits);
}

// The first bytes a terminal must send on a link: the start of the stream, then its greeting. The
// text identifies the terminal, so two links that open with the same text from one address count
// as one.
QByteArray opening(const QString &greeting)
{
    return FakeTerminal::streamStart() + FakeTerminal::greeting(greeting);
}

// Links the terminal (it opens the link) and waits until the transport counts
// `expectedCount` terminals.
int linkIn(FakeTerminal &terminal, Manager &transport, const QString &greeting, int expectedCount = 1)
{
    const int link = terminal.connectTo(QHostAddress(QHostAddress::LocalHost), transport.serverPort());
    terminal.write(link, opening(greeting));
    // Compares the total over all terminals, not this link alone. A second terminal must therefore
    // pass 2: with the default of 1 the wait would be over before its greeting had been read.
    if (!tvtest::waitUntil([&] { return transport.connectionsCount() == expectedCount; }))
        return -1;
    return link;
}

// The transport opens the link after an announcement.
int linkOut(FakeTerminal &terminal, Manager &transport, const QString &greeting)
{
    // Links are numbered from 0 in the order they open, and closed ones keep their number, so the
    // count before the announcement is the index of the link to come. The terminal has to be
    // listening already.
    const int before = terminal.linkCount();
    if (!terminal.announce() || !terminal.waitForLinks(before + 1))
        return -1;
    terminal.write(before, opening(greeting));
    // Satisfied by any counted terminal, so this helper suits a transport that counts none yet.
    if (!tvtest::waitUntil([&] { return transport.connectionsCount() >= 1; }))
        return -1;
    return before;
}

} // namespace

// Each test makes its own terminal and transport, so link numbers, counts and the highest count
// start afresh. Waits go through waitUntil() or the terminal's waitFor functions where something
// must happen; a fixed qWait() is used where something must not happen, or to give it time to
// settle.
class TestLanLink : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QCoreApplication::setApplicationName(QStringLiteral("Tolvane Integration")); }

    // A link the transport opens greets at once; one it accepts greets only
    // once it has read the terminal's greeting.
    void greetingOrder()
    {
        FakeTerminal terminal;
        QVERIFY(terminal.listen());
        Manager transport(quietTiming());
        transport.start();

        QVERIFY(terminal.announce());
        QVERIFY(terminal.waitForLinks(1));
        // The terminal has sent nothing on this link, so these bytes can only be the transport
        // greeting of its own accord.
        QVERIFY(terminal.waitForBytes(0, 3));
        // In CBOR this opens an array of unknown length, then a map with one entry whose key is 3,
        // the kind of a greeting.
        QVERIFY(terminal.received(0).startsWith(hex("9fa103")));

        const int incoming = terminal.connectTo(QHostAddress(QHostAddress::LocalHost), transport.serverPort());
        QTest::qWait(100);
        // Without this check, an empty receipt could just as well come from a link that was never
        // made or already dropped.
        QVERIFY(terminal.link(incoming).socket->state() == QAbstractSocket::ConnectedState);
        QCOMPARE(terminal.received(incoming), QByteArray());
        terminal.write(incoming, opening(QStringLiteral("T: one")));
        QVERIFY(terminal.waitForBytes(incoming, 3));
        QVERIFY(terminal.received(incoming).startsWith(hex("9fa103")));
        // One and not two: the link the transport opened has received no greeting, so it does not
        // count although it is still there.
        QVERIFY(tvtest::waitUntil([&] { return transport.connectionsCount() == 1; }));
    }

    // Pings follow the interval from the greeting on, never early, none left
    // out.
    void keepAliveSequence()
    {
        FakeTerminal terminal;
        QVERIFY(terminal.listen());
        Timing timing = quietTiming();
        timing.pingInterval = 50ms;
        Manager transport(timing);
        transport.start();
        QVERIFY(terminal.announce());
        QVERIFY(terminal.waitForLinks(1));
        terminal.setAnswerPings(0, true);
        // Taken before the greeting is written. The transport can start its interval only later,
        // so the time the greeting needs to arrive cannot make a ping look early.
        const qint64 greeted = terminal.now();
        terminal.write(0, opening(QStringLiteral("T: one")));
        QVERIFY(tvtest::waitUntil([&] { return terminal.pingTimes(0).size() >= 5; }));

        const QList<qint64> pings = terminal.pingTimes(0);
        for (int k = 1; k <= 5; ++k) {
            const qint64 at = pings.at(k - 1) - greeted;
            // Leaves 5 percent for a timer that fires early, as Qt's coarse timers may, and 2 ms
            // for rounding. Ping 1 may come from 45 ms on (47 - 2), ping 5 from 235 ms on (237 -
            // 2).
            QVERIFY2(at >= k * 50 * 95 / 100 - 2, qPrintable(QStringLiteral("ping %1 at %2 ms").arg(k).arg(at)));
            // The 300 ms are for a loaded machine and do not grow with k: ping 5 is due at 250 ms
            // and must be there by 550 ms.
            QVERIFY2(at <= k * 50 + 300, qPrintable(QStringLiteral("ping %1 at %2 ms").arg(k).arg(at)));
        }
        QCOMPARE(transport.connectionsCount(), 1); // answered pings keep it
    }

    // Without pongs the link goes at the first ping tick after the pong
    // time-out, not before; with pongs it stays.
    void lossWithoutPongs()
    {
        FakeTerminal terminal;
        QVERIFY(terminal.listen());
        Timing timing = quietTiming();
        timing.pingInterval = 50ms;
        // Deliberately between two ticks. At 200 ms the time-out has not passed, so a fourth ping
        // may still go out; the tick at 250 ms is the first to find it passed and closes the link.
        timing.pongTimeout = 225ms;
        Manager transport(timing);
        // Set up before start() so that it sees both changes, from 0 to 1 and back to 0, which
        // make the 2 expected below.
        QSignalSpy counted(&transport, &Manager::connectionsCountChanged);
        transport.start();

        QVERIFY(terminal.announce());
        QVERIFY(terminal.waitForLinks(1));
        terminal.write(0, opening(QStringLiteral("T: silent")));
        const qint64 greeted = terminal.now();
        QVERIFY(tvtest::waitUntil([&] { return transport.connectionsCount() == 1; }));

        QVERIFY(terminal.waitForClosed(0));
        const qint64 lost = terminal.link(0).closedAt - greeted;
        QVERIFY2(lost >= 225, qPrintable(QStringLiteral("lost after %1 ms").arg(lost)));
        // The time-out, up to one ping interval until the next tick notices it, and 300 ms for a
        // slow machine.
        QVERIFY2(lost <= 225 + 50 + 300, qPrintable(QStringLiteral("lost after %1 ms").arg(lost)));
        const QList<qint64> pings = terminal.pingTimes(0);
        QVERIFY(!pings.isEmpty());
        QVERIFY(pings.size() <= 4); // at 50, 100, 150 and 200 ms at most
        QVERIFY(tvtest::waitUntil([&] { return transport.connectionsCount() == 0; }));
        QCOMPARE(counted.count(), 2);
        QVERIFY(transport.connectionNames().isEmpty());
        // The highest count is kept when the terminal goes.
        QCOMPARE(transport.maxConnectionsSeen(), 1);

        // The same again with a terminal that answers.
        terminal.restart();
        QVERIFY(terminal.announce());
        // Two, because the lost link still holds number 0; the new one is number 1.
        QVERIFY(terminal.waitForLinks(2));
        terminal.setAnswerPings(1, true);
        terminal.write(1, opening(QStringLiteral("T: answers")));
        QVERIFY(tvtest::waitUntil([&] { return transport.connectionsCount() == 1; }));
        // More than three times the pong time-out. About 14 pings fall due in this time (700 /
        // 50), and asking for 8 leaves room for delays.
        QTest::qWait(700);
        QVERIFY(!terminal.link(1).closed());
        QVERIFY(terminal.pingTimes(1).size() >= 8);
        QCOMPARE(transport.connectionsCount(), 1);
    }

    // A message, and a new link's greeting, must be complete within the
    // transfer time-out.
    void transferTimeOut_data()
    {
        QTest::addColumn<bool>("greetFirst");
        QTest::addColumn<QByteArray>("partial");
        QTest::addColumn<QByteArray>("rest"); // sent 40 ms later; empty: never
        QTest::addColumn<bool>("dropped");
        // The header announces 63 bytes of text (3f) and only 20 follow. The last row supplies the
        // other 43, which completes the message.
        const QByteArray halfMessage = hex("a11825783f") + QByteArray(20, 'x');
        QTest::newRow("half a message") << true << halfMessage << QByteArray() << true;
        // Announces 32 bytes of text (20 in hexadecimal), of which "terminal" provides 8.
        QTest::newRow("half a greeting") << false << hex("9fa1037820") + "terminal" << QByteArray() << true;
        QTest::newRow("nothing at all") << false << QByteArray() << QByteArray() << true;
        QTest::newRow("a message in two pieces in time")
            << true << halfMessage << QByteArray(63 - 20, 'y') << false;
    }

    void transferTimeOut()
    {
        QFETCH(bool, greetFirst);
        QFETCH(QByteArray, partial);
        QFETCH(QByteArray, rest);
        QFETCH(bool, dropped);
        FakeTerminal terminal;
        Timing timing = quietTiming();
        timing.transferTimeout = 150ms;
        Manager transport(timing);
        transport.start();
        const int link = terminal.connectTo(QHostAddress(QHostAddress::LocalHost), transport.serverPort());
        QVERIFY(tvtest::waitUntil([&] { return terminal.link(link).socket->state() == QAbstractSocket::ConnectedState; }));
        // For a link that has not greeted, the time-out is measured from its opening, even when no
        // byte has come at all.
        qint64 started = terminal.link(link).openedAt;
        if (greetFirst) {
            terminal.write(link, opening(QStringLiteral("T: slow")));
            QVERIFY(tvtest::waitUntil([&] { return transport.connectionsCount() == 1; }));
            // Once greeted, the link may stay idle; the time-out then concerns the message, so the
            // clock restarts just before its first bytes are written.
            started = terminal.now();
        }
        if (!partial.isEmpty())
            terminal.write(link, partial);
        if (!rest.isEmpty()) {
            QTest::qWait(40);
            terminal.write(link, rest);
        }
        if (dropped) {
            QVERIFY(terminal.waitForClosed(link));
            const qint64 after = terminal.link(link).closedAt - started;
            // 5 percent and 2 ms of tolerance again: no earlier than 140 ms (142 - 2).
            QVERIFY2(after >= 150 * 95 / 100 - 2, qPrintable(QStringLiteral("dropped after %1 ms").arg(after)));
            QVERIFY2(after <= 150 + 300, qPrintable(QStringLiteral("dropped after %1 ms").arg(after)));
        } else {
            // Twice the time-out, so a timer left running after the message was completed at about
            // 40 ms would have closed the link by now.
            QTest::qWait(300);
            QVERIFY(!terminal.link(link).closed());
            QCOMPARE(transport.connectionsCount(), 1);
        }
    }

    // What a ready link carries reaches every listener through the bus,
    // however the bytes are cut up; pings and pongs stay on the link.
    void messagesReachListeners_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("received");
        QTest::newRow("PrescriptionUpdate") << hex("a1182561") + "p" << QStringList{"37 p"};
        // Only the first greeting opens the link; a later one is passed on like any other message,
        // under kind 3.
        QTest::newRow("a greeting after the greeting") << hex("a10365") + "again" << QStringList{"3 again"};
        QTest::newRow("negative key") << hex("a12061") + "x" << QStringList{"-1 x"};
        // The same 37 as in the first row, written in two bytes instead of one. The reader must go
        // by the value of the key, not by its length.
        QTest::newRow("key written long") << hex("a1190025") + hex("61") + "q" << QStringList{"37 q"};
        // Chunks of "ab", "c" and nothing are joined into one text; the empty chunk does not end
        // it, only the closing ff does.
        QTest::newRow("text in chunks") << hex("a10e7f62") + "ab" + hex("61") + "c" + hex("60ff") << QStringList{"14 abc"};
        // Null is delivered as a message with empty text, hence the blank at the end of "15 ".
        QTest::newRow("null value") << hex("a10ff6") << QStringList{"15 "};
        QTest::newRow("two in one piece") << hex("a10f61") + "1" + hex("a10e61") + "2" << QStringList{"15 1", "14 2"};
        QTest::newRow("ping and pong") << hex("a101f6a102f6") << QStringList{};
        QTest::newRow("beyond ASCII") << FakeTerminal::message(37, QStringLiteral("Müller – 100 µg")) << QStringList{"37 Müller – 100 µg"};
    }

    void messagesReachListeners()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, received);
        network::currentManager = std::make_unique<network::Manager>();
        // A failed QVERIFY returns from the test at once; the guard still takes the global manager
        // down, so the next row does not meet it.
        auto bus = qScopeGuard([] { network::currentManager.reset(); });
        network::currentManager->setLanTiming(quietTiming());
        // Declared after the guard and so destroyed before it acts: the manager outlives its
        // listener.
        Recorder listener;
        network::currentManager->start(1, QUrl(), QString());
        Manager &transport = *network::currentManager->lanTransport();

        for (const bool byteByByte : {false, true}) {
            FakeTerminal terminal;
            QVERIFY(terminal.listen());
            const int link = linkOut(terminal, transport, QStringLiteral("T: %1").arg(byteByByte));
            QVERIFY(link >= 0);
            // Drops whatever linking the terminal may have logged, so that only the row's bytes
            // are compared.
            listener.log.clear();
            // Follows the bytes under test on the same link. Once it arrives, all before it has
            // been read, which is how the ping and pong row can prove that nothing was delivered.
            const QByteArray sentinel = FakeTerminal::message(0, QStringLiteral("end"));
            if (byteByByte)
                terminal.writeByteByByte(link, bytes + sentinel);
            else
                terminal.write(link, bytes + sentinel);
            QVERIFY(tvtest::waitUntil([&] { return listener.log.contains(QStringLiteral("0 end")); }));
            // The link keeps its order, so the sentinel is the last entry: "15 1", "14 2", "0 end"
            // becomes "15 1", "14 2".
            listener.log.removeLast();
            QCOMPARE(listener.log, received);
            QVERIFY(!terminal.link(link).closed());
            terminal.abort(link);
            // The next round's linkOut() waits for a count of at least 1 and would be satisfied by
            // this link if it were still counted.
            QVERIFY(tvtest::waitUntil([&] { return transport.connectionsCount() == 0; }));
        }
    }

    // Whatever one peer sends costs it its own link at once (no time-out
    // needed); the other terminal, on the same address, goes on.
    void malformedInputDropsOnlyThatLink_data()
    {
        QTest::addColumn<bool>("instead");   // the bytes replace the opening
        QTest::addColumn<QByteArray>("bytes"); // else they follow it
        QTest::newRow("first element not an array") << true << FakeTerminal::greeting(QStringLiteral("T: bad"));
        QTest::newRow("a greeting of another kind") << true << hex("9fa10e61") + "x";
        // Kind 1 is a ping, accepted on a ready link but not in place of the greeting.
        QTest::newRow("data before the greeting") << true << hex("9fa10161") + "x";
        QTest::newRow("map with two entries") << false << hex("a201f602f6");
        QTest::newRow("map of unknown length") << false << hex("bf01f6ff");
        QTest::newRow("array instead of a map") << false << hex("8101");
        QTest::newRow("value is a number") << false << hex("a1182505");
        QTest::newRow("value is true") << false << hex("a11825f5");
        QTest::newRow("value is a byte string") << false << hex("a118254200ff");
        QTest::newRow("value is an array") << false << hex("a118258101");
        QTest::newRow("value is tagged") << false << hex("a11825c061") + "x";
        QTest::newRow("key is text") << false << hex("a1616b6176");
        QTest::newRow("key 4, no kind at all") << false << hex("a10461") + "x";
        // The key is 2 to the power of 32. Cut down to 32 bits it would become 0, a kind that is
        // delivered, so the range must be checked before narrowing.
        QTest::newRow("key beyond int") << false << hex("a11b000000010000000061") + "x";
        // The counterpart below zero: cut down to 32 bits it would become -1, which
        // messagesReachListeners() shows to be accepted.
        QTest::newRow("negative key beyond int") << false << hex("a13b000000010000000061") + "x";
        QTest::newRow("invalid UTF-8") << false << hex("a1182562c328");
        QTest::newRow("reserved additional information") << false << hex("a11825fc");
        QTest::newRow("a stray break") << false << hex("a1ff");
        // 65 bytes (41 in hexadecimal) against the limit of 64 set in the test.
        QTest::newRow("text over the limit") << false << hex("a118257841") + QByteArray(65, 'a');
        // The text itself never comes, so the link must be dropped on the announced length alone,
        // without waiting for or reserving that much.
        QTest::newRow("text announced over the limit, bytes never sent") << false << hex("a118257a7fffffff");
        // Chunks of 32 and 33 bytes: each is within the limit of 64, but their sum of 65 is not.
        QTest::newRow("chunks adding up over the limit")
            << false << hex("a118257f7820") + QByteArray(32, 'a') + hex("7821") + QByteArray(33, 'b') + hex("ff");
    }

    void malformedInputDropsOnlyThatLink()
    {
        QFETCH(bool, instead);
        QFETCH(QByteArray, bytes);
        FakeTerminal terminal;
        Limits limits;
        limits.maxMessageSize = 64;
        Manager transport(quietTiming(), limits);
        transport.start();
        const int good = linkIn(terminal, transport, QStringLiteral("T: good"));
        QVERIFY(good >= 0);
        // Created after the good link was counted, so it records only what the bad one causes.
        QSignalSpy counted(&transport, &Manager::connectionsCountChanged);

        const int bad = terminal.connectTo(QHostAddress(QHostAddress::LocalHost), transport.serverPort());
        if (!instead) {
            terminal.write(bad, opening(QStringLiteral("T: bad")));
            QVERIFY(tvtest::waitUntil([&] { return transport.connectionsCount() == 2; }));
        }
        terminal.write(bad, bytes);
        // The transport's own time-outs are an hour away, so a close within 5 seconds is the
        // answer to the bytes.
        QVERIFY(terminal.waitForClosed(bad, 5s));
        QVERIFY(tvtest::waitUntil([&] { return transport.connectionsCount() == 1; }));
        QCOMPARE(transport.connectionNames().size(), 1);
        QVERIFY(transport.connectionNames().constFirst().startsWith(QStringLiteral("T: good@")));
        // A link that never greeted properly is never counted and changes nothing. One that
        // greeted first takes the count from 1 to 2 and back, which makes two signals.
        QCOMPARE(counted.count(), instead ? 0 : 2);
        QCOMPARE(transport.maxConnectionsSeen(), instead ? 1 : 2);

        const qsizetype seen = terminal.received(good).size();
        transport.sendToAll(DataType::InvoiceUpdate, QStringLiteral("still here"));
        // Four bytes of head and the 10 letters of "still here".
        QVERIFY(terminal.waitForBytes(good, seen + 14));
        QVERIFY(!terminal.link(good).closed());
    }

    // A message of exactly the limit is still a message.
    void messageAtTheLimit()
    {
        FakeTerminal terminal;
        Limits limits;
        limits.maxMessageSize = 64;
        Manager transport(quietTiming(), limits);
        QList<QString> messages;
        connect(&transport, &Manager::messagedReceived, this, [&](DataType, QString text) { messages << text; });
        transport.start();
        const int link = linkIn(terminal, transport, QStringLiteral("T: one"));
        QVERIFY(link >= 0);
        const QString text(64, QLatin1Char('z'));
        terminal.write(link, FakeTerminal::message(37, text));
        // Two chunks of 32 bytes add up to exactly 64. The heads of the message and of its chunks
        // are not counted towards the limit, otherwise this would be refused.
        terminal.write(link, hex("a118257f7820") + QByteArray(32, 'a') + hex("7820") + QByteArray(32, 'b') + hex("ff"));
        QVERIFY(tvtest::waitUntil([&] { return messages.size() == 2; }));
        QCOMPARE(messages.at(0), text);
        QCOMPARE(messages.at(1), QString(32, QLatin1Char('a')) + QString(32, QLatin1Char('b')));
        QVERIFY(!terminal.link(link).closed());
    }

    // Links from one address that have not greeted are held to the limit,
    // whichever side opened them; they free their places by greeting, and a
    // second link to a program already linked is closed.
    void unfinishedLinksPerAddress()
    {
        FakeTerminal terminal;
        QVERIFY(terminal.listen());
        Limits limits;
        limits.maxUnfinishedLinksPerAddress = 3;
        Manager transport(quietTiming(), limits);
        transport.start();

        // Announced five times before greeting: three links, not five.
        for (int i = 0; i < 5; ++i) {
            QVERIFY(terminal.announce());
            if (i < 3)
                QVERIFY(terminal.waitForLinks(i + 1));
            else
                QTest::qWait(30);
        }
        // Gives a fourth link time to show up before the count is taken.
        QTest::qWait(100);
        QCOMPARE(terminal.linkCount(), 3);
        // From the same address the terminal may not open more either.
        const int refused = terminal.connectTo(QHostAddress(QHostAddress::LocalHost), transport.serverPort());
        QVERIFY(terminal.waitForClosed(refused));

        // All three greet alike: one counts, the other two are closed.
        for (int link = 0; link < 3; ++link)
            terminal.write(link, opening(QStringLiteral("T: repeated")));
        // Which of the three stays is left open; only the number closed matters.
        QVERIFY(tvtest::waitUntil([&] {
            return terminal.link(0).closed() + terminal.link(1).closed() + terminal.link(2).closed() == 2;
        }));
        QCOMPARE(transport.connectionsCount(), 1);
        // The duplicates were not counted even for a moment.
        QCOMPARE(transport.maxConnectionsSeen(), 1);
        for (int link = 0; link < 3; ++link) {
            if (terminal.link(link).closed())
                QVERIFY(terminal.received(link).endsWith(FakeTerminal::streamEnd())); // closed, not reset
        }

        // Places are free again.
        const int later = terminal.connectTo(QHostAddress(QHostAddress::LocalHost), transport.serverPort());
        // This link never greets, yet it stays open: the three earlier ones no longer hold a
        // place, two being closed and one having greeted.
        QTest::qWait(100);
        QVERIFY(!terminal.link(later).closed());
    }

    // Two terminals on one computer: when one link fails, only it goes.
    void aFailingLinkDropsOnlyItself()
    {
        FakeTerminal terminal;
        Manager transport(quietTiming());
        transport.start();
        const int first = linkIn(terminal, transport, QStringLiteral("T: first"));
        // The same address but another greeting, so it counts as a second terminal; hence the 2.
        const int second = linkIn(terminal, transport, QStringLiteral("T: second"), 2);
        QVERIFY(first >= 0 && second >= 0);
        QCOMPARE(transport.maxConnectionsSeen(), 2);
        QSignalSpy counted(&transport, &Manager::connectionsCountChanged);

        terminal.abort(first);
        QVERIFY(tvtest::waitUntil([&] { return transport.connectionsCount() == 1; }));
        QCOMPARE(counted.count(), 1);
        QVERIFY(transport.connectionNames().constFirst().startsWith(QStringLiteral("T: second@")));
        // Both terminals share this address, so losing one must not mark the address as gone.
        QVERIFY(transport.isConnected(QHostAddress(QHostAddress::LocalHost), -1));
        const qsizetype seen = terminal.received(second).size();
        transport.sendToAll(DataType::PrescriptionUpdate, QStringLiteral("x"));
        // Four bytes of head and the one letter.
        QVERIFY(terminal.waitForBytes(second, seen + 5));
    }

    // One terminal linked both ways counts once and hears each message once;
    // when the link that carries its messages goes, the other one takes over.
    void twoLinksOneTerminal()
    {
        FakeTerminal terminal;
        QVERIFY(terminal.listen());
        Manager transport(quietTiming());
        transport.start();
        const int out = linkOut(terminal, transport, QStringLiteral("T: both ways"));
        QVERIFY(out >= 0);
        QSignalSpy counted(&transport, &Manager::connectionsCountChanged);
        const int in = terminal.connectTo(QHostAddress(QHostAddress::LocalHost), transport.serverPort());
        terminal.write(in, opening(QStringLiteral("T: both ways")));
        // The transport greets on an accepted link only after reading the terminal's greeting, so
        // these bytes show that it now knows both links belong to one terminal.
        QVERIFY(terminal.waitForBytes(in, 3));
        QTest::qWait(50);
        QCOMPARE(transport.connectionsCount(), 1);
        // The second link stays open but adds no terminal, so no signal is due. Unlike the
        // duplicates in unfinishedLinksPerAddress(), all opened by the transport, these two run in
        // opposite directions.
        QCOMPARE(counted.count(), 0);

        const qsizetype outSeen = terminal.received(out).size();
        const qsizetype inSeen = terminal.received(in).size();
        transport.sendToAll(DataType::PrescriptionUpdate, QStringLiteral("m1"));
        QVERIFY(tvtest::waitUntil([&] { return terminal.received(out).size() > outSeen; }));
        QTest::qWait(50);
        // After the message has gone out on the first link, 50 ms of silence on the second show
        // that it was not sent twice.
        QCOMPARE(terminal.received(in).size(), inSeen);

        terminal.abort(out);
        QVERIFY(tvtest::waitUntil([&] { return counted.count() == 1; })); // its name now shows the other port
        QCOMPARE(transport.connectionsCount(), 1);
        transport.sendToAll(DataType::PrescriptionUpdate, QStringLiteral("m2"));
        QVERIFY(terminal.waitForBytes(in, inSeen + 6));
        // Compares everything since the mark, so a repeat of m1 on taking over would be noticed as
        // well.
        QCOMPARE(terminal.received(in).mid(inSeen), FakeTerminal::message(37, QStringLiteral("m2")));
    }

    // The handler re-arms its poll timers on every connectionsCountChanged:
    // links that never count must not emit it.
    void countSignalOnlyOnChange()
    {
        FakeTerminal terminal;
        QVERIFY(terminal.listen());
        Manager transport(quietTiming());
        transport.start();
        QSignalSpy counted(&transport, &Manager::connectionsCountChanged);
        QSignalSpy most(&transport, &Manager::maxConnectionsSeenChanged);

        // Refused: nothing listens on the announced port.
        QTcpServer closed;
        // Listening for a moment and closing again yields a port number on which nobody answers.
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 nobody = closed.serverPort();
        closed.close();
        QVERIFY(terminal.announce(QHostAddress(QHostAddress::LocalHost), nobody));
        // Opened and closed again before greeting.
        const int quitter = terminal.connectTo(QHostAddress(QHostAddress::LocalHost), transport.serverPort());
        // Waits for the connection to stand; closing sooner might mean that the transport never
        // had a link to lose.
        QVERIFY(tvtest::waitUntil([&] { return terminal.link(quitter).socket->state() == QAbstractSocket::ConnectedState; }));
        terminal.close(quitter);
        // Time for both the refused and the abandoned link to be dealt with, before checking that
        // neither gave a signal.
        QTest::qWait(100);
        QCOMPARE(counted.count(), 0);
        QCOMPARE(most.count(), 0);

        QVERIFY(linkIn(terminal, transport, QStringLiteral("T: one")) >= 0);
        QCOMPARE(counted.count(), 1);
        QCOMPARE(most.count(), 1);
        QVERIFY(linkIn(terminal, transport, QStringLiteral("T: two"), 2) >= 0);
        QCOMPARE(counted.count(), 2);
        QCOMPARE(most.count(), 2);
        // The last link opened is the one of "two".
        terminal.abort(terminal.linkCount() - 1);
        QVERIFY(tvtest::waitUntil([&] { return transport.connectionsCount() == 1; }));
        QCOMPARE(counted.count(), 3);
        // The count fell, which gives the third signal above, but the highest count stays at 2 and
        // its own signal is not repeated.
        QCOMPARE(most.count(), 2);
        QCOMPARE(transport.maxConnectionsSeen(), 2);
    }
};

TV_TEST_MAIN_PRIVATE_NETWORK(TestLanLink)
#include "tst_lanlink.moc"
