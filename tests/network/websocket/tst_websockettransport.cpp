// The cloud websocket against a real websocket server on loopback: the bearer
// token in the handshake, the exact frames both ways, the back-off between
// reconnections and its reset, pings, a normal close that stays closed, and
// a new token used only from the next connection on.
#include "tests/support/Await.h"
#include "tests/support/FakeWebSocketServer.h"
#include "tests/support/HangUpServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestMain.h"
#include "network/websocket/Manager.h"

#include <QSignalSpy>
#include <QWebSocket>

#include <memory>

using namespace std::chrono_literals;
using network::DataType;
using network::websocket::Manager;
using network::websocket::Timing;

namespace {

// The tests drive a Manager with shortened times and judge it from three sides: what the server
// recorded for each connection, what messagedReceived delivered, and what was logged. The back-off
// is read out of the log text, so the wording of those lines is part of what is tested. Sockets
// and timers work through the event loop, so a test first waits for a condition and compares
// afterwards. A server has to be listening before a Manager is opened against it, except where the
// failing connection is the point.
const QString category = QStringLiteral("tv.network.websocket");

// The same back-off in milliseconds instead of seconds; no pings unless a
// test asks for them.
Timing fastTiming()
{
    // With a unit of 1 ms the doubling waits are 2, 4, 8, 16 and 32 ms, then 60, because 64 would
    // pass maxDelay. quietReset must stay well above them: even seven waits in a row, 182 ms
    // together, are not to pass for a quiet spell.
    Timing timing;
    timing.pingInterval = 1h;
    timing.delayUnit = 1ms;
    timing.maxDelay = 60ms;
    timing.quietReset = 1000ms;
    return timing;
}

// Gives the waits in the order they were logged, as the text that was printed, so "2" and "0.002"
// are compared as strings and the number format counts too. The list is empty when no reconnection
// was announced.
QStringList reconnectWaits(const tvtest::LogCapture &capture)
{
    QStringList waits;
    // The prefix has 17 characters and the suffix 8, so "Reconnecting in: 0.002 seconds" leaves
    // "0.002".
    for (const QString &line : capture.messages(category))
        if (line.startsWith(QLatin1String("Reconnecting in: ")))
            waits << line.mid(17).chopped(8); // between the prefix and " seconds"
    return waits;
}

// One messagedReceived signal as it arrived. The kind is held as a plain int so that a data row
// can name -1, the kind of a frame whose key is not known.
struct Delivery {
    int kind;
    QString message;
};

} // namespace

// The server lives for one test or data row: init() makes it and cleanup() destroys it, so counts
// of connections start from zero. The Managers are locals of the test functions and are gone
// before the server is.
class TestWebsocketTransport : public QObject
{
    Q_OBJECT

    std::unique_ptr<tvtest::FakeWebSocketServer> m_server;

    // Both ends see the connection: the server has answered the handshake and
    // the client has read the answer.
    bool connectedOnce(Manager &manager, const QString &token = QStringLiteral("T"))
    {
        // Fits only the first connection of a test, since it waits for exactly one open
        // connection. The socket is looked up as a child of the Manager; if there is none the
        // result is false, not a null access.
        manager.open(m_server->url(), token);
        const QWebSocket *client = manager.findChild<QWebSocket *>();
        return client && tvtest::waitUntil([&] { return m_server->openConnections() == 1 && client->isValid(); });
    }

private Q_SLOTS:
    // If listening fails here, QTest skips the test function and moves on to the next one.
    void init()
    {
        m_server = std::make_unique<tvtest::FakeWebSocketServer>();
        QVERIFY(m_server->listen());
    }
    // Runs after a failed test too, so a server left refusing handshakes never reaches the next
    // test.
    void cleanup() { m_server.reset(); }

