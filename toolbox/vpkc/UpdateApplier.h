#pragma once

#include "toolbox/vpkc/FailedUpdates.h"
#include "toolbox/vpkc/UpdateJournal.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace vpkc {

// The update helper: what it does once the program has handed it an update,
// and what a later start does with an update the helper left unfinished.
//
// The rule of an update. Each state, what moves it on, and where every
// failure at it leads. The progress is kept in the journal (UpdateJournal),
// which every start of the program reads first of all (vpkc_app_run); what
// a failure leaves is recorded in FailedUpdates, before anything else is
// started. A failure "outside the package" is tried again at a later look;
// one "of the package" keeps the package back until a newer one comes (see
// FailedUpdates for which look takes what). "Started as it was": the
// installed version is started in the program's place, with its arguments
// and restoredVariable saying why, and waited for as the updated one would
// be (startPrevious). "The next start" is any start of the install that
// finds the journal so while neither the helper nor the updated program is
// alive (by their process stamps, which survive a power cut and a number
// given again): it finishes the update before anything else
// (finishLeftOver), and runs the program it leaves in place; of two at once,
// the one that takes the journal's lock first finishes it, and the other
// runs what that one left in place. "A start
// meanwhile" is a start of the install while the helper works on the
// update, other than the programs the helper starts itself (they are told
// by the pipe they say that they started on).
//
// A journal is of the install that its helper's arguments name. Whatever it
// names beside, a start moves and removes only the helper's own folders
// beside that install (installFolderOf) and the copies of the package the
// helper made there: a folder elsewhere is never moved, exchanged with the
// install nor removed, and a previous install that lies in no folder of the
// helper's is nowhere to be found.
//
// 1. Handed over (journal: handed over, with this helper). The program that
//    handed the update over is to end.
//    - it ends: 2.
//    - it does not end within exitTimeoutMs: outside ("not ending"); it is
//      ended, told first, then forced; started as it was.
//    - power cut, helper killed: the next start finds the install as it
//      was, removes what was unpacked (and a copy of the package that the
//      filesystem could not make without a name), records "interrupted"
//      and runs on.
//    - a start meanwhile: runs the install as it was (the single instance
//      has it wait for the program that the helper starts).
// 2. Checked and unpacked: the cached package's SHA-256 is checked again
//    over a private copy, and only that copy unpacked beside the install.
//    - done: 3.
//    - the package is gone or cannot be read: outside ("unreadable").
//    - the copy does not match the feed's SHA-256 (spoiled since the feed
//      described it; the release may be sound): outside ("spoiled").
//    - its checked bytes are refused as a package (an unsafe or damaged
//      entry, not a ustar archive, cut short, past the bound): of the package.
//    - the folder beside the install cannot be written (read-only, a full
//      disk): outside ("not written").
//    Each: started as it was. Power cut, helper killed: as in 1.
// 3. Exchanged, unconfirmed (journal: exchanged, written before the folders
//    change places, naming the previous install by its filesystem identity).
//    - the folders cannot change places, and nothing moved: outside ("no
//      exchange"); started as it was.
//    - the previous install went aside and can be put neither back nor the
//      new one in its place: outside ("no exchange"); 5, as a roll-back that
//      cannot put the folder back. (tst_vpkc:
//      anInstallMovedAsideThatCanGoNeitherBackNorBeReplacedRunsFromAside)
//    - the updated program is started and says that it started: 4.
//    - it cannot be started, ends first, or says nothing within
//      startTimeoutMs (then it is ended): of the package, recorded before the
//      folders change back; 5.
//    - power cut, helper killed (the updated program not alive): the next
//      start records "interrupted" (outside) and does 5.
//    - a start meanwhile of the file in the install's place, which may be
//      the failed build: it waits (awaitOutcome, logged) until the updated
//      program has confirmed, the helper has started the program as it was
//      (6) or is gone, at most as long as the helper's own bounds for
//      those (or its outcomeWaitMs); it then runs the install's program as
//      it lies by then, with its own arguments, and so brings forward
//      whichever version runs. Past the bound it runs the install's program
//      as it lies then. (tst_vpkc:
//      aStartMeanwhileWaitsForTheOutcomeThenRunsTheInstallAsItLies) One of
//      a file in the previous install, now aside, is that version: as in 1.
// 4. Confirmed (journal: confirmed, written by the updated program itself
//    before it tells the helper): the helper removes the previous install;
//    the update is done, and the journal cleared.
//    - power cut, helper killed: the next start removes the previous install.
//    - a start meanwhile: runs on at once, as it is (the single instance has
//      it bring the updated program forward).
// 5. Rolled back (journal: rolling back): the previous install changes
//    places with the failed one again, which is then removed; the journal is
//    cleared; 6.
//    - the folders cannot change back (the install's parent read-only): the
//      previous program is started from the folder aside, where it lies, and
//      the log says so; the journal stays, and each later start tries again
//      and runs the previous program from where it lies until it can.
//    - power cut, helper killed: the next start finishes it.
//    - a start meanwhile: as in 3. (tst_vpkc:
//      aStartMeanwhileWaitsForTheOutcomeThenRunsTheInstallAsItLies)
// 6. Started as it was.
//    - it cannot be started: logged; nothing is left to start.
//    - it says nothing within startTimeoutMs, or its helper is gone: it is
//      left running, the only version there is; its word, once it comes,
//      finds nobody to hear it, and it runs on (reportStarted). So does an
//      updated program whose helper is gone. (tst_updatefailure:
//      aProgramPutBackThatIsSlowToSayItStartedRunsOn)
//
// Before 1, the program hands the update over (vpkc_wait_exit_then_apply_
// updates), and starts the helper on its own (DetachedStart), which tells
// the system's reason when it cannot.
// - The helper missing, or there and this system cannot run it (spoiled,
//   built for another system, its loader missing, not allowed to run):
//   nothing is handed over, and the package is kept back until the helper's
//   file changes (another size, change time or inode; see
//   FailedUpdates::helperFile) or a newer one comes, said once by every
//   look, rather than found again and the program relaunched for it.
//   (tst_vpkc: anUpdateWhoseHelperCannotBeStartedIsKeptBack,
//   aHelperThisSystemCannotRunKeepsTheUpdateBack)
// - Its start fails for a moment (its file open for writing, the system
//   short of processes, memory or descriptors; DetachedStart::isPassing):
//   nothing is handed over; outside ("helper not started"), said in the
//   last error and so in the log; the next look takes the package again,
//   with the back-off of repeated failures (FailedUpdates::retryDelay),
//   its file changed or not. (tst_vpkc:
//   anUpdateWhoseHelperWasBusyIsTakenOnceItIsFree)
//
// A look for updates (vpkc_check_for_updates) takes no package while the
// journal holds an update of this install, worked on or left unfinished: the
// package that is being undone is not taken again, nor another stacked on
// it. A hand-over meanwhile is refused. The journal is cleared before the
// program is started as it was, so that a newer update may be taken at once.
// A journal of another install (another copy of the program, or one removed
// since) holds nothing for this one, but that there is one journal: while
// its update is worked on, looks keep this one's back and a hand-over is
// refused; left unfinished, a hand-over first finishes it as that install's
// next start would, running nothing, and overwrites it should it still be
// left, saying in that install's log what was left where.
//
// The program and the helper are two processes: the program describes the
// work as the helper's command line (toArguments), the helper reads it back
// (fromArguments) and runs it.
class UpdateApplier
{
public:
    // The variable through which the restarted program learns where to say
    // that it has started: the number of a pipe's write end (see
    // reportStarted in vpkc.h).
    static constexpr const char *startedVariable = "TV_UPDATE_STARTED_FD";
    // Set for the program that is started as it was, in the place of an
    // update that did not take it (put back by a roll-back, or never
    // replaced): it takes the program's place as the updated one would
    // have, and waits for no update (see vpk::startedByUpdate). Its value
    // says why the update did not take the program's place.
    static constexpr const char *restoredVariable = "TV_UPDATE_RESTORED";
    static constexpr int defaultStartTimeoutMs = 60000;

