/*
 * Measures how long the watched thread goes between beats and samples what it was running
 * meanwhile. beat() stores the time under the lock; a second thread in watch() polls it every 5
 * ms, opens a stall once the beat is older than the threshold, and calls sample() to signal the
 * watched thread and collect its stack through g_frames and g_depth. The next beat closes the
 * stall, which replaces the stored one if it counted and is longer. Addresses stay raw until
 * longest() names them.
 */
#include "tests/support/StallWatch.h"

#include <QFileInfo>
#include <QHash>
#include <QMap>

#include <cerrno>
#include <csignal>
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>

#include <algorithm>
#include <cstdlib>

namespace tvtest {

namespace {

constexpr int maxFrames = 64;
// The handler's own frame and the signal's return trampoline come first.
constexpr int handlerFrames = 2;
// The part of the gap between two beats that counts as normal; watch() subtracts it from a stall's
// length.
constexpr qint64 beatNs = 10'000'000;
constexpr qint64 sampleEveryNs = 10'000'000;
// A stall of seconds keeps its first stacks; they say as much as the rest.
constexpr qsizetype keptStacks = 400;

void *g_frames[maxFrames];
// -1 means no stack has been noted yet; the handler stores the frame count, which also releases
// g_frames to the reader.
std::atomic_int g_depth{-1};

int stallSignal()
{
    // SIGRTMIN is a run-time value in glibc, so this cannot be a constexpr.
    return SIGRTMIN + 5;
}

void noteStack(int)
{
    // The handler may interrupt code between a failed call and its look at errno, so the value is
    // put back.
    const int saved = errno;
    g_depth.store(backtrace(g_frames, maxFrames), std::memory_order_release);
    errno = saved;
}

qint64 steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QString demangled(const char *name)
{
    int status = 0;
    char *readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    // A plain C symbol is no mangled C++ name, so the call fails and the raw name is used.
    const QString text = QString::fromLatin1(status == 0 && readable ? readable : name);
    std::free(readable);
    return text;
}

struct Frame {
    QString function;
    // In the program itself, not in a library it loaded.
    bool program = false;
};

// Each address (a return address, so the call is the byte before it) named
// by the symbol it lies in, in the process itself: a tool that reads the
// debug information would be a child as large as the program, which the
// benchmark's figure of peak memory counts. The program exports its symbols
// for this (the benchmark is linked so).
Frame nameFrame(quintptr address)
{
    Dl_info info{};
    const quintptr call = address - 1;
    if (dladdr(reinterpret_cast<void *>(call), &info) == 0 || !info.dli_fname)
        return {QStringLiteral("0x%1").arg(call, 0, 16), false};
    static const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    const QString object = QFileInfo(QString::fromLocal8Bit(info.dli_fname)).canonicalFilePath();
    // An offset from the load base does not change with where the library was loaded; a frame
    // without a symbol reads like libx.so+0x1a2b.
    const quintptr offset = call - reinterpret_cast<quintptr>(info.dli_fbase);
    return {info.dli_sname ? demangled(info.dli_sname)
                           : QFileInfo(object).fileName() + QStringLiteral("+0x%1").arg(offset, 0, 16),
            object == program};
}

} // namespace

StallWatch::StallWatch(std::chrono::milliseconds threshold)
    : m_thresholdNs(std::chrono::duration_cast<std::chrono::nanoseconds>(threshold).count())
{
}

StallWatch::~StallWatch()
{
    stop();
}

void StallWatch::start()
{
    if (m_running.exchange(true))
        return;
    struct sigaction action{};
    action.sa_handler = noteStack;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(stallSignal(), &action, nullptr);
    // The first backtrace loads what it needs; never in the handler.
    void *warm[4];
    backtrace(warm, 4);
    m_mainThread = pthread_self();
    {
        const QMutexLocker lock(&m_lock);
        // Counts as a first beat, so the time before start() is no stall.
        m_lastBeatNs = steadyNs();
        m_lastBeatWallMs = QDateTime::currentMSecsSinceEpoch();
        m_longest = {};
    }
    m_thread = std::thread([this] { watch(); });
}

void StallWatch::stop()
{
    if (!m_running.exchange(false))
        return;
    m_thread.join();
}

void StallWatch::beat(bool counted)
{
    const QMutexLocker lock(&m_lock);
    m_lastBeatNs = steadyNs();
    m_lastBeatWallMs = QDateTime::currentMSecsSinceEpoch();
    m_lastCounted = counted;
}

QList<quintptr> StallWatch::sample()
{
    g_depth.store(-1, std::memory_order_release);
    if (pthread_kill(m_mainThread, stallSignal()) != 0)
        return {};
    // Waits at most 100 ms: a thread that does not get to run leaves the depth at -1, and the
    // empty stack returned still counts as a sample.
    const qint64 until = steadyNs() + 100'000'000;
    while (g_depth.load(std::memory_order_acquire) < 0 && steadyNs() < until)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    const int depth = g_depth.load(std::memory_order_acquire);
    QList<quintptr> stack;
    for (int i = handlerFrames; i < depth; ++i)
        stack.append(reinterpret_cast<quintptr>(g_frames[i]));
    return stack;
}

void StallWatch::watch()
{
    bool stalled = false;
    qint64 stalledSinceNs = 0;
    qint64 lastSampleNs = 0;
    Sampled current;
    while (m_running) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        qint64 lastBeat = 0;
        qint64 lastWall = 0;
        bool counted = true;
        {
            const QMutexLocker lock(&m_lock);
            lastBeat = m_lastBeatNs;
            lastWall = m_lastBeatWallMs;
            counted = m_lastCounted;
        }
        // A changed time means a beat came, which is what ends a stall; one still open at stop()
        // is not recorded.
        if (stalled && lastBeat != stalledSinceNs) {
            stalled = false;
            // Beats at 0 and 120 ms make a stall of 110 ms, once the 10 ms of beatNs are taken
            // off.
            current.lengthMs = (lastBeat - stalledSinceNs - beatNs) / 1'000'000;
            const QMutexLocker lock(&m_lock);
            if (counted && current.lengthMs > m_longest.lengthMs)
                m_longest = std::move(current);
        }
        const qint64 now = steadyNs();
        if (!stalled && now - lastBeat > m_thresholdNs) {
            stalled = true;
            stalledSinceNs = lastBeat;
            current = {lastWall, 0, {}};
            // Zero makes the first sample due at once, in this same pass.
            lastSampleNs = 0;
        }
        // Past 400 stacks, about 4 s of stall or more, sampling ends but the length is still
        // measured to the next beat.
        if (stalled && now - lastSampleNs >= sampleEveryNs && current.stacks.size() < keptStacks) {
            current.stacks.append(sample());
            lastSampleNs = now;
        }
    }
}

