#pragma once

#include "network/DataType.h"
#include "network/tcpsocket/Timing.h"
#include "network/websocket/Timing.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>

namespace network {

class Listener;

namespace tcpsocket {
class Manager;
}
namespace websocket {
class Manager;
}

// The message bus: at most one transport at a time (mode 0 off, 1 LAN, 2 the
// cloud websocket), every incoming message handed to every listener in the
// order they registered, every outgoing one to the active transport. Messages
// are never relayed from one terminal to another.
//
// Dispatch is synchronous: all listeners have run before the transport reads
// its next message. Main thread only.
class Manager : public QObject
{
    Q_OBJECT
public:
    explicit Manager(QObject *parent = nullptr);
    ~Manager() override;

    // Listeners are not owned; each is held at most once.
    void addListener(Listener *listener);
    void removeListener(Listener *listener);

    // Mode 1 or 2 always stops what runs and makes a fresh transport (a new
    // LAN transport forgets its terminals, a new websocket connects anew); url
    // and token serve mode 2 only. Mode 0 changes nothing, and any other mode
    // only stops.
    void start(int mode, const QUrl &url, const QString &token);
    void stop();
    // Dropped with a warning while the bus is off.
    void send(network::DataType type, const QString &message);

    int mode() const { return m_mode; }
    tcpsocket::Manager *lanTransport() const { return m_lan.get(); }
    websocket::Manager *websocketTransport() const { return m_websocket.get(); }

    // The LAN transport's terminals; 0, 0 and none in every other mode
    // (websocket peers are never counted).
    int connectionsCount() const;
    int maxConnectionsSeen() const;
    QStringList connectionNames() const;

    // The clock of LAN and websocket transports made from now on.
    void setLanTiming(const tcpsocket::Timing &timing) { m_lanTiming = timing; }
    void setWebsocketTiming(const websocket::Timing &timing) { m_websocketTiming = timing; }

Q_SIGNALS:
    // For listeners of the bus; the bus itself does not emit these two.
    void started();
    void stopped();
    void connectionsCountChanged();
    void maxConnectionsSeenChanged();

public Q_SLOTS:
    void processMessage(network::DataType dataType, QString message);

private:
    int m_mode = 0;
    std::unique_ptr<tcpsocket::Manager> m_lan;
    std::unique_ptr<websocket::Manager> m_websocket;
    QList<Listener *> m_listeners;
    tcpsocket::Timing m_lanTiming;
    websocket::Timing m_websocketTiming;
};

// The one bus of the process, made by NetworkManager. It must exist before the
// first Listener is constructed and outlive the last one.
extern std::unique_ptr<Manager> currentManager;

} // namespace network
