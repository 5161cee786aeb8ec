#include "toolbox/vpkc/vpkc.h"

#include "toolbox/vpkc/UpdateApplier.h"
#include "toolbox/vpkc/WriteFailure.h"

#include <QCoreApplication>
#include <QCryptographicHash>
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
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>
#include <QVersionNumber>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

QString cacheFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + "/packages"_L1;
}

QString cachedPackage(const QString &fileName)
{
    return cacheFolder() + u'/' + fileName;
}

// Where the update helper records the SHA-256 of a package it had to roll
// back: that package is not offered again.
QString rolledBackMark()
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + "/rolled-back"_L1;
}

bool wasRolledBack(const QString &sha256)
{
    QFile mark(rolledBackMark());
    return mark.open(QIODevice::ReadOnly)
           && QString::fromLatin1(mark.read(128)).trimmed().compare(sha256, Qt::CaseInsensitive) == 0;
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
    if (const int fd = startedPipe(); fd >= 0)
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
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
    if (!manager || !update)
        {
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
    // A package that did not start here was rolled back: offering it again
    // would only fail again, and again.
    if (version == running || wasRolledBack(sha256))
        return 1;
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

    vpkc::ApplyTarget target;
    {
        QMutexLocker locker(&applyTargetMutex);
        target = applyTargetOverride;
    }
    const auto orDefault = [](const std::string &given, const QString &fallback) {
        return given.empty() ? fallback : QString::fromStdString(given);
    };
    const QString helper = orDefault(target.helper, QCoreApplication::applicationDirPath()
                                                        + "/tolvane-apply-update"_L1);
    vpkc::UpdateApplier applier;
    applier.processId = target.processId > 0 ? target.processId : QCoreApplication::applicationPid();
    applier.exitTimeoutMs = target.exitTimeoutMs > 0 ? target.exitTimeoutMs : defaultExitTimeoutMs;
    applier.package = package.absoluteFilePath();
    applier.sha256 = sha256.toLower();
    applier.installFolder = orDefault(target.installFolder, QCoreApplication::applicationDirPath());
    applier.restart = restart;
    applier.silent = silent;
    applier.program = orDefault(target.program, QCoreApplication::applicationFilePath());
    applier.workingDirectory = QDir::currentPath();
    for (size_t i = 1; restartArgs && i < restartArgsCount; ++i)
        applier.arguments.append(QString::fromUtf8(restartArgs[i] ? restartArgs[i] : ""));
    applier.logFile = QFileInfo(cacheFolder()).absolutePath() + "/apply-update.log"_L1;
    applier.startTimeoutMs =
        target.startTimeoutMs > 0 ? target.startTimeoutMs : vpkc::UpdateApplier::defaultStartTimeoutMs;
    applier.rolledBackMark = rolledBackMark();
    applier.unpackedLimit = target.unpackedLimit;

    if (!QFileInfo(helper).isExecutable())
        return fail(u"The update helper %1 is missing"_s.arg(helper));
    QProcess process;
    process.setProgram(helper);
    process.setArguments(applier.toArguments());
    process.setWorkingDirectory(QDir::rootPath());
    qint64 helperProcess = 0;
    if (!process.startDetached(&helperProcess))
        return fail(u"Cannot start the update helper %1: %2"_s.arg(helper, process.errorString()));
    lastHelperProcess = helperProcess;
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
    const char word[] = "started\n";
    ssize_t written = 0;
    do {
        written = ::write(fd, word, sizeof word - 1);
    } while (written < 0 && errno == EINTR);
    ::close(fd);
}

} // namespace vpkc
