#include "toolbox/vpkc/UpdateApplier.h"

#include "toolbox/vpkc/PackageArchive.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vpkc {

namespace {

using namespace Qt::StringLiterals;

constexpr auto restartVariable = "VELOPACK_RESTART"_L1;

QString systemError()
{
    return qt_error_string(errno);
}

} // namespace

QStringList UpdateApplier::toArguments() const
{
    QStringList list{u"--wait"_s, QString::number(processId), u"--timeout"_s, QString::number(exitTimeoutMs),
                     u"--package"_s, package, u"--sha256"_s, sha256, u"--folder"_s, installFolder,
                     u"--log"_s, logFile};
    if (silent)
        list << u"--silent"_s << u"yes"_s;
    if (restart)
        list << u"--restart"_s << program << u"--directory"_s << workingDirectory;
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
        else
            return std::nullopt;
    }
    return std::nullopt;
}

bool UpdateApplier::run() const
{
    log(u"Waiting for process %1 to end%2"_s.arg(processId).arg(silent ? u" (silent update)"_s : QString()));
    QString error = waitForExit();
    if (error.isEmpty())
        error = verifyPackage();
    if (error.isEmpty())
        error = replaceInstallFolder();
    if (!error.isEmpty()) {
        log(u"Update not applied: %1"_s.arg(error));
        return false;
    }
    log(u"Applied %1 to %2"_s.arg(package, installFolder));
    if (!restart)
        return true;
    if (error = startProgram(); !error.isEmpty()) {
        log(error);
        return false;
    }
    log(u"Started %1"_s.arg(program));
    return true;
}

QString UpdateApplier::waitForExit() const
{
    // A pidfd reports the end of a process that is not our child, and cannot
    // be fooled by another process that is given the same number later.
    const int fd = int(::syscall(SYS_pidfd_open, pid_t(processId), 0));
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
    ::close(fd);
    if (ready < 0)
        return u"Cannot watch process %1: %2"_s.arg(processId).arg(pollError);
    if (ready == 0)
        return u"Process %1 did not end within %2 ms"_s.arg(processId).arg(exitTimeoutMs);
    return {};
}

QString UpdateApplier::verifyPackage() const
{
    // The package waited in a user-writable folder: it is checked again now,
    // right before it replaces the program.
    QFile file(package);
    if (!file.open(QIODevice::ReadOnly))
        return u"Cannot read the package %1: %2"_s.arg(package, file.errorString());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return u"Cannot read the package %1: %2"_s.arg(package, file.errorString());
    if (QString::fromLatin1(hash.result().toHex()) != sha256)
        return u"The package %1 does not match the SHA-256 of the feed"_s.arg(package);
    return {};
}

QString UpdateApplier::replaceInstallFolder() const
{
    const QFileInfo install(installFolder);
    if (!install.isDir())
        return u"The install folder %1 does not exist"_s.arg(installFolder);
    const QString target = install.absoluteFilePath();
    const QString beside = install.absolutePath() + u"/."_s + install.fileName();

    QTemporaryDir staging(beside + ".update-XXXXXX"_L1);
    if (!staging.isValid())
        return u"Cannot create a folder beside %1: %2"_s.arg(target, staging.errorString());
    if (const QString error = PackageArchive(package).unpackInto(staging.path()); !error.isEmpty())
        return error;
    // A temporary folder is private to its owner; an install folder is not.
    if (!QFile::setPermissions(staging.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                   | QFile::ReadUser | QFile::WriteUser | QFile::ExeUser
                                                   | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                                   | QFile::ExeOther))
        return u"Cannot set the permissions of %1"_s.arg(staging.path());

    // The old folder takes the place of an empty one, the new one takes the
    // old one's; should the second step fail, the first is undone.
    QTemporaryDir previous(beside + ".previous-XXXXXX"_L1);
    if (!previous.isValid())
        return u"Cannot create a folder beside %1: %2"_s.arg(target, previous.errorString());
    if (::rename(QFile::encodeName(target).constData(), QFile::encodeName(previous.path()).constData()) != 0)
        return u"Cannot move %1 aside: %2"_s.arg(target, systemError());
    if (::rename(QFile::encodeName(staging.path()).constData(), QFile::encodeName(target).constData()) != 0) {
        const QString error = systemError();
        if (::rename(QFile::encodeName(previous.path()).constData(), QFile::encodeName(target).constData()) != 0) {
            previous.setAutoRemove(false);
            return u"Cannot move the new install to %1 (%2), nor the old one back; it is in %3"_s.arg(
                target, error, previous.path());
        }
        return u"Cannot move the new install to %1: %2"_s.arg(target, error);
    }
    return {};
}

QString UpdateApplier::startProgram() const
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setWorkingDirectory(workingDirectory);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(restartVariable, u"true"_s);
    process.setProcessEnvironment(environment);
    if (!process.startDetached())
        return u"The update was applied, but %1 could not be started: %2"_s.arg(program, process.errorString());
    return {};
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
