#include "toolbox/vpkc/UpdateApplier.h"

#include "toolbox/vpkc/PackageArchive.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vpkc {

namespace {

using namespace Qt::StringLiterals;

constexpr auto restartVariable = "VELOPACK_RESTART"_L1;
// What the helper's folders beside the install are named after: ".", the
// install's name, one of these and six characters that make it unique.
constexpr auto stagingSuffix = ".update-"_L1;
constexpr auto asideSuffix = ".previous-"_L1;
constexpr auto uniqueTemplate = "XXXXXX"_L1;
// How long an ended program may take to go before the old one is put back.
constexpr int endTimeoutMs = 5000;
// What moving and removing the install's folders may take on a slow disk,
// beyond the helper's waits, as a start meanwhile bounds its own wait.
constexpr int folderWorkMs = 30000;

QString systemError()
{
    return qt_error_string(errno);
}

int pidfdOpen(qint64 processId)
{
    return int(::syscall(SYS_pidfd_open, pid_t(processId), 0));
}

// Waits for one of `fds` to be readable; the index of the first that is,
// -1 when the time ran out (or the wait failed).
int waitForAny(pollfd *fds, int count, const QDeadlineTimer &deadline)
{
    for (;;) {
        for (int i = 0; i < count; ++i)
            fds[i].revents = 0;
        const int ready =
            ::poll(fds, nfds_t(count), int(std::min<qint64>(deadline.remainingTime(), 24 * 3600 * 1000)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return -1;
        for (int i = 0; i < count; ++i) {
            if (fds[i].revents != 0)
                return i;
        }
    }
}

// Ends the process behind the pidfd: asked first, then forced. False when
// it is still there after both.
bool endProcess(int pidfd)
{
    if (pidfd < 0)
        return true;
    for (const int signal : {SIGTERM, SIGKILL}) {
        if (::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) != 0)
            return true; // gone already
        pollfd watched{pidfd, POLLIN, 0};
        if (waitForAny(&watched, 1, QDeadlineTimer(endTimeoutMs)) == 0)
            return true;
    }
    return false;
}

// Removes a folder and what it holds; never what a link of that name leads to.
void removeFolder(const QString &path)
{
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink())
        QDir(path).removeRecursively();
}

// Puts `from` in the place of `to`, which must be an empty folder or absent.
bool renameFolder(const QString &from, const QString &to)
{
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

// Puts the two folders in each other's place at once: a start of the program
// finds one install or the other at every moment, never none. False where
// the system cannot (a filesystem that does not offer it), and nothing has
// moved then.
bool exchangeFolders(const QString &one, const QString &other)
{
    return ::renameat2(AT_FDCWD, QFile::encodeName(one).constData(), AT_FDCWD, QFile::encodeName(other).constData(),
                       RENAME_EXCHANGE)
        == 0;
}

// Whether the failure was the package's own (see the rule in the header).
bool isOfThePackage(FailedUpdates::Cause cause)
{
    return cause == FailedUpdates::Cause::OfThePackage;
}

FailedUpdates::Cause causeOf(PackageArchive::Failure failure)
{
    switch (failure) {
    case PackageArchive::Failure::OfThePackage:
        return FailedUpdates::Cause::OfThePackage;
    case PackageArchive::Failure::Spoiled:
        return FailedUpdates::Cause::Spoiled;
    case PackageArchive::Failure::Unreadable:
        return FailedUpdates::Cause::Unreadable;
    case PackageArchive::Failure::None:
    case PackageArchive::Failure::NotWritten:
        break;
    }
    return FailedUpdates::Cause::NotWritten;
}

} // namespace

QString UpdateApplier::installFolderOf(const QString &folder)
{
    const QFileInfo info(folder);
    const QString name = info.fileName();
    for (const QLatin1StringView suffix : {stagingSuffix, asideSuffix}) {
        const qsizetype at = name.size() - uniqueTemplate.size() - suffix.size();
        if (at > 1 && name.startsWith(u'.') && QStringView(name).sliced(at).startsWith(suffix)
            && std::ranges::all_of(QStringView(name).last(uniqueTemplate.size()),
                                   [](QChar c) { return c.isLetterOrNumber() && c.unicode() < 128; }))
            return info.absolutePath() + u'/' + name.sliced(1, at - 1);
    }
    return {};
}

QString UpdateApplier::journalFile(const QString &recordsFolder)
{
    return recordsFolder.isEmpty() ? QString() : recordsFolder + "/update-journal"_L1;
}

QString UpdateApplier::installOf(const UpdateJournal::Entry &entry)
{
    const std::optional<UpdateApplier> applier = fromArguments(entry.helperArguments);
    return applier ? QFileInfo(applier->installFolder).absoluteFilePath() : QString();
}

QStringList UpdateApplier::toArguments() const
{
    QStringList list{u"--wait"_s, QString::number(processId), u"--timeout"_s, QString::number(exitTimeoutMs),
                     u"--package"_s, package, u"--sha256"_s, sha256, u"--folder"_s, installFolder,
                     u"--log"_s, logFile};
    if (silent)
        list << u"--silent"_s << u"yes"_s;
    if (restart)
        list << u"--restart"_s << program << u"--directory"_s << workingDirectory << u"--start-timeout"_s
             << QString::number(startTimeoutMs);
    if (!recordsFolder.isEmpty())
        list << u"--records"_s << recordsFolder;
    if (unpackedLimit > 0)
        list << u"--unpacked-limit"_s << QString::number(unpackedLimit);
    if (outcomeWaitMs > 0)
        list << u"--outcome-wait"_s << QString::number(outcomeWaitMs);
    // Whatever the arguments look like, they are never read as options.
    return list << u"--"_s << arguments;
}

std::optional<UpdateApplier> UpdateApplier::fromArguments(const QStringList &arguments)
{
    UpdateApplier applier;
    bool timeoutGiven = false;
    for (qsizetype i = 0; i < arguments.size(); i += 2) {
        const QString &option = arguments.at(i);
        if (option == "--"_L1) {
            applier.arguments = arguments.mid(i + 1);
            const bool complete = applier.processId > 0 && timeoutGiven && !applier.package.isEmpty()
                                  && !applier.sha256.isEmpty() && !applier.installFolder.isEmpty()
                                  && !applier.logFile.isEmpty() && (!applier.restart || !applier.program.isEmpty());
            return complete ? std::optional(applier) : std::nullopt;
        }
        if (i + 1 >= arguments.size())
            return std::nullopt;
        const QString &value = arguments.at(i + 1);
        if (option == "--wait"_L1)
            applier.processId = value.toLongLong();
        else if (option == "--timeout"_L1)
            applier.exitTimeoutMs = value.toInt(&timeoutGiven);
        else if (option == "--package"_L1)
            applier.package = value;
        else if (option == "--sha256"_L1)
            applier.sha256 = value.toLower();
        else if (option == "--folder"_L1)
            applier.installFolder = value;
        else if (option == "--log"_L1)
            applier.logFile = value;
        else if (option == "--silent"_L1)
            applier.silent = value == "yes"_L1;
        else if (option == "--restart"_L1) {
            applier.restart = true;
            applier.program = value;
        } else if (option == "--directory"_L1)
            applier.workingDirectory = value;
        else if (option == "--start-timeout"_L1) {
            bool ok = false;
            applier.startTimeoutMs = value.toInt(&ok);
            if (!ok || applier.startTimeoutMs <= 0)
                return std::nullopt;
        } else if (option == "--records"_L1)
            applier.recordsFolder = value;
        else if (option == "--unpacked-limit"_L1) {
            bool ok = false;
            applier.unpackedLimit = value.toLongLong(&ok);
            if (!ok || applier.unpackedLimit <= 0)
                return std::nullopt;
        } else if (option == "--outcome-wait"_L1) {
            bool ok = false;
            applier.outcomeWaitMs = value.toInt(&ok);
            if (!ok || applier.outcomeWaitMs <= 0)
                return std::nullopt;
        } else
            return std::nullopt;
    }
    return std::nullopt;
}

bool UpdateApplier::run() const
{
    log(u"Waiting for process %1 to end%2"_s.arg(processId).arg(silent ? u" (silent update)"_s : QString()));
    UpdateJournal::Entry entry;
    entry.helper = ProcessStamp::ofThisProcess();
    entry.helperArguments = toArguments();
    writeJournal(entry);
    QString previous;
    int stillRunning = -1;
    std::optional<Failure> failure;
    if (const QString error = waitForExit(&stillRunning); !error.isEmpty())
        failure = Failure{FailedUpdates::Cause::NotEnding, error};
    else
        failure = replaceInstallFolder(entry, &previous);
    if (failure) {
        log(u"Update not applied: %1"_s.arg(failure->why));
        if (!previous.isEmpty()) {
            // Half moved: the previous install went aside and did not come
            // back. It runs from where it lies, and a later start puts it back.
            recordFailure(failure->cause, failure->why);
            writeRollingBack(entry, failure->why);
            if (restart)
                startPrevious(failure->why, u"Left the previous install in %1"_s.arg(previous), previous);
        } else if (restart) {
            // The program ended so as to be started again, updated: whatever
            // kept the update out, the program it was starts in its place
            // rather than none at all.
            startAgain(stillRunning, *failure);
        } else {
            recordFailure(failure->cause, failure->why);
            clearJournal();
        }
        if (stillRunning >= 0)
            ::close(stillRunning);
        return false;
    }
    log(u"Applied %1 to %2"_s.arg(package, installFolder));
    if (!restart) {
        QDir(previous).removeRecursively();
        clearJournal();
        return true;
    }
    QString error;
    const std::optional<Launched> launched = launch(program, {}, &error);
    if (!launched) {
        error = u"The update was applied, but %1 could not be started: %2"_s.arg(program, error);
    } else if (!recordsFolder.isEmpty()) {
        // Named so that a start meanwhile leaves it be, should this helper go.
        const UpdateJournal journal(journalFile(recordsFolder));
        const UpdateJournal::Lock lock(journal);
        if (const std::optional<UpdateJournal::Entry> now = journal.read())
            entry.state = now->state;
        entry.program = ProcessStamp::of(launched->processId);
        writeJournal(entry);
    }
    const Start start = launched ? watch(*launched, Watch::EndUnlessConfirmed) : Start::Ended;
    if (start == Start::Confirmed) {
        // Only now is there no going back.
        entry.state = UpdateJournal::State::Confirmed;
        writeJournal(entry);
        QDir(previous).removeRecursively();
        if (!recordsFolder.isEmpty())
            FailedUpdates(recordsFolder).forget(sha256);
        clearJournal();
        log(u"Started %1"_s.arg(program));
        return true;
    }
    if (launched && start == Start::Ended)
        error = u"%1 ended before it said it had started"_s.arg(program);
    else if (launched)
        error = u"%1 did not say it had started within %2 ms and was ended"_s.arg(program).arg(startTimeoutMs);
    log(error);
    rollBack(entry, previous, error);
    return false;
}

QString UpdateApplier::waitForExit(int *stillRunning) const
{
    // A pidfd reports the end of a process that is not our child, and cannot
    // be fooled by another process that is given the same number later.
    const int fd = pidfdOpen(processId);
    if (fd < 0) {
        if (errno == ESRCH)
            return {}; // ended already
        return u"Cannot watch process %1: %2"_s.arg(processId).arg(systemError());
    }
    const QDeadlineTimer deadline(exitTimeoutMs);
    pollfd watched{fd, POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&watched, 1, int(std::min<qint64>(deadline.remainingTime(), 24 * 3600 * 1000)));
    } while (ready < 0 && errno == EINTR);
    const QString pollError = ready < 0 ? systemError() : QString();
    if (ready == 0) {
        *stillRunning = fd;
        return u"Process %1 did not end within %2 ms"_s.arg(processId).arg(exitTimeoutMs);
    }
    ::close(fd);
    if (ready < 0)
        return u"Cannot watch process %1: %2"_s.arg(processId).arg(pollError);
    return {};
}

