#pragma once

#include <QString>

#include <cstdio>

// A test build of the program (TV_STARTUP_TRACE) reports its start-up
// choices and its teardown on standard error, so that tests of the whole
// program can see what otherwise leaves no trace. In the program itself this
// does nothing.
inline void startupTrace([[maybe_unused]] const QString &what)
{
#ifdef TV_STARTUP_TRACE
    std::fprintf(stderr, "trace: %s\n", qUtf8Printable(what));
    std::fflush(stderr);
#endif
}
