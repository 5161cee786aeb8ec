#pragma once

#include "network/exchange/ReplyLimits.h"

#include <QString>
#include <QtGlobal>

#include <memory>

// What the analytics link shares across the process. The link's
// setParameters writes the address and the time-out, its initialise
// replaces the login state; every request reads them when it is built.
namespace PyxoraCloud {

class General;

// The service's base URL ("PyxoraCloud/baseAddress").
extern QString baseAddress;
// The time-out of every request in milliseconds ("PyxoraCloud/timeout").
extern quint64 requestTimeout;
// The most a reply may hold: a log-in, refresh or log-out reply, and any
// other. Tests lower them.
extern qint64 maxTokenReplyBytes;
extern qint64 maxReplyBytes;
// The current login state; empty until the link is first initialised.
extern std::shared_ptr<General> sharedGeneral;

// The time-out as the request workers take it: a 32-bit count, values too
// large for one capped rather than wrapped.
int requestTimeoutMs();

} // namespace PyxoraCloud
