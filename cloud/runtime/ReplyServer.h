#pragma once

#include <QMap>
#include <QString>
#include <QTcpServer>

namespace restruntime {

// Receives the browser's redirect at the end of a browser-based OAuth flow.
// It listens on the loopback address only: the redirect comes from the
// browser on this computer, and nobody else may hand the flow a code.
// Redirects that carry a "state" are handed on through dataReceived; every
// request gets a page that tells the user to close the window (and sends an
// implicit flow's fragment back as a query).
class ReplyServer : public QTcpServer
{
    Q_OBJECT
public:
    explicit ReplyServer(QObject *parent = nullptr);

    // 9999 unless changed; 0 picks a free port.
    void setListenPort(quint16 port) { m_port = port; }

    // The page, and the reply that carries it.
    static QByteArray page();
    static QByteArray reply();
    // The query items of a request line ("GET /?code=...&state=...
    // HTTP/1.1"), keys and values percent-decoded; a later item replaces an
    // earlier one of the same key. Any program on this computer can connect,
    // so the line may be anything.
    static QMap<QString, QString> readRequestLine(const QByteArray &line);

Q_SIGNALS:
    void dataReceived(const QMap<QString, QString> &response);

public Q_SLOTS:
    void onConnected();
    void read();
    void start();
    void stop();

private:
    quint16 m_port = 9999;
};

} // namespace restruntime
