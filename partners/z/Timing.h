#pragma once

#include "network/exchange/ReplyLimits.h"

#include <QNetworkRequest>

#include <chrono>

namespace zapi {

// The waits of the Z Software integration, and how much it takes in. Tests
// shrink them to milliseconds and bytes.
struct Timing {
    // The daily login runs this long after 00:00 UTC, so that the server has
    // surely turned to the new day whose date the password carries.
    std::chrono::milliseconds refreshMargin{3000};
    // How long a request to the Z Office server may go without progress
    // before it is given up.
    std::chrono::milliseconds transferTimeout{QNetworkRequest::DefaultTransferTimeout};
    // How long one request may take in all, however steadily it progresses.
    std::chrono::milliseconds deadline{exchange::defaultDeadline};
    // The most a poll query, an extraction's answer or the API description
    // may hold, and the most a login answer may.
    qint64 maxReplyBytes = exchange::registerReplyCap;
    qint64 maxTokenBytes = exchange::tokenReplyCap;
};

} // namespace zapi
