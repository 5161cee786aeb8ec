// Two real programs on a LAN of their own: this process's transport, steered
// through NetworkManager as the program does, and a second transport on a
// thread that lives behind a veth pair in another network namespace. They
// must find each other by broadcast, greet, count each other once, carry
// messages both ways, notice when the other goes (stopped, cut off, frozen)
// and find each other again; and the datagrams that reach port 45000 must be
// told apart from the real announcements.
#include "tests/support/Await.h"
#include "tests/support/FakeTerminal.h"
#include "tests/support/LanTestBed.h"
#include "tests/support/NamespaceThread.h"
#include "tests/support/TestMain.h"
#include "network/Listener.h"
#include "network/Manager.h"
#include "network/NetworkManager.h"
#include "network/Sender.h"
#include "network/tcpsocket/Manager.h"

#include <QCoreApplication>
#include <QMutex>
#include <QSignalSpy>

#include <memory>

using namespace std::chrono_literals;
using network::DataType;
using network::tcpsocket::Manager;
using network::tcpsocket::Timing;
using tvtest::LanTestBed;

namespace {

Timing fastTiming()
{
    Timing timing;
    timing.announceInterval = 50ms;
    timing.pingInterval = 50ms;
    timing.pongTimeout = 300ms;
    timing.transferTimeout = 1s;
    return timing;
}

struct Recorder : network::Listener {
    void receive(DataType type, QString message) override
    {
        log << QStringLiteral("%1 %2").arg(static_cast<int>(type)).arg(message);
    }
    QStringList log;
};

struct Speaker : network::Sender {
};

// The transport of the program on the other computer, on its own thread.
class RemotePeer
{
public:
    explicit RemotePeer(const tvtest::NetworkNamespace &networkNamespace)
        : m_thread(networkNamespace)
    {
    }
    ~RemotePeer() { stop(); }

    bool start(const Timing &timing)
    {
        if (!m_thread.isRunning() && !m_thread.begin())
            return false;
        return m_thread.call([this, timing] {
            m_transport = std::make_unique<Manager>(timing);
            QObject::connect(m_transport.get(), &Manager::messagedReceived, m_thread.context(),
                             [this](DataType type, const QString &text) {
                                 const QMutexLocker lock(&m_mutex);
                                 m_messages << QStringLiteral("%1 %2").arg(static_cast<int>(type)).arg(text);
                             });
            QObject::connect(m_transport.get(), &Manager::connectionsCountChanged, m_thread.context(), [this] {
                const QMutexLocker lock(&m_mutex);
                m_names = m_transport->connectionNames();
            });
            m_transport->start();
        });
    }

    void stop()
    {
        if (m_thread.isRunning())
            m_thread.call([this] { m_transport.reset(); });
        const QMutexLocker lock(&m_mutex);
        m_names.clear();
    }

    bool send(DataType type, const QString &text)
    {
        return m_thread.call([this, type, text] { m_transport->sendToAll(type, text); });
    }

    // Stops the thread's event loop for a while, as a hung program would.
    void freeze(std::chrono::milliseconds time)
    {
        m_thread.post([time] { QThread::sleep(time); });
    }

    int count() const
    {
        const QMutexLocker lock(&m_mutex);
        return int(m_names.size());
    }
    QStringList names() const
    {
        const QMutexLocker lock(&m_mutex);
        return m_names;
    }
    QStringList messages() const
    {
        const QMutexLocker lock(&m_mutex);
        return m_messages;
    }

private:
    tvtest::NamespaceThread m_thread;
    std::unique_ptr<Manager> m_transport;
    mutable QMutex m_mutex;
    QStringList m_names;
    QStringList m_messages;
};

const QString greetingHere = QStringLiteral("pharmacy-pc: Tolvane Integration");

} // namespace

class TestLanPeers : public QObject
{
    Q_OBJECT

    std::unique_ptr<LanTestBed> m_bed;
    std::unique_ptr<NetworkManager> m_facade;
    std::unique_ptr<RemotePeer> m_remote;

    bool bothLinked()
    {
        return tvtest::waitUntil([&] { return m_facade->connectionsCount() == 1 && m_remote->count() == 1; });
    }

private Q_SLOTS:
    void initTestCase() { QCoreApplication::setApplicationName(QStringLiteral("Tolvane Integration")); }

