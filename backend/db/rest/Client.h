#pragma once

#include "backend/db/rest/Dispatcher.h"

#include <functional>

namespace db::rest {

// How the cloud backend's API objects reach their serial queue: both
// forward to the one Dispatcher and use nothing of the object.
class Client
{
public:
    void enqueue(std::function<void()> job) { Dispatcher::instance()->enqueue(std::move(job)); }
    void requestCompleted() { Dispatcher::instance()->requestCompleted(); }

protected:
    ~Client() = default;
};

} // namespace db::rest