std::optional<UpdateApplier::Failure> UpdateApplier::replaceInstallFolder(UpdateJournal::Entry &entry,
                                                                         QString *previous) const
{
    using Cause = FailedUpdates::Cause;
    const QFileInfo install(installFolder);
    if (!install.isDir())
        return Failure{Cause::NoExchange, u"The install folder %1 does not exist"_s.arg(installFolder)};
    const QString target = install.absoluteFilePath();
    const QString beside = install.absolutePath() + u"/."_s + install.fileName();

    // The package waited in a user-writable folder: it is checked again now,
    // right before it replaces the program, and only what was checked is unpacked.
    QFile file(package);
    if (!file.open(QIODevice::ReadOnly))
        return Failure{Cause::Unreadable, u"Cannot read the package %1: %2"_s.arg(package, file.errorString())};
    QTemporaryDir staging(beside + stagingSuffix + uniqueTemplate);
    if (!staging.isValid())
        return Failure{Cause::NotWritten, u"Cannot create a folder beside %1: %2"_s.arg(target, staging.errorString())};
    // A start after a power cut removes what this helper unpacked.
    entry.staging = staging.path();
    writeJournal(entry);
    PackageArchive::Failure unpacked = PackageArchive::Failure::None;
    if (const QString error =
            PackageArchive(&file, package, unpackedLimit).unpackInto(staging.path(), sha256.toLatin1(), unpacked);
        !error.isEmpty())
        return Failure{causeOf(unpacked), error};
    file.close();
    // A temporary folder is private to its owner; an install folder is not.
    if (!QFile::setPermissions(staging.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                   | QFile::ReadUser | QFile::WriteUser | QFile::ExeUser
                                                   | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                                   | QFile::ExeOther))
        return Failure{Cause::NotWritten, u"Cannot set the permissions of %1"_s.arg(staging.path())};

    QTemporaryDir aside(beside + asideSuffix + uniqueTemplate);
    if (!aside.isValid())
        return Failure{Cause::NotWritten, u"Cannot create a folder beside %1: %2"_s.arg(target, aside.errorString())};
    // Written before anything moves: from now on a start that finds this
    // helper gone finds the previous install by what it is, wherever it lies.
    entry.state = UpdateJournal::State::Exchanged;
    entry.aside = aside.path();
    entry.previous = UpdateJournal::FolderId::of(target);
    writeJournal(entry);
    // The new folder and the old change places at once, and the old one
    // then goes aside (or stays where the new one was unpacked).
    if (exchangeFolders(staging.path(), target)) {
        staging.setAutoRemove(false);
        if (renameFolder(staging.path(), aside.path())) {
            aside.setAutoRemove(false);
            *previous = aside.path();
        } else {
            *previous = staging.path();
        }
        return std::nullopt;
    }
    // Otherwise the old folder takes the place of an empty one, the new one
    // takes the old one's; should the second step fail, the first is undone.
    if (!renameFolder(target, aside.path()))
        return Failure{Cause::NoExchange, u"Cannot move %1 aside: %2"_s.arg(target, systemError())};
    if (!renameFolder(staging.path(), target)) {
        const QString error = systemError();
        if (!renameFolder(aside.path(), target)) {
            aside.setAutoRemove(false);
            *previous = aside.path();
            return Failure{Cause::NoExchange,
                           u"Cannot move the new install to %1 (%2), nor the old one back; it is in %3"_s.arg(
                               target, error, aside.path())};
        }
        return Failure{Cause::NoExchange, u"Cannot move the new install to %1: %2"_s.arg(target, error)};
    }
    aside.setAutoRemove(false);
    *previous = aside.path();
    return std::nullopt;
}

