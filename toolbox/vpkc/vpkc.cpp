#include "toolbox/vpkc/vpkc.h"

#include "toolbox/vpkc/DetachedStart.h"
#include "toolbox/vpkc/FailedUpdates.h"
#include "toolbox/vpkc/UpdateApplier.h"
#include "toolbox/vpkc/UpdateJournal.h"
#include "toolbox/vpkc/WriteFailure.h"
#include "tvversion.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimeZone>
#include <QUrl>
#include <QVersionNumber>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

extern char **environ;

struct vpkc_update_manager_t {
    QUrl feed; // file: or https:, always ending in "/"
};

namespace {

using namespace Qt::StringLiterals;

constexpr auto feedDocumentName = "releases.json"_L1;
// A feed document is a few lines; anything much larger is not one.
constexpr qint64 maximumFeedSize = 1024 * 1024;
constexpr qint64 chunkSize = 256 * 1024;
constexpr std::chrono::milliseconds defaultTransferTimeout{30000};
std::atomic<std::chrono::milliseconds::rep> transferTimeoutOverride = 0;

thread_local std::string lastError;
// What the last check of this thread kept back, and why.
thread_local std::string lastKeptBack;
std::atomic<int64_t> timeOverride = 0;

QMutex versionMutex;
QString versionOverride;

std::atomic<bool> progressFromOtherThread = false;

std::atomic<qint64> lastHelperProcess = 0;

constexpr int defaultExitTimeoutMs = 60000;
QMutex applyTargetMutex;
vpkc::ApplyTarget applyTargetOverride;

bool fail(const QString &text)
{
    lastError = text.toStdString();
    return false;
}

QString currentVersion()
{
    QMutexLocker locker(&versionMutex);
    return versionOverride.isEmpty() ? QCoreApplication::applicationVersion() : versionOverride;
}

char *copyText(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    char *copy = static_cast<char *>(std::malloc(utf8.size() + 1));
    std::memcpy(copy, utf8.constData(), utf8.size() + 1);
    return copy;
}

QUrl feedFolder(const QString &address)
{
    QUrl url;
    if (QDir::isAbsolutePath(address))
        url = QUrl::fromLocalFile(address);
    else
        url = QUrl(address, QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != "https"_L1 && !url.isLocalFile()))
        return {};
    if (url.scheme() == "https"_L1 && url.host().isEmpty())
        return {};
    if (!url.path().endsWith(u'/'))
        url.setPath(url.path() + u'/');
    return url;
}

// The feed address as it may appear in a message: no user info, no query.
QString shown(const QUrl &url)
{
    return url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment
                               | QUrl::PreferLocalFile);
}

std::chrono::milliseconds transferTimeout()
{
    const std::chrono::milliseconds::rep set = transferTimeoutOverride;
    return set > 0 ? std::chrono::milliseconds(set) : defaultTransferTimeout;
}

// "30 s", or "250 ms" for a time that is no whole number of seconds.
QString spoken(std::chrono::milliseconds time)
{
    return time.count() % 1000 == 0 ? u"%1 s"_s.arg(time.count() / 1000) : u"%1 ms"_s.arg(time.count());
}

