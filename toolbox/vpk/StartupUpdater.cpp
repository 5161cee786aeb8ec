#include "toolbox/vpk/StartupUpdater.h"

#include "toolbox/vpk/CheckForUpdatesTask.h"
#include "toolbox/vpk/VpkLog.h"
#include "toolbox/vpkc/UpdateApplier.h"
#include "toolbox/vpkc/vpkc.h"

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QProgressDialog>
#include <QStyle>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <limits>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace vpk {

namespace {

// QMessageBox::critical, with the text shown as it is: an updater's error
// quotes what the feed names, which must not be read as markup.
QMessageBox::StandardButton criticalAsText(QWidget *parent, const QString &title, const QString &text,
                                           QMessageBox::StandardButtons buttons,
                                           QMessageBox::StandardButton defaultButton)
{
    QMessageBox box(QMessageBox::Critical, title, text, buttons, parent);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(defaultButton);
    if (box.exec() == -1)
        return QMessageBox::Cancel;
    return box.standardButton(box.clickedButton());
}

// QProgressDialog makes itself as small as its parts allow, 200 pixels wide
// at least, its label's text centred in what the bar leaves with no margin
// above it. The window manager's title bar then cuts the title short (it
// holds "Updating" and the program's name that Qt adds), and the text
// touches the top edge. So the label keeps its text at its foot, and the
// dialog gets a window's margins round its parts and the width its title
// needs. The title bar holds the title beside the window's icon and up to
// three buttons, each about as wide as the bar is tall; its font is the
// desktop's, which the program cannot ask for, so the program's own font in
// bold stands in for it (window managers draw titles no larger).
QSize fittingSize(const QProgressDialog &dialog, const QLabel &label, const QProgressBar &bar)
{
    const auto metric = [&dialog](QStyle::PixelMetric which) {
        return dialog.style()->pixelMetric(which, nullptr, &dialog);
    };
    const int height = metric(QStyle::PM_LayoutTopMargin) + label.sizeHint().height()
        + metric(QStyle::PM_LayoutVerticalSpacing) + bar.sizeHint().height() + metric(QStyle::PM_LayoutBottomMargin);

    QString title = dialog.windowTitle();
    if (const QString name = QGuiApplication::applicationDisplayName(); !title.endsWith(name))
        title += u" \u2014 "_s + name;
    QFont font = dialog.font();
    font.setBold(true);
    const QFontMetrics metrics(font);
    const int titleBar = metrics.height() + metric(QStyle::PM_LayoutTopMargin);
    const int width = metrics.horizontalAdvance(title) + 4 * titleBar + metric(QStyle::PM_LayoutLeftMargin)
        + metric(QStyle::PM_LayoutRightMargin);
    return dialog.sizeHint().expandedTo(QSize(width, height));
}

} // namespace

void runVelopackApp()
{
    vpkc_app_run(nullptr);
}

void reportStarted()
{
#ifndef Q_OS_WIN
    // Our own layer over the feed keeps the previous install until then.
    vpkc::reportStarted();
#endif
}

bool startedByUpdate()
{
#ifndef Q_OS_WIN
    // Our own layer's helper says so of the previous version it puts back.
    if (qEnvironmentVariableIsSet(vpkc::UpdateApplier::restoredVariable))
        return true;
#endif
    return qEnvironmentVariableIsSet("VELOPACK_RESTART") || qEnvironmentVariableIsSet(relaunchVariable);
}

QString takeWhyRestored()
{
#ifndef Q_OS_WIN
    const QString why = qEnvironmentVariable(vpkc::UpdateApplier::restoredVariable);
    qunsetenv(vpkc::UpdateApplier::restoredVariable);
    return why;
#else
    return {};
#endif
}

struct StartupUpdater::Private {
    vpkc_update_manager_t *manager = nullptr;
    QPointer<QProgressDialog> progressDialog;
    std::function<QStringList()> restartArguments = [] { return QStringList(); };
    int flags = 0;
    // The text of the last failure, and the one that no box has shown.
    QString lastError;
    QString unreportedFailure;
    QString keptBack;

    // Main thread only: progress values reach the dialog while this is set.
    bool downloading = false;
    // The context of the 50 ms step and of progress values posted from other
    // threads: both are dropped when the updater goes first.
    QObject context;
};

// The program's own copy of an update description: the library's copy is
// freed right after the check, the download and the apply come later.
struct StartupUpdater::Update {
    std::string packageId;
    std::string version;
    std::string fileName;
    std::string sha256;
    uint64_t size = 0;
    bool isDowngrade = false;