std::optional<UpdateApplier::Launched> UpdateApplier::launch(const QString &path, const QString &restoredBecause,
                                                            QString *error) const
{
    // The program says it has started by writing to this pipe; it ending,
    // or closing the pipe without a word, is seen as the pipe's end.
    int started[2];
    if (::pipe2(started, O_CLOEXEC) != 0) {
        *error = systemError();
        return std::nullopt;
    }
    ::fcntl(started[1], F_SETFD, 0); // the write end goes to the program
    QProcess process;
    process.setProgram(path);
    process.setArguments(arguments);
    process.setWorkingDirectory(workingDirectory);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (restoredBecause.isEmpty()) {
        environment.insert(restartVariable, u"true"_s);
        // A program started as it was hands an update over at start-up
        // before it reads why it was started, and this helper inherits that
        // reason. This update was applied: its program hears nothing of the
        // one before.
        environment.remove(QLatin1StringView(restoredVariable));
    } else {
        environment.remove(restartVariable);
        environment.insert(QLatin1StringView(restoredVariable), restoredBecause);
    }
    environment.insert(QLatin1StringView(startedVariable), QString::number(started[1]));
    process.setProcessEnvironment(environment);
    qint64 processId = 0;
    const bool launched = process.startDetached(&processId);
    ::close(started[1]);
    if (!launched) {
        ::close(started[0]);
        *error = process.errorString();
        return std::nullopt;
    }
    return Launched{started[0], pidfdOpen(processId), processId};
}