// Streams the resource at `url` to `sink` a chunk at a time and returns an
// error text, empty on success. `limit` bytes are the most it accepts.
QString fetch(const QUrl &url, qint64 limit, const std::function<void(QByteArrayView)> &sink)
{
    if (url.isLocalFile()) {
        QFile file(url.toLocalFile());
        if (!file.open(QIODevice::ReadOnly))
            return u"Cannot read %1: %2"_s.arg(shown(url), file.errorString());
        if (file.size() > limit)
            return u"%1 is larger than expected"_s.arg(shown(url));
        QByteArray buffer(chunkSize, Qt::Uninitialized);
        for (;;) {
            const qint64 read = file.read(buffer.data(), buffer.size());
            if (read < 0)
                return u"Cannot read %1: %2"_s.arg(shown(url), file.errorString());
            if (read == 0)
                return {};
            sink(QByteArrayView(buffer.constData(), read));
        }
    }

    // Runs on whichever thread calls: a manager and an event loop of its own.
    QNetworkAccessManager network;
    QNetworkRequest request(url);
    const std::chrono::milliseconds timeout = transferTimeout();
    request.setTransferTimeout(timeout);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply *reply = network.get(request);
    reply->setReadBufferSize(chunkSize);
    QString error;
    qint64 received = 0;
    // Only our own aborts are; Qt ends a transfer that ran out of time as
    // "canceled" too.
    bool aborted = false;
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status != 200) {
            aborted = true;
            reply->abort(); // the body of an error page is not the resource
            return;
        }
        while (reply->bytesAvailable() > 0 && error.isEmpty()) {
            const QByteArray chunk = reply->read(chunkSize);
            received += chunk.size();
            if (received > limit) {
                error = u"%1 is larger than expected"_s.arg(shown(url));
                aborted = true;
                reply->abort();
                return;
            }
            sink(chunk);
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    if (!error.isEmpty())
        return error;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 0 && status != 200)
        return u"Cannot fetch %1: HTTP status %2"_s.arg(shown(url)).arg(status);
    if (reply->error() == QNetworkReply::OperationCanceledError && !aborted)
        return u"Cannot fetch %1: timed out, nothing received for %2"_s.arg(shown(url), spoken(timeout));
    if (reply->error() != QNetworkReply::NoError)
        return u"Cannot fetch %1: %2"_s.arg(shown(url), reply->errorString().replace(url.toString(), shown(url)));
    return {};
}

bool parseSize(const QJsonValue &value, uint64_t &size)
{
    if (value.isString()) {
        bool ok = false;
        size = value.toString().toULongLong(&ok);
        return ok && !value.toString().startsWith(u'+');
    }
    // Beyond 2^53 a JSON number no longer says which integer it meant.
    const double number = value.toDouble(-1);
    if (!value.isDouble() || number < 0 || number > 9007199254740992.0 || number != double(uint64_t(number)))
        return false;
    size = uint64_t(number);
    return true;
}

bool isPlainFileName(const QString &name)
{
    return !name.isEmpty() && name != "."_L1 && name != ".."_L1 && !name.contains(u'/')
           && !name.contains(u'\\') && !name.contains(QChar(0));
}

bool isSha256(const QString &text)
{
    static const QRegularExpression pattern(u"^[0-9a-fA-F]{64}$"_s);
    return pattern.match(text).hasMatch();
}

// The program's own cache folder, where the packages, the update's journal
// and the records of failed updates are kept. The first hook runs before the
// program has named itself, and finds it by the names it is about to take.
QString recordsFolder()
{
    if (QCoreApplication::applicationName().isEmpty())
        return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + u'/'
            + QString::fromLatin1(tv::organisationName) + u'/' + QString::fromLatin1(tv::applicationName);
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
}

QString cacheFolder()
{
    return recordsFolder() + "/packages"_L1;
}

QDateTime now()
{
    const int64_t set = timeOverride;
    return set != 0 ? QDateTime::fromMSecsSinceEpoch(set, QTimeZone::UTC) : QDateTime::currentDateTimeUtc();
}

QString cachedPackage(const QString &fileName)
{
    return cacheFolder() + u'/' + fileName;
}

vpkc::ApplyTarget applyTarget()
{
    QMutexLocker locker(&applyTargetMutex);
    return applyTargetOverride;
}

// What the apply target gives, or `fallback` where it gives nothing.
QString orDefault(const std::string &given, const QString &fallback)
{
    return given.empty() ? fallback : QString::fromStdString(given);
}

QString helperPath()
{
    return orDefault(applyTarget().helper, QCoreApplication::applicationDirPath() + "/tolvane-apply-update"_L1);
}

// The install folder that an update of this program replaces.
QString installFolder()
{
    return QFileInfo(orDefault(applyTarget().installFolder, QCoreApplication::applicationDirPath()))
        .absoluteFilePath();
}

// Whether the journal's update is of this program's install: a start run
// from one of the helper's folders beside the install is of it too.
bool isOfThisInstall(const vpkc::UpdateJournal::Entry &entry)
{
    const QString install = vpkc::UpdateApplier::installOf(entry);
    const QString mine = installFolder();
    return !install.isEmpty() && (install == mine || install == vpkc::UpdateApplier::installFolderOf(mine));
}