    qint64 processId = 0; // the program's process, waited for
    int exitTimeoutMs = 0;
    QString package; // the cached package file
    QString sha256; // lower-case hex, from the feed
    QString installFolder;
    bool restart = false;
    // Asked to show nothing; this helper never does, the log records it.
    bool silent = false;
    QString program; // absolute; started again in `workingDirectory`
    QString workingDirectory;
    QStringList arguments; // the restarted program's arguments, without its path
    QString logFile;
    int startTimeoutMs = defaultStartTimeoutMs; // for the restarted program to say it started
    // Where the journal and the records of failed updates are kept; none when empty.
    QString recordsFolder;
    qint64 unpackedLimit = 0; // what the package may unpack to; 0: PackageArchive::unpackedLimit
    // What a start meanwhile waits at most for the update's outcome; 0: as
    // long as this helper's own bounds may take (see awaitOutcome).
    int outcomeWaitMs = 0;

    QStringList toArguments() const;
    // Nothing when `arguments` (the helper's, without its path) are incomplete.
    static std::optional<UpdateApplier> fromArguments(const QStringList &arguments);

    // The install folder that `folder` is one of the helper's folders beside
    // (the new install unpacked next to it, or the old one once moved
    // aside), by its name alone, which a folder keeps after it is gone; empty
    // for any other folder. A start launched from the install just before
    // the helper moved it runs from there, and is a start of the install.
    static QString installFolderOf(const QString &folder);

