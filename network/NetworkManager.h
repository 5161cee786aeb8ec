#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>

class QQmlEngine;

namespace network {
class Manager;
}

// The message bus as the program and the window see it. Making it makes the
// process-wide bus (network::currentManager), replacing any earlier one;
// deleting it leaves the bus running until process exit. QML reads it as the
// root-context property "NetworkManager": the terminal count and names, and
// the switch that turns the bus off and on again.
//
// The client controller picks the bus's mode after every backend switch
// (startNetworking, stopNetworking) and hands on renewed access tokens
// (setAccessToken). Main thread only.
class NetworkManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int connectionsCount READ connectionsCount NOTIFY connectionsCountChanged)
    Q_PROPERTY(int maxConnectionsSeen READ maxConnectionsSeen NOTIFY maxConnectionsSeenChanged)
    Q_PROPERTY(QStringList connectionNames READ connectionNames NOTIFY connectionsCountChanged)
    Q_PROPERTY(bool networkingActive READ networkingActive NOTIFY networkingActiveChanged)

public:
    explicit NetworkManager(QQmlEngine *engine, QObject *parent = nullptr);
    ~NetworkManager() override;

    int connectionsCount() const;
    int maxConnectionsSeen() const;
    QStringList connectionNames() const;
    bool networkingActive() const { return m_networkingActive; }

    // Restarts the bus in the last mode given to startNetworking, with the
    // websocket endpoint and token it was given (and the newest token since).
    Q_INVOKABLE void activateNetworking();
    Q_INVOKABLE void deactivateNetworking();

    // Mode 1 (LAN) or 2 (websocket to url with the bare token); neither touches
    // networkingActive.
    void startNetworking(int mode, const QUrl &url, const QString &token);
    void stopNetworking();
    // The bare access token (without "Bearer "): an open websocket transport
    // uses it from its next connection on.
    void setAccessToken(const QString &token);

Q_SIGNALS:
    void connectionsCountChanged();
    void maxConnectionsSeenChanged();
    void networkingActiveChanged();

private:
    network::Manager *m_bus = nullptr;
    bool m_networkingActive = true;
    int m_mode = 0;
    QUrl m_url;
    QString m_token;
};

// The one facade; the client controller makes and deletes it.
extern std::unique_ptr<NetworkManager> currentNetworkManager;
