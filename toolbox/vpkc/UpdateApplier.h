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
// started in its place. The package of such an update is recorded in
// `rolledBackMark`, so that the program does not take it up again. Any
// failure before the swap leaves the old folder as it was. Every step and
// the outcome are appended to the log.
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
    // Set for the previous program that a roll-back puts back and starts:
    // it takes the program's place as the updated one would have, and waits
    // for no update (see vpk::startedByUpdate).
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

    // Applies the update; false when it was not applied, was rolled back or
    // the program could not be started again. The reason is in the log.
    bool run() const;

private:
    enum class Start { Confirmed, Ended, TimedOut, NotStarted };

    QString waitForExit() const;
    // Unpacks, checks and swaps; on success `previous` names the old install.
    QString replaceInstallFolder(QString *previous) const;
    Start startAndWatch(QString *error) const;
    bool rollBack(const QString &previous) const;
    void log(const QString &line) const;
};

} // namespace vpkc
