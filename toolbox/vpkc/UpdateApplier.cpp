#include "toolbox/vpkc/UpdateApplier.h"

#include "toolbox/vpkc/PackageArchive.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QTemporaryDir>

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
    if (!rolledBackMark.isEmpty())
        list << u"--rolled-back"_s << rolledBackMark;
    if (unpackedLimit > 0)
        list << u"--unpacked-limit"_s << QString::number(unpackedLimit);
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
        } else if (option == "--rolled-back"_L1)
            applier.rolledBackMark = value;
        else if (option == "--unpacked-limit"_L1) {
            bool ok = false;
            applier.unpackedLimit = value.toLongLong(&ok);
            if (!ok || applier.unpackedLimit <= 0)
                return std::nullopt;
        } else
            return std::nullopt;
    }
    return std::nullopt;
}

bool UpdateApplier::run() const
{
    log(u"Waiting for process %1 to end%2"_s.arg(processId).arg(silent ? u" (silent update)"_s : QString()));
    QString previous;
    int stillRunning = -1;
    QString error = waitForExit(&stillRunning);
    if (error.isEmpty())
        error = replaceInstallFolder(&previous);
    if (!error.isEmpty()) {
        log(u"Update not applied: %1"_s.arg(error));
        // The program ended so as to be started again, updated: whatever
        // kept the update out, the program it was starts in its place
        // rather than none at all.
        if (restart)
            startAgain(stillRunning, error);
        if (stillRunning >= 0)
            ::close(stillRunning);
        return false;
    }
    log(u"Applied %1 to %2"_s.arg(package, installFolder));
    if (!restart) {
        QDir(previous).removeRecursively();
        return true;
    }
    const std::optional<Launched> launched = launch({}, &error);
    if (!launched)
        error = u"The update was applied, but %1 could not be started: %2"_s.arg(program, error);
    const Start start = launched ? watch(*launched, Watch::EndUnlessConfirmed) : Start::Ended;
    if (start == Start::Confirmed) {
        // Only now is there no going back.
        QDir(previous).removeRecursively();
        log(u"Started %1"_s.arg(program));
        return true;
    }
    if (launched && start == Start::Ended)
        error = u"%1 ended before it said it had started"_s.arg(program);
    else if (launched)
        error = u"%1 did not say it had started within %2 ms and was ended"_s.arg(program).arg(startTimeoutMs);
    log(error);
    rollBack(previous, error);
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

QString UpdateApplier::replaceInstallFolder(QString *previous) const
{
    const QFileInfo install(installFolder);
    if (!install.isDir())
        return u"The install folder %1 does not exist"_s.arg(installFolder);
    const QString target = install.absoluteFilePath();
    const QString beside = install.absolutePath() + u"/."_s + install.fileName();

    // The package waited in a user-writable folder: it is checked again now,
    // right before it replaces the program, and only what was checked is unpacked.
    QFile file(package);
    if (!file.open(QIODevice::ReadOnly))
        return u"Cannot read the package %1: %2"_s.arg(package, file.errorString());
    QTemporaryDir staging(beside + stagingSuffix + uniqueTemplate);
    if (!staging.isValid())
        return u"Cannot create a folder beside %1: %2"_s.arg(target, staging.errorString());
    if (const QString error =
            PackageArchive(&file, package, unpackedLimit).unpackInto(staging.path(), sha256.toLatin1());
        !error.isEmpty())
        return error;
    file.close();
    // A temporary folder is private to its owner; an install folder is not.
    if (!QFile::setPermissions(staging.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                   | QFile::ReadUser | QFile::WriteUser | QFile::ExeUser
                                                   | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                                   | QFile::ExeOther))
        return u"Cannot set the permissions of %1"_s.arg(staging.path());

    QTemporaryDir aside(beside + asideSuffix + uniqueTemplate);
    if (!aside.isValid())
        return u"Cannot create a folder beside %1: %2"_s.arg(target, aside.errorString());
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
        return {};
    }
    // Otherwise the old folder takes the place of an empty one, the new one
    // takes the old one's; should the second step fail, the first is undone.
    if (!renameFolder(target, aside.path()))
        return u"Cannot move %1 aside: %2"_s.arg(target, systemError());
    if (!renameFolder(staging.path(), target)) {
        const QString error = systemError();
        if (!renameFolder(aside.path(), target)) {
            aside.setAutoRemove(false);
            return u"Cannot move the new install to %1 (%2), nor the old one back; it is in %3"_s.arg(
                target, error, aside.path());
        }
        return u"Cannot move the new install to %1: %2"_s.arg(target, error);
    }
    aside.setAutoRemove(false);
    *previous = aside.path();
    return {};
}

