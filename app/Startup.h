#pragma once

class AutoUpdater;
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
