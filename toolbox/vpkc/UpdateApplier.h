#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace vpkc {

// What the update helper does once the program has handed it an update: it
// waits, bounded, for the program's process to end, checks the cached
// package's SHA-256 against the feed's and only then unpacks it, within a
// bound, into a new folder beside the install folder (see PackageArchive: the
// bytes unpacked are the bytes checked), puts that folder in the install
// folder's place (the two change places at once where the filesystem allows,
// so that a start of the program finds an install at every moment) and, when
// asked, starts the program again with VELOPACK_RESTART=true.
//
// The old install folder is moved aside only after the new one is complete,
// and is kept until the new program has started and said so (see
// startedVariable): a new program that ends first, or does not say so within
// `startTimeoutMs`, is ended, the old folder is put back and the old program
// started in its place. Any failure before the swap leaves the old folder as
// it was; when the program asked to be started again, it is then started as
// it was, as after a roll-back: a program that was to end and has not by the
// time the update is given up is ended first, so that the one started takes
// its place. The package of an update that did not take the program's place
// either way is recorded in `rolledBackMark`, so that the program does not
// take it up again, and the program started in its place learns why (see
// restoredVariable). Every step and the outcome are appended to the log.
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
    QString rolledBackMark; // where a rolled-back package's SHA-256 is written; none when empty
    qint64 unpackedLimit = 0; // what the package may unpack to; 0: PackageArchive::unpackedLimit

    QStringList toArguments() const;
    // Nothing when `arguments` (the helper's, without its path) are incomplete.
    static std::optional<UpdateApplier> fromArguments(const QStringList &arguments);

    // The install folder that `folder` is one of the helper's folders beside
    // (the new install unpacked next to it, or the old one once moved
    // aside), by its name alone, which a folder keeps after it is gone; empty
    // for any other folder. A start launched from the install just before
    // the helper moved it runs from there, and is a start of the install.
    static QString installFolderOf(const QString &folder);

    // Applies the update; false when it was not applied, was rolled back or
    // the program could not be started again. The reason is in the log.
    bool run() const;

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
    };

    // Empty once the program's process has ended. Otherwise why not; when
    // it still runs, `stillRunning` is a pidfd of it, the caller's to close.
    QString waitForExit(int *stillRunning) const;
    // Unpacks, checks and swaps; on success `previous` names the old install.
    QString replaceInstallFolder(QString *previous) const;
    // Starts the program: the updated one, or with `restoredBecause` the
    // one as it was. Nothing, and the system's reason, when it cannot.
    std::optional<Launched> launch(const QString &restoredBecause, QString *error) const;
    // Waits, within `startTimeoutMs`, for the program to say it has started.
    Start watch(const Launched &launched, Watch how) const;
    bool rollBack(const QString &previous, const QString &why) const;
    // The update failed before anything of the install changed.
    void startAgain(int stillRunning, const QString &why) const;
    void recordRolledBack() const;
    // Starts the program as it was, once `done` with the install; false
    // when it cannot be started.
    bool startPrevious(const QString &why, const QString &done) const;
    void log(const QString &line) const;
};

} // namespace vpkc
