#pragma once

namespace tip {

// A poll's answer when the partner holds more in the window than one read
// may carry (a page, order or request cap reached): nothing of the window is
// handed over, and the handler reads it again in parts small enough to be
// read whole. The partner did answer, so the integration stays active.
struct SplitWindowResult {
};

} // namespace tip