    explicit Update(const vpkc_update_info_t &info)
        : packageId(text(info.TargetFullRelease.PackageId))
        , version(text(info.TargetFullRelease.Version))
        , fileName(text(info.TargetFullRelease.FileName))
        , sha256(text(info.TargetFullRelease.SHA256))
        , size(info.TargetFullRelease.Size)
        , isDowngrade(info.IsDowngrade)
    {
    }

    // The description as the library takes it; valid while this object is
    // neither changed nor gone.
    vpkc_update_info_t view()
    {
        vpkc_update_info_t info{};
        info.TargetFullRelease = vpkc_asset_t{packageId.data(), version.data(), fileName.data(), sha256.data(), size};
        info.IsDowngrade = isDowngrade;
        return info;
    }

private:
    static std::string text(const char *from) { return from ? std::string(from) : std::string(); }
};

StartupUpdater::StartupUpdater(const QString &feedLocation)
    : d(std::make_unique<Private>())
{
    createUpdateManager(feedLocation);
}

StartupUpdater::~StartupUpdater()
{
    vpkc_free_update_manager(d->manager);
}

void StartupUpdater::setFlags(int flags)
{
    d->flags = flags;
}

int StartupUpdater::flags() const
{
    return d->flags;
}

void StartupUpdater::setRestartArguments(const QStringList &arguments)
{
    d->restartArguments = [arguments] { return arguments; };
}

void StartupUpdater::setRestartArguments(std::function<QStringList()> arguments)
{
    d->restartArguments = std::move(arguments);
}

bool StartupUpdater::createUpdateManager(const QString &feedLocation)
{
    if (vpkc_new_update_manager(feedLocation.toUtf8().constData(), nullptr, nullptr, &d->manager))
        return true;
    d->manager = nullptr;
    qCWarning(lcVpk).noquote() << "Velopack::UpdateManager:" << lastUpdateError();
    return false;
}