    void handshakeCarriesTheBearerToken()
    {
        // Made before the Manager, so that the line written on opening is caught as well.
        tvtest::LogCapture capture;
        Manager manager(fastTiming());
        QVERIFY(connectedOnce(manager, QStringLiteral("eyJ0.abc-def")));

        const auto &connection = m_server->connections().constFirst();
        QCOMPARE(connection.header("Authorization"), QByteArray("Bearer eyJ0.abc-def"));
        QCOMPARE(connection.requestUrl.path(), QStringLiteral("/rpc"));
        // This line may come a little after connectedOnce() returns, so it is waited for; the one
        // about opening is older and can be checked directly.
        QVERIFY(tvtest::waitUntil([&] { return capture.messages(category).contains(QStringLiteral("Connected")); }));
        QVERIFY(capture.messages(category).contains(
            QStringLiteral("Opening websocket to QUrl(\"%1\")").arg(m_server->url().toString())));

        // The token is a secret: it appears in no log line, not even on a
        // reconnection.
        m_server->closeAll();
        // The list keeps closed connections, so the reconnection makes it two long. Only then does
        // the log hold the lines of both attempts. The search is for a piece of the token, which
        // also finds one that was logged in part.
        QVERIFY(tvtest::waitUntil([&] { return m_server->connections().size() == 2; }));
        for (const QString &line : capture.lines())
            QVERIFY2(!line.contains(QLatin1String("abc-def")), qPrintable(line));
    }

    void outgoingFramesAreCompactJson()
    {
        Manager manager(fastTiming());
        QVERIFY(connectedOnce(manager));

        manager.send(DataType::IntegrationStatusResponse, QStringLiteral("true|ok"));
        // The null string has to go out as an empty "message", neither left out nor as null.
        manager.send(DataType::PollInvoices, QString());
        manager.send(DataType::PrescriptionUpdate, QStringLiteral("{\"new\":[\"fred-1\"]} \u00fc"));
        // At least three, not exactly three: a surplus frame then shows up in the comparison below
        // and not as a time-out here.
        QVERIFY(tvtest::waitUntil([&] { return m_server->connections().constFirst().frames.size() >= 3; }));
        QTest::qWait(20); // nothing more follows
        const QStringList expected{
            QStringLiteral(R"({"data_type":"IntegrationStatusResponse","message":"true|ok"})"),
            QStringLiteral(R"({"data_type":"PollInvoices","message":""})"),
            QStringLiteral("{\"data_type\":\"PrescriptionUpdate\",\"message\":\"{\\\"new\\\":[\\\"fred-1\\\"]} \u00fc\"}"),
        };
        QCOMPARE(m_server->connections().constFirst().frames, expected);
    }

    void incomingFrames_data()
    {
        // "kind" is the number of the enumerator, or -1 for a frame that is delivered without a
        // known kind. Where "delivered" is false, incomingFrames() does not look at kind and
        // message.
        QTest::addColumn<QString>("frame");
        QTest::addColumn<bool>("binary");
        QTest::addColumn<bool>("delivered");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");

        QTest::newRow("known kind") << R"({"data_type":"PollInvoices","message":"2024-01-01"})" << false << true << 15
                                    << "2024-01-01";
        QTest::newRow("key in lower case") << R"({"data_type":"pollinvoices","message":"x"})" << false << true << -1
                                           << "x";
        QTest::newRow("unknown key") << R"({"data_type":"Nonsense","message":"x"})" << false << true << -1 << "x";
        QTest::newRow("key not a string") << R"({"data_type":15,"message":"x"})" << false << true << -1 << "x";
        QTest::newRow("no data_type") << R"({"message":"x"})" << false << true << -1 << "x";
        QTest::newRow("key cut by a NUL") << R"({"data_type":"PollPrescriptions\u0000\u0000","message":5})" << false
                                          << true << -1 << "";
        QTest::newRow("key with its scope") << R"({"data_type":"network::PollInvoices","message":"x"})" << false
                                            << true << -1 << "x";
        // A missing message, like one that is not a string in the next row, is delivered as empty
        // text and does not cost the frame its kind.
        QTest::newRow("no message") << R"({"data_type":"PollPrescriptions"})" << false << true << 14 << "";
        QTest::newRow("message not a string") << R"({"data_type":"PollPrescriptions","message":5})" << false << true
                                              << 14 << "";
        QTest::newRow("other members") << R"({"id":7,"data_type":"IntegrationStatusRequest","message":"m","x":[1]})"
                                       << false << true << 35 << "m";
        // The array holds a good frame, yet is dropped without a signal: the top level itself must
        // be an object.
        QTest::newRow("array") << R"([{"data_type":"PollInvoices","message":"x"}])" << false << false << 0 << "";
        QTest::newRow("not JSON") << "PollInvoices" << false << false << 0 << "";
        QTest::newRow("JSON string") << R"("PollInvoices")" << false << false << 0 << "";
        // The same JSON would be delivered as a text frame, so only its being binary can be the
        // reason for dropping it.
        QTest::newRow("binary frame") << R"({"data_type":"PollInvoices","message":"x"})" << true << false << 0 << "";
    }

