#pragma once

#include <functional>

class AutoUpdater;
class QQmlApplicationEngine;
class QTimer;

// Pieces of the start-up sequence that main puts together.

// The flags of the start-up updater for the command line: with --minimized
// nothing is shown and the update applies silently; with --update alone only
// the progress shows; otherwise the progress and the error boxes.
int startupUpdateFlags(bool minimized, bool update);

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
