#pragma once

#include <functional>

namespace FredDispensePlus {

// Access to the one Dispatcher for the job classes.
class Client
{
public:
    static void enqueue(const std::function<void()> &job);
    // A started job calls this exactly once, after its request has been
    // answered, has failed or has timed out and its result has been reported.
    static void requestCompleted();
};

} // namespace FredDispensePlus