UpdateApplier::Start UpdateApplier::watch(const Launched &launched, Watch how) const
{
    pollfd watched[2] = {{launched.said, POLLIN, 0}, {launched.process, POLLIN, 0}};
    Start outcome = Start::TimedOut;
    const QDeadlineTimer deadline(startTimeoutMs);
    for (;;) {
        const int ready = waitForAny(watched, launched.process < 0 ? 1 : 2, deadline);
        if (ready < 0)
            break;
        // A program that said so and ended at once has still started: the
        // pipe is read first, without waiting, whichever woke us.
        ::fcntl(launched.said, F_SETFL, O_NONBLOCK);
        char word = 0;
        const ssize_t read = ::read(launched.said, &word, 1);
        if (read == 1) {
            outcome = Start::Confirmed;
            break;
        }
        if (read == 0 || ready == 1) {
            outcome = Start::Ended;
            break;
        }
    }
    ::close(launched.said);
    // Whatever is left of a program that did not start goes before the old
    // one comes back: both would hold the one-instance lock.
    if (outcome != Start::Confirmed && how == Watch::EndUnlessConfirmed)
        endProcess(launched.process);
    if (launched.process >= 0)
        ::close(launched.process);
    return outcome;
}

void UpdateApplier::rollBack(UpdateJournal::Entry &entry, const QString &previous, const QString &why) const
{
    // Known as failed before the folders change back: the updated program
    // may have let a start that waited on it take the program's place
    // already, and that start looks for an update at once.
    recordFailure(FailedUpdates::Cause::OfThePackage, why);
    writeRollingBack(entry, why);
    const QString lies = putBack(previous);
    if (lies == QFileInfo(installFolder).absoluteFilePath()) {
        clearJournal();
        startPrevious(why, u"Put the previous install back in %1"_s.arg(lies));
        return;
    }
    // The journal stays: a later start puts it back once it can.
    startPrevious(why, u"Left the previous install in %1"_s.arg(lies), lies);
}