bool StartupUpdater::checkAndUpdate()
{
    if (!d->manager)
        return false;
    std::optional<Update> update = checkForUpdates();
    if (!update)
        return false;

    if (!(d->flags & NoPrompt)) {
        const auto answer = QMessageBox::question(
            nullptr, tr("Application Update"),
            tr("A new update is available.\n\nThe application will download and install the update, then launch "
               "the updated version.\n\nWould you like to start the update now?"),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
        if (answer != QMessageBox::Yes)
            return false;
    }

    auto *dialog = new QProgressDialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(tr("Updating"));
    auto *label = new QLabel(tr("Downloading updates..."));
    label->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
    dialog->setLabel(label);
    dialog->setCancelButton(nullptr);
    dialog->setRange(0, 100);
    dialog->setWindowModality(Qt::WindowModal);
    auto *bar = dialog->findChild<QProgressBar *>();
    dialog->resize(fittingSize(*dialog, *label, *bar));
    // A progress dialog shows itself once its work seems to take a while;
    // one that must stay hidden never reaches that point.
    if (d->flags & NoProgressDialog)
        dialog->setMinimumDuration(std::numeric_limits<int>::max());
    dialog->setValue(0);
    if (!(d->flags & NoProgressDialog))
        dialog->show();
    d->progressDialog = dialog;

    QTimer::singleShot(50ms, &d->context, [this, update = std::move(*update)]() mutable { downloadAndApply(update); });
    return true;
}

std::optional<StartupUpdater::Update> StartupUpdater::checkForUpdates()
{
    for (int retries = 2;;) {
        vpkc_update_info_t info{};
        const int status = vpkc_check_for_updates(d->manager, &info);
        if (status == 0) {
            Update update(info);
            vpkc_free_update_info(&info);
            return update;
        }
        if (status != -1) {
            d->keptBack = keptBackUpdate();
            if (!d->keptBack.isEmpty())
                qCWarning(lcVpk).noquote() << d->keptBack;
            return std::nullopt;
        }

        if (!retryAfterFailure(retries, "CheckForUpdates", !(d->flags & NoCheckErrorDialog), nullptr,
                               tr("Update Check Failed"),
                               tr("An error occurred checking for updates:\n\n%1\n\nPress Retry to try again or "
                                  "Cancel to stop checking.")))
            return std::nullopt;
    }
}

bool StartupUpdater::retryAfterFailure(int &retries, const char *operation, bool ask, QWidget *parent,
                                       const QString &title, const QString &text)
{
    const QString error = d->lastError = lastUpdateError();
    qCWarning(lcVpk).noquote() << u"Velopack::UpdateManager::%1:"_s.arg(QLatin1StringView(operation)) << error;
    if (retries-- > 0) {
        qCWarning(lcVpk).noquote() << "Automatically retry" << operation;
        return true;
    }
    const auto answer = ask ? criticalAsText(parent, title, text.arg(error), QMessageBox::Retry | QMessageBox::Cancel,
                                             QMessageBox::Cancel)
                            : QMessageBox::Cancel;
    const bool retry = answer == QMessageBox::Retry;
    qCWarning(lcVpk).noquote() << (retry ? "Retry" : "Cancel") << operation;
    return retry;
}

QString StartupUpdater::unreportedFailure() const
{
    return d->unreportedFailure;
}

QString StartupUpdater::keptBack() const
{
    return d->keptBack;
}

qint64 StartupUpdater::helperProcessId() const
{
#ifndef Q_OS_WIN
    return vpkc::helperProcessId();
#else
    return 0;
#endif
}

void StartupUpdater::downloadAndApply(Update &update)
{
    bool reported = true;
    if (!d->manager) {
        qCCritical(lcVpk) << "Velopack::UpdateManager: manager is null";
    } else if (!downloadUpdates(update)) {
        reported = !(d->flags & NoDownloadErrorDialog);
    } else if (!applyUpdates(update)) {
        reported = !(d->flags & NoApplyErrorDialog);
    } else {
        qCWarning(lcVpk) << "Restarting application to update";
        QCoreApplication::quit();
        return;
    }
    // A failure the user was shown ends the process, as its box said; one
    // that no box showed leaves the installed version to start.
    if (reported) {
        qCWarning(lcVpk) << "Exit with error";
    } else {
        d->unreportedFailure = d->lastError;
        qCWarning(lcVpk) << "Continue with the installed version";
    }
    QCoreApplication::exit(1);
}

bool StartupUpdater::downloadUpdates(Update &update)
{
    bool downloaded = false;
    for (int retries = 2;;) {
        const vpkc_update_info_t info = update.view();
        d->downloading = true;
        downloaded = vpkc_download_updates(d->manager, &info, onDownloadProgress, d.get());
        d->downloading = false;
        if (downloaded) {
            if (d->progressDialog)
                d->progressDialog->setValue(100);
            break;
        }

        if (!retryAfterFailure(retries, "DownloadUpdates", !(d->flags & NoDownloadErrorDialog),
                               d->progressDialog.data(), tr("Download Failed"),
                               tr("An error occurred downloading the update:\n\n%1\n\nPress Retry to try again "
                                  "or Cancel to quit the application.")))
            break;
    }

    if (d->progressDialog) {
        d->progressDialog->close();
        d->progressDialog->deleteLater();
    }
    return downloaded;
}

bool StartupUpdater::applyUpdates(Update &update)
{
    const QStringList restartArguments = d->restartArguments();
    std::vector<QByteArray> arguments;
    arguments.reserve(size_t(restartArguments.size()));
    for (const QString &argument : restartArguments)
        arguments.push_back(argument.toUtf8());
    std::vector<const char *> argumentPointers;
    argumentPointers.reserve(arguments.size());
    for (const QByteArray &argument : arguments)
        argumentPointers.push_back(argument.constData());

    const vpkc_update_info_t info = update.view();
    if (vpkc_wait_exit_then_apply_updates(d->manager, &info.TargetFullRelease, d->flags & SilentApply, true,
                                          argumentPointers.data(), argumentPointers.size()))
        return true;

    const QString error = d->lastError = lastUpdateError();
    qCWarning(lcVpk).noquote() << "Velopack::UpdateManager::WaitExitThenApplyUpdates:" << error;
    if (!(d->flags & NoApplyErrorDialog))
        criticalAsText(d->progressDialog.data(), tr("Update Error"),
                       tr("An error occurred starting the Updater process:\n\n%1").arg(error), QMessageBox::Ok,
                       QMessageBox::Ok);
    return false;
}

void StartupUpdater::onDownloadProgress(void *userData, std::size_t percent)
{
    qCInfo(lcVpk).noquote() << u"Downloaded %1%"_s.arg(percent);
    auto *d = static_cast<Private *>(userData);
    if (!d)
        return;
    const int value = int(std::min<std::size_t>(percent, 100));
    const auto show = [d, value] {
        // A value that comes after the download has ended would only
        // bring a closed dialog back.
        if (d->downloading && d->progressDialog)
            d->progressDialog->setValue(value);
    };
    if (QThread::currentThread() == d->context.thread())
        show();
    else
        QMetaObject::invokeMethod(&d->context, show, Qt::QueuedConnection);
}

} // namespace vpk
