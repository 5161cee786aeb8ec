#pragma once

#include "network/exchange/ReplyLimits.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <optional>

class QNetworkReply;

namespace exchange {

// Holds a network reply to its limits: an overall deadline from the moment
// it is watched, and a cap on the reply's body (its announced length, what
// has arrived and what waits to be read). The first limit passed is the
// reply's breach: it is recorded, and then the reply is aborted - or, when
// the watcher was given a handler, the handler is called instead, for a
// client that ends its exchanges in a way of its own.
//
// Both happen from the event loop, never inside one of the reply's own
// signals, so whoever owns the reply may delete it as soon as it has
// finished. A reply can finish (whole, but over the cap) before that, and is
// then left as it is: a reader therefore asks breachOf() before it reads a
// finished reply.
//
// The watcher is a child of the reply and goes with it.
class BoundedReply : public QObject
{
    Q_OBJECT
public:
    enum class Breach { Deadline, Size };
    using Handler = std::function<void(Breach)>;

    static BoundedReply *watch(QNetworkReply *reply, ReplyLimits limits, Handler handler = {});

    // The breach of a watched reply; none for a reply within its limits or
    // one never watched.
    static std::optional<Breach> breachOf(const QNetworkReply *reply);
    // The text of the reply's breach; empty for a reply within its limits.
    static QString breachTextOf(const QNetworkReply *reply);

    std::optional<Breach> breach() const { return m_breach; }
    // "Reply larger than the cap of N bytes" or "No complete reply within the
    // deadline of N ms"; empty without a breach.
    QString breachText() const;
    ReplyLimits limits() const { return m_limits; }

private:
    BoundedReply(QNetworkReply *reply, ReplyLimits limits, Handler handler);
    void checkSize(qint64 bytes);
    void commit(Breach breach);

    QPointer<QNetworkReply> m_reply;
    ReplyLimits m_limits;
    Handler m_handler;
    QTimer m_deadline;
    std::optional<Breach> m_breach;
};

} // namespace exchange
