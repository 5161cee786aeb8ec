#pragma once

#include "network/DataType.h"
#include "network/tcpsocket/Limits.h"
#include "network/tcpsocket/LinkReader.h"
#include "network/tcpsocket/Timing.h"

#include <QCborStreamWriter>
#include <QElapsedTimer>
#include <QString>
#include <QTcpSocket>
#include <QTimer>

namespace network::tcpsocket {

// One TCP link to another program on the bus. Each direction carries one CBOR
// array for the life of the link: the sender's greeting first, then pings,
// pongs and data messages, each a one-entry map keyed by the message kind.
//
// A link this program opened greets as soon as TCP connects; a link it
// accepted greets once it has read the peer's greeting. After both greetings
// the link is ready for use: it pings every Timing::pingInterval and gives up
// once Timing::pongTimeout has passed without a pong. A message must arrive
// within Timing::transferTimeout of its first byte, and so must the peer's
// greeting from the moment the link is made; a peer that breaks the stream's
// shape or a limit is cut off at once. Giving up always ends in the socket's
// disconnected() or errorOccurred(), which the transport turns into dropping
// the link.
//
// Every message is handed on (newMessage) before the next one is read. Main
// thread only.
class Connection : public QTcpSocket
{
    Q_OBJECT
public:
    enum ProtocolState { AwaitingStream = 0, AwaitingGreeting = 1, Ready = 2 };

    // A link to be opened with connectToHost().
    explicit Connection(QObject *parent = nullptr, const Timing &timing = {}, const Limits &limits = {});
    // A link the server accepted, already connected.
    Connection(qintptr socketDescriptor, QObject *parent, const Timing &timing = {}, const Limits &limits = {});
    // Ends this side's array if it was begun, waiting up to 2 seconds for the
    // bytes to leave.
    ~Connection() override;

    // {kind: message}; false, and nothing written, for an empty message or a
    // link that is not connected.
    bool writeMessage(network::DataType type, const QString &message);
    // Ends this side's array and closes the link once the bytes are out.
    void finish();

    int protocolState() const { return m_protocolState; }
    // "<host name>: <application name>", what this side greets with.
    QString greeting() const { return m_greeting; }
    QString peerGreeting() const { return m_peerGreeting; }
    // "<peer greeting>@<peer address>:<peer port>", the address without any
    // IPv4-mapped "::ffff:" prefix.
    QString displayName() const { return m_displayName; }

Q_SIGNALS:
    void readyForUse();
    void newMessage(network::DataType type, QString message);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    void setUp();
    void writeGreeting();
    void readIncoming();
    bool handleElement(int kind, const QString &text);
    bool handleGreeting(const QString &greeting);
    void sendKeepAlive();
    void writeEmpty(network::DataType type);
    void endStream();
    void stopTransferTimer();
    void giveUp();

    Timing m_timing;
    LinkReader m_cborReader;
    QCborStreamWriter m_cborWriter;
    QString m_greeting;
    int m_protocolState = AwaitingStream;
    int m_messageTimerId = -1;
    bool m_greetingSent = false;
    bool m_streamEnded = false;
    QTimer m_keepAliveTimer;
    QElapsedTimer m_pongClock;
    QString m_displayName;
    QString m_peerGreeting;
};

} // namespace network::tcpsocket