QString UpdateApplier::putBack(const QString &previous) const
{
    const QFileInfo install(installFolder);
    const QString target = install.absoluteFilePath();
    // At once where the system can, as when the update was put in place:
    // the failed update is then where the previous install was. Either way
    // it is gone before the old program starts and the outcome is logged, so
    // that whoever reads that line finds nothing of the update left.
    if (exchangeFolders(previous, target)) {
        QDir(previous).removeRecursively();
        return target;
    }
    // The install's place left empty, the new install never in it: the
    // previous one goes straight back, as there is nothing to exchange with.
    if (!QFileInfo::exists(target) && renameFolder(previous, target))
        return target;
    QTemporaryDir failed(install.absolutePath() + u"/."_s + install.fileName() + ".failed-XXXXXX"_L1);
    if (!failed.isValid() || !renameFolder(target, failed.path())) {
        log(u"Cannot put the previous install back: %1; it is in %2"_s.arg(
            failed.isValid() ? systemError() : failed.errorString(), previous));
        return previous;
    }
    if (!renameFolder(previous, target)) {
        const QString error = systemError();
        if (renameFolder(failed.path(), target)) {
            log(u"Cannot put the previous install back: %1; it is in %2"_s.arg(error, previous));
        } else {
            failed.setAutoRemove(false);
            log(u"Cannot put the previous install back (%1), nor the new one; they are in %2 and %3"_s.arg(
                error, previous, failed.path()));
        }
        return previous;
    }
    failed.remove();
    return target;
}

