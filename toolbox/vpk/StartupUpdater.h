#pragma once

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace vpk {

// The settings key of the release feed and the feed used when it is absent.
inline constexpr char feedLocationKey[] = "Velopack_TI_Source";
inline constexpr char defaultFeedLocation[] = "https://releases.tolvane.com.au/integration/nightly";

// Lets the update client library answer an installer or update hook
// invocation; the first statement of the program.
void runVelopackApp();

// Tells whoever applied an update that the program it restarted is up (its
// main window made), so that the update is kept rather than rolled back.
void reportStarted();

// Set for the program that a launch from the window starts to apply an
// update (see CheckForUpdatesTask): the running program hands its place to
// it, as to an updated program.
inline constexpr char relaunchVariable[] = "TV_UPDATE_RELAUNCH";

// Whether this program was started in the place of the one that handed an
// update over to it: by the update's helper, the updated program (the update
// client library says so in the environment) or the previous version that
// the helper put back when the updated one failed; or by the running
// program's launch from the window, to apply the update.
bool startedByUpdate();

// Why an update's helper started this program as it was, in the place of an
// update that did not take it (put the previous version back, or never
// replaced it); empty otherwise. Said once: a program that this one starts
// later is not told the same.
QString takeWhyRestored();

// Looks for an update before anything else of the program is built and, when
// one is found, downloads it, hands it to the update client library to apply
// once this process has ended, and ends the process through its event loop -
// or, when that fails where no box may say so, leaves the caller to start the
// installed version.
//
// Everything runs on the main thread: the check, its retries and its dialog
// before the event loop runs (checkAndUpdate), then, 50 ms into the event
// loop, the download and the start of applying, which block the loop while
// the library works. The library may report progress from a thread of its
// own; the progress dialog is only ever touched on the main thread. A check
// or download that fails is tried twice more at once before it is reported.
class StartupUpdater
{
    Q_DECLARE_TR_FUNCTIONS(StartupUpdater)
public:
    enum Flag {
        NoProgressDialog = 0x01, // built, never shown
        NoPrompt = 0x02, // no question before the update starts
        NoCheckErrorDialog = 0x04, // a failed check gives up without asking
        NoDownloadErrorDialog = 0x08, // a failed download gives up without asking
        NoApplyErrorDialog = 0x10,
        SilentApply = 0x20, // the library applies without showing anything
    };

    explicit StartupUpdater(const QString &feedLocation);
    ~StartupUpdater();
    StartupUpdater(const StartupUpdater &) = delete;
    StartupUpdater &operator=(const StartupUpdater &) = delete;

    void setFlags(int flags);
    int flags() const;
    // The process's own arguments, program path first, as main() gets them.
    void setRestartArguments(const QStringList &arguments);
    // Or such arguments as they are when the update is handed over (asked
    // once, right before, on the main thread): what happened while the
    // update was downloaded may change how the updated program is to start.
    void setRestartArguments(std::function<QStringList()> arguments);

    // True when an update has been started: the caller then runs the event
    // loop for it alone and ends the process with the loop's result, 0 once
    // the library has taken over applying, 1 when downloading or applying
    // failed - unless unreportedFailure() then has a cause. False (no
    // manager, no update, the check given up, the question answered No)
    // means a normal start-up.
    bool checkAndUpdate();

    // Once the event loop of an update has ended: why downloading or
    // applying failed when no box told anyone (the flags kept it), empty
    // otherwise. Nothing was applied, and ending the process would leave a
    // start that nobody watches (at logon, or the running program's own
    // relaunch) without any program: the caller goes on with a normal
    // start-up of the installed version instead, whose periodic check tries
    // again.
    QString unreportedFailure() const;
    // Once an update was handed over: the process of the helper that applies
    // it, 0 when the library does not say.
    qint64 helperProcessId() const;
    // Once the check has found nothing to start: the update the feed offers
    // that is kept back, and why; empty when none is.
    QString keptBack() const;

private:
    struct Private;
    struct Update;

    bool createUpdateManager(const QString &feedLocation);
    std::optional<Update> checkForUpdates();
    void downloadAndApply(Update &update);
    bool downloadUpdates(Update &update);
    bool applyUpdates(Update &update);
    // After a failed attempt: logs it and tells whether to try again, at
    // once while automatic retries remain, then as the user answers the
    // Retry/Cancel box (without asking: no). The failure's text stays for
    // unreportedFailure().
    bool retryAfterFailure(int &retries, const char *operation, bool ask, QWidget *parent, const QString &title,
                           const QString &text);
    static void onDownloadProgress(void *userData, std::size_t percent);

    std::unique_ptr<Private> d;
};

} // namespace vpk
