#pragma once

#include <functional>
#include <optional>

class AutoUpdater;
class QQmlApplicationEngine;
class QTimer;
class SingleInstance;

namespace vpk {
class StartupUpdater;
}

// Pieces of the start-up sequence that main puts together.

// The flags of the start-up updater for the command line: with --minimized
// nothing is shown and the update applies silently; with --update alone only
// the progress shows; otherwise the progress and the error boxes.
int startupUpdateFlags(bool minimized, bool update);

// Looks for an update before anything else of the program is made, while
// this start, the first instance, holds the lock (see vpk::StartupUpdater,
// whose flags are set), and runs one found in the event loop: the loop's
// code, 0 once the update is handed over, 1 when it failed. Nothing when no
// update was started. Later starts that come meanwhile wait on this start,
// and are handed over to the updated program only once the update's helper
// runs: until then the update may still fail, and the user's answer to the
// box that says so ends them as it ends this start (where no box says so,
// the installed version runs and serves them).
std::optional<int> runStartupUpdate(vpk::StartupUpdater &updater, SingleInstance &instance);

// Starts the repeating ten-minute timer, a child of the updater, that looks
// for updates (and downloads one found) unless a look is running. The first
// look comes after ten minutes.
QTimer *startAutoUpdateTimer(AutoUpdater *updater);

// Runs work once, in a turn of the event loop of its own, after the engine's
// window has swapped the first frame that shows its page (its loader
// "pageLoader" ready): work that the page does not need, done earlier, only
// holds the page back. A window that is not shown, is hidden before that
// frame or has no such loader runs it at once, and ten seconds after this
// call it runs in any case (a window never exposed draws nothing). Without
// a window (the program is ending), or once the application is quitting, it
// never runs.
void afterPageShown(QQmlApplicationEngine *engine, std::function<void()> work);
