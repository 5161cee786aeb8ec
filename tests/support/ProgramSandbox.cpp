/*
 * Gives a program under test folders, settings and an environment of its own under one root, then
 * finds, watches and ends the processes that run there. The XDG_RUNTIME_DIR value set by
 * programEnvironment() is also the mark by which sandboxProcesses() knows them in /proc, so a
 * process started without that environment is not found. endSandboxProcesses(),
 * oneSandboxProcess() and cutThePower() build on that search. Other helpers read the log, the
 * socket connections and the figures of threads and processes.
 */
#include "tests/support/ProgramSandbox.h"

#include "tests/support/Await.h"
#include "tests/support/XDisplay.h"
#include "tvversion.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <utility>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace tvtest {

QString programSettingsFile(const QTemporaryDir &root)
{
    return root.filePath(u"config/Tolvane Technology/Quellmark.ini"_s);
}

// Replaces the whole file, as WriteOnly truncates it. The extra text follows the feed on a new
// line, so it can add keys to [General] or open groups of its own.
bool writeProgramSettings(const QTemporaryDir &root, const QString &feed, const QByteArray &extra)
{
    QDir().mkpath(QFileInfo(programSettingsFile(root)).absolutePath());
    QFile settings(programSettingsFile(root));
    return settings.open(QIODevice::WriteOnly)
        && settings.write("[General]\nVelopack_TI_Source=" + feed.toUtf8() + '\n' + extra) > 0;
}

QProcessEnvironment programEnvironment(const QTemporaryDir &root)
{
    const QString feed = root.filePath(u"feed"_s);
    QDir().mkpath(feed);
    // The feed offers tv::applicationVersion, the version the tests are built with, so a
    // comparison with that version finds nothing newer.
    QFile releases(feed + u"/releases.json"_s);
    if (!releases.open(QIODevice::WriteOnly)
        || releases.write(R"({"packageId": "TolvaneIntegration", "version": ")" + QByteArray(tv::applicationVersion)
                          + R"(", "fileName": "TolvaneIntegration-full.tar.gz", "size": 1, "sha256": ")"
                          + QByteArray(64, '0') + "\"}") <= 0
        || !writeProgramSettings(root, feed))
        qFatal("Cannot write the update feed under %s", qPrintable(root.path()));

    // Starts from the test's own environment, so that variables not replaced or removed below
    // still reach the program.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto &[variable, folder] :
         {std::pair{"HOME", "home"}, {"XDG_DATA_HOME", "data"}, {"XDG_CONFIG_HOME", "config"},
          {"XDG_CACHE_HOME", "cache"}, {"XDG_RUNTIME_DIR", "runtime"}, {"TMPDIR", "tmp"}}) {
        const QString path = root.filePath(QString::fromLatin1(folder));
        QDir().mkpath(path);
        environment.insert(QString::fromLatin1(variable), path);
    }
    // The XDG rules ask for a runtime folder that its owner alone can use (mode 0700), while
    // mkpath() leaves the mode to the umask.
    QFile::setPermissions(root.filePath(u"runtime"_s), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    // An inherited pattern would change the form of the program's Qt messages.
    environment.remove(u"QT_MESSAGE_PATTERN"_s);
    environment.remove(u"VELOPACK_FIRSTRUN"_s);
    environment.remove(u"VELOPACK_RESTART"_s);
    const QString asan = environment.value(u"ASAN_OPTIONS"_s);
    // Put last because a later option overrides an earlier one: "detect_leaks=1" becomes
    // "detect_leaks=1:detect_leaks=0".
    environment.insert(u"ASAN_OPTIONS"_s, (asan.isEmpty() ? QString() : asan + u':') + u"detect_leaks=0"_s);
    return environment;
}

QProcessEnvironment onDisplay(QProcessEnvironment environment, const XDisplay &display)
{
    environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    environment.insert(u"DISPLAY"_s, display.name());
    // The X keyboard library hands strndup names without a terminating null
    // together with their length; the strict check reads past them.
    QStringList asan = environment.value(u"ASAN_OPTIONS"_s).split(u':', Qt::SkipEmptyParts);
    // Without the option the sanitizer falls back to its default, which is off; the other options
    // stay as they were.
    asan.removeIf([](const QString &option) { return option.startsWith(u"strict_string_checks="_s); });
    environment.insert(u"ASAN_OPTIONS"_s, asan.join(u':'));
    return environment;
}

QString programLogFolder(const QTemporaryDir &root)
{
    return root.filePath(u"data/Tolvane Technology/Tolvane Integration"_s);
}

QStringList programLogLines(const QTemporaryDir &root)
{
    const QDir folder(programLogFolder(root));
    const QStringList logs = folder.entryList({u"Log-*.txt"_s}, QDir::Files);
    // With no log, or with several, there is no single file to read and the result is empty.
    if (logs.size() != 1)
        return {};
    return QString::fromUtf8(readWholeFile(folder.filePath(logs.first()))).split(u'\n', Qt::SkipEmptyParts);
}

