/*
 * Plays the far end of the link protocol: it builds announcements, messages and pings byte by
 * byte, sends them over UDP or TCP and records what comes back. Accepted and opened sockets alike
 * pass through adopt(), which gives each an index shared by m_links and m_answerPings; the other
 * methods take that index. Signal handlers fill the records, so the waitFor methods keep the event
 * loop running until a record meets the condition. listen() comes before port() or a default
 * announce(), which have no real port until then.
 */
#include "tests/support/FakeTerminal.h"

#include <QtTest/QTest>
#include <QUdpSocket>

namespace tvtest {

FakeTerminal::FakeTerminal(QObject *parent)
    : QObject(parent)
{
    m_clock.start();
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        // One signal may stand for several pending connections, so the queue is drained until it
        // returns null.
        while (QTcpSocket *socket = m_server.nextPendingConnection())
            adopt(socket);
    });
}

FakeTerminal::~FakeTerminal()
{
    for (Link *link : std::as_const(m_links)) {
        if (link->socket) {
            // Dropping the handlers first keeps abort() from calling back into an object that is
            // being destroyed.
            link->socket->disconnect(this);
            link->socket->abort();
            delete link->socket;
        }
        delete link;
    }
}

bool FakeTerminal::listen(const QHostAddress &address)
{
    return m_server.listen(address, 0);
}

quint16 FakeTerminal::port() const
{
    return m_server.serverPort();
}

QByteArray FakeTerminal::datagram(quint16 port)
{
    QByteArray bytes;
    bytes.append(char(0x81)); // array of one
    // CBOR puts values below 24 in the head byte itself; larger ones follow a 0x18 (one byte) or
    // 0x19 (two bytes, high byte first). Port 100 gives 81 18 64, port 45000 gives 81 19 AF C8.
    if (port < 24) {
        bytes.append(char(port));
    } else if (port < 256) {
        bytes.append(char(0x18));
        bytes.append(char(port));
    } else {
        bytes.append(char(0x19));
        bytes.append(char(port >> 8));
        bytes.append(char(port & 0xff));
    }
    return bytes;
}

bool FakeTerminal::sendDatagram(const QByteArray &bytes, const QHostAddress &to, const QHostAddress &from)
{
    QUdpSocket socket;
    if (!from.isNull() && !socket.bind(from, 0))
        return false;
    return socket.writeDatagram(bytes, to, 45000) == bytes.size();
}

bool FakeTerminal::announce(const QHostAddress &to, quint16 port)
{
    // Port 0 stands for the port listen() obtained.
    return sendDatagram(datagram(port ? port : this->port()), to);
}

QByteArray FakeTerminal::text(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    // The length counts UTF-8 bytes, not characters: "é" is one character but becomes 62 C3 A9. A
    // text of 300 bytes starts with 79 01 2C.
    const quint64 size = quint64(utf8.size());
    QByteArray bytes;
    if (size < 24) {
        bytes.append(char(0x60 | size));
    } else if (size < 0x100) {
        bytes.append(char(0x78));
        bytes.append(char(size));
    } else if (size < 0x10000) {
        bytes.append(char(0x79));
        bytes.append(char(size >> 8));
        bytes.append(char(size & 0xff));
    } else {
        bytes.append(char(0x7a));
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.append(char((size >> shift) & 0xff));
    }
    return bytes + utf8;
}

QByteArray FakeTerminal::greeting(const QString &greetingText)
{
    return message(3, greetingText);
}

QByteArray FakeTerminal::message(int kind, const QString &messageText)
{
    // 0xa1 opens a map with one pair, the kind as key and the text as value: message(3, "hi")
    // gives A1 03 62 68 69. The 0x18 form has one byte for the kind, so kinds go up to 255.
    QByteArray bytes(1, char(0xa1));
    if (kind < 24) {
        bytes.append(char(kind));
    } else {
        bytes.append(char(0x18));
        bytes.append(char(kind));
    }
    return bytes + text(messageText);
}

QByteArray FakeTerminal::ping()
{
    // A one-pair map from key 1 to null; pong() differs in the key, 2.
    return QByteArray::fromHex("a101f6");
}

