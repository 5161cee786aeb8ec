#pragma once

#include <QString>
#include <QtGlobal>

#include <chrono>

namespace exchange {

// What one exchange with the outside world may take. The inactivity
// time-outs of the clients restart on any progress, so a peer that trickles
// its reply a byte at a time would hold a request (and the queue behind it)
// for as long as it trickles; and a reply read whole could be as large as
// the peer likes. Every exchange therefore also has an overall deadline and
// every reader a cap on what it takes in, fitting what it reads.
inline constexpr qint64 mebibyte = 1024 * 1024;
// A reply of the cloud register or the cloud analytics service, a partner's
// reply that carries a whole poll, a SOAP reply.
inline constexpr qint64 registerReplyCap = 64 * mebibyte;
// One page of a paged partner reply.
inline constexpr qint64 pageCap = 16 * mebibyte;
// A token, log-in or backend-profile reply.
inline constexpr qint64 tokenReplyCap = 1 * mebibyte;
// One websocket message.
inline constexpr qint64 messageCap = 16 * mebibyte;
// What a program the agent runs may write.
inline constexpr qint64 programOutputCap = 1 * mebibyte;

// The deadline of an exchange whose client names no time-out of its own.
inline constexpr std::chrono::milliseconds defaultDeadline = std::chrono::minutes(5);

struct ReplyLimits {
    std::chrono::milliseconds deadline = defaultDeadline; // zero: none
    qint64 maxBytes = registerReplyCap;                   // zero: none
};

// The texts an exchange that passed a limit fails with.
inline QString sizeCapText(qint64 cap)
{
    return QStringLiteral("Reply larger than the cap of %1 bytes").arg(cap);
}
inline QString deadlineText(std::chrono::milliseconds deadline)
{
    return QStringLiteral("No complete reply within the deadline of %1 ms").arg(deadline.count());
}

} // namespace exchange