    static QString journalFile(const QString &recordsFolder);
    // The install folder that the journal's update is of (absolute); empty
    // when its helper's arguments name none.
    static QString installOf(const UpdateJournal::Entry &entry);

    // Applies the update; false when it was not applied, was rolled back or
    // the program could not be started again. The reason is in the log.
    bool run() const;

    // What a start runs in its own place once it has finished an update
    // left unfinished: the program as it now lies and why the update did
    // not take it.
    struct Replacement {
        QString program;
        QString why;
    };
    // At a start of the program file `executable`: finishes an update whose
    // journal lies in `recordsFolder` when it is one of that executable's
    // install and neither its helper nor its updated program is alive, and
    // waits for the outcome of one under way when the start is not
    // `startedByTheHelper` (see the rule). Nothing when the start is to run
    // on as it is.
    static std::optional<Replacement> finishLeftOver(const QString &recordsFolder, const QString &executable,
                                                     bool startedByTheHelper = false);

    // Before a hand-over of another install: finishes the update that the
    // journal in `recordsFolder` holds, left unfinished, as its install's
    // next start would, running nothing. Should it stay unfinished, its log
    // says where its install's program as it was lies, as no start of it
    // finishes it once the journal is written over.
    static void finishForAnotherInstall(const QString &recordsFolder);

private:
    enum class Start { Confirmed, Ended, TimedOut };
    // Whether a program that did not say it has started is ended: the
    // updated one, so that the old one can come back; never the old one,
    // which is the only version there is.
    enum class Watch { EndUnlessConfirmed, LeaveRunning };
    // A program started, the pipe it says it has started on and a pidfd of
    // its process (-1 when none could be had).
    struct Launched {
        int said = -1;
        int process = -1;
        qint64 processId = 0;
    };
    struct Failure {
        FailedUpdates::Cause cause;
        QString why;
    };

    // Empty once the program's process has ended. Otherwise why not; when
    // it still runs, `stillRunning` is a pidfd of it, the caller's to close.
    QString waitForExit(int *stillRunning) const;
    // Unpacks, checks and swaps; on success `previous` names the old install.
    std::optional<Failure> replaceInstallFolder(UpdateJournal::Entry &entry, QString *previous) const;
    // Starts `path` (the program, or the previous one where it lies): the
    // updated one, or with `restoredBecause` the one as it was. Nothing, and
    // the system's reason, when it cannot.
    std::optional<Launched> launch(const QString &path, const QString &restoredBecause, QString *error) const;
    // Waits, within `startTimeoutMs`, for the program to say it has started.
    Start watch(const Launched &launched, Watch how) const;
    // The package failed; the previous install goes back and its program
    // starts, from where it lies should it not go back.
    void rollBack(UpdateJournal::Entry &entry, const QString &previous, const QString &why) const;
    // Puts the previous install at `previous` back in the install's place and
    // removes the failed one; where the previous install lies afterwards.
    QString putBack(const QString &previous) const;
    // The update failed before anything of the install changed.
    void startAgain(int stillRunning, const Failure &failure) const;
    // `byThisHelper`: as the failure of this helper, which keeps the
    // package back while it lives; else of none.
    void recordFailure(FailedUpdates::Cause cause, const QString &why, bool byThisHelper = true) const;
    // Starts the program as it was, from `folder` (the install unless the
    // previous install lies elsewhere), once `done` with the install; false
    // when it cannot be started.
    bool startPrevious(const QString &why, const QString &done, const QString &folder = {}) const;
    // The program as it lies in `folder`, one of the install's.
    QString programIn(const QString &folder) const;
    // Whether `path` is one of this helper's folders beside the install.
    bool isOwnFolder(const QString &path) const;
    // Removes what a helper killed while it unpacked left beside the install.
    void removeUnpacked() const;
    // A start meanwhile: waits, within the helper's bounds, until the update
    // that `entry` holds is confirmed, undone or its helper gone.
    void awaitOutcome(const UpdateJournal &journal, const UpdateJournal::Entry &entry) const;
    void writeJournal(const UpdateJournal::Entry &entry) const;
    // The update is to be undone, for `why`: the previous install goes back
    // here or, should it not, at a later start.
    void writeRollingBack(UpdateJournal::Entry &entry, const QString &why) const;
    void clearJournal() const;
    void log(const QString &line) const;
};

} // namespace vpkc
