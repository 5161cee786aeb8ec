#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace vpkc {

// What the update helper does once the program has handed it an update: it
// waits, bounded, for the program's process to end, verifies the cached
// package once more against the SHA-256 of the feed, unpacks it into a new
// folder beside the install folder, puts that folder in the install folder's
// place and, when asked, starts the program again with VELOPACK_RESTART=true.
//
// The old install folder is moved aside only after the new one is complete
// and is deleted only once the new one is in place; any failure before that
// leaves it as it was. Every step and the outcome are appended to the log.
//
// The program and the helper are two processes: the program describes the
// work as the helper's command line (toArguments), the helper reads it back
// (fromArguments) and runs it.
class UpdateApplier
{
public:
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

    QStringList toArguments() const;
    // Nothing when `arguments` (the helper's, without its path) are incomplete.
    static std::optional<UpdateApplier> fromArguments(const QStringList &arguments);

    // Applies the update; false when it was not applied or the program could
    // not be started again. The reason is in the log.
    bool run() const;

private:
    QString waitForExit() const;
    QString verifyPackage() const;
    QString replaceInstallFolder() const;
    QString startProgram() const;
    void log(const QString &line) const;
};

} // namespace vpkc
