/*
 * Runs one blocking pass against the release feed: it opens a library manager, checks, downloads
 * if asked, starts a successor process if asked, and reports the outcome through finished. Nothing
 * here is locked, so the options, program, arguments and hand-over steps must be set before run()
 * starts. The library keeps its error text per thread, which is why each failure is read on the
 * same thread straight after the call that failed. Hand-over steps run on their context's thread
 * while this one waits, so that thread must be processing events.
 */
#include "toolbox/vpk/CheckForUpdatesTask.h"

#include "toolbox/vpk/StartupUpdater.h"
#include "toolbox/vpk/VpkLog.h"
#include "toolbox/vpkc/vpkc.h"

#include <QCoreApplication>
#include <QProcess>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <limits>
#include <memory>

using namespace Qt::StringLiterals;

namespace vpk {

namespace {

// A feed address may carry a token in its user info or query; the log
// must not.
QString shownFeed(const QString &feedLocation)
{
    const QUrl url(feedLocation);
    // A plain directory path parses as a relative URL, so it is logged unchanged.
    if (!url.isValid() || url.isRelative())
        return feedLocation;
    return url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

void onDownloadProgress(void *, size_t percent)
{
    qCInfo(lcVpk).noquote() << u"Downloaded %1%"_s.arg(percent);
}

} // namespace

// Asks for the length with a null buffer first, then fetches the text into a buffer of that size.
// Converting from constData() stops at the first NUL, so a terminator counted in the length does
// not end up in the result.
QString lastUpdateError()
{
    const size_t length = vpkc_get_last_error(nullptr, 0);
    QByteArray text(qsizetype(length), '\0');
    vpkc_get_last_error(text.data(), length);
    return QString::fromUtf8(text.constData());
}

QString keptBackUpdate()
{
#ifndef Q_OS_WIN
    return QString::fromStdString(vpkc::keptBackUpdate());
#else
    return {};
#endif
}

CheckForUpdatesTask::CheckForUpdatesTask(const QString &feedLocation, QObject *parent)
    : QObject(parent)
    , m_feedLocation(feedLocation)
{
}

void CheckForUpdatesTask::setRestartHandover(QObject *context, std::function<void()> handOver,
                                             std::function<void(qint64)> started, std::function<void()> reclaim)
{
    m_handoverContext = context;
    m_handOver = std::move(handOver);
    m_started = std::move(started);
    m_reclaim = std::move(reclaim);
}

// Does nothing when the context is gone or the step is empty, so callers need not check for
// either.
void CheckForUpdatesTask::runOnContext(const std::function<void()> &step)
{
    QObject *context = m_handoverContext.data();
    if (!context || !step)
        return;
    // A blocking queued call to the current thread would deadlock, so the step is called directly
    // here.
    if (context->thread() == QThread::currentThread()) {
        step();
        return;
    }
    // Should the context go meanwhile, the call is dropped and the wait ends.
    QMetaObject::invokeMethod(context, step, Qt::BlockingQueuedConnection);
}

void CheckForUpdatesTask::setOption(Option option, bool on)
{
    if (on)
        m_options |= option;
    else
        m_options &= ~option;
}

void CheckForUpdatesTask::run()
{
    QString error;
    SoftwareUpdateDetail detail;

    vpkc_update_manager_t *handle = nullptr;
    if (!vpkc_new_update_manager(m_feedLocation.toUtf8().constData(), nullptr, nullptr, &handle)) {
        error = lastUpdateError();
        qCWarning(lcVpk).noquote() << "Velopack::UpdateManager:" << error;
        Q_EMIT finished(error, detail);
        return;
    }
    std::unique_ptr<vpkc_update_manager_t, void (*)(vpkc_update_manager_t *)> manager(
        handle, vpkc_free_update_manager);

    qCInfo(lcVpk) << "Starting update check...";
    qCInfo(lcVpk).noquote() << "Checking source:" << shownFeed(m_feedLocation);

    vpkc_update_info_t update{};
    int status = -1;
    // Makes at most three attempts: failures find retries at 2, 1 and 0, and the third one leaves
    // the loop. Only -1 is a failure; 0 means an update was found, and other values mean none is
    // offered.
    for (int retries = 2;;) {
        status = vpkc_check_for_updates(manager.get(), &update);
        if (status != -1)
            break;
        error = lastUpdateError();
        qCWarning(lcVpk).noquote() << "Velopack::UpdateManager::CheckForUpdates:" << error;
        if (retries-- <= 0)
            break;
        qCWarning(lcVpk) << "Automatically retry CheckForUpdates";
        // Otherwise a later attempt that succeeds would still emit this text as its error.
        error.clear();
    }

    if (status == -1) {
        // every attempt failed; the error of the last one stands
    } else if (status != 0) {
        // Not up to date while the feed offers an update that is kept back.
        m_keptBack = keptBackUpdate();
        if (m_keptBack.isEmpty())
            qCInfo(lcVpk) << "No updates available. Application is up to date.";
        else
            qCWarning(lcVpk).noquote() << m_keptBack;
    } else {
        // Refers into the library's description, so what detail needs is copied before
        // vpkc_free_update_info below.
        const vpkc_asset_t &target = update.TargetFullRelease;
        const QString version = QString::fromUtf8(target.Version);
        qCInfo(lcVpk).noquote() << "Update available:" << (update.IsDowngrade ? "Downgrade to" : "Upgrade to")
                                << version;
        detail.name = QString::fromUtf8(target.PackageId);
        detail.version = version;
        constexpr auto largest = uint64_t(std::numeric_limits<qint64>::max());
        // The size is unsigned 64-bit; clamping it first keeps a huge value from turning negative
        // in qint64.
        detail.bytes = qint64(std::min(target.Size, largest));

        bool goOn = true;
        if (m_options & Download) {
            const QString downloadError = downloadWithRetries(manager.get(), update);
            // A failed download ends a plain check, but with Restart set it is only logged and the
            // launch goes ahead.
            if (!downloadError.isEmpty() && !(m_options & Restart)) {
                error = downloadError;
                goOn = false;
            }
        }
        vpkc_free_update_info(&update);

        if (goOn && (m_options & Restart)) {
            qCInfo(lcVpk) << "Restarting application...";
            // The successor takes this program's place, as an updated one
            // does: it must not find this one running and bring it forward,
            // nor a start in between run the version it replaces.
            runOnContext(m_handOver);
            QProcess successor;
            successor.setProgram(m_program.isEmpty() ? QCoreApplication::applicationFilePath() : m_program);
            successor.setArguments(m_restartArguments);
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            // Set in a copy of the environment, so only the successor sees it; startedByUpdate()
            // looks for it there.
            environment.insert(QString::fromLatin1(relaunchVariable), u"1"_s);
            successor.setProcessEnvironment(environment);
            qint64 processId = 0;
            if (successor.startDetached(&processId)) {
                // Tested here because the lambda around m_started is never empty, so the check in
                // runOnContext would not catch an unset callback.
                if (m_started)
                    runOnContext([this, processId] { m_started(processId); });
                qCInfo(lcVpk) << "Application restarted.";
                QCoreApplication::quit();
            } else {
                qCWarning(lcVpk) << "Failed to restart application.";
                error = u"Unable to restart the application to complete the update."_s;
                runOnContext(m_reclaim);
            }
        }
    }

    // Frees the manager before the signal, so receivers run after the library handle is gone.
    manager.reset();
    Q_EMIT finished(error, detail);
}

// Returns an empty string on success, else the reason for giving up, after three attempts at most
// as in run().
QString CheckForUpdatesTask::downloadWithRetries(vpkc_update_manager_t *manager, const vpkc_update_info_t &update)
{
    for (int retries = 2;;) {
        // Interruption is noticed only between attempts; a download already under way runs to its
        // end.
        if (QThread::currentThread()->isInterruptionRequested())
            return u"Thread interrupted"_s;
        if (vpkc_download_updates(manager, &update, onDownloadProgress, this))
            return {};
        const QString error = lastUpdateError();
        qCWarning(lcVpk).noquote() << "Velopack::UpdateManager::DownloadUpdates:" << error;
        if (retries-- <= 0) {
            qCWarning(lcVpk) << "Abort DownloadUpdates";
            return error;
        }
        qCWarning(lcVpk) << "Automatically retry DownloadUpdates";
    }
}

} // namespace vpk
