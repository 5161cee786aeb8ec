#pragma once

#include <QNetworkRequest>

#include <chrono>

namespace zapi {

// The waits of the Z Software integration. Tests shrink them to milliseconds.
struct Timing {
    // The daily login runs this long after 00:00 UTC, so that the server has
    // surely turned to the new day whose date the password carries.
    std::chrono::milliseconds refreshMargin{3000};
    // How long a request to the Z Office server may go without progress
    // before it is given up.
    std::chrono::milliseconds transferTimeout{QNetworkRequest::DefaultTransferTimeout};
};

} // namespace zapi
