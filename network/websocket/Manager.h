#pragma once

#include "network/DataType.h"
#include "network/websocket/Timing.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <chrono>

class QWebSocket;

namespace network::websocket {

// The bus's transport while the cloud backend is active: one websocket to the
// cloud's integration endpoint, authenticated with the portal's access token,
// carrying {"data_type", "message"} JSON text frames both ways.
//
// It keeps itself connected: after every disconnection it waits (2, 4, 8, 16,
// 32 seconds, then 60 seconds each time) and opens the socket again; two
// minutes without a disconnection bring the wait back to 2 seconds. A new
// token is used from the next connection on. Main thread only.
//
// An opening handshake that has not completed within its deadline is
// aborted, which counts as a disconnection; a message larger than the cap
// (16 MB) closes the socket with code 1009 (too much data), logged with the
// cap, and the transport reconnects as after any disconnection.
class Manager : public QObject
{
    Q_OBJECT
public:
    explicit Manager(QObject *parent = nullptr);
    explicit Manager(const Timing &timing, QObject *parent = nullptr);
    ~Manager() override;

    // Stores the endpoint and the bare token (without "Bearer ") and connects.
    void open(const QUrl &url, const QString &token);
    // Takes effect at the next connection; an open socket is left alone.
    void setToken(const QString &token);
    QString token() const { return m_token; }
    // One compact text frame; dropped with a warning while not connected.
    void send(network::DataType type, const QString &message);
    // Closes the socket normally (code 1000), or drops a connection still
    // being made, and stops pinging and reconnecting.
    void stop();

    // The wait before reconnecting after the n-th disconnection in a row.
    static std::chrono::milliseconds reconnectDelay(int adverseEvents, const Timing &timing = {});

Q_SIGNALS:
    // Every text frame that is a JSON object; a kind without a matching key
    // name arrives as -1.
    void messagedReceived(network::DataType type, QString message);

public Q_SLOTS:
    void ping();
    void processAdverseEvent();
    void processTextMessage(const QString &message);

private:
    void connectToServer();

    Timing m_timing;
    QUrl m_url;
    QString m_token;
    QWebSocket *m_socket = nullptr;
    QTimer m_pingTimer;
    QTimer m_reconnectTimer;
    QTimer m_resetTimer;
    QTimer m_handshakeTimer;
    int m_adverseEventCount = 0;
    bool m_stopped = false;
};

} // namespace network::websocket
