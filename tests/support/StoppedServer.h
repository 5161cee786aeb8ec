#pragma once

#include <sys/types.h>

namespace tvtest {

// Stops a test server and every process it started (a PostgreSQL postmaster
// and its backends, say) with SIGSTOP, and lets them go on with SIGCONT: the
// server keeps its sockets, so clients connect and send as ever but nothing
// answers, as with a machine that hangs. The processes of the tree are
// found through /proc each time, so children started in between are caught.
class StoppedServer
{
public:
    // True when the root process was signalled; its descendants are
    // signalled too, the root first when stopping and last when resuming,
    // so that it starts no child that would miss the signal.
    static bool stop(pid_t root);
    static bool resume(pid_t root);
};

} // namespace tvtest
