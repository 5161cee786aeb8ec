#pragma once

class QThreadPool;

namespace dbframe {

// The threads the partners' polls run their database and file work on: a
// pool of the process's own, not Qt's global pool. An analytics extraction
// and its compression may hold that one for minutes (both its threads on a
// two-processor PC), and a poll queued behind them waited until it gave up
// on a partner it had never asked.
//
// Four threads: the script and the invoice poll each have one partner's
// work under way at a time, and a worker given up inside the driver of a
// partner server that stopped answering keeps its thread until the driver
// lets go; two more leave room for two such workers before the next poll
// has to wait. That partner's later polls of the same kind take no thread
// meanwhile, so one stopped server holds at most one thread a kind. A poll
// that still finds none free in time says so (see PollWorker::onPool).
// Threads idle for half a minute end.
//
// Never destroyed: a worker held by a stopped server must not hold up the
// program's exit.
class PollThreads
{
public:
    static constexpr int count = 4;

    static QThreadPool *pool();
};

} // namespace dbframe