std::optional<UpdateApplier::Launched> UpdateApplier::launch(const QString &restoredBecause, QString *error) const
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
    process.setProgram(program);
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
    return Launched{started[0], pidfdOpen(processId)};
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

bool UpdateApplier::rollBack(const QString &previous, const QString &why) const
{
    const QFileInfo install(installFolder);
    const QString target = install.absoluteFilePath();
    // At once where the system can, as when the update was put in place:
    // the failed update is then where the previous install was. Either way
    // it is gone before the old program starts and the outcome is logged, so
    // that whoever reads that line finds nothing of the update left.
    if (exchangeFolders(previous, target)) {
        QDir(previous).removeRecursively();
    } else {
        QTemporaryDir failed(install.absolutePath() + u"/."_s + install.fileName() + ".failed-XXXXXX"_L1);
        if (!failed.isValid() || !renameFolder(target, failed.path())) {
            log(u"Cannot put the previous install back: %1; it is in %2"_s.arg(
                failed.isValid() ? systemError() : failed.errorString(), previous));
            return false;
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
            return false;
        }
        failed.remove();
    }
    // The package is not taken up again: the program would only fail anew.
    recordRolledBack();
    return startPrevious(why, u"Put the previous install back in %1"_s.arg(target));
}

void UpdateApplier::startAgain(int stillRunning, const QString &why) const
{
    // Recorded before anything else: the program started here, or a start
    // that takes the place of the one that did not end, looks for updates
    // at once, and would only take the same package and fail again.
    recordRolledBack();
    // It handed the update over and was to end; one that has not by now
    // would hold the one-instance lock, and the program started here would
    // only bring it forward. It is ended, asked first, then forced.
    if (stillRunning >= 0) {
        if (endProcess(stillRunning))
            log(u"Ended process %1"_s.arg(processId));
        else
            log(u"Process %1 does not end, even when forced"_s.arg(processId));
    }
    startPrevious(why, u"Kept the install in %1 as it was"_s.arg(QFileInfo(installFolder).absoluteFilePath()));
}

void UpdateApplier::recordRolledBack() const
{
    if (rolledBackMark.isEmpty())
        return;
    QSaveFile mark(rolledBackMark);
    if (!mark.open(QIODevice::WriteOnly) || mark.write(sha256.toLatin1() + '\n') <= 0 || !mark.commit())
        log(u"Cannot record the rolled-back package in %1"_s.arg(rolledBackMark));
}

bool UpdateApplier::startPrevious(const QString &why, const QString &done) const
{
    QString error;
    const std::optional<Launched> launched = launch(why, &error);
    if (!launched) {
        log(u"%1, but %2 could not be started: %3"_s.arg(done, program, error));
        return false;
    }
    log(u"%1 and started %2"_s.arg(done, program));
    // Later starts of the program wait while this helper lives (the
    // program's mark of its hand-over names it): once the program started
    // here has taken the program's place and said so, they find it there and
    // bring it forward rather than race it for the place. Should it not say
    // so, it is left running all the same: it is the only version there is.
    switch (watch(*launched, Watch::LeaveRunning)) {
    case Start::Confirmed:
        break;
    case Start::Ended:
        log(u"%1 ended before it said it had started"_s.arg(program));
        break;
    case Start::TimedOut:
        log(u"%1 did not say it had started within %2 ms"_s.arg(program).arg(startTimeoutMs));
        break;
    }
    return true;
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