    void init()
    {
        m_bed = std::make_unique<LanTestBed>();
        QVERIFY2(m_bed->isValid(), qPrintable(m_bed->error()));
        m_facade = std::make_unique<NetworkManager>(nullptr);
        network::currentManager->setLanTiming(fastTiming());
        m_remote = std::make_unique<RemotePeer>(m_bed->remote());
    }

    void cleanup()
    {
        m_remote.reset();
        m_facade.reset();
        network::currentManager.reset();
        m_bed.reset();
    }

    void peersFindGreetAndTalk()
    {
        Recorder listener;
        Speaker speaker;
        m_facade->startNetworking(1, QUrl(), QString());
        QSignalSpy counted(m_facade.get(), &NetworkManager::connectionsCountChanged);
        QSignalSpy most(m_facade.get(), &NetworkManager::maxConnectionsSeenChanged);
        QVERIFY(m_remote->start(fastTiming()));
        QVERIFY(bothLinked());

        // Each side may have opened a link to the other; each counts one
        // terminal, named after the other's greeting and address.
        QTest::qWait(200);
        QCOMPARE(m_facade->connectionsCount(), 1);
        QCOMPARE(m_facade->maxConnectionsSeen(), 1);
        QCOMPARE(counted.count(), 1);
        QCOMPARE(most.count(), 1);
        QCOMPARE(m_facade->connectionNames().size(), 1);
        QVERIFY(m_facade->connectionNames().constFirst().startsWith(greetingHere + QStringLiteral("@198.18.0.2:")));
        QCOMPARE(m_remote->count(), 1);
        QVERIFY(m_remote->names().constFirst().startsWith(greetingHere + QStringLiteral("@198.18.0.1:")));

        speaker.send(DataType::PrescriptionUpdate, QStringLiteral(R"({"deleted":[],"modified":[],"new":["fred-1"]})"));
        speaker.send(DataType::FredEnabled, true);
        QVERIFY(m_remote->send(DataType::PollPrescriptions, QStringLiteral("||true")));
        QVERIFY(m_remote->send(DataType::IntegrationStatusRequest, QStringLiteral("?")));
        QVERIFY(tvtest::waitUntil([&] { return m_remote->messages().size() == 2 && listener.log.size() == 2; }));
        QTest::qWait(100); // and once only
        QCOMPARE(m_remote->messages(),
                 (QStringList{R"(37 {"deleted":[],"modified":[],"new":["fred-1"]})", "21 true"}));
        QCOMPARE(listener.log, (QStringList{"14 ||true", "35 ?"}));
    }

