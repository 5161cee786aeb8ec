/*
 * Holds the link's process-wide settings with their starting values, and narrows the time-out for
 * the workers.
 */
#include "cloud/pyxora/SharedState.h"

#include "cloud/pyxora/General.h"

#include <algorithm>
#include <limits>

namespace PyxoraCloud {

QString baseAddress;
quint64 requestTimeout = 3600000;
qint64 maxTokenReplyBytes = exchange::tokenReplyCap;
qint64 maxReplyBytes = exchange::registerReplyCap;
std::shared_ptr<General> sharedGeneral;

int requestTimeoutMs()
{
    // Compared as quint64 before the cast, so 3000000000 gives 2147483647, not a negative count.
    return int(std::min<quint64>(requestTimeout, quint64(std::numeric_limits<int>::max())));
}

} // namespace PyxoraCloud
