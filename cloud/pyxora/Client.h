#pragma once

#include "cloud/pyxora/Dispatcher.h"
#include "cloud/pyxora/PYXC_LoginRequest.h"

#include <functional>

namespace PyxoraCloud {

// Anything of the analytics link that can log in and out, and the way its
// jobs reach the link's serial queue. The queue forwarders use nothing of
// the object they are called on.
class Client
{
public:
    virtual void authorise(const PYXC_LoginRequest &request) = 0;
    virtual void unauthorise() = 0;

    void enqueue(std::function<void()> job) { Dispatcher::instance()->enqueue(std::move(job)); }
    void enqueueFront(std::function<void()> job) { Dispatcher::instance()->enqueueFront(std::move(job)); }
    void requestCompleted() { Dispatcher::instance()->requestCompleted(); }

protected:
    // Never deleted through this interface.
    ~Client() = default;
};

} // namespace PyxoraCloud