QByteArray FakeTerminal::pong()
{
    return QByteArray::fromHex("a102f6");
}

int FakeTerminal::connectTo(const QHostAddress &address, quint16 port)
{
    auto *socket = new QTcpSocket;
    // Adopting before connecting has the handlers in place for an early error or first bytes. The
    // link keeps its index even when the connection fails.
    const int index = adopt(socket);
    socket->connectToHost(address, port);
    // Bytes written before the link is up would be lost.
    if (socket->waitForConnected(20000))
        m_links.at(index)->openedAt = now();
    return index;
}

int FakeTerminal::adopt(QTcpSocket *socket)
{
    // An accepted socket is a child of m_server; without a parent it belongs to its link, and the
    // destructor deletes both.
    socket->setParent(nullptr);
    auto *link = new Link;
    link->socket = socket;
    link->openedAt = now();
    const int index = int(m_links.size());
    m_links.append(link);
    // Appended together with the link so that one index fits both lists. The handler looks the
    // flag up at each read, so setAnswerPings() also works on a running link.
    m_answerPings.append(false);
    connect(socket, &QTcpSocket::readyRead, this, [this, link, index] {
        const QByteArray bytes = link->socket->readAll();
        link->received += bytes;
        link->arrivals.append({now(), bytes});
        if (m_answerPings.at(index)) {
            // Each ping in the read gets its own pong. Advancing by one byte cannot find the same
            // ping twice, as 0xA1 occurs just at its start.
            for (qsizetype at = bytes.indexOf(ping()); at >= 0; at = bytes.indexOf(ping(), at + 1))
                link->socket->write(pong());
        }
    });
    const auto ended = [this, link] {
        // A single ending can raise both errorOccurred and disconnected; the first one sets the
        // time.
        if (link->closedAt < 0)
            link->closedAt = now();
    };
    connect(socket, &QTcpSocket::disconnected, this, ended);
    connect(socket, &QTcpSocket::errorOccurred, this, ended);
    return index;
}

void FakeTerminal::write(int index, const QByteArray &bytes)
{
    m_links.at(index)->socket->write(bytes);
    m_links.at(index)->socket->flush();
}

void FakeTerminal::writeByteByByte(int index, const QByteArray &bytes)
{
    QTcpSocket *socket = m_links.at(index)->socket;
    // Without this the system may hold small writes back and merge them into one segment.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    for (const char byte : bytes) {
        socket->write(&byte, 1);
        socket->flush();
        socket->waitForBytesWritten(1000);
        // Let the other side read each byte on its own.
        QTest::qWait(1);
    }
}

void FakeTerminal::setAnswerPings(int index, bool answer)
{
    m_answerPings[index] = answer;
}

void FakeTerminal::close(int index)
{
    // Sends what is still queued before closing, whereas abort() drops it.
    if (QTcpSocket *socket = m_links.at(index)->socket)
        socket->disconnectFromHost();
}

void FakeTerminal::abort(int index)
{
    if (QTcpSocket *socket = m_links.at(index)->socket)
        socket->abort();
}

bool FakeTerminal::waitForLinks(int count, std::chrono::milliseconds timeout)
{
    return QTest::qWaitFor([&] { return linkCount() >= count; }, timeout);
}

bool FakeTerminal::waitForBytes(int index, qsizetype count, std::chrono::milliseconds timeout)
{
    // The count is the total since the link began, so bytes that came before the call count too.
    return QTest::qWaitFor([&] { return m_links.at(index)->received.size() >= count; }, timeout);
}

bool FakeTerminal::waitForClosed(int index, std::chrono::milliseconds timeout)
{
    return QTest::qWaitFor([&] { return m_links.at(index)->closed(); }, timeout);
}

QList<qint64> FakeTerminal::pingTimes(int index) const
{
    // Pings are written whole, but a read may bring more than one.
    QList<qint64> times;
    for (const auto &[time, bytes] : m_links.at(index)->arrivals) {
        // Steps over the three bytes of a ping. Two pings in one read at time 50 are listed as 50,
        // 50.
        for (qsizetype at = bytes.indexOf(ping()); at >= 0; at = bytes.indexOf(ping(), at + 3))
            times.append(time);
    }
    return times;
}

} // namespace tvtest
