#pragma once

#include "tests/support/PoolHold.h"

namespace tvtest {

// Takes both threads of Qt's global pool, cut down to two as on a
// two-processor PC, as an analytics extraction and its compression took
// them, until the hold goes: whatever is queued on the pool meanwhile waits.
// The pool's size and threads are given back on the way out.
class GlobalPoolHold : public PoolHold
{
public:
    // Returns once both threads are held, or after a minute without.
    GlobalPoolHold();
};

} // namespace tvtest
