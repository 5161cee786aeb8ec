#pragma once

#include <QDateTime>

namespace tip {

// The window of one invoice poll: every invoice received from `from` up to `to`.
struct GetInvoicesArguments {
    QDateTime from;
    QDateTime to;
};

} // namespace tip
