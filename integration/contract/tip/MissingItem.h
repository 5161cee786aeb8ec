#pragma once

#include <QList>
#include <QString>

namespace tip {

// A record the partner named in the window (a search listed it, an order
// line pointed at it) and then did not return when asked for it. The read
// was otherwise whole; whether the record may still come is the handler's
// to judge.
struct MissingItem {
    // The source id the record would have carried ("MinfosID-", "z-" ...).
    QString sourceId;
    // Why it is missing, as the log and the pharmacy are told.
    QString reason;

    // "<source id> (<reason>)", as the log and the pharmacy read it.
    QString text() const { return reason.isEmpty() ? sourceId : sourceId + QStringLiteral(" (") + reason + u')'; }

    friend bool operator==(const MissingItem &, const MissingItem &) = default;
};

using MissingItems = QList<MissingItem>;

} // namespace tip