    void peersNoticeEachOthersLoss_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("afterPongTimeout"); // noticed only through missing pongs
        QTest::newRow("the other program stops") << "stop" << false;
        QTest::newRow("the wire is cut") << "cut" << false;
        QTest::newRow("the other program hangs") << "freeze" << true;
    }

    void peersNoticeEachOthersLoss()
    {
        QFETCH(QString, how);
        QFETCH(bool, afterPongTimeout);
        m_facade->startNetworking(1, QUrl(), QString());
        QVERIFY(m_remote->start(fastTiming()));
        QVERIFY(bothLinked());
        QTest::qWait(150); // both links settled

        QElapsedTimer clock;
        clock.start();
        if (how == QLatin1String("stop"))
            m_remote->stop();
        else if (how == QLatin1String("cut"))
            QVERIFY(m_bed->setWireUp(false));
        else
            m_remote->freeze(1500ms);

        QVERIFY(tvtest::waitUntil([&] { return m_facade->connectionsCount() == 0; }, 5s));
        const qint64 noticed = clock.elapsed();
        QVERIFY(m_facade->connectionNames().isEmpty());
        QVERIFY2(noticed <= 300 + 50 + 500, qPrintable(QStringLiteral("noticed after %1 ms").arg(noticed)));
        // The time-out counts from the last pong, which came up to one ping
        // interval before the other side went quiet.
        if (afterPongTimeout)
            QVERIFY2(noticed >= 300 - 50 - 5, qPrintable(QStringLiteral("noticed after %1 ms").arg(noticed)));
        else if (how == QLatin1String("stop"))
            QVERIFY2(noticed < 300, qPrintable(QStringLiteral("noticed after %1 ms").arg(noticed)));
        if (how == QLatin1String("cut"))
            QVERIFY(tvtest::waitUntil([&] { return m_remote->count() == 0; }, 5s));
        QCOMPARE(m_facade->maxConnectionsSeen(), 1);

        // Back again, they find each other again.
        if (how == QLatin1String("stop"))
            QVERIFY(m_remote->start(fastTiming()));
        else if (how == QLatin1String("cut"))
            QVERIFY(m_bed->setWireUp(true));
        QVERIFY(tvtest::waitUntil([&] { return m_facade->connectionsCount() == 1 && m_remote->count() == 1; }, 10s));
        QCOMPARE(m_facade->maxConnectionsSeen(), 1);
    }

    // Switching the bus off and on forgets the terminals and the highest
    // count; they come back as the peers greet again.
    void restartForgetsPeers()
    {
        m_facade->startNetworking(1, QUrl(), QString());
        QVERIFY(m_remote->start(fastTiming()));
        QVERIFY(bothLinked());
        QSignalSpy counted(m_facade.get(), &NetworkManager::connectionsCountChanged);
        m_facade->deactivateNetworking();
        QCOMPARE(m_facade->connectionsCount(), 0);
        QCOMPARE(m_facade->maxConnectionsSeen(), 0);
        QVERIFY(counted.count() >= 1);
        QVERIFY(tvtest::waitUntil([&] { return m_remote->count() == 0; }));
        m_facade->activateNetworking();
        QCOMPARE(m_facade->maxConnectionsSeen(), 0);
        QVERIFY(bothLinked());
        QCOMPARE(m_facade->maxConnectionsSeen(), 1);
    }

    // What reaches port 45000: the program's own announcement and anything
    // malformed lead to no link; a well-formed one from another program on
    // this computer (own address, other port) does.
    void datagrams_data()
    {
        QTest::addColumn<QByteArray>("datagram"); // %1: the port, high byte first
        QTest::addColumn<bool>("ownPort");
        QTest::addColumn<bool>("linked");
        QTest::newRow("another program on this computer") << QByteArray("8119%1") << false << true;
        QTest::newRow("the program's own announcement") << QByteArray("8119%1") << true << false;
        QTest::newRow("port written long") << QByteArray("811a0000%1") << false << true;
        QTest::newRow("array of two") << QByteArray("821901f4%1") << false << false;
        QTest::newRow("array of unknown length") << QByteArray("9f19%1ff") << false << false;
        QTest::newRow("a map") << QByteArray("a10019%1") << false << false;
        QTest::newRow("a bare number") << QByteArray("19%1") << false << false;
        QTest::newRow("negative number") << QByteArray("8139%1") << false << false;
        QTest::newRow("text") << QByteArray("816431323334") << false << false;
        QTest::newRow("port 0") << QByteArray("8100") << false << false;
        QTest::newRow("port beyond 65535") << QByteArray("811a00010000") << false << false;
        QTest::newRow("cut short") << QByteArray("8119") << false << false;
    }

    void datagrams()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(bool, ownPort);
        QFETCH(bool, linked);
        Timing timing = fastTiming();
        timing.announceInterval = 1h;
        Manager transport(timing);
        transport.start();
        tvtest::FakeTerminal terminal;
        QVERIFY(terminal.listen(LanTestBed::localAddress()));
        const quint16 port = ownPort ? transport.serverPort() : terminal.port();
        const QByteArray portHex = QByteArray::number(port, 16).rightJustified(4, '0');
        const QByteArray bytes = QByteArray::fromHex(datagram.replace("%1", portHex));
        QVERIFY(terminal.sendDatagram(bytes, LanTestBed::localAddress(), LanTestBed::localAddress()));
        if (linked) {
            QVERIFY(terminal.waitForLinks(1));
        } else {
            QTest::qWait(150);
            QCOMPARE(terminal.linkCount(), 0);
            QCOMPARE(transport.connectionsCount(), 0); // not even with itself
            // and it still listens
            QVERIFY(terminal.sendDatagram(tvtest::FakeTerminal::datagram(terminal.port()), LanTestBed::localAddress()));
            QVERIFY(terminal.waitForLinks(1));
        }
    }
};

TV_TEST_MAIN_PRIVATE_NETWORK(TestLanPeers)
#include "tst_lanpeers.moc"
