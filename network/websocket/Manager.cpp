/*
 * Keeps one websocket going by signals and timers. open() starts an attempt through
 * connectToServer(); success starts the pings, while the socket's disconnected signal leads to
 * processAdverseEvent(), which arms the timer that calls connectToServer() again. send() wraps
 * outgoing messages in a Frame and processTextMessage() unwraps incoming ones into a signal.
 * stop() raises m_stopped, which keeps a disconnection from starting a new attempt until open()
 * lowers it.
 */
#include "network/websocket/Manager.h"

#include "network/NetworkLog.h"
#include "network/websocket/Frame.h"

#include <QNetworkRequest>
#include <QWebSocket>

#include <algorithm>
#include <cmath>

namespace network::websocket {

Manager::Manager(QObject *parent)
    : Manager(Timing{}, parent)
{
}

Manager::Manager(const Timing &timing, QObject *parent)
    : QObject(parent)
    , m_timing(timing)
    , m_socket(new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this))
{
    // These three fire once per start; the ping timer is left repeating, so a single start keeps
    // the pings coming.
    m_reconnectTimer.setSingleShot(true);
    m_resetTimer.setSingleShot(true);
    m_handshakeTimer.setSingleShot(true);
    // Both limits are needed: a message may arrive in several frames, so one bounds the assembled
    // message and the other a single frame.
    m_socket->setMaxAllowedIncomingMessageSize(quint64(m_timing.maxMessageBytes));
    m_socket->setMaxAllowedIncomingFrameSize(quint64(m_timing.maxMessageBytes));

    connect(&m_pingTimer, &QTimer::timeout, this, &Manager::ping);
    connect(&m_reconnectTimer, &QTimer::timeout, this, &Manager::connectToServer);
    connect(&m_resetTimer, &QTimer::timeout, this, [this] {
        // Each disconnection restarts this timer, so it gets here after a full quietReset without
        // one; the next wait is then 2^1 units again.
        m_adverseEventCount = 0;
        qCInfo(lcNetworkWebsocket) << "Adverse event count reset";
    });
    // A peer that takes the connection and never finishes the handshake
    // would keep the transport connecting for ever: no disconnection comes
    // to start the next attempt.
    connect(&m_handshakeTimer, &QTimer::timeout, this, [this] {
        qCWarning(lcNetworkWebsocket).noquote()
            << QStringLiteral("Handshake not complete within the deadline of %1 ms; aborting")
                   .arg(m_timing.handshakeDeadline.count());
        m_socket->abort();
    });
    connect(m_socket, &QWebSocket::connected, this, [this] {
        m_handshakeTimer.stop();
        qCInfo(lcNetworkWebsocket) << "Connected";
        m_pingTimer.start(m_timing.pingInterval);
    });
    connect(m_socket, &QWebSocket::textMessageReceived, this, &Manager::processTextMessage);
    connect(m_socket, &QWebSocket::errorOccurred, this, [](QAbstractSocket::SocketError error) {
        qCInfo(lcNetworkWebsocket) << "Error occurred" << error;
    });
    // Reconnection hangs on this notification alone: a refused or failed
    // connection attempt ends here too.
    connect(m_socket, &QWebSocket::disconnected, this, [this] {
        m_handshakeTimer.stop();
        qCInfo(lcNetworkWebsocket) << "Disconnected" << m_socket->closeCode() << m_socket->closeReason();
        if (m_socket->closeCode() == QWebSocketProtocol::CloseCodeTooMuchData)
            qCWarning(lcNetworkWebsocket).noquote()
                << QStringLiteral("Message larger than the cap of %1 bytes").arg(m_timing.maxMessageBytes);
        if (!m_stopped)
            processAdverseEvent();
    });
    connect(m_socket, &QWebSocket::stateChanged, this, [](QAbstractSocket::SocketState state) {
        qCInfo(lcNetworkWebsocket) << "State changed to:" << state;
    });
}

Manager::~Manager()
{
    // The socket goes with this object's children, after this destructor has
    // run; nothing it signals on the way may reach a half-destroyed transport.
    m_socket->disconnect(this);
    stop();
}

