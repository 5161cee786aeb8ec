#pragma once

#include "network/DataType.h"

#include <QObject>
#include <QString>
#include <QStringList>

namespace network::tcpsocket {

// The bus's transport while the local backend is active, as the bus sees it:
// started and stopped by the bus, a message for every distinct terminal, the
// terminal counts, and the messages the terminals send.
//
// Discovery, the listening server and the links to the terminals are not in
// place yet: start() opens nothing, so no terminal is ever linked, counted or
// sent to.
class Manager : public QObject
{
    Q_OBJECT
public:
    explicit Manager(QObject *parent = nullptr);
    ~Manager() override;

    void start();
    void stop();

    // Writes the message on the link of every distinct terminal; an empty
    // message goes nowhere.
    void sendToAll(network::DataType type, const QString &message);

    // Distinct terminals linked now, the most linked at once since this
    // transport was made, and their display names.
    int connectionsCount() const;
    int maxConnectionsSeen() const;
    QStringList connectionNames() const;

Q_SIGNALS:
    void messagedReceived(network::DataType type, QString message);
    void connectionsCountChanged();
    void maxConnectionsSeenChanged();
};

} // namespace network::tcpsocket
