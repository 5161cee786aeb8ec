#pragma once

#include <QDateTime>

namespace tip {

// The window of one invoice poll: every invoice received from `from` up to `to`.
struct GetInvoicesArguments {
    QDateTime from;
    QDateTime to;
    // One part of a window the handler reads in parts: `to` is binding, and
    // a partner that leaves a window ending today open at its end must ask
    // up to `to` all the same, or the part would be as large as the whole.
    bool part = false;
};

} // namespace tip