void Manager::open(const QUrl &url, const QString &token)
{
    // Kept as members because every reconnection builds its request from them anew.
    m_url = url;
    m_token = token;
    m_stopped = false;
    connectToServer();
}

void Manager::setToken(const QString &token)
{
    m_token = token;
}

void Manager::stop()
{
    // Raised before the socket is closed or aborted, because the disconnected handler reads it: a
    // disconnection reported while the flag was still down would arm the reconnect timer again.
    m_stopped = true;
    m_reconnectTimer.stop();
    m_handshakeTimer.stop();
    if (m_socket->isValid()) {
        m_socket->close(QWebSocketProtocol::CloseCodeNormal, QString());
        // The bus deletes the transport right away: the close frame is put on
        // its way before the socket goes.
        m_socket->flush();
    } else {
        m_socket->abort(); // a connection still being made goes too
    }
    m_pingTimer.stop();
}

// With the default timing, 5 events give 32 * 1000 = 32000 ms; 6 would give 64000 and are cut to
// 60000. Should the power grow to infinity, min() still picks maxDelay, so the cast back to an
// integer stays in range.
std::chrono::milliseconds Manager::reconnectDelay(int adverseEvents, const Timing &timing)
{
    // In floating point, so that any number of disconnections stays at the cap.
    const double wait = std::min(std::pow(2.0, adverseEvents) * static_cast<double>(timing.delayUnit.count()),
                                 static_cast<double>(timing.maxDelay.count()));
    return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(wait));
}

void Manager::connectToServer()
{
    // Calling open() again while a socket is up or being made ends here; the endpoint and token it
    // stored serve the next connection.
    if (m_socket->state() != QAbstractSocket::UnconnectedState) {
        qCWarning(lcNetworkWebsocket) << "Cannot open websocket";
        return;
    }
    // Without an attempt no disconnection follows, so nothing here schedules another try.
    if (!m_url.isValid()) {
        qCWarning(lcNetworkWebsocket) << "Invalid url" << m_url;
        return;
    }
    qCInfo(lcNetworkWebsocket) << "Opening websocket to" << m_url;
    QNetworkRequest request(m_url);
    request.setRawHeader("Authorization", QByteArrayLiteral("Bearer ") + m_token.toUtf8());
    m_socket->open(request);
    // The state is checked after open() because an attempt that has already ended has had its
    // disconnection handled: a timer started now would guard nothing. A deadline of zero or less
    // means no limit.
    if (m_timing.handshakeDeadline.count() > 0 && m_socket->state() != QAbstractSocket::UnconnectedState)
        m_handshakeTimer.start(m_timing.handshakeDeadline);
}

void Manager::processAdverseEvent()
{
    m_resetTimer.start(m_timing.quietReset);
    // Counted before the delay is worked out, so the first disconnection waits 2^1 units rather
    // than 2^0.
    ++m_adverseEventCount;
    const std::chrono::milliseconds delay = reconnectDelay(m_adverseEventCount, m_timing);
    m_reconnectTimer.start(delay);
    qCInfo(lcNetworkWebsocket).noquote()
        << QStringLiteral("Reconnecting in: %1 seconds").arg(QString::number(static_cast<double>(delay.count()) / 1000.0));
}

void Manager::ping()
{
    // A disconnection does not stop the ping timer, so its ticks can land here while the transport
    // waits to reconnect.
    if (m_socket->isValid())
        m_socket->ping();
    else
        qCWarning(lcNetworkWebsocket) << "Cannot ping, websocket is not valid";
}

void Manager::send(network::DataType type, const QString &message)
{
    if (!m_socket->isValid()) {
        qCWarning(lcNetworkWebsocket) << "Cannot send message, websocket is not valid";
        return;
    }
    m_socket->sendTextMessage(QString::fromUtf8(Frame{type, message}.write()));
}

void Manager::processTextMessage(const QString &message)
{
    // Text that is not a JSON object is dropped without a log line.
    if (const std::optional<Frame> frame = Frame::read(message))
        Q_EMIT messagedReceived(frame->type, frame->message);
}

} // namespace network::websocket
