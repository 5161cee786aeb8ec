#pragma once

#include "integration/records/IntegrationInvoiceItem.h"
#include "integration/records/IntegrationItem.h"

#include <QEventLoop>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

// What the benchmark programs in this folder share.
namespace tvbench {

// The median of the values: the middle one, or the mean of the two middle
// ones for an even count; 0 for none.
double median(std::vector<double> values);

// `count` distinct scripts, every field filled, every fifth a Schedule 8,
// their source ids `sourcePrefix` and a number.
std::vector<std::unique_ptr<IntegrationItem>> makeItems(int count, const QString &sourcePrefix = QStringLiteral("bench-"));
// `count` distinct invoices of one to five lines, every field filled, every
// fourth line a Schedule 8.
std::vector<std::unique_ptr<IntegrationInvoiceItem>> makeInvoices(int count);

// This process's resident memory now and its peak since it started or since
// the last resetPeakMemory(), in kB, from /proc/self/status; -1 when unread.
// A step's own memory is the peak over a reset taken just before it, less
// what was resident then: what the process held before (its libraries, the
// records it was handed) is not the step's.
long residentKb();
long peakResidentKb();
void resetPeakMemory();

// Runs the event loop until done() or the time is up; done()'s last answer.
// (QTest's waits sleep between rounds of events, which would throttle a long
// transfer.)
template<typename Done>
bool runUntil(Done done, std::chrono::milliseconds limit)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    poll.start(1);
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    if (!done())
        loop.exec();
    return done();
}

// The service half of a benchmark: writes `port` to `portFile` (whole, by a
// rename, so the script never reads half a number), then runs the event loop
// until standard input closes. Every other read from standard input calls
// `onInput`. Returns the process's exit code; `program` names it in errors.
int serveUntilInputCloses(const char *program, const QString &portFile, quint16 port,
                          const std::function<void()> &onInput = {});
// The same for a service that tells the script where it is by other means.
int runUntilInputCloses(const std::function<void()> &onInput = {});

} // namespace tvbench
