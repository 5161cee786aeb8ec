// The bus as the window and the client controller steer it: the context
// property and what QML reads and calls, starting and stopping in LAN and
// websocket mode, the off and on switch, and renewed access tokens.
#include "tests/support/Await.h"
#include "tests/support/FakeWebSocketServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestMain.h"
#include "network/Manager.h"
#include "network/NetworkManager.h"
#include "network/tcpsocket/Manager.h"
#include "network/websocket/Manager.h"

#include <QPointer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QWebSocket>

#include <memory>

using namespace std::chrono_literals;

namespace {

// Works the NetworkManager facade and checks the effect on the bus below it, on QML above it and,
// in websocket mode, on a server that records each connection's request and close code.
// Constructing the facade creates the bus, so the bus can be configured only after that. The
// facade keeps the mode, endpoint and token of the last start, which is how switching off and on
// returns to the same place; stopNetworking() clears that memory. Renewed tokens take effect with
// the next connection.
network::websocket::Timing fastTiming()
{
    network::websocket::Timing timing;
    timing.pingInterval = 1h;
    // Millisecond delays, capped at 20, let a reconnect happen well within the time a test is
    // ready to wait.
    timing.delayUnit = 1ms;
    timing.maxDelay = 20ms;
    return timing;
}

} // namespace

// The engine, facade and server are rebuilt for every slot. The bus is not a member: it is reached
// through network::currentManager, which a newly constructed facade replaces.
class TestNetworkManager : public QObject
{
    Q_OBJECT

    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<NetworkManager> m_facade;
    std::unique_ptr<tvtest::FakeWebSocketServer> m_server;

    // Valid only while a facade's bus exists, that is from the second step of init() until
    // cleanup() resets it.
    network::Manager &bus() { return *network::currentManager; }

    // One open connection that both ends see.
    bool websocketUp()
    {
        return tvtest::waitUntil([&] {
            // Transport and socket are looked up again on every poll, because either may be
            // missing or replaced while the test waits; hence the null checks.
            const network::websocket::Manager *transport = bus().websocketTransport();
            const QWebSocket *client = transport ? transport->findChild<QWebSocket *>() : nullptr;
            return m_server->openConnections() == 1 && client && client->isValid();
        });
    }

private Q_SLOTS:
    void init()
    {
        m_engine = std::make_unique<QQmlEngine>();
        m_facade = std::make_unique<NetworkManager>(m_engine.get());
        // No transport exists yet, so the bus has this timing in hand before a test starts
        // websocket mode.
        bus().setWebsocketTiming(fastTiming());
        m_server = std::make_unique<tvtest::FakeWebSocketServer>();
        QVERIFY(m_server->listen());
    }

    void cleanup()
    {
        // The engine goes first, so that no QML binding can still reach the facade when it is
        // deleted. The bus follows the facade, and the server goes last because the bus may still
        // hold a connection to it.
        m_engine.reset();
        m_facade.reset();
        network::currentManager.reset();
        m_server.reset();
    }

    void startsOffWithNothingToShow()
    {
        // networkingActive is the position of the switch, not a sign that something runs: it is
        // true here although the mode is 0.
        QCOMPARE(m_facade->networkingActive(), true);
        QCOMPARE(m_facade->connectionsCount(), 0);
        QCOMPARE(m_facade->maxConnectionsSeen(), 0);
        QVERIFY(m_facade->connectionNames().isEmpty());
        QCOMPARE(bus().mode(), 0);
        QCOMPARE(m_engine->rootContext()->contextProperty(QStringLiteral("NetworkManager")).value<QObject *>(),
                 m_facade.get());

        // A second facade brings a bus of its own; the first bus is gone.
        QPointer<network::Manager> first = network::currentManager.get();
        NetworkManager second(nullptr);
        QVERIFY(!first);
        QVERIFY(network::currentManager);
    }