QByteArray readWholeFile(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty, so a process that ends during a search of /proc
    // just drops out of it.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QList<qint64> sandboxProcesses(const QTemporaryDir &root)
{
    const QByteArray runtime = "XDG_RUNTIME_DIR=" + QFile::encodeName(root.filePath(u"runtime"_s));
    QList<qint64> found;
    const QStringList processes = QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &name : processes) {
        bool number = false;
        const qint64 processId = name.toLongLong(&number);
        // Names that are not numbers, such as "self", are passed over. The environ entries are
        // separated by null bytes and compared whole, so a root whose path merely begins the same
        // does not match.
        if (number && readWholeFile(u"/proc/%1/environ"_s.arg(processId)).split('\0').contains(runtime))
            found << processId;
    }
    return found;
}

int instanceConnections(const QTemporaryDir &root)
{
    return instanceConnections(root.filePath(u"runtime"_s));
}

int instanceConnections(const QString &folder)
{
    const QDir runtime(folder);
    // QDir lists sockets under System, not under Files.
    const QStringList sockets = runtime.entryList({u"raise-*"_s}, QDir::System);
    if (sockets.size() != 1)
        return 0;
    const QByteArray path = QFile::encodeName(runtime.filePath(sockets.first()));
    int connections = 0;
    // "Num RefCount Protocol Flags Type St Inode Path": a socket the
    // listener took carries its path, and is connected (state 03).
    for (const QByteArray &line : readWholeFile(u"/proc/net/unix"_s).split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // A path with spaces spans several fields, so they are joined again from the eighth on.
        // The listening socket has the same path but another state, and is not counted.
        connections += fields.size() >= 8 && fields.at(5) == "03" && fields.mid(7).join(' ') == path;
    }
    return connections;
}

bool endSandboxProcesses(const QTemporaryDir &root)
{
    for (const qint64 processId : sandboxProcesses(root))
        ::kill(pid_t(processId), SIGKILL);
    // A killed process that its parent has not yet reaped has an empty environ, so it no longer
    // counts here.
    return waitUntil([&] { return sandboxProcesses(root).isEmpty(); }, std::chrono::minutes(1));
}

qint64 oneSandboxProcess(const QTemporaryDir &root)
{
    qint64 one = 0;
    waitUntil(
        [&] {
            const QList<qint64> running = sandboxProcesses(root);
            // Set anew on each try, so a wait that runs out returns 0 and not a process seen
            // earlier.
            one = running.size() == 1 ? running.first() : 0;
            return one != 0;
        },
        std::chrono::minutes(1));
    return one;
}

bool cutThePower(const QTemporaryDir &root)
{
    return waitUntil(
        [&] {
            // The processes found are stopped before the first is killed, so that none of them can
            // react to the end of another. The search is repeated until it finds nothing, which
            // also catches a child started between a search and its signals.
            const QList<qint64> processes = sandboxProcesses(root);
            for (const qint64 processId : processes)
                ::kill(pid_t(processId), SIGSTOP);
            for (const qint64 processId : processes)
                ::kill(pid_t(processId), SIGKILL);
            return processes.isEmpty();
        },
        std::chrono::minutes(1));
}

QList<qint64> threadsNamed(qint64 processId, const QByteArray &name)
{
    QList<qint64> threads;
    const QDir tasks(u"/proc/%1/task"_s.arg(processId));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // The kernel ends comm with a line break, hence trimmed(), and cuts thread names to 15
        // bytes, so a longer name finds nothing.
        if (readWholeFile(tasks.filePath(task + u"/comm"_s)).trimmed() == name)
            threads << task.toLongLong();
    }
    return threads;
}

qint64 timesWoken(qint64 processId, qint64 threadId)
{
    // This counter grows when the thread gives up the processor to wait. Two equal readings mean
    // that it has not gone back to waiting in between; -1 means that the figure could not be read,
    // as when the thread is gone.
    const QByteArray field = "voluntary_ctxt_switches:";
    for (const QByteArray &line : readWholeFile(u"/proc/%1/task/%2/status"_s.arg(processId).arg(threadId)).split('\n')) {
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().toLongLong();
    }
    return -1;
}

qint64 processorTime(qint64 processId)
{
    // "pid (name) state ...": the name may hold anything; the user and system
    // times are the 11th and 12th fields after the state.
    const QByteArray stat = readWholeFile(u"/proc/%1/stat"_s.arg(processId));
    // Cut after the last bracket, the list has the state at index 0. If the process is gone the
    // fields are missing, the conversions fail and the result is -1.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 1).simplified().split(' ');
    bool user = false;
    bool system = false;
    const qint64 ticks = fields.value(11).toLongLong(&user) + fields.value(12).toLongLong(&system);
    if (!user || !system)
        return -1;
    // Clock ticks to milliseconds: at 100 ticks a second, 250 ticks give 2500. Multiplying first
    // keeps the fraction of a second.
    return ticks * 1000 / ::sysconf(_SC_CLK_TCK);
}

} // namespace tvtest