void UpdateApplier::startAgain(int stillRunning, const Failure &failure) const
{
    // Recorded before anything else: the program started here, or a start
    // that takes the place of the one that did not end, looks for updates
    // at once.
    recordFailure(failure.cause, failure.why);
    // It handed the update over and was to end; one that has not by now
    // would hold the one-instance lock, and the program started here would
    // only bring it forward. It is ended, asked first, then forced.
    if (stillRunning >= 0) {
        if (endProcess(stillRunning))
            log(u"Ended process %1"_s.arg(processId));
        else
            log(u"Process %1 does not end, even when forced"_s.arg(processId));
    }
    // Nothing changed: the program started here may take a newer update at once.
    clearJournal();
    startPrevious(failure.why,
                  u"Kept the install in %1 as it was"_s.arg(QFileInfo(installFolder).absoluteFilePath()));
}

void UpdateApplier::recordFailure(FailedUpdates::Cause cause, const QString &why, bool byThisHelper) const
{
    if (recordsFolder.isEmpty())
        return;
    // While this helper lives, the program it starts and any start in its
    // place are kept from taking the same package again.
    const ProcessStamp by = byThisHelper ? ProcessStamp::ofThisProcess() : ProcessStamp();
    if (const QString error = FailedUpdates(recordsFolder).record(sha256, cause, why, by); !error.isEmpty())
        log(error);
    log(isOfThePackage(cause) ? u"The package is kept back until a newer one comes"_s
                              : u"The package is tried again at a later look"_s);
}

bool UpdateApplier::startPrevious(const QString &why, const QString &done, const QString &folder) const
{
    const QString path = folder.isEmpty() ? program : programIn(folder);
    QString error;
    const std::optional<Launched> launched = launch(path, why, &error);
    if (!launched) {
        log(u"%1, but %2 could not be started: %3"_s.arg(done, path, error));
        return false;
    }
    log(u"%1 and started %2"_s.arg(done, path));
    // Later starts of the program wait while this helper lives (the
    // program's mark of its hand-over names it): once the program started
    // here has taken the program's place and said so, they find it there and
    // bring it forward rather than race it for the place. Should it not say
    // so, it is left running all the same: it is the only version there is.
    switch (watch(*launched, Watch::LeaveRunning)) {
    case Start::Confirmed:
        break;
    case Start::Ended:
        log(u"%1 ended before it said it had started"_s.arg(path));
        break;
    case Start::TimedOut:
        log(u"%1 did not say it had started within %2 ms"_s.arg(path).arg(startTimeoutMs));
        break;
    }
    return true;
}

QString UpdateApplier::programIn(const QString &folder) const
{
    return QDir(folder).filePath(QDir(QFileInfo(installFolder).absoluteFilePath()).relativeFilePath(program));
}

void UpdateApplier::writeJournal(const UpdateJournal::Entry &entry) const
{
    if (recordsFolder.isEmpty())
        return;
    if (const QString error = UpdateJournal(journalFile(recordsFolder)).write(entry); !error.isEmpty())
        log(u"The update's progress is not kept: %1"_s.arg(error));
}

void UpdateApplier::writeRollingBack(UpdateJournal::Entry &entry, const QString &why) const
{
    entry.state = UpdateJournal::State::RollingBack;
    entry.why = why;
    writeJournal(entry);
}

void UpdateApplier::clearJournal() const
{
    if (recordsFolder.isEmpty())
        return;
    if (const QString error = UpdateJournal(journalFile(recordsFolder)).clear(); !error.isEmpty())
        log(u"The update's progress is not cleared: %1"_s.arg(error));
}

bool UpdateApplier::isOwnFolder(const QString &path) const
{
    return !path.isEmpty() && installFolderOf(path) == QFileInfo(installFolder).absoluteFilePath();
}