    void qmlReadsThePropertiesAndFlipsTheSwitch()
    {
        QQmlComponent component(m_engine.get());
        component.setData(R"(
            import QtQml
            QtObject {
                property int count: NetworkManager.connectionsCount
                property int most: NetworkManager.maxConnectionsSeen
                property var names: NetworkManager.connectionNames
                property bool active: NetworkManager.networkingActive
                function off() { NetworkManager.deactivateNetworking() }
                function on() { NetworkManager.activateNetworking() }
            }
        )",
                          QUrl());
        // create() returns null if the QML does not compile or a name cannot be resolved at that
        // stage; the check below then prints the component's error.
        std::unique_ptr<QObject> view(component.create());
        QVERIFY2(view, qPrintable(component.errorString()));
        QCOMPARE(view->property("count").toInt(), 0);
        QCOMPARE(view->property("most").toInt(), 0);
        QCOMPARE(view->property("names").toStringList(), QStringList());
        QCOMPARE(view->property("active").toBool(), true);

        m_facade->startNetworking(1, QUrl(), QString());
        QPointer<network::tcpsocket::Manager> lan = bus().lanTransport();
        // The QML function runs directly and the change signal updates the binding within the
        // call, so the new values can be read on the next line without waiting.
        QVERIFY(QMetaObject::invokeMethod(view.get(), "off"));
        QCOMPARE(view->property("active").toBool(), false);
        QCOMPARE(bus().mode(), 0);
        QVERIFY(!lan);
        QVERIFY(QMetaObject::invokeMethod(view.get(), "on"));
        QCOMPARE(view->property("active").toBool(), true);
        // Switching on took no arguments: the facade supplied mode 1 from the start before it.
        QCOMPARE(bus().mode(), 1);
    }

    // The facade's published face: three signals, two invokables, four
    // read-only properties, nothing else.
    void metaObjectShowsOnlyWhatQmlUses()
    {
        const QMetaObject *meta = &NetworkManager::staticMetaObject;
        QStringList methods;
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i)
            methods << QString::fromLatin1(meta->method(i).methodSignature());
        QCOMPARE(methods, (QStringList{"connectionsCountChanged()", "maxConnectionsSeenChanged()",
                                       "networkingActiveChanged()", "activateNetworking()", "deactivateNetworking()"}));
        QStringList properties;
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
            // QML may read these values but not assign them; the switch moves only through the two
            // invokable methods.
            QVERIFY(!meta->property(i).isWritable());
            properties << QString::fromLatin1(meta->property(i).name()) + QLatin1Char(':')
                              + QString::fromLatin1(meta->property(i).notifySignal().name());
        }
        // connectionNames has no signal of its own and shares the count's. A binding to the names
        // is therefore read again only when connectionsCountChanged() fires.
        QCOMPARE(properties,
                 (QStringList{"connectionsCount:connectionsCountChanged", "maxConnectionsSeen:maxConnectionsSeenChanged",
                              "connectionNames:connectionsCountChanged", "networkingActive:networkingActiveChanged"}));
    }

    void lanModeStartsStopsAndSwitchesOffAndOn()
    {
        QSignalSpy count(m_facade.get(), &NetworkManager::connectionsCountChanged);
        QSignalSpy most(m_facade.get(), &NetworkManager::maxConnectionsSeenChanged);
        QSignalSpy active(m_facade.get(), &NetworkManager::networkingActiveChanged);

        // Switching on before any mode was chosen starts nothing.
        m_facade->activateNetworking();
        QCOMPARE(bus().mode(), 0);
        QCOMPARE(m_facade->networkingActive(), true);
        // The signal fires although the switch was already on, so listeners must not take it as
        // proof of a changed value.
        QCOMPARE(active.count(), 1);

        m_facade->startNetworking(1, QUrl(), QString());
        QCOMPARE(bus().mode(), 1);
        QPointer<network::tcpsocket::Manager> first = bus().lanTransport();
        QVERIFY(first);

        // The LAN transport's counts reach QML through the facade.
        count.clear();
        most.clear();
        Q_EMIT first->connectionsCountChanged();
        Q_EMIT first->maxConnectionsSeenChanged();
        QCOMPARE(count.count(), 1);
        QCOMPARE(most.count(), 1);

        m_facade->deactivateNetworking();
        QCOMPARE(m_facade->networkingActive(), false);
        QCOMPARE(bus().mode(), 0);
        QVERIFY(!first);
        // One from the emission by hand above and one from the stop that deactivating performs.
        QCOMPARE(count.count(), 2); // the terminal list empties

        m_facade->activateNetworking(); // the same mode, a fresh transport
        QCOMPARE(bus().mode(), 1);
        QVERIFY(bus().lanTransport());
        QCOMPARE(m_facade->maxConnectionsSeen(), 0);
        // Three calls have moved the switch so far: on before any mode, off, and on again.
        // startNetworking() added none.
        QCOMPARE(active.count(), 3);

        m_facade->stopNetworking();
        QCOMPARE(bus().mode(), 0);
        QCOMPARE(m_facade->networkingActive(), true); // untouched by the controller's calls
        m_facade->activateNetworking();
        QCOMPARE(bus().mode(), 0); // stopNetworking forgot the mode
    }

    void websocketModeUsesTheNewestToken()
    {
        // Capturing begins before the first token is handed over, so the check at the end covers
        // every line logged with either token in use.
        tvtest::LogCapture capture;
        m_facade->startNetworking(2, m_server->url(), QStringLiteral("tok-first-9f2"));
        QVERIFY(websocketUp());
        QCOMPARE(m_server->connections().at(0).header("Authorization"), QByteArray("Bearer tok-first-9f2"));
        QCOMPARE(m_facade->connectionsCount(), 0);

        m_facade->setAccessToken(QStringLiteral("tok-second-7c1"));
        // Longer than the 20 ms delay cap, so a reconnect set off by the new token would have
        // shown up by now.
        QTest::qWait(30);
        QCOMPARE(m_server->connections().size(), 1); // the open socket is left alone

        // The server ends the connection and the transport comes back by itself; this is the
        // moment when the renewed token is first used.
        m_server->closeAll();
        QVERIFY(websocketUp());
        QCOMPARE(m_server->connections().size(), 2);
        QCOMPARE(m_server->connections().at(1).header("Authorization"), QByteArray("Bearer tok-second-7c1"));

        m_facade->stopNetworking();
        QVERIFY(tvtest::waitUntil([&] { return m_server->openConnections() == 0; }));
        QCOMPARE(m_server->connections().at(1).closeCode, std::optional<int>(1000));
        QCOMPARE(bus().mode(), 0);
        // Both tokens begin with "tok-", so one search finds either of them in the log.
        for (const QString &line : capture.lines())
            QVERIFY2(!line.contains(QLatin1String("tok-")), qPrintable(line));
    }

    void aTokenOutsideWebsocketModeChangesNothing()
    {
        m_facade->startNetworking(1, QUrl(), QString());
        // Outside websocket mode the token must neither change the mode nor create a transport.
        // The later start brings its own token, and that one has to win over "early".
        m_facade->setAccessToken(QStringLiteral("early"));
        QCOMPARE(bus().mode(), 1);
        QVERIFY(!bus().websocketTransport());

        m_facade->stopNetworking();
        m_facade->startNetworking(2, m_server->url(), QStringLiteral("own"));
        QVERIFY(tvtest::waitUntil([&] { return m_server->openConnections() == 1; }));
        QCOMPARE(m_server->connections().at(0).header("Authorization"), QByteArray("Bearer own"));
    }

    // Off and on again in websocket mode connects to the same endpoint with
    // the newest token.
    void switchingOnAgainReconnectsTheWebsocket()
    {
        // A path of its own shows later that the whole URL is remembered, not just host and port.
        m_facade->startNetworking(2, m_server->url(QStringLiteral("/hub")), QStringLiteral("a"));
        QVERIFY(websocketUp());
        m_facade->deactivateNetworking();
        QVERIFY(tvtest::waitUntil([&] { return m_server->openConnections() == 0; }));
        QCOMPARE(m_server->connections().at(0).closeCode, std::optional<int>(1000));
        // There is no transport to take the token now, so the facade has to keep it for the next
        // activation.
        m_facade->setAccessToken(QStringLiteral("b")); // while off

        m_facade->activateNetworking();
        QCOMPARE(bus().mode(), 2);
        QVERIFY(tvtest::waitUntil([&] { return m_server->openConnections() == 1; }));
        // Index 1 is the second connection; the closed first one stays in the server's list at
        // index 0.
        QCOMPARE(m_server->connections().at(1).requestUrl.path(), QStringLiteral("/hub"));
        QCOMPARE(m_server->connections().at(1).header("Authorization"), QByteArray("Bearer b"));
    }
};

TV_TEST_MAIN_PRIVATE_NETWORK(TestNetworkManager)
#include "tst_networkmanager.moc"