// Why a look takes no package of `version` now; empty when it may.
QString keptBack(const QString &sha256, const QString &version)
{
    const QString records = recordsFolder();
    if (const std::optional<vpkc::UpdateJournal::Entry> entry =
            vpkc::UpdateJournal(vpkc::UpdateApplier::journalFile(records)).read()) {
        // There is one journal: another install's update keeps this one's
        // back only while it is worked on, and only for moments.
        if (entry->isWorkedOn())
            return u"Update to %1 kept back while the update under way is applied"_s.arg(version);
        if (isOfThisInstall(*entry))
            return u"Update to %1 kept back until the update left unfinished is finished, at the program's next "
                   "start"_s.arg(version);
    }
    return vpkc::FailedUpdates(records).keptBack(sha256, version, now(),
                                                 qEnvironmentVariableIsSet(vpkc::UpdateApplier::restoredVariable),
                                                 vpkc::FailedUpdates::helperFile(helperPath()));
}

// The file this process runs, as the system started it; a file removed
// since still names where it was.
QString thisExecutable()
{
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return {};
    QString executable = QFile::decodeName(QByteArray(path, length));
    if (executable.endsWith(" (deleted)"_L1))
        executable.chop(10);
    return executable;
}

// Whether `path` names the file this process runs: by the file itself, not
// its name, which the helper's folders may have changed meanwhile.
bool isThisExecutable(const QString &path)
{
    struct stat running{};
    struct stat named{};
    return ::stat("/proc/self/exe", &running) == 0 && ::stat(QFile::encodeName(path).constData(), &named) == 0
        && running.st_dev == named.st_dev && running.st_ino == named.st_ino;
}

// This process's own arguments, as it was started.
std::vector<QByteArray> ownArguments()
{
    QFile commandLine(u"/proc/self/cmdline"_s);
    if (!commandLine.open(QIODevice::ReadOnly))
        return {};
    QByteArray all = commandLine.readAll();
    if (all.endsWith('\0'))
        all.chop(1);
    std::vector<QByteArray> arguments;
    for (const QByteArray &argument : all.split('\0'))
        arguments.push_back(argument);
    return arguments;
}

// The pipe through which the update helper waits to hear that this program
// has started; -1 when it was not started so.
int startedPipe()
{
    bool ok = false;
    const int fd = qEnvironmentVariableIntValue(vpkc::UpdateApplier::startedVariable, &ok);
    struct stat info{};
    // Only ever a pipe: a stray variable naming, say, standard output must
    // not make this program write there.
    if (!ok || fd <= 2 || ::fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode))
        return -1;
    return fd;
}

} // namespace

