#pragma once

#include "toolbox/vpkc/ProcessStamp.h"

#include <QDateTime>
#include <QString>

#include <chrono>

namespace vpkc {

// What is kept of updates that failed, and which of them a look for updates
// keeps back, and why (see UpdateApplier's rule for where each failure is
// recorded):
// - A package that failed as a package (its program did not start, or did
//   not say that it started; or its checked bytes do not unpack) is kept
//   back until the feed offers another one. Its SHA-256 is the one line of
//   "rolled-back", which every version since 1.13.20 reads so: a program put
//   back after a roll-back is the version before, and must not take it again.
// - A package that failed for a reason outside it (the program slow to end,
//   the install's folder not writable, the downloaded copy spoiled, the
//   install not movable, the update cut off by a power cut) is tried again
//   at a later look, not at once: not while the helper that failed it is
//   still at work (a start that takes the place of a program it ended looks
//   at once), nor by the look of the program started in its place at that
//   program's own start; after the second failure of the same cause in a
//   row, not before retryDelay() has passed since the last.
// - A package that could not be handed over because the update helper is
//   missing, or there and this system cannot run it (not a program, not
//   one of this system's, its loader missing, not allowed to run), is not
//   tried again while the helper is still missing or still the file that
//   could not be started (helperFile): every try would relaunch the program
//   for nothing.
// - A package that could not be handed over because the helper's start
//   failed for a moment (its file open for writing, the system short of
//   processes, memory or descriptors; see DetachedStart::isPassing) failed
//   outside it, as "helper not started": the next look tries it again, and
//   after the second such failure in a row not before retryDelay() has
//   passed, whether or not the helper's file changed meanwhile.
// The last failure, of either kind, is kept in "failed-update" beside the
// mark, with its cause, how often it failed so in a row, when and why.
class FailedUpdates
{
public:
    enum class Cause {
        OfThePackage,
        NotEnding,
        Unreadable,
        Spoiled,
        NotWritten,
        NoExchange,
        Interrupted,
        NoHelper,
        HelperNotStarted,
    };

    // The records lie in `folder` (the program's cache folder).
    explicit FailedUpdates(const QString &folder)
        : m_folder(folder)
    {
    }

    // Empty when recorded; else why not. `by`: the helper that failed it;
    // `helper`: the helper's file as helperFile() told it, for NoHelper.
    QString record(const QString &sha256, Cause cause, const QString &why, const ProcessStamp &by = {},
                   const QDateTime &at = QDateTime::currentDateTimeUtc(), const QString &helper = {}) const;
    // The package took the program's place for good.
    void forget(const QString &sha256) const;
    // Why a look at `now` does not take the package of `version`, as a
    // sentence for the log and the window; empty when it may. `inItsPlace`:
    // the look is the start-up look of the program started in the place of
    // an update that did not take; `helper`: the update helper's file as
    // helperFile() tells it now.
    QString keptBack(const QString &sha256, const QString &version, const QDateTime &now, bool inItsPlace,
                     const QString &helper) const;

    // The helper's file as the filesystem knows it (size, change time,
    // inode): another text once it is replaced or changed, whatever its
    // name. Empty when there is no program there to start.
    static QString helperFile(const QString &path);

    // How long after its last failure a package that failed `failures` times
    // in a row for the same passing cause waits for its next try: nothing
    // after one, twenty minutes after two, doubling, a day at most.
    static std::chrono::minutes retryDelay(int failures);

    QString rolledBackMark() const;
    QString failureFile() const;

private:
    QString m_folder;
};

} // namespace vpkc
