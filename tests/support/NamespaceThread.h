#pragma once

#include "tests/support/ServiceThread.h"

namespace tvtest {

class NetworkNamespace;

// A thread with an event loop that lives in another network namespace:
// objects made on it (through call) open their sockets there, as a second
// program on another computer would. Everything made on it must also be
// deleted on it, before the thread ends.
class NamespaceThread : public ServiceThread
{
    Q_OBJECT
public:
    explicit NamespaceThread(const NetworkNamespace &networkNamespace);

protected:
    bool enter() override;

private:
    const NetworkNamespace &m_namespace;
};

} // namespace tvtest