    void incomingFrames()
    {
        QFETCH(QString, frame);
        QFETCH(bool, binary);
        QFETCH(bool, delivered);
        QFETCH(int, kind);
        QFETCH(QString, message);

        Manager manager(fastTiming());
        QList<Delivery> deliveries;
        // Connected before opening, so no delivery can be missed.
        connect(&manager, &Manager::messagedReceived, this,
                [&](DataType type, QString text) { deliveries.append({static_cast<int>(type), text}); });
        QVERIFY(connectedOnce(manager));

        if (binary)
            m_server->sendBinary(frame.toUtf8());
        else
            m_server->sendText(frame);
        // Frames arrive in order: once the marker is in, the frame before it
        // has been dealt with.
        m_server->sendText(QStringLiteral(R"({"data_type":"Greeting","message":"marker"})"));
        // No row uses "marker" as its message, so the wait cannot end on the frame under test.
        QVERIFY(tvtest::waitUntil([&] { return !deliveries.isEmpty() && deliveries.last().message == u"marker"; }));

        deliveries.removeLast();
        // With the marker removed exactly one delivery or none is left, so a frame delivered twice
        // fails as well.
        QCOMPARE(deliveries.size(), delivered ? 1 : 0);
        if (delivered) {
            QCOMPARE(deliveries.first().kind, kind);
            QCOMPARE(deliveries.first().message, message);
        }
    }

    // The real waits, without waiting for them.
    void reconnectWaitsAreTwoSecondsDoublingToAMinute()
    {
        tvtest::LogCapture capture;
        Manager manager;
        // No url was opened and the event loop does not run between the calls, so no timer fires;
        // only the announced waits are looked at. The sixth would be 64 seconds and is cut to 60.
        for (int i = 0; i < 8; ++i)
            manager.processAdverseEvent();
        QCOMPARE(reconnectWaits(capture), (QStringList{"2", "4", "8", "16", "32", "60", "60", "60"}));
        QCOMPARE(Manager::reconnectDelay(1), 2000ms);
        QCOMPARE(Manager::reconnectDelay(5), 32000ms);
        QCOMPARE(Manager::reconnectDelay(6), 60000ms);
        // Two to the 5000th fits no integer, so the delay must be capped without working out the
        // power.
        QCOMPARE(Manager::reconnectDelay(5000), 60000ms);
        QCOMPARE(Timing().quietReset, 120000ms);
        QCOMPARE(Timing().pingInterval, 50000ms);
    }

    // A server that hangs up seven times in a row, then stays: the waits
    // double to the cap; after a quiet spell they start from the shortest.
    void reconnectsBackOffAndRecoverAfterQuiet()
    {
        tvtest::LogCapture capture;
        m_server->hangUpNext(7);
        Manager manager(fastTiming());
        manager.open(m_server->url(), QStringLiteral("T"));

        // Seven connections that were hung up and the one that stays make eight.
        QVERIFY(tvtest::waitUntil([&] { return m_server->connections().size() == 8 && m_server->openConnections() == 1; }));
        // The log gives seconds: 2 ms reads "0.002" and the capped 60 ms "0.06", without a
        // trailing zero.
        QCOMPARE(reconnectWaits(capture),
                 (QStringList{"0.002", "0.004", "0.008", "0.016", "0.032", "0.06", "0.06"}));
        for (const auto &connection : m_server->connections())
            QCOMPARE(connection.header("Authorization"), QByteArray("Bearer T"));

        // Until the count is reset, the next wait would still be the longest; closing before this
        // line is logged would give "0.06" again.
        QVERIFY(tvtest::waitUntil(
            [&] { return capture.messages(category).contains(QStringLiteral("Adverse event count reset")); }));
        m_server->closeAll();
        QVERIFY(tvtest::waitUntil([&] { return m_server->connections().size() == 9 && m_server->openConnections() == 1; }));
        QCOMPARE(reconnectWaits(capture).last(), QStringLiteral("0.002"));
        QVERIFY(capture.messages(category).contains(QStringLiteral("Disconnected 1001 \"\"")));
    }