StallWatch::Stall StallWatch::longest() const
{
    Sampled longest;
    {
        // Copied so that the slow naming below runs without the lock, which beat() needs on the
        // watched thread.
        const QMutexLocker lock(&m_lock);
        longest = m_longest;
    }
    Stall stall;
    if (longest.lengthMs <= 0)
        return stall;
    stall.began = QDateTime::fromMSecsSinceEpoch(longest.beganMs);
    stall.length = std::chrono::milliseconds(longest.lengthMs);
    stall.samples = int(longest.stacks.size());
    QHash<quintptr, Frame> named;
    for (const QList<quintptr> &stack : std::as_const(longest.stacks))
        for (const quintptr address : stack)
            if (!named.contains(address))
                named.insert(address, nameFrame(address));
    // Of each stack, the innermost frame in the program's own code.
    QMap<QString, int> innermost;
    for (const QList<quintptr> &stack : std::as_const(longest.stacks)) {
        const auto ours = std::find_if(stack.cbegin(), stack.cend(),
                                       [&named](quintptr address) { return named.value(address).program; });
        // A stack with no frame of the program counts under its innermost frame, whichever library
        // that is in.
        ++innermost[ours != stack.cend() ? named.value(*ours).function
                     : stack.isEmpty()  ? QStringLiteral("(no stack: the thread did not run in time)")
                                        : named.value(stack.first()).function];
    }
    QList<std::pair<int, QString>> counted;
    for (auto it = innermost.cbegin(); it != innermost.cend(); ++it)
        counted.append({it.value(), it.key()});
    std::sort(counted.begin(), counted.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    for (const auto &[count, frame] : std::as_const(counted))
        stall.where << QStringLiteral("%1 × %2").arg(count).arg(frame);
    if (!longest.stacks.isEmpty()) {
        stall.where << QStringLiteral("the stack in the middle of it:");
        for (const quintptr address : longest.stacks.at(longest.stacks.size() / 2))
            stall.where << QStringLiteral("    ") + named.value(address).function;
    }
    return stall;
}

} // namespace tvtest
