/*
 * Sets up an installed program, its update helper and a feed of packages under one temporary root,
 * then lets a test steer and observe an update. Installing comes first, since the wrappers are
 * written into the install folder, and publishing keeps the package's bytes for later delivery and
 * hashing. Holds work through marker files in the root: shell scripts standing in for the helper,
 * the updated program or the relaunched one loop while their marker exists, and a release removes
 * it. Progress is read back from the files and processes the update leaves behind.
 */
#include "tests/support/UpdateBed.h"

#include "tests/support/Await.h"
#include "tests/support/ProgramSandbox.h"
#include "tests/support/TarArchive.h"
#include "tvversion.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace tvtest {

// QFile::copy never overwrites, so this fails when the path already exists. The permissions are
// set outright, so the copy can be run by its owner whatever the source's mode was.
bool copyProgram(const QString &path, const QString &from)
{
    return QDir().mkpath(QFileInfo(path).absolutePath()) && QFile::copy(from, path)
        && QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

UpdateBed::UpdateBed(const QTemporaryDir &root, Programs programs, const QString &disk)
    : m_root(root)
    , m_programs(std::move(programs))
    , m_disk(disk)
{
}

bool UpdateBed::install(const QString &from, bool withHelper)
{
    // The helper is copied second because copyProgram() is what creates the folder.
    return copyProgram(program(), from.isEmpty() ? m_programs.program : from)
        && (!withHelper || QFile::copy(m_programs.helper, folder() + u"/tolvane-apply-update"_s));
}

// A lying feed is given 64 letters "a" as the checksum, as long as the hex digest packageSha256()
// returns but not matching the package.
void UpdateBed::publish(bool lying, NewProgram newProgram, const QString &version)
{
    TarArchive release;
    switch (newProgram) {
    case NewProgram::Recorder:
        release.addFile(u"tolvane-integration"_s, readWholeFile(m_programs.recorder), 0755);
        break;
    case NewProgram::EndsAtOnce:
        release.addFile(u"tolvane-integration"_s, "#!/bin/sh\nexit 3\n", 0755);
        break;
    case NewProgram::ThisProgram:
    case NewProgram::FailsToStart:
        // The script replaces itself with the real program and then runs that. It copies to a
        // temporary name and renames, so the shell goes on reading its old file rather than one
        // overwritten under it. The hold comes after the swap: the large program file is already
        // in place while the start still waits.
        release.addFile(u"tolvane-integration"_s,
                        "#!/bin/sh\ncp '"
                            + QFile::encodeName(newProgram == NewProgram::ThisProgram ? m_programs.program
                                                                                      : m_programs.failing)
                            + "' \"$0.new.$$\" && mv -f \"$0.new.$$\" \"$0\" || exit 1\n"
                            + heldWhile(m_root.filePath(u"updated-program-held"_s)) + "exec \"$0\" \"$@\"\n",
                        0755);
        break;
    }
    release.addFile(u"tolvane-apply-update"_s, readWholeFile(m_programs.helper), 0755);
    release.addFile(u"readme.txt"_s, version.toUtf8());
    m_package = release.gzipped();
    m_feed.publish(version, m_package, {}, lying ? QByteArray(64, 'a') : QByteArray());
    m_packageName = m_feed.fileName();
}

void UpdateBed::offerNoUpdate()
{
    // m_package and m_packageName keep what the last publish() set.
    m_feed.publish(QString::fromLatin1(tv::applicationVersion), "running");
}

bool UpdateBed::holdHelper()
{
    // The marker is made before the wrapper, so a helper started as soon as the script is in place
    // already finds it.
    return hold(u"helper-held"_s) && wrapHelper();
}

bool UpdateBed::shortenHelpersWait(int milliseconds)
{
    // The value is kept and the whole script written anew, so both waits can be shortened, in
    // either order, along with a hold.
    m_helpersWait = milliseconds;
    return wrapHelper();
}

bool UpdateBed::shortenHelpersStartWait(int milliseconds)
{
    m_helpersStartWait = milliseconds;
    return wrapHelper();
}

bool UpdateBed::wrapHelper()
{
    const QString helper = folder() + u"/tolvane-apply-update"_s;
    QByteArray script = "#!/bin/sh\n" + heldWhile(m_root.filePath(u"helper-held"_s));
    if (m_helpersWait > 0 || m_helpersStartWait > 0) {
        // The value after "--timeout" and "--start-timeout", among the
        // helper's options (before "--"), is replaced; the arguments are
        // built anew behind the old.
        const auto replaced = [](const QByteArray &option, int value) -> QByteArray {
            if (value <= 0)
                return {};
            return "    if [ $options = yes ] && [ \"$previous\" = " + option + " ]; then argument="
                + QByteArray::number(value) + "; fi\n";
        };
        // The loop walks the original arguments while "set" appends each to the list, and the
        // shift then drops the originals. With a wait of 200, "--timeout 60 -- --timeout 5" has a
        // count of 5 and becomes "--timeout 200 -- --timeout 5": what follows "--" is left alone.
        script += "count=$#; previous=; options=yes\n"
                  "for argument in \"$@\"; do\n"
            + replaced("--timeout", m_helpersWait) + replaced("--start-timeout", m_helpersStartWait)
            + "    if [ \"$argument\" = -- ]; then options=no; fi\n"
              "    previous=$argument\n"
              "    set -- \"$@\" \"$argument\"\n"
              "done\n"
              "shift $count\n";
    }
    script += "exec '" + QFile::encodeName(m_programs.helper) + "' \"$@\"\n";
    // Removing first gives the script a file of its own; a process still running the old helper
    // keeps the old one.
    QFile::remove(helper);
    QFile file(helper);
    return file.open(QIODevice::WriteOnly) && file.write(script) == script.size()
        && file.setPermissions(file.permissions() | QFile::ExeOwner);
}

void UpdateBed::releaseHelper()
{
    QFile::remove(m_root.filePath(u"helper-held"_s));
}

// A wrapper that is still held counts too, as its shell has the script's path among its arguments.
// Gives 0 when no process matches.
qint64 UpdateBed::helperProcess() const
{
    for (const qint64 process : sandboxProcesses(m_root)) {
        if (readWholeFile(u"/proc/%1/cmdline"_s.arg(process)).contains("/tolvane-apply-update"))
            return process;
    }
    return 0;
}

bool UpdateBed::spoilDownloadedPackage() const
{
    // ReadWrite keeps the contents, where WriteOnly alone would truncate them, and ExistingOnly
    // fails rather than create a missing package. In a file of 1000 bytes, bytes 500 to 505 change
    // and the size stays.
    QFile package(m_root.filePath(u"cache/Tolvane Technology/Tolvane Integration/packages/"_s) + m_packageName);
    return package.open(QIODevice::ReadWrite | QIODevice::ExistingOnly) && package.seek(package.size() / 2)
        && package.write("spoilt") == 6;
}

bool UpdateBed::holdUpdatedProgram()
{
    // Only the scripts published for ThisProgram and FailsToStart look for this marker.
    return hold(u"updated-program-held"_s);
}

void UpdateBed::releaseUpdatedProgram()
{
    QFile::remove(m_root.filePath(u"updated-program-held"_s));
}

bool UpdateBed::holdRelaunch()
{
    // The installed file goes aside (a program running from it runs on), and
    // a script takes its place that puts a copy back and runs that, once let
    // go when it is the relaunch.
    const QString installed = m_root.filePath(u"installed-program"_s);
    const QString script = program() + u".held"_s;
    QFile file(script);
    // The spaces around the arguments let "--update" match as a whole word, also when it stands
    // first or last. A start without it skips the wait, and whichever start gets through first
    // puts the program back in the script's place.
    const bool written = hold(u"relaunch-held"_s) && QFile::rename(program(), installed)
        && file.open(QIODevice::WriteOnly)
        && file.write("#!/bin/sh\ncase \" $* \" in *\" --update \"*)\n" + heldWhile(m_root.filePath(u"relaunch-held"_s))
                      + ";;\nesac\ncp '" + QFile::encodeName(installed)
                      + "' \"$0.new.$$\" && mv -f \"$0.new.$$\" \"$0\" || exit 1\nexec \"$0\" \"$@\"\n")
            > 0;
    // Closing flushes the script, and it is made executable before it takes the program's name.
    // That name must be free by then, as QFile::rename does not overwrite.
    file.close();
    return written && file.setPermissions(file.permissions() | QFile::ExeOwner) && QFile::rename(script, program());
}

void UpdateBed::releaseRelaunch()
{
    QFile::remove(m_root.filePath(u"relaunch-held"_s));
}

bool UpdateBed::isUpdateInPlace() const
{
    // publish() puts its version in readme.txt, so this holds only for a package published as
    // 1.13.21.
    return readWholeFile(folder() + u"/readme.txt"_s) == "1.13.21";
}

bool UpdateBed::isThisProgramInPlace() const
{
    // The size tells the program from the short script that was unpacked under its name.
    return isUpdateInPlace() && QFileInfo(program()).size() == QFileInfo(m_programs.program).size();
}

bool UpdateBed::waitForUpdatedProgramStarted() const
{
    // The package's program is a script of a few lines until it has run.
    return waitUntil([&] { return isUpdateInPlace() && QFileInfo(program()).size() > 64 * 1024; }, 60s);
}

bool UpdateBed::withdrawPackage()
{
    return QFile::remove(m_feed.packagePath());
}

bool UpdateBed::withholdPackage()
{
    return m_feed.withholdPackage();
}

QString UpdateBed::packagePath() const
{
    return m_feed.packagePath();
}

// Returns true only when the whole package was written within the time. Opening a pipe without
// blocking fails until it has a reader, so each turn tries again.
bool UpdateBed::deliverPackage()
{
    // A reader that goes early fails the test, not the test's process.
    struct sigaction ignore = {};
    struct sigaction previous = {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);
    int pipe = -1;
    qsizetype sent = 0;
    bool failed = false;
    waitUntil(
        [&] {
            // The pipe opens for writing once the program opens it to read.
            if (pipe < 0)
                pipe = ::open(QFile::encodeName(packagePath()).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            // Then each turn writes what it takes.
            while (pipe >= 0 && !failed && sent < m_package.size()) {
                const ssize_t written = ::write(pipe, m_package.constData() + sent, size_t(m_package.size() - sent));
                if (written < 0) {
                    // EAGAIN means the pipe is full: the next turn goes on from "sent". Any other
                    // error, such as EPIPE from a reader that closed, ends the wait.
                    failed = errno != EAGAIN;
                    break;
                }
                sent += written;
            }
            return failed || sent == m_package.size();
        },
        60s);
    // The reader sees the end of the data only once this end is closed.
    if (pipe >= 0)
        ::close(pipe);
    ::sigaction(SIGPIPE, &previous, nullptr);
    return !failed && sent == m_package.size();
}

QProcessEnvironment UpdateBed::environment() const
{
    QProcessEnvironment environment = programEnvironment(m_root);
    // Besides building the variables, this writes the settings that point the program at the feed.
    writeProgramSettings(m_root, m_feed.folder());
    environment.insert(u"TV_RECORD_ARGUMENTS_TO"_s, recordFile());
    environment.insert(u"TV_RECORD_VARIABLE"_s, u"VELOPACK_RESTART"_s);
    return environment;
}

QString UpdateBed::folder() const
{
    return installParent() + u"/Tolvane Integration"_s;
}

QString UpdateBed::installParent() const
{
    // Only the install moves to m_disk; the cache and the markers stay directly under the root.
    return m_disk.isEmpty() ? m_root.path() : m_root.filePath(m_disk);
}

QString UpdateBed::program() const
{
    return folder() + u"/tolvane-integration"_s;
}

QString UpdateBed::recordFile() const
{
    return m_root.filePath(u"restarted.txt"_s);
}

QByteArray UpdateBed::applyLog() const
{
    return readWholeFile(m_root.filePath(u"cache/Tolvane Technology/Tolvane Integration/apply-update.log"_s));
}

bool UpdateBed::startWaitsForTheOutcome(qint64 processId) const
{
    // The closing parenthesis keeps process 12 from matching a line about process 123.
    return applyLog().contains("A start of the install (process " + QByteArray::number(processId) + ") waits ");
}

QByteArray UpdateBed::rolledBackMark() const
{
    return readWholeFile(m_root.filePath(u"cache/Tolvane Technology/Tolvane Integration/rolled-back"_s)).trimmed();
}

// Takes the lock itself before sending the stop, so a process that uses the same lock is not
// holding it then. Closing the descriptor gives the lock up, while the process stays stopped until
// someone continues it.
bool UpdateBed::stopOutsideTheJournalLock(qint64 processId) const
{
    const QByteArray lockFile = QFile::encodeName(
        m_root.filePath(u"cache/Tolvane Technology/Tolvane Integration/update-journal.lock"_s));
    const int fd = ::open(lockFile.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // LOCK_NB makes each try return at once, so that the timeout bounds the wait.
    const bool locked = waitUntil([&] { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }, std::chrono::seconds(60));
    const bool stopped = locked && ::kill(pid_t(processId), SIGSTOP) == 0;
    ::close(fd);
    return stopped;
}

QByteArray UpdateBed::journalField(const QByteArray &name) const
{
    const QByteArray journal =
        readWholeFile(m_root.filePath(u"cache/Tolvane Technology/Tolvane Integration/update-journal"_s));
    // A plain text search, which needs a string value and no space after the colon. In
    // {"state":"moved"} the key is found at 1 and is 9 long, so the value runs from 10 to the
    // quote at 15.
    const QByteArray key = '"' + name + "\":\"";
    const qsizetype at = journal.indexOf(key);
    if (at < 0)
        return {};
    const qsizetype from = at + key.size();
    return journal.mid(from, journal.indexOf('"', from) - from);
}

QStringList UpdateBed::besideTheInstall() const
{
    // The names begin with a dot, so they are listed only with QDir::Hidden; the install folder
    // itself does not match.
    return QDir(installParent()).entryList({u".Tolvane Integration.*"_s}, QDir::Dirs | QDir::Hidden);
}

QByteArray UpdateBed::packageSha256() const
{
    // Hashes the bytes kept in memory, so neither a lying feed nor a spoilt download changes the
    // result.
    return QCryptographicHash::hash(m_package, QCryptographicHash::Sha256).toHex();
}

bool UpdateBed::hold(const QString &name)
{
    QFile file(m_root.filePath(name));
    return file.open(QIODevice::WriteOnly);
}

QByteArray UpdateBed::heldWhile(const QString &file)
{
    // The path stands in single quotes, so it may hold spaces but no single quote.
    return "while [ -e '" + QFile::encodeName(file) + "' ]; do sleep 0.05; done\n";
}

} // namespace tvtest
