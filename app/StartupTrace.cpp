#include "app/StartupTrace.h"

#include <cstdio>

namespace {

// Set once, before the program starts any thread; read on the main thread.
bool traceEnabled = false;

} // namespace

void enableStartupTrace()
{
    traceEnabled = true;
}

void startupTrace(const QString &what)
{
    if (!traceEnabled)
        return;
    std::fprintf(stderr, "trace: %s\n", qUtf8Printable(what));
    std::fflush(stderr);
}
