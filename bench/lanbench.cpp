// lanbench [messages] [rounds]: messages per second between two peers on a
// LAN of their own (a veth pair between this process's private network
// namespace and a second one), through the LAN transport and as a raw TCP
// echo of the same CBOR bytes, side by side. Each round sends the messages
// pipelined and waits for every echo; the rounds alternate which of the two
// goes first. Needs root, like the tests that build namespaces.
#include "bench/BenchSupport.h"
#include "tests/support/FakeTerminal.h"
#include "tests/support/LanTestBed.h"
#include "tests/support/NamespaceThread.h"
#include "tests/support/PrivateNetwork.h"
#include "network/tcpsocket/Manager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

using namespace std::chrono_literals;
using network::DataType;
using network::tcpsocket::Manager;
using network::tcpsocket::Timing;

using tvbench::median;

namespace {

// Both measurements carry this same text, so the two rates differ by the path taken and not by the
// body sent.
const QString payload = QStringLiteral(
    R"({"deleted":["fred-88121"],"modified":["fred-88119","fred-88120"],"new":["fred-88122","fred-88123"]})");

// Runs the event loop until `done` or 60 s; false on time-out.
template<typename Done>
bool runUntil(Done done)
{
    return tvbench::runUntil(done, 60s);
}

// Through the transport: the remote peer echoes every message it receives.
double throughTransport(Manager &local, int messages)
{
    int echoes = 0;
    const QMetaObject::Connection counting =
        QObject::connect(&local, &Manager::messagedReceived, [&](DataType, const QString &) { ++echoes; });
    QElapsedTimer clock;
    // Started before the first send, so the time covers queueing, the trip out, the echo and the
    // trip back.
    clock.start();
    for (int i = 0; i < messages; ++i)
        local.sendToAll(DataType::PrescriptionUpdate, payload);
    const bool ok = runUntil([&] { return echoes >= messages; });
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    // The lambda writes to echoes on this stack frame, while local lives on through later rounds;
    // left connected, the next echo would write to a dead variable.
    QObject::disconnect(counting);
    // A timed-out run ends the process instead of returning a rate, so no partial round reaches
    // the medians.
    if (!ok) {
        std::fprintf(stderr, "lanbench: only %d of %d echoes came back through the transport\n", echoes, messages);
        std::exit(1);
    }
    // A message counts once although it crosses the link twice: 200000 messages echoed in 2 s give
    // 100000.
    return messages / seconds;
}

// Raw TCP: the same stream bytes to an echo server and back.
double rawEcho(const QHostAddress &address, quint16 port, int messages)
{
    const QByteArray message = tvtest::FakeTerminal::message(37, payload);
    // The stream start and greeting go out once, ahead of the messages. The echo server returns
    // them too, so they are part of the byte total awaited below, but not of the message count in
    // the rate.
    QByteArray bytes = tvtest::FakeTerminal::streamStart()
                       + tvtest::FakeTerminal::greeting(QStringLiteral("pharmacy-pc: Tolvane Integration"));
    bytes.reserve(bytes.size() + message.size() * messages);
    for (int i = 0; i < messages; ++i)
        bytes += message;
    QTcpSocket socket;
    socket.connectToHost(address, port);
    // Connecting finishes before the clock starts, which keeps the TCP handshake out of the
    // result.
    if (!socket.waitForConnected(10000)) {
        std::fprintf(stderr, "lanbench: cannot reach the echo server\n");
        std::exit(1);
    }
    qint64 received = 0;
    // No disconnect is needed here: socket is declared after received, so it is destroyed first
    // and takes the connection with it.
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { received += socket.readAll().size(); });
    QElapsedTimer clock;
    clock.start();
    // This only fills the socket's buffer; the event loop in runUntil does the bulk of the sending
    // and reads echoes in between, so neither side stalls on a full pipe.
    socket.write(bytes);
    const bool ok = runUntil([&] { return received >= bytes.size(); });
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    if (!ok) {
        std::fprintf(stderr, "lanbench: the raw echo stopped at %lld of %lld bytes\n", qlonglong(received),
                     qlonglong(bytes.size()));
        std::exit(1);
    }
    return messages / seconds;
}

} // namespace

