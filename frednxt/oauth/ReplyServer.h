#pragma once

#include <QMap>
#include <QString>
#include <QTcpServer>

namespace FredDispensePlus {

// Catches the browser's redirect of an OAuth sign-in on the loopback
// interface: answers with a page that may be closed, and hands the query of
// the redirect on when it carries a "state". The page passes a token that
// arrives in the address fragment (implicit flow) back as a query.
class ReplyServer : public QTcpServer
{
    Q_OBJECT
public:
    explicit ReplyServer(QObject *parent = nullptr);

    // The port start() listens on; 9999 unless set.
    void setPort(quint16 port);

Q_SIGNALS:
    void dataReceived(QMap<QString, QString> response);

public Q_SLOTS:
    void onConnected();
    void read();
    void start();
    void stop();

private:
    quint16 m_port = 9999;
};

} // namespace FredDispensePlus
