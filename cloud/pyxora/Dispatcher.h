#pragma once

#include "cloud/runtime/SerialDispatcher.h"

namespace PyxoraCloud {

// The serial queue of the cloud analytics link: its requests never overlap,
// whoever queues them. The login state's log-in, refresh and log-out jobs go
// to the head of the queue, every other job to the back. Made on first use,
// never deleted.
class Dispatcher final : public restruntime::SerialDispatcher
{
    Q_OBJECT
public:
    static Dispatcher *instance();

    using SerialDispatcher::enqueueFront;

protected:
    void logProcess(bool processing, std::size_t size) const override;
    void logRequestCompleted(std::size_t size) const override;

private:
    Dispatcher();
    static Dispatcher *s_instance;
};

} // namespace PyxoraCloud