    void refusedConnectionsAreRetried_data()
    {
        QTest::addColumn<bool>("rejectHandshake");
        QTest::newRow("nothing listening") << false;
        QTest::newRow("handshake rejected") << true;
    }

    void refusedConnectionsAreRetried()
    {
        QFETCH(bool, rejectHandshake);
        tvtest::LogCapture capture;
        if (rejectHandshake)
            m_server->setRejectHandshakes(true);
        else
            m_server->stopListening();

        Manager manager(fastTiming());
        manager.open(m_server->url(), QStringLiteral("T"));
        // A third wait is announced only after further attempts have failed too, so this shows
        // that one failure does not end the retrying.
        QVERIFY(tvtest::waitUntil([&] { return reconnectWaits(capture).size() >= 3; }));
        if (rejectHandshake) {
            QVERIFY(m_server->handshakesRejected() >= 2);
            m_server->setRejectHandshakes(false);
        } else {
            // The Manager keeps the url it was given, so the server has to come back on the same
            // port for the last wait to succeed.
            QVERIFY(m_server->listen());
        }
        QVERIFY(tvtest::waitUntil([&] { return m_server->openConnections() == 1; }));
    }

    // A peer that takes the connection and never answers the handshake:
    // without a deadline no disconnection would ever come to start the next
    // attempt. With it, the attempt is aborted and counts as one.
    void aHandshakeWithoutAnAnswerIsAbortedAndTriedAgain()
    {
        tvtest::HangUpServer silent(30s);
        QVERIFY(silent.isListening());
        tvtest::LogCapture capture;
        Timing timing = fastTiming();
        timing.handshakeDeadline = 300ms;
        Manager manager(timing);
        QUrl url(QStringLiteral("ws://127.0.0.1/rpc"));
        url.setPort(silent.serverPort());
        manager.open(url, QStringLiteral("T"));
        // Both the 10 s waited here and the server's 30 s lie far above the deadline of 300 ms, so
        // a second connection comes from the client giving up by itself.
        QVERIFY(tvtest::waitUntil([&] { return silent.connections >= 2; }, 10s));
        QVERIFY(capture.messages(category).contains(
            QStringLiteral("Handshake not complete within the deadline of 300 ms; aborting")));
        QVERIFY(!reconnectWaits(capture).isEmpty());
        manager.stop();
    }

