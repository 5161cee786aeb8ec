/*
 * Speaks the LAN protocol over one TCP socket: an open-ended CBOR array of one-pair maps, kind to
 * text, with a greeting first. readyRead drives readIncoming(), whose reader calls handleElement()
 * for each message, and that moves the link from AwaitingStream through AwaitingGreeting to Ready.
 * Two timers, one for pings and one for overdue messages, end silent links through giveUp(). Slots
 * on the emitted signals may delete the connection, hence the QPointer guards.
 */
#include "network/tcpsocket/Connection.h"

#include "network/NetworkLog.h"

#include <QCoreApplication>
#include <QHostInfo>
#include <QPointer>
#include <QTimerEvent>

namespace network::tcpsocket {

namespace {

QString localGreeting()
{
    // Read back as UTF-8 from the local 8-bit form: the terminals expect the
    // greeting exactly as it has always been sent.
    return QString::fromUtf8(
        QStringLiteral("%1: %2").arg(QHostInfo::localHostName(), QCoreApplication::applicationName()).toLocal8Bit());
}

} // namespace

Connection::Connection(QObject *parent, const Timing &timing, const Limits &limits)
    : QTcpSocket(parent)
    , m_timing(timing)
    , m_cborReader(limits)
    , m_cborWriter(this)
    , m_greeting(localGreeting())
{
    setUp();
}

Connection::Connection(qintptr socketDescriptor, QObject *parent, const Timing &timing, const Limits &limits)
    : QTcpSocket(parent)
    , m_timing(timing)
    , m_cborReader(limits)
    , m_cborWriter(this)
    , m_greeting(localGreeting())
{
    setUp();
    setSocketDescriptor(socketDescriptor);
    // An accepted socket is already connected and emits no connected(), so the reader is attached
    // here; the own greeting waits until handleGreeting() has the peer's.
    m_cborReader.setDevice(this);
}

void Connection::setUp()
{
    m_keepAliveTimer.setInterval(m_timing.pingInterval);
    connect(this, &QTcpSocket::readyRead, this, &Connection::readIncoming);
    connect(this, &QTcpSocket::disconnected, &m_keepAliveTimer, &QTimer::stop);
    connect(&m_keepAliveTimer, &QTimer::timeout, this, &Connection::sendKeepAlive);
    connect(this, &QTcpSocket::connected, this, &Connection::writeGreeting);
    // The peer's greeting is due within the transfer time-out from now: a
    // link that never greets would otherwise hold its place for ever.
    m_messageTimerId = startTimer(m_timing.transferTimeout, Qt::CoarseTimer);
}

Connection::~Connection()
{
    // Nothing of a link that is going may reach the transport or the bus any
    // more, not even what the socket reports while it closes.
    blockSignals(true);
    endStream();
    // Blocks for up to 2000 ms, because the socket's own destructor would discard what is still
    // buffered.
    if (state() == ConnectedState && bytesToWrite() > 0)
        waitForBytesWritten(2000);
}

void Connection::writeGreeting()
{
    // This array stays open for the life of the link; endStream() closes it. The greeting is its
    // first element, the map {3: text}.
    m_cborWriter.startArray();
    m_cborWriter.startMap(1);
    m_cborWriter.append(qint64(DataType::Greeting));
    m_cborWriter.append(m_greeting);
    m_cborWriter.endMap();
    m_greetingSent = true;
    // A link that dialled out starts reading only here; until then readIncoming() returns at once.
    if (!m_cborReader.device())
        m_cborReader.setDevice(this);
}

// False means nothing was written. True means only that the message is in the socket's buffer, not
// that the peer has it.
bool Connection::writeMessage(network::DataType type, const QString &message)
{
    if (message.isEmpty() || state() != ConnectedState || !m_greetingSent || m_streamEnded)
        return false;
    m_cborWriter.startMap(1);
    m_cborWriter.append(qint64(type));
    m_cborWriter.append(message);
    m_cborWriter.endMap();
    return true;
}

void Connection::writeEmpty(network::DataType type)
{
    if (state() != ConnectedState || !m_greetingSent || m_streamEnded)
        return;
    m_cborWriter.startMap(1);
    m_cborWriter.append(qint64(type));
    m_cborWriter.appendNull();
    m_cborWriter.endMap();
}

void Connection::readIncoming()
{
    if (!m_cborReader.device())
        return;
    QPointer<Connection> self(this);
    const LinkReader::Status status =
        m_cborReader.read([this, &self](int kind, const QString &text) { return handleElement(kind, text) && self; });
    if (!self)
        return;
    // The array can open before its first element is complete; when both come in one read,
    // handleElement() has already made this step.
    if (m_protocolState == AwaitingStream && m_cborReader.streamOpened())
        m_protocolState = AwaitingGreeting;
    switch (status) {
    case LinkReader::Status::Ended:
        // The peer closed its array, so this side closes its own and disconnects after the pending
        // bytes are written.
        finish();
        return;
    case LinkReader::Status::Failed:
        giveUp();
        return;
    case LinkReader::Status::Stopped:
        return;
    case LinkReader::Status::NeedMore:
        break;
    }
    // A message once begun must be complete within the transfer time-out. The -1 test leaves a
    // running timer alone, so bytes that trickle in do not extend it.
    if (m_messageTimerId == -1 && m_cborReader.insideMessage())
        m_messageTimerId = startTimer(m_timing.transferTimeout, Qt::CoarseTimer);
}

// Returns whether the link may read on.
bool Connection::handleElement(int kind, const QString &text)
{
    // A complete element ends the wait, whether for the greeting, timed since setUp(), or for the
    // rest of a message.
    stopTransferTimer();
    if (m_protocolState == AwaitingStream)
        m_protocolState = AwaitingGreeting;
    if (m_protocolState != Ready) {
        if (kind != int(DataType::Greeting)) {
            giveUp();
            return false;
        }
        return handleGreeting(text);
    }
    switch (DataType(kind)) {
    case DataType::Ping:
        writeEmpty(DataType::Pong);
        return true;
    case DataType::Pong:
        m_pongClock.restart();
        return true;
    // Any other kind, even a repeated greeting, goes on to the transport.
    default:
        break;
    }
    QPointer<Connection> self(this);
    Q_EMIT newMessage(DataType(kind), text);
    return self && state() == ConnectedState;
}

bool Connection::handleGreeting(const QString &greeting)
{
    m_peerGreeting = greeting;
    // An IPv4 peer on an IPv6 socket shows up with the ::ffff: prefix, which is cut from the name.
    m_displayName = m_peerGreeting + QLatin1Char('@') + peerAddress().toString().remove(QStringLiteral("::ffff:"))
                    + QLatin1Char(':') + QString::number(peerPort());
    if (!isValid()) {
        giveUp();
        return false;
    }
    // True on the accepting side only. It comes before readyForUse(), so that a slot can already
    // send.
    if (!m_greetingSent)
        writeGreeting();
    m_keepAliveTimer.start();
    // Started without a pong, which gives the peer the full pongTimeout for its first answer.
    m_pongClock.start();
    m_protocolState = Ready;
    QPointer<Connection> self(this);
    Q_EMIT readyForUse();
    if (!self)
        return false;
    qCInfo(lcNetworkTcpsocket) << "Proccessed greeting from" << m_displayName;
    return state() == ConnectedState;
}

void Connection::sendKeepAlive()
{
    // Looked at only on a ping tick, and only a pong restarts the clock. With pings every 10 s and
    // a time-out of 25 s, a silent peer is dropped at the 30 s tick.
    if (m_pongClock.isValid() && m_pongClock.durationElapsed() > m_timing.pongTimeout) {
        giveUp();
        return;
    }
    writeEmpty(DataType::Ping);
}

void Connection::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_messageTimerId && m_messageTimerId != -1) {
        stopTransferTimer();
        giveUp();
        return;
    }
    QTcpSocket::timerEvent(event);
}

void Connection::finish()
{
    endStream();
    disconnectFromHost();
}

void Connection::endStream()
{
    if (!m_greetingSent || m_streamEnded || state() != ConnectedState)
        return;
    // Blocks later writes and a second end mark, as finish() and the destructor both come through
    // here.
    m_streamEnded = true;
    m_cborWriter.endArray();
}

void Connection::stopTransferTimer()
{
    if (m_messageTimerId != -1) {
        // startTimer() repeats until killed, and -1 is the mark for no timer running.
        killTimer(m_messageTimerId);
        m_messageTimerId = -1;
    }
}

void Connection::giveUp()
{
    stopTransferTimer();
    m_keepAliveTimer.stop();
    // abort() reports disconnected() only for a link that was connected; one
    // still connecting is reported as timed out, so that the transport drops
    // it all the same.
    const bool wasConnected = state() == ConnectedState || state() == ClosingState;
    // Drops unsent bytes and leaves the array unclosed, unlike finish().
    abort();
    if (!wasConnected) {
        setSocketError(SocketTimeoutError);
        Q_EMIT errorOccurred(SocketTimeoutError);
    }
}

} // namespace network::tcpsocket
