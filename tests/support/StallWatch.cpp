#include "tests/support/StallWatch.h"

#include "tests/support/ToolRun.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMap>

#include <cerrno>
#include <csignal>
#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <pthread.h>

#include <algorithm>
#include <cstdlib>

namespace tvtest {

namespace {

constexpr int maxFrames = 64;
// The handler's own frame and the signal's return trampoline come first.
constexpr int handlerFrames = 2;
constexpr qint64 beatNs = 10'000'000;
constexpr qint64 sampleEveryNs = 10'000'000;
// A stall of seconds keeps its first stacks; they say as much as the rest.
constexpr qsizetype keptStacks = 400;

void *g_frames[maxFrames];
std::atomic_int g_depth{-1};

int stallSignal()
{
    return SIGRTMIN + 5;
}

void noteStack(int)
{
    const int saved = errno;
    g_depth.store(backtrace(g_frames, maxFrames), std::memory_order_release);
    errno = saved;
}

qint64 steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Whether the object at `path` is loaded where its file says (a program
// built without PIE): its addresses are then looked up as they are.
bool fixedAddresses(const QString &path)
{
    QFile file(path);
    Elf64_Ehdr header{};
    return file.open(QIODevice::ReadOnly) && file.read(reinterpret_cast<char *>(&header), sizeof header) == sizeof header
           && header.e_type == ET_EXEC;
}

QString demangled(const char *name)
{
    int status = 0;
    char *readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    const QString text = QString::fromLatin1(status == 0 && readable ? readable : name);
    std::free(readable);
    return text;
}

struct Frame {
    QString function;
    QString file; // with its line; empty when unknown
};

// Each address (a return address, so the call is the byte before it) named
// by function and source line, with the debug information of the object it
// lies in where it has some, else by its exported name.
QHash<quintptr, Frame> nameFrames(const QList<quintptr> &addresses)
{
    QHash<quintptr, Frame> named;
    QMap<QString, QList<std::pair<quintptr, quintptr>>> byObject; // object: (address, its offset there)
    QHash<QString, bool> fixed;
    for (const quintptr address : addresses) {
        Dl_info info{};
        const quintptr call = address - 1;
        if (dladdr(reinterpret_cast<void *>(call), &info) == 0 || !info.dli_fname) {
            named.insert(address, {QStringLiteral("0x%1").arg(call, 0, 16), {}});
            continue;
        }
        const QString object = QString::fromLocal8Bit(info.dli_fname);
        if (!fixed.contains(object))
            fixed.insert(object, fixedAddresses(object));
        const quintptr offset = fixed.value(object) ? call : call - reinterpret_cast<quintptr>(info.dli_fbase);
        byObject[object].append({address, offset});
        named.insert(address, {info.dli_sname ? demangled(info.dli_sname)
                                              : QFileInfo(object).fileName() + QStringLiteral("+0x%1").arg(offset, 0, 16),
                               {}});
    }
    for (auto it = byObject.cbegin(); it != byObject.cend(); ++it) {
        QStringList arguments{QStringLiteral("-f"), QStringLiteral("-C"), QStringLiteral("-e"), it.key()};
        for (const auto &[address, offset] : it.value())
            arguments << QStringLiteral("0x%1").arg(offset, 0, 16);
        const ToolRun lookup = ToolRun::run(QStringLiteral("addr2line"), arguments);
        if (!lookup.succeeded())
            continue;
        const QStringList lines = QString::fromUtf8(lookup.output).split(u'\n');
        for (qsizetype i = 0; i < it.value().size() && 2 * i + 1 < lines.size(); ++i) {
            Frame &frame = named[it.value().at(i).first];
            if (!lines.at(2 * i).startsWith(u'?'))
                frame.function = lines.at(2 * i);
            if (!lines.at(2 * i + 1).startsWith(u'?'))
                frame.file = lines.at(2 * i + 1).section(u' ', 0, 0);
        }
    }
    return named;
}

} // namespace

StallWatch::StallWatch(QString sourceRoot, std::chrono::milliseconds threshold)
    : m_sourceRoot(std::move(sourceRoot))
    , m_thresholdNs(std::chrono::duration_cast<std::chrono::nanoseconds>(threshold).count())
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
        if (stalled && lastBeat != stalledSinceNs) {
            stalled = false;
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
            lastSampleNs = 0;
        }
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
        const QMutexLocker lock(&m_lock);
        longest = m_longest;
    }
    Stall stall;
    if (longest.lengthMs <= 0)
        return stall;
    stall.began = QDateTime::fromMSecsSinceEpoch(longest.beganMs);
    stall.length = std::chrono::milliseconds(longest.lengthMs);
    stall.samples = int(longest.stacks.size());
    QList<quintptr> addresses;
    for (const QList<quintptr> &stack : std::as_const(longest.stacks))
        addresses += stack;
    std::sort(addresses.begin(), addresses.end());
    addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
    const QHash<quintptr, Frame> named = nameFrames(addresses);
    const auto text = [&named](quintptr address) {
        const Frame frame = named.value(address);
        return frame.file.isEmpty() ? frame.function : frame.function + u' ' + QFileInfo(frame.file).fileName();
    };
    // Of each stack, the innermost frame in the project's own sources.
    QMap<QString, int> innermost;
    for (const QList<quintptr> &stack : std::as_const(longest.stacks)) {
        const auto ours = std::find_if(stack.cbegin(), stack.cend(), [&](quintptr address) {
            return !m_sourceRoot.isEmpty() && named.value(address).file.startsWith(m_sourceRoot);
        });
        ++innermost[ours != stack.cend() ? text(*ours) : stack.isEmpty() ? QStringLiteral("(no stack)") : text(stack.first())];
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
            stall.where << QStringLiteral("    ") + text(address);
    }
    return stall;
}

} // namespace tvtest