    // One byte over the message cap closes the socket as too much data
    // (1009), with a warning naming the cap, and the transport connects
    // again; a message right at the cap is delivered.
    void aMessageOverTheCapClosesTheSocket_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("delivered");
        QTest::newRow("at the cap") << 1000 << true;
        QTest::newRow("one byte over") << 1001 << false;
    }
    void aMessageOverTheCapClosesTheSocket()
    {
        QFETCH(int, size);
        QFETCH(bool, delivered);
        tvtest::LogCapture capture;
        Timing timing = fastTiming();
        timing.maxMessageBytes = 1000;
        Manager manager(timing);
        QStringList messages;
        connect(&manager, &Manager::messagedReceived, this, [&](DataType, QString text) { messages << text; });
        QVERIFY(connectedOnce(manager));

        const QString head = QStringLiteral("{\"data_type\":\"Greeting\",\"message\":\"");
        // The size counts the whole frame, not just the message: 35 characters of head, 963 times
        // x and 2 to close make 1000. All of it is ASCII, so characters and bytes agree.
        const QString frame = head + QString(size - head.size() - 2, u'x') + QStringLiteral("\"}");
        QCOMPARE(frame.toUtf8().size(), size);
        m_server->sendText(frame);
        if (delivered) {
            QVERIFY(tvtest::waitUntil([&] { return messages.size() == 1; }));
            QCOMPARE(messages.first().size(), size - head.size() - 2);
            QCOMPARE(m_server->openConnections(), 1);
            return;
        }
        QVERIFY(tvtest::waitUntil([&] {
            return m_server->connections().size() >= 2 && m_server->openConnections() == 1;
        }));
        QCOMPARE(m_server->connections().constFirst().closeCode, std::optional<int>(1009));
        QVERIFY(messages.isEmpty());
        QVERIFY(capture.messages(category).contains(QStringLiteral("Message larger than the cap of 1000 bytes")));
    }

    void pingsWhileConnectedAndWarnsWhileDown()
    {
        tvtest::LogCapture capture;
        Timing timing = fastTiming();
        timing.pingInterval = 20ms;
        // The first wait would be 20 s and is cut to maxDelay, 10 s.
        timing.delayUnit = 10s; // no reconnection within the test
        timing.maxDelay = 10s;
        Manager manager(timing);
        QWebSocket *socket = manager.findChild<QWebSocket *>();
        QVERIFY(socket);
        // The spy is set before opening so that the first pong counts. Three of them show that the
        // pings go on and are not sent just once.
        QSignalSpy pongs(socket, &QWebSocket::pong);

        QVERIFY(connectedOnce(manager));
        QVERIFY(tvtest::waitUntil([&] { return pongs.count() >= 3; }));
        QVERIFY(!capture.messages(category).contains(QStringLiteral("Cannot ping, websocket is not valid")));

        // The server's pings are answered too.
        m_server->ping("are you there");
        QVERIFY(tvtest::waitUntil([&] { return m_server->connections().constFirst().pongs == 1; }));

        m_server->closeAll();
        // Two warnings show that the ping timer keeps running while the connection is down.
        QVERIFY(tvtest::waitUntil([&] {
            return capture.messages(category).count(QStringLiteral("Cannot ping, websocket is not valid")) >= 2;
        }));
    }

    // What the bus does on stop: stop, then delete at once.
    void stopClosesNormallyAndStaysDown()
    {
        auto manager = std::make_unique<Manager>(fastTiming());
        QVERIFY(connectedOnce(*manager));
        // The event loop does not run between the stop and the deletion, yet the server must still
        // see the normal close, code 1000, and not a dropped connection.
        manager->stop();
        manager.reset();

        QVERIFY(tvtest::waitUntil([&] { return m_server->openConnections() == 0; }));
        QCOMPARE(m_server->connections().constFirst().closeCode, std::optional<int>(1000));
        QTest::qWait(150); // well beyond the longest wait of fastTiming
        QCOMPARE(m_server->connections().size(), 1);
    }

    void stoppedButKeptItDoesNotReconnect()
    {
        Manager manager(fastTiming());
        QVERIFY(connectedOnce(manager));
        // Here the Manager lives on, so a timer of its own could still open a connection: the
        // disconnection that follows stop() must not start the back-off.
        manager.stop();
        QVERIFY(tvtest::waitUntil([&] { return m_server->openConnections() == 0; }));
        QCOMPARE(m_server->connections().constFirst().closeCode, std::optional<int>(1000));
        QTest::qWait(150);
        QCOMPARE(m_server->connections().size(), 1);
    }

    void aNewTokenWaitsForTheNextConnection()
    {
        Manager manager(fastTiming());
        QVERIFY(connectedOnce(manager, QStringLiteral("old")));
        manager.setToken(QStringLiteral("new"));
        // Time for a wrong reconnection to show, since the first wait would be 2 ms.
        QTest::qWait(50);
        QCOMPARE(m_server->connections().size(), 1);
        QVERIFY(m_server->connections().constFirst().open);

        m_server->closeAll();
        QVERIFY(tvtest::waitUntil([&] { return m_server->connections().size() == 2 && m_server->openConnections() == 1; }));
        QCOMPARE(m_server->connections().at(1).header("Authorization"), QByteArray("Bearer new"));
    }

    void anInvalidUrlIsNotRetried()
    {
        tvtest::LogCapture capture;
        Manager manager(fastTiming());
        manager.open(QUrl(), QStringLiteral("T"));
        manager.send(DataType::PollInvoices, QStringLiteral("x"));
        // Longer than the longest wait of 60 ms, so a retry would have been announced by now.
        QTest::qWait(100);
        const QStringList lines = capture.lines();
        // lines() gives category, severity and text, so this also pins that both are warnings and
        // not errors.
        QVERIFY(lines.contains(QStringLiteral("tv.network.websocket|warning|Invalid url QUrl(\"\")")));
        QVERIFY(lines.contains(QStringLiteral("tv.network.websocket|warning|Cannot send message, websocket is not valid")));
        QVERIFY(reconnectWaits(capture).isEmpty());
    }
};

// The moc output is included below because the class with Q_OBJECT is defined in this source file
// and not in a header.
TV_TEST_MAIN(TestWebsocketTransport)
#include "tst_websockettransport.moc"
