#pragma once

#include <QDateTime>

namespace tip {

// The window of one script poll: every script dispensed from `from` up to `to`.
struct GetScriptsArguments {
    QDateTime from;
    QDateTime to;
};

} // namespace tip
