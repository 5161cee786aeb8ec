#pragma once

namespace tip {

// A poll's answer when its partner is gone: the integration is to be switched
// inactive, and it is tested again before its next poll.
struct DeactivateResult {
};

} // namespace tip
