#pragma once

#include "integration/contract/tip/MissingItem.h"
#include "integration/records/IntegrationItem.h"

#include <QList>

namespace tip {

// A script poll that reached its partner. The list may be empty; every item in
// it is a parentless record that now belongs to whoever receives the result.
struct ScriptsCompleteResult {
    QList<IntegrationItem *> prescriptions;
    // What the partner named in the window and did not return; the rest
    // of the window is in the list.
    MissingItems missing{};
};

} // namespace tip