void UpdateApplier::removeUnpacked() const
{
    QDir parent = QFileInfo(QFileInfo(installFolder).absoluteFilePath()).dir();
    const QDir::Filters filters = QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot;
    for (const QString &name : parent.entryList({u"*"_s + stagingSuffix + u"*"_s}, QDir::Dirs | filters)) {
        if (isOwnFolder(parent.filePath(name)))
            removeFolder(parent.filePath(name));
    }
    // A copy that could not be made without a name is nobody's once its
    // helper has gone (and a live helper's reads on through its handle).
    for (const QString &name : parent.entryList({u".*"_s}, QDir::Files | filters)) {
        if (PackageArchive::isCopyName(name))
            parent.remove(name);
    }
}

void UpdateApplier::awaitOutcome(const UpdateJournal &journal, const UpdateJournal::Entry &entry) const
{
    // What the helper may yet spend: its wait for the updated program, ending
    // it, its wait for the program as it was, and moving folders between.
    const qint64 bound =
        outcomeWaitMs > 0 ? outcomeWaitMs : 2 * qint64(startTimeoutMs) + 2 * endTimeoutMs + folderWorkMs;
    log(u"A start of the install (process %1) waits for the update under way to be confirmed or undone, "
        "%2 s at most"_s.arg(QCoreApplication::applicationPid()).arg(bound / 1000));
    const QDeadlineTimer deadline(bound);
    QString outcome;
    while (outcome.isEmpty()) {
        const std::optional<UpdateJournal::Entry> now = journal.read();
        if (now && now->helper == entry.helper && now->state == UpdateJournal::State::Confirmed)
            outcome = u"the update was confirmed"_s;
        else if (!entry.helper.isAlive())
            outcome = u"the update's helper has ended"_s;
        else if (deadline.hasExpired())
            outcome = u"the update is neither confirmed nor undone by now"_s;
        else
            QThread::msleep(20);
    }
    log(u"The start of the install (process %1) runs on: %2"_s.arg(QCoreApplication::applicationPid()).arg(outcome));
}

