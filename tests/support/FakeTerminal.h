#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

#include <chrono>

namespace tvtest {

// A stand-in for a terminal program on the LAN bus, written against the wire
// format alone: it announces itself with a hand-made datagram, accepts or
// opens TCP links, writes whatever bytes a test gives it and records every
// byte each link receives, with the time it came and how the link ended.
// Times are milliseconds on its own clock, which restart() resets.
class FakeTerminal : public QObject
{
    Q_OBJECT
public:
    struct Link {
        QPointer<QTcpSocket> socket;
        QByteArray received;
        QList<std::pair<qint64, QByteArray>> arrivals; // (time, bytes) per read
        qint64 openedAt = -1;
        qint64 closedAt = -1; // when the other side closed or reset the link
        bool closed() const { return closedAt >= 0; }
    };

    explicit FakeTerminal(QObject *parent = nullptr);
    ~FakeTerminal() override;

    // Listens for the transport to connect, on `address` and a free port.
    bool listen(const QHostAddress &address = QHostAddress(QHostAddress::LocalHost));
    quint16 port() const;

    // The announcement datagram, built by hand: [port] as a CBOR array of one
    // unsigned integer.
    static QByteArray datagram(quint16 port);
    // Sends raw bytes as one datagram to `to`:45000 from `from` (any local
    // address when null).
    bool sendDatagram(const QByteArray &bytes, const QHostAddress &to = QHostAddress(QHostAddress::LocalHost),
                      const QHostAddress &from = QHostAddress());
    // Announces port() (or `port`).
    bool announce(const QHostAddress &to = QHostAddress(QHostAddress::LocalHost), quint16 port = 0);

    // Opens a link to the transport's server and waits (bounded) until it is
    // up; returns its index.
    int connectTo(const QHostAddress &address, quint16 port);

    // The encoding of the link stream, built by hand.
    static QByteArray streamStart() { return QByteArray(1, char(0x9f)); }
    static QByteArray streamEnd() { return QByteArray(1, char(0xff)); }
    static QByteArray greeting(const QString &text);
    static QByteArray message(int kind, const QString &text);
    static QByteArray ping();
    static QByteArray pong();
    // A CBOR text string (definite length).
    static QByteArray text(const QString &text);

    void write(int link, const QByteArray &bytes);
    // Writes the bytes one at a time, each on its own after the previous one
    // has left.
    void writeByteByByte(int link, const QByteArray &bytes);
    // Answer every ping on this link with a pong.
    void setAnswerPings(int link, bool answer);
    void close(int link);
    void abort(int link);

    int linkCount() const { return int(m_links.size()); }
    const Link &link(int index) const { return *m_links.at(index); }
    QByteArray received(int index) const { return m_links.at(index)->received; }

    bool waitForLinks(int count, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    bool waitForBytes(int link, qsizetype count, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    bool waitForClosed(int link, std::chrono::milliseconds timeout = std::chrono::seconds(20));

    // Times at which each ping (0xA1 0x01 0xF6) arrived on a link.
    QList<qint64> pingTimes(int link) const;

    qint64 now() const { return m_clock.elapsed(); }
    void restart() { m_clock.restart(); }

private:
    int adopt(QTcpSocket *socket);

    QTcpServer m_server;
    QList<Link *> m_links;
    QList<bool> m_answerPings;
    QElapsedTimer m_clock;
};

} // namespace tvtest
