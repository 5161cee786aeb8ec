#pragma once

#include "network/tcpsocket/Limits.h"

#include <QCborStreamReader>
#include <QString>

#include <functional>

class QIODevice;

namespace network::tcpsocket {

// Reads the peer's half of a link: one CBOR array that lasts as long as the
// link, whose elements are one-entry maps {kind: text} ({kind: null} for a
// ping or a pong). Data may arrive in pieces of any size; whatever a piece
// leaves unfinished is picked up when the next one comes.
//
// The bytes come from anything on the network, so nothing here trusts them:
// every shape other than the one above fails the read, and so does a message
// that announces or reaches more than Limits::maxMessageSize bytes of text.
class LinkReader
{
public:
    enum class Status {
        NeedMore, // all data read; the rest is still on its way
        Ended,    // the peer closed its array
        Failed,   // not the link stream: malformed CBOR, a wrong shape, over a limit
        Stopped,  // the element handler stopped the reading
    };

    // The kind and text of one complete element. Returns false when nothing
    // more may be read (the link was closed or is gone); read() then returns
    // at once without touching the reader again.
    using ElementHandler = std::function<bool(int kind, const QString &text)>;

    explicit LinkReader(const Limits &limits = {});

    void setDevice(QIODevice *device);
    QIODevice *device() const;

    // Reads every element that the data now available completes, handing
    // each to `element` before it reads on.
    Status read(const ElementHandler &element);

    // Whether the peer's array has opened.
    bool streamOpened() const;
    // Whether a message has begun but not ended.
    bool insideMessage() const;

private:
    enum class Step { Continue, Done, Wait, Fail };
    Step readKind();
    Step readText();

    QCborStreamReader m_reader;
    Limits m_limits;
    bool m_opened = false;
    bool m_haveKind = false;
    int m_kind = 0;
    QString m_pendingText;
    qsizetype m_pendingSize = 0; // UTF-8 bytes of m_pendingText
};

} // namespace network::tcpsocket