std::optional<UpdateApplier::Replacement> UpdateApplier::finishLeftOver(const QString &recordsFolder,
                                                                       const QString &executable,
                                                                       bool startedByTheHelper)
{
    if (recordsFolder.isEmpty())
        return std::nullopt;
    const UpdateJournal journal(journalFile(recordsFolder));
    // One small file, absent at nearly every start.
    std::optional<UpdateJournal::Entry> entry = journal.read();
    if (!entry)
        return std::nullopt;
    std::optional<UpdateApplier> applier = fromArguments(entry->helperArguments);
    if (!applier)
        return std::nullopt;
    // Only a start of that install (its file below the install, or below one
    // of the helper's folders beside it): another copy of the program is not
    // this update's.
    const QString install = QFileInfo(applier->installFolder).absoluteFilePath();
    bool inTheInstall = false;
    bool ofTheInstall = false;
    for (QString folder = QFileInfo(executable).absolutePath(); !ofTheInstall && folder.size() > 1;
         folder = QFileInfo(folder).absolutePath()) {
        inTheInstall = folder == install;
        ofTheInstall = inTheInstall || installFolderOf(folder) == install;
    }
    if (!ofTheInstall)
        return std::nullopt;
    if (entry->isWorkedOn()) {
        // A file in the install's place may be the update's failed build,
        // which would take the place of the updated program once that one
        // ends, fail in turn, and leave the user who started it with no
        // window. One begun from the previous install, now aside, is that
        // version and meets the update's hand-over as a start of it.
        const bool unconfirmed = entry->state == UpdateJournal::State::Exchanged
                                 || entry->state == UpdateJournal::State::RollingBack;
        if (startedByTheHelper || !inTheInstall || !unconfirmed || !entry->helper.isAlive())
            return std::nullopt;
        applier->awaitOutcome(journal, *entry);
    }
    const UpdateJournal::Lock lock(journal);
    if (!lock.isHeld())
        return std::nullopt;
    // Another start may have finished it while this one waited for the lock;
    // this one then runs what that one left in place, whatever it began as.
    entry = journal.read();
    const Replacement installed{applier->programIn(install), {}};
    if (!entry || entry->isWorkedOn())
        return installed;

    const auto located = [&](const QString &path) {
        return applier->isOwnFolder(path) && UpdateJournal::FolderId::of(path) == entry->previous;
    };
    const auto removeOwn = [&](const QString &path) {
        if (applier->isOwnFolder(path))
            removeFolder(path);
    };
    const QString state = UpdateJournal::stateName(entry->state);
    switch (entry->state) {
    case UpdateJournal::State::HandedOver: {
        const QString why = u"The update was cut off before it changed the install"_s;
        applier->log(u"Found the update %1 and its helper gone: %2"_s.arg(state, why));
        // Nothing beside the install is the previous one yet: whatever the
        // helper unpacked goes, also a folder it had no time to note.
        applier->removeUnpacked();
        applier->recordFailure(FailedUpdates::Cause::Interrupted, why, false);
        applier->clearJournal();
        return Replacement{installed.program, why};
    }
    case UpdateJournal::State::Confirmed: {
        const QString previous = located(entry->staging) ? entry->staging : located(entry->aside) ? entry->aside
                                                                                                  : QString();
        removeOwn(previous);
        FailedUpdates(recordsFolder).forget(applier->sha256);
        applier->clearJournal();
        applier->log(u"Found the update %1 and its helper gone: removed the previous install%2"_s.arg(
            state, previous.isEmpty() ? QString() : u" in "_s + previous));
        return std::nullopt;
    }
    case UpdateJournal::State::Exchanged:
    case UpdateJournal::State::RollingBack:
        break;
    }
    const bool interrupted = entry->state == UpdateJournal::State::Exchanged;
    const QString why = interrupted ? u"The update was cut off before its program said that it had started"_s
                                    : entry->why;
    applier->log(u"Found the update %1 and its helper gone: %2"_s.arg(state, why));
    // Recorded as no helper's: the start that records it runs on as the
    // program in the update's place, and its later looks try it again.
    if (interrupted)
        applier->recordFailure(FailedUpdates::Cause::Interrupted, why, false);
    QString lies;
    if (UpdateJournal::FolderId::of(install) == entry->previous) {
        // The folders never changed places, or changed back: what is left
        // beside the install is the update's.
        removeOwn(entry->staging);
        removeOwn(entry->aside);
        lies = install;
    } else if (const QString previous = located(entry->aside)     ? entry->aside
                                        : located(entry->staging) ? entry->staging
                                                                  : QString();
               !previous.isEmpty()) {
        lies = applier->putBack(previous);
    } else {
        applier->log(u"The previous install is nowhere to be found: the install is left as it is"_s);
        applier->clearJournal();
        return std::nullopt;
    }
    if (lies == install) {
        // The new install, should it never have taken the install's place,
        // still lies where the helper unpacked it.
        removeOwn(entry->staging);
        applier->clearJournal();
        applier->log(u"Put the previous install back in %1"_s.arg(install));
    } else {
        // Tried again at the next start; meanwhile it runs from where it lies.
        applier->writeRollingBack(*entry, why);
        applier->log(u"Left the previous install in %1 and started it from there"_s.arg(lies));
    }
    return Replacement{applier->programIn(lies), why};
}

void UpdateApplier::finishForAnotherInstall(const QString &recordsFolder)
{
    const UpdateJournal journal(journalFile(recordsFolder));
    const std::optional<UpdateJournal::Entry> entry = journal.read();
    const std::optional<UpdateApplier> applier = entry ? fromArguments(entry->helperArguments) : std::nullopt;
    if (!applier || entry->isWorkedOn())
        return;
    const std::optional<Replacement> left = finishLeftOver(recordsFolder, applier->installFolder + u'/');
    if (!journal.read() || !left)
        return;
    applier->log(u"An update of another install is handed over: no later start finishes this one, and the "
                 "program as it was lies in %1"_s.arg(left->program));
}

void UpdateApplier::log(const QString &line) const
{
    QFile file(logFile);
    if (!file.open(QIODevice::Append | QIODevice::Text)) {
        std::fprintf(stderr, "%s\n", qPrintable(line));
        return;
    }
    file.write(QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toUtf8() + ' ' + line.toUtf8() + '\n');
}

} // namespace vpkc