int main(int argc, char *argv[])
{
    // A socket belongs to the namespace it was created in, so this has to come before anything
    // opens one.
    if (const QString error = tvtest::PrivateNetwork::enter(); !error.isEmpty()) {
        std::fprintf(stderr, "lanbench: %s\n", qPrintable(error));
        return 1;
    }
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Tolvane Integration"));
    const int messages = argc > 1 ? std::atoi(argv[1]) : 200000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;

    // Declared ahead of the thread and the peers, so it is destroyed after them.
    tvtest::LanTestBed bed;
    if (!bed.isValid()) {
        std::fprintf(stderr, "lanbench: %s\n", qPrintable(bed.error()));
        return 1;
    }
    tvtest::NamespaceThread remote(bed.remote());
    if (!remote.begin()) {
        std::fprintf(stderr, "lanbench: cannot start the remote peer\n");
        return 1;
    }

    Timing timing;
    timing.announceInterval = 50ms;
    std::unique_ptr<Manager> remotePeer;
    std::unique_ptr<QTcpServer> echoServer;
    // Written on the remote thread and polled from the main thread, hence atomic.
    std::atomic<int> remoteCount = 0;
    quint16 echoPort = 0;
    // Built inside the call so that the peer and the server belong to the remote thread and its
    // namespace. The lambda fills main's variables by reference, and echoPort is read only after
    // the call.
    remote.call([&] {
        remotePeer = std::make_unique<Manager>(timing);
        Manager *peer = remotePeer.get();
        // With a single other peer, sending to all returns the message to its sender. The local
        // side only counts, so an echo is not echoed again.
        QObject::connect(peer, &Manager::messagedReceived, peer,
                         [peer](DataType type, const QString &text) { peer->sendToAll(type, text); });
        QObject::connect(peer, &Manager::connectionsCountChanged, peer,
                         [&, peer] { remoteCount = peer->connectionsCount(); });
        // Started after both handlers are connected, so that no early message or count change is
        // missed.
        peer->start();
        echoServer = std::make_unique<QTcpServer>();
        QObject::connect(echoServer.get(), &QTcpServer::newConnection, echoServer.get(), [&] {
            // One newConnection signal may stand for several waiting connections, so the loop
            // drains them until null. The sockets are children of the server and go when it is
            // reset.
            while (QTcpSocket *socket = echoServer->nextPendingConnection())
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->write(socket->readAll()); });
        });
        // Port 0 lets the system pick a free port, which is read back on the next line.
        echoServer->listen(QHostAddress::Any, 0);
        echoPort = echoServer->serverPort();
    });

    Manager local(timing);
    local.start();
    // Both ends must report the link, since one can count it before the other does.
    if (!runUntil([&] { return local.connectionsCount() == 1 && remoteCount == 1; })) {
        std::fprintf(stderr, "lanbench: the peers did not find each other\n");
        return 1;
    }
    // Let the second link (each side may open one) settle before timing.
    QElapsedTimer settle;
    settle.start();
    // Waiting in the event loop rather than sleeping lets local keep handling its connections
    // meanwhile.
    runUntil([&] { return settle.elapsed() > 500; });
    std::printf("lanbench: %d messages of %lld bytes per round, %d rounds, over a veth pair\n", messages,
                qlonglong(tvtest::FakeTerminal::message(37, payload).size()), rounds);

    std::vector<double> transport, raw, ratios;
    for (int round = 0; round < rounds; ++round) {
        // Even rounds start with the transport; with the default 5 rounds it goes first three
        // times and the raw echo twice.
        if (round % 2 == 0) {
            transport.push_back(throughTransport(local, messages));
            raw.push_back(rawEcho(tvtest::LanTestBed::remoteAddress(), echoPort, messages));
        } else {
            raw.push_back(rawEcho(tvtest::LanTestBed::remoteAddress(), echoPort, messages));
            transport.push_back(throughTransport(local, messages));
        }
        // Paired within a round, so a slowdown that hits both runs largely cancels out: 60000
        // against 100000 gives 0.60. The summary takes the median of these ratios, which can
        // differ from the ratio of the two medians.
        ratios.push_back(transport.back() / raw.back());
        std::printf("round %d: transport %.0f msg/s, raw TCP echo %.0f msg/s (%.2f)\n", round + 1, transport.back(),
                    raw.back(), ratios.back());
        std::fflush(stdout);
    }

    local.stop();
    // The peer and the server are destroyed on the thread that created them, as Qt requires of
    // objects with sockets and timers, and while that thread still runs.
    remote.call([&] {
        remotePeer.reset();
        echoServer.reset();
    });
    std::printf("\nmedian of %d rounds, messages echoed per second (each there and back):\n", rounds);
    std::printf("  LAN transport, CBOR stream, peer echoes through its transport: %9.0f\n", median(transport));
    std::printf("  raw TCP echo of the same CBOR bytes:                           %9.0f\n", median(raw));
    std::printf("  median ratio transport / raw: %.2f\n", median(ratios));
    return 0;
}
