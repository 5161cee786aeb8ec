/*
 * Runs the active transport and passes its messages on to the registered listeners. start() builds
 * the transport and sets m_mode, by which send() and the terminal getters pick the pointer they
 * dereference, so mode and pointers must change together. Incoming messages reach processMessage()
 * over a direct connection.
 */
#include "network/Manager.h"

#include "network/Listener.h"
#include "network/NetworkLog.h"
#include "network/tcpsocket/Manager.h"
#include "network/websocket/Manager.h"

namespace network {

std::unique_ptr<Manager> currentManager;

Manager::Manager(QObject *parent)
    : QObject(parent)
{
}

Manager::~Manager()
{
    // Members are destroyed in reverse order of declaration, so without these resets m_listeners
    // would be gone before the transports that feed it.
    m_lan.reset();
    m_websocket.reset();
}

void Manager::addListener(Listener *listener)
{
    // A second entry would hand the listener each message twice.
    if (!m_listeners.contains(listener))
        m_listeners.append(listener);
}

void Manager::removeListener(Listener *listener)
{
    m_listeners.removeAll(listener);
}

void Manager::start(int mode, const QUrl &url, const QString &token)
{
    if (mode == 0)
        return;
    stop();
    if (mode == 1) {
        m_lan = std::make_unique<tcpsocket::Manager>(m_lanTiming);
        connect(m_lan.get(), &tcpsocket::Manager::messagedReceived, this, &Manager::processMessage,
                Qt::DirectConnection);
        connect(m_lan.get(), &tcpsocket::Manager::connectionsCountChanged, this, &Manager::connectionsCountChanged);
        connect(m_lan.get(), &tcpsocket::Manager::maxConnectionsSeenChanged, this,
                &Manager::maxConnectionsSeenChanged);
        // Started only after the signals are connected, so that nothing it reports at once is
        // lost.
        m_lan->start();
        m_mode = 1;
    } else if (mode == 2) {
        m_websocket = std::make_unique<websocket::Manager>(m_websocketTiming);
        connect(m_websocket.get(), &websocket::Manager::messagedReceived, this, &Manager::processMessage,
                Qt::DirectConnection);
        m_websocket->open(url, token);
        m_mode = 2;
    }
}

void Manager::stop()
{
    if (m_lan) {
        m_lan->stop();
        m_lan.reset();
    }
    if (m_websocket) {
        m_websocket->stop();
        m_websocket.reset();
    }
    // Set before the signals: a slot that reads the counts then gets 0 and does not reach for the
    // deleted transport.
    m_mode = 0;
    Q_EMIT connectionsCountChanged();
    Q_EMIT maxConnectionsSeenChanged();
}

void Manager::send(network::DataType type, const QString &message)
{
    qCInfo(lcNetwork) << "Sending message" << dataTypeKey(type) << message;
    switch (m_mode) {
    case 1:
        m_lan->sendToAll(type, message);
        break;
    case 2:
        m_websocket->send(type, message);
        break;
    default:
        qCWarning(lcNetwork) << "Networking not running, cannot send message" << message;
        break;
    }
}

int Manager::connectionsCount() const
{
    return m_mode == 1 ? m_lan->connectionsCount() : 0;
}

int Manager::maxConnectionsSeen() const
{
    return m_mode == 1 ? m_lan->maxConnectionsSeen() : 0;
}

QStringList Manager::connectionNames() const
{
    return m_mode == 1 ? m_lan->connectionNames() : QStringList();
}

void Manager::processMessage(network::DataType dataType, QString message)
{
    qCInfo(lcNetwork) << "Receiving message" << dataTypeKey(dataType) << message;
    // A listener that goes away during the dispatch is not called afterwards.
    const QList<Listener *> listeners = m_listeners;
    // Walks the copy, since receive() may add or remove listeners; one added during the dispatch
    // gets its first message with the next one.
    for (Listener *listener : listeners) {
        if (m_listeners.contains(listener))
            listener->receive(dataType, message);
    }
}

} // namespace network
