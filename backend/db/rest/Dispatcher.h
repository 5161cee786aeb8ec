#pragma once

#include "cloud/runtime/SerialDispatcher.h"

namespace db::rest {

// The serial queue of the cloud register backend: its requests never
// overlap, whoever queues them. Made on first use, never deleted.
class Dispatcher final : public restruntime::SerialDispatcher
{
    Q_OBJECT
public:
    static Dispatcher *instance();

protected:
    void logProcess(bool processing, std::size_t size) const override;
    void logRequestCompleted(std::size_t size) const override;

private:
    Dispatcher();
    static Dispatcher *s_instance;
};

} // namespace db::rest
