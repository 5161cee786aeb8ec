/*
 * Forwards the window's calls and reads to the bus and re-emits the bus's change signals, so that
 * QML bindings refresh. The bus keeps neither url nor token, so the last ones are remembered here
 * with the mode, and activateNetworking() replays them.
 */
#include "network/NetworkManager.h"

#include "network/Manager.h"
#include "network/websocket/Manager.h"

#include <QQmlContext>
#include <QQmlEngine>

std::unique_ptr<NetworkManager> currentNetworkManager;

NetworkManager::NetworkManager(QQmlEngine *engine, QObject *parent)
    : QObject(parent)
{
    network::currentManager = std::make_unique<network::Manager>();
    // Not owned: valid only as long as currentManager holds this bus.
    m_bus = network::currentManager.get();
    connect(m_bus, &network::Manager::connectionsCountChanged, this, &NetworkManager::connectionsCountChanged);
    connect(m_bus, &network::Manager::maxConnectionsSeenChanged, this, &NetworkManager::maxConnectionsSeenChanged);
    if (engine)
        engine->rootContext()->setContextProperty(QStringLiteral("NetworkManager"), this);
}

NetworkManager::~NetworkManager() = default;

int NetworkManager::connectionsCount() const
{
    return m_bus->connectionsCount();
}

int NetworkManager::maxConnectionsSeen() const
{
    return m_bus->maxConnectionsSeen();
}

QStringList NetworkManager::connectionNames() const
{
    return m_bus->connectionNames();
}

void NetworkManager::activateNetworking()
{
    // The endpoint and token are kept, so that switching the bus off and on
    // again in websocket mode connects to the cloud again.
    m_bus->start(m_mode, m_url, m_token);
    m_networkingActive = true;
    Q_EMIT networkingActiveChanged();
}

void NetworkManager::deactivateNetworking()
{
    // m_mode is left alone, so that activateNetworking() can return to it.
    m_bus->stop();
    m_networkingActive = false;
    Q_EMIT networkingActiveChanged();
}

void NetworkManager::startNetworking(int mode, const QUrl &url, const QString &token)
{
    m_mode = mode;
    m_url = url;
    m_token = token;
    m_bus->start(mode, url, token);
}

void NetworkManager::stopNetworking()
{
    m_bus->stop();
    // With mode 0 remembered, activateNetworking() leaves the bus off until startNetworking()
    // names a mode again.
    m_mode = 0;
}

void NetworkManager::setAccessToken(const QString &token)
{
    // Kept even when no websocket is open, for the next activateNetworking().
    m_token = token;
    if (network::websocket::Manager *transport = m_bus->websocketTransport())
        transport->setToken(token);
}