extern "C" void vpkc_app_run(void *)
{
    // No installer ever invokes this build with a hook: nothing to answer.
    // A program the update helper started keeps the helper's pipe to itself,
    // so that a process it starts cannot keep the helper waiting.
    const int started = startedPipe();
    if (started >= 0)
        ::fcntl(started, F_SETFD, FD_CLOEXEC);

    // An update its helper left unfinished (a power cut, the helper killed)
    // is finished before anything else: undone when its program never said
    // that it started, and this start is then the program in its place. A
    // start while the helper still works on one first waits for its outcome.
    const QString executable = thisExecutable();
    const std::optional<vpkc::UpdateApplier::Replacement> replacement =
        vpkc::UpdateApplier::finishLeftOver(recordsFolder(), executable, started >= 0);
    if (!replacement)
        return;
    if (!replacement->why.isEmpty()) {
        qputenv(vpkc::UpdateApplier::restoredVariable, replacement->why.toUtf8());
        qunsetenv("VELOPACK_RESTART");
    }
    if (replacement->program.isEmpty() || isThisExecutable(replacement->program))
        return;
    // This start may be the failed update's program: the one now in place
    // runs instead, with this start's arguments.
    std::vector<QByteArray> arguments = ownArguments();
    if (arguments.empty())
        return;
    const QByteArray program = QFile::encodeName(replacement->program);
    arguments.front() = program;
    std::vector<char *> argv;
    for (QByteArray &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    ::execve(program.constData(), argv.data(), environ);
    std::fprintf(stderr, "Cannot start %s in the place of this start: %s\n", program.constData(),
                 std::strerror(errno));
}

extern "C" bool vpkc_new_update_manager(const char *urlOrPath, void *, void *, vpkc_update_manager_t **manager)
{
    if (!manager)
        return fail(u"No place for the update manager"_s);
    *manager = nullptr;
    const QUrl feed = feedFolder(QString::fromUtf8(urlOrPath ? urlOrPath : ""));
    if (feed.isEmpty())
        return fail(u"Unsupported feed address: only a local folder or an https address can be a feed"_s);
    *manager = new vpkc_update_manager_t{feed};
    return true;
}

extern "C" void vpkc_free_update_manager(vpkc_update_manager_t *manager)
{
    delete manager;
}

extern "C" int16_t vpkc_check_for_updates(vpkc_update_manager_t *manager, vpkc_update_info_t *update)
{
    lastKeptBack.clear();
    if (!manager || !update) {
        fail(u"No update manager"_s);
        return -1;
    }
    const QUrl url = manager->feed.resolved(QUrl(feedDocumentName));
    QByteArray document;
    if (const QString error = fetch(url, maximumFeedSize, [&](QByteArrayView chunk) { document.append(chunk); });
        !error.isEmpty())
        {
        fail(error);
        return -1;
    }

    QJsonParseError parseError;
    const QJsonObject feed = QJsonDocument::fromJson(document, &parseError).object();
    const QString packageId = feed.value("packageId"_L1).toString();
    const QString version = feed.value("version"_L1).toString();
    const QString fileName = feed.value("fileName"_L1).toString();
    const QString sha256 = feed.value("sha256"_L1).toString();
    uint64_t size = 0;
    // The texts go out as terminated C strings: one holding a NUL would be
    // cut there, and the version offered would not be the one compared
    // with the running version below.
    if (parseError.error != QJsonParseError::NoError || packageId.isEmpty() || packageId.contains(QChar(0))
        || version.isEmpty() || version.contains(QChar(0)) || QVersionNumber::fromString(version).isNull()
        || !isPlainFileName(fileName) || !isSha256(sha256) || !parseSize(feed.value("size"_L1), size))
        {
        fail(u"The feed at %1 is not a valid release feed"_s.arg(shown(url)));
        return -1;
    }

    const QString running = currentVersion();
    if (version == running)
        return 1;
    // A package that failed, or one offered while an update is under way, is
    // kept back as the records say (see FailedUpdates), and the look says
    // why rather than that the program is up to date.
    if (const QString why = keptBack(sha256, version); !why.isEmpty()) {
        lastKeptBack = why.toStdString();
        return 1;
    }
    *update = vpkc_update_info_t{};
    update->TargetFullRelease = vpkc_asset_t{copyText(packageId), copyText(version), copyText(fileName),
                                             copyText(sha256.toLower()), size};
    update->IsDowngrade = QVersionNumber::fromString(version) < QVersionNumber::fromString(running);
    return 0;
}

extern "C" void vpkc_free_update_info(vpkc_update_info_t *update)
{
    if (!update)
        return;
    vpkc_asset_t &asset = update->TargetFullRelease;
    std::free(asset.PackageId);
    std::free(asset.Version);
    std::free(asset.FileName);
    std::free(asset.SHA256);
    *update = vpkc_update_info_t{};
}

extern "C" bool vpkc_download_updates(vpkc_update_manager_t *manager, const vpkc_update_info_t *update,
                                      vpkc_progress_callback_t progress, void *userData)
{
    if (!manager || !update || !update->TargetFullRelease.FileName || !update->TargetFullRelease.SHA256)
        return fail(u"No update to download"_s);
    const vpkc_asset_t &asset = update->TargetFullRelease;
    const QString fileName = QString::fromUtf8(asset.FileName);
    if (!isPlainFileName(fileName))
        return fail(u"Invalid package file name"_s);
    if (asset.Size > uint64_t(std::numeric_limits<qint64>::max()))
        return fail(u"The package %1 is too large"_s.arg(fileName));
    const qint64 expected = qint64(asset.Size);

    if (!QDir().mkpath(cacheFolder()))
        return fail(u"Cannot create the package folder %1"_s.arg(cacheFolder()));
    // The package takes its place only once it is complete and verified.
    QSaveFile file(cachedPackage(fileName));
    if (!file.open(QIODevice::WriteOnly))
        return fail(u"Cannot write %1: %2"_s.arg(file.fileName(), file.errorString()));

    QCryptographicHash hash(QCryptographicHash::Sha256);
    qint64 written = 0;
    int reported = -1;
    const auto report = [&](int percent) {
        if (progress && percent != reported) {
            if (progressFromOtherThread)
                std::thread([&] { progress(userData, size_t(percent)); }).join();
            else
                progress(userData, size_t(percent));
        }
        reported = percent;
    };
    report(0);
    QString writeError;
    const QString error = fetch(manager->feed.resolved(QUrl::fromEncoded(QUrl::toPercentEncoding(fileName))),
                                expected, [&](QByteArrayView chunk) {
                                    if (!writeError.isEmpty())
                                        return;
                                    hash.addData(chunk);
                                    writeError = vpkc::writeFailure(file, [&] {
                                        return file.write(chunk.data(), chunk.size()) == chunk.size();
                                    });
                                    written += chunk.size();
                                    if (expected > 0)
                                        report(int(written * 100 / expected));
                                });
    if (!error.isEmpty() || !writeError.isEmpty()) {
        file.cancelWriting();
        return fail(error.isEmpty() ? u"Cannot write %1: %2"_s.arg(file.fileName(), writeError) : error);
    }
    if (written != expected) {
        file.cancelWriting();
        return fail(u"The package %1 has %2 bytes, the feed says %3"_s.arg(fileName).arg(written).arg(expected));
    }
    if (hash.result().toHex() != QByteArray(asset.SHA256).toLower()) {
        file.cancelWriting();
        return fail(u"The package %1 does not match the SHA-256 of the feed"_s.arg(fileName));
    }
    if (const QString failure = vpkc::writeFailure(file, [&] { return file.commit(); }); !failure.isEmpty())
        return fail(u"Cannot write %1: %2"_s.arg(file.fileName(), failure));
    report(100);
    return true;
}

extern "C" bool vpkc_wait_exit_then_apply_updates(vpkc_update_manager_t *manager, const vpkc_asset_t *toApply, bool silent,
                                                  bool restart, const char **restartArgs, size_t restartArgsCount)
{
    if (!manager || !toApply || !toApply->FileName || !toApply->SHA256)
        return fail(u"No update to apply"_s);
    const QString fileName = QString::fromUtf8(toApply->FileName);
    const QString sha256 = QString::fromUtf8(toApply->SHA256);
    if (!isPlainFileName(fileName) || !isSha256(sha256))
        return fail(u"No update to apply"_s);
    const QFileInfo package(cachedPackage(fileName));
    if (!package.isFile() || uint64_t(package.size()) != toApply->Size)
        return fail(u"The package %1 has not been downloaded"_s.arg(fileName));

    const vpkc::ApplyTarget target = applyTarget();
    const QString helper = helperPath();
    const QString records = recordsFolder();
    // One update at a time: the journal holds the one under way, or one left
    // unfinished, until it is done. One left by another install is finished
    // here as that install's next start would, and is then this one's to
    // write over.
    const vpkc::UpdateJournal journal(vpkc::UpdateApplier::journalFile(records));
    if (std::optional<vpkc::UpdateJournal::Entry> entry = journal.read()) {
        if (!entry->isWorkedOn() && !isOfThisInstall(*entry)) {
            vpkc::UpdateApplier::finishForAnotherInstall(records);
            entry = journal.read();
        }
        if (entry && (entry->isWorkedOn() || isOfThisInstall(*entry)))
            return fail(u"Another update is %1: this one is not handed over"_s.arg(
                entry->isWorkedOn() ? u"under way"_s : u"left unfinished"_s));
    }
    vpkc::UpdateApplier applier;
    applier.processId = target.processId > 0 ? target.processId : QCoreApplication::applicationPid();
    applier.exitTimeoutMs = target.exitTimeoutMs > 0 ? target.exitTimeoutMs : defaultExitTimeoutMs;
    applier.package = package.absoluteFilePath();
    applier.sha256 = sha256.toLower();
    applier.installFolder = installFolder();
    applier.restart = restart;
    applier.silent = silent;
    applier.program = orDefault(target.program, QCoreApplication::applicationFilePath());
    applier.workingDirectory = QDir::currentPath();
    for (size_t i = 1; restartArgs && i < restartArgsCount; ++i)
        applier.arguments.append(QString::fromUtf8(restartArgs[i] ? restartArgs[i] : ""));
    applier.logFile = QFileInfo(cacheFolder()).absolutePath() + "/apply-update.log"_L1;
    applier.startTimeoutMs =
        target.startTimeoutMs > 0 ? target.startTimeoutMs : vpkc::UpdateApplier::defaultStartTimeoutMs;
    applier.recordsFolder = records;
    applier.unpackedLimit = target.unpackedLimit;
    applier.outcomeWaitMs = target.outcomeWaitMs;

    // Every later look would find the update again and the program relaunch
    // for it, only to fail here anew: it is kept back until the helper is
    // back (or a newer one comes), and a look says why.
    const auto noHelper = [&](const QString &why) {
        vpkc::FailedUpdates(records).record(applier.sha256, vpkc::FailedUpdates::Cause::NoHelper, why, {}, now(),
                                            vpkc::FailedUpdates::helperFile(helper));
        return fail(why);
    };
    if (!QFileInfo(helper).isExecutable())
        return noHelper(u"The update helper %1 is missing"_s.arg(helper));
    const vpkc::DetachedStart::Outcome start =
        vpkc::DetachedStart::start(helper, applier.toArguments(), QDir::rootPath());
    if (!start.started()) {
        const QString why = u"Cannot start the update helper %1: %2"_s.arg(helper, qt_error_string(start.error));
        if (!vpkc::DetachedStart::isPassing(start.error))
            return noHelper(why);
        // The same file may start a moment later: a later look tries again,
        // backing off should it fail so time after time.
        vpkc::FailedUpdates(records).record(applier.sha256, vpkc::FailedUpdates::Cause::HelperNotStarted, why, {},
                                            now());
        return fail(why + u"; a later look tries the update again"_s);
    }
    lastHelperProcess = start.processId;
    lastError.clear();
    return true;
}

extern "C" size_t vpkc_get_last_error(char *buffer, size_t length)
{
    const size_t needed = lastError.size() + 1;
    if (buffer && length > 0) {
        const size_t copied = std::min(length - 1, lastError.size());
        std::memcpy(buffer, lastError.data(), copied);
        buffer[copied] = '\0';
    }
    return needed;
}

namespace vpkc {

void setCurrentVersion(const char *version)
{
    QMutexLocker locker(&versionMutex);
    versionOverride = QString::fromUtf8(version ? version : "");
}

void setApplyTarget(const ApplyTarget &target)
{
    QMutexLocker locker(&applyTargetMutex);
    applyTargetOverride = target;
}

void setCurrentTime(int64_t utcMilliseconds)
{
    timeOverride = utcMilliseconds;
}

std::string keptBackUpdate()
{
    return lastKeptBack;
}

void setTransferTimeout(std::chrono::milliseconds timeout)
{
    transferTimeoutOverride = timeout.count();
}

void setProgressFromOtherThread(bool on)
{
    progressFromOtherThread = on;
}

int64_t helperProcessId()
{
    return lastHelperProcess;
}

void reportStarted()
{
    const int fd = startedPipe();
    qunsetenv(UpdateApplier::startedVariable);
    if (fd < 0)
        return;
    // Said in the journal first, by the program itself: should the helper
    // go before it hears of it, the next start keeps this update.
    const UpdateJournal journal(UpdateApplier::journalFile(recordsFolder()));
    if (qEnvironmentVariable("VELOPACK_RESTART") == "true"_L1) {
        const UpdateJournal::Lock lock(journal);
        // Only the updated program is started with the variable and a pipe
        // while the journal says the folders were exchanged.
        if (std::optional<UpdateJournal::Entry> entry = journal.read();
            lock.isHeld() && entry && entry->state == UpdateJournal::State::Exchanged) {
            entry->state = UpdateJournal::State::Confirmed;
            journal.write(*entry);
        }
    }
    // The helper may have stopped listening: its wait is bounded, it leaves
    // a program put back that said nothing in time running, and it may be
    // gone. A word nobody reads must not end the program (SIGPIPE, which
    // the write raises in this thread): it is held back meanwhile, and taken
    // should the write have raised it.
    sigset_t brokenPipe;
    sigset_t previous;
    ::sigemptyset(&brokenPipe);
    ::sigaddset(&brokenPipe, SIGPIPE);
    const bool held = ::pthread_sigmask(SIG_BLOCK, &brokenPipe, &previous) == 0;
    const char word[] = "started\n";
    ssize_t written = 0;
    do {
        written = ::write(fd, word, sizeof word - 1);
    } while (written < 0 && errno == EINTR);
    if (held) {
        if (written < 0 && errno == EPIPE) {
            const timespec none{};
            while (::sigtimedwait(&brokenPipe, nullptr, &none) == SIGPIPE) {
            }
        }
        ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    ::close(fd);
}

} // namespace vpkc
