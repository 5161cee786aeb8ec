#pragma once

#include "tests/support/FakeUpdateFeed.h"

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

namespace tvtest {

// What the package of an update holds as its program: a recorder of how it
// was started, or the program itself (the package holds a script that puts
// the program in its own place and runs it, which keeps the package small;
// a start of the install that comes meanwhile runs the script as well), or
// one that ends at once, so that the helper rolls the update back; or a
// build of the program that fails to start (its window cannot be made),
// put in its own place as the program itself is: its start runs everything
// before the window as the program does, the update library's first hook
// among them, at every start of the install from then on.
enum class NewProgram { Recorder, ThisProgram, EndsAtOnce, FailsToStart };

// The program and the update helper installed in a folder of their own
// under a sandbox's root (see ProgramSandbox.h), and a feed offering the
// next version, 1.13.21. A test may hold the helper back before it applies
// the update, or the updated program once it is in place before it runs,
// each until it lets go.
class UpdateBed
{
public:
    // The files the bed is made of, as built.
    struct Programs {
        QString program; // the program, installed and run
        QString helper; // the update helper, installed beside it
        QString recorder; // a program that records how it was started (see NewProgram::Recorder)
        QString failing = {}; // a build of the program that fails to start (see NewProgram::FailsToStart)
    };

    // The install folder lies in `disk` under the root when given, a folder
    // of its own that a test may make a disk of its own (FullFolder) before
    // the install, or read-only (ReadOnlyFolder) after it; else in the root.
    UpdateBed(const QTemporaryDir &root, Programs programs, const QString &disk = {});

    // The program given (the bed's own unless given), and the helper beside
    // it unless it is to be missing.
    bool install(const QString &from = {}, bool withHelper = true);
    // Publishes 1.13.21, or the version given; a lying feed describes
    // another package.
    void publish(bool lying, NewProgram newProgram = NewProgram::Recorder,
                 const QString &version = QStringLiteral("1.13.21"));
    // From now on the feed offers the running version: the updated program
    // (this one) finds no update.
    void offerNoUpdate();

    // The helper waits before it does anything, until releaseHelper().
    bool holdHelper();
    void releaseHelper();
    // The helper waits that long, rather than its minute, for the program
    // that handed the update over to end.
    bool shortenHelpersWait(int milliseconds);
    // The helper waits that long, rather than its minute, for each program
    // it starts to say that it has started.
    bool shortenHelpersStartWait(int milliseconds);
    // The helper's process, once it runs (held or not); 0 when none.
    qint64 helperProcess() const;
    // The update's package downloaded into the cache changes before the
    // helper checks it, which then applies nothing.
    bool spoilDownloadedPackage() const;
    // The updated program waits once it is in place, until releaseUpdatedProgram().
    bool holdUpdatedProgram();
    void releaseUpdatedProgram();
    // The program that the installed one starts with "--update" to apply an
    // update launched from its window waits before it runs, until
    // releaseRelaunch(). Other starts of the install run at once.
    bool holdRelaunch();
    void releaseRelaunch();
    // Whether the helper has put the update in the install folder's place.
    bool isUpdateInPlace() const;
    // Whether, besides, its program (NewProgram::ThisProgram) has put this
    // program in its own place.
    bool isThisProgramInPlace() const;
    // Waits (a minute at most) until the helper has put the update in place
    // and started its program (NewProgram::ThisProgram or FailsToStart),
    // which has put the program it stands for in its own place: held, it
    // waits before it runs.
    bool waitForUpdatedProgramStarted() const;

    // The feed still describes the package, but it is gone from the feed.
    bool withdrawPackage();
    // The package never comes: its download waits for as long as the bed lives.
    bool withholdPackage();
    QString packagePath() const;
    // Hands the package withheld to the program that reads it, whole.
    bool deliverPackage();

    // The sandbox's environment, the settings pointing at the feed, and
    // what the recorder needs.
    QProcessEnvironment environment() const;

    QString folder() const;
    // The folder the install folder lies in.
    QString installParent() const;
    QString program() const;
    QString recordFile() const;
    QByteArray applyLog() const;
    // Whether the start of process `processId`, being the file in the
    // install's place while the update is not yet confirmed, has said in the
    // update's log that it waits for the update to be confirmed or undone.
    bool startWaitsForTheOutcome(qint64 processId) const;
    // What the helper records of a package that failed as a package: its
    // SHA-256, so that the program does not take it up again.
    QByteArray rolledBackMark() const;
    // What the update's journal says under `name`: where the update stands
    // ("state": "handed over", "exchanged", "confirmed", "rolling back"), the
    // updated program once started ("program"); empty when no update is
    // under way.
    QByteArray journalField(const QByteArray &name) const;
    // Stops `processId` (SIGSTOP) while this holds the journal's lock, so
    // that it is never stood still inside it: the helper holds the lock for
    // moments, and a stopped holder would keep the updated program's word
    // that it started, and every start's look at the journal, waiting for
    // their bound. False when the lock or the signal could not be had.
    bool stopOutsideTheJournalLock(qint64 processId) const;
    // What lies beside the install folder: the helper's folders, by name.
    QStringList besideTheInstall() const;
    QByteArray packageSha256() const;

private:
    bool hold(const QString &name);
    static QByteArray heldWhile(const QString &file);
    // Puts a script in the helper's place that waits while it is held, then
    // runs the helper, told to wait as long as set for the program.
    bool wrapHelper();

    const QTemporaryDir &m_root;
    const Programs m_programs;
    const QString m_disk;
    int m_helpersWait = 0; // 0: as the program asks
    int m_helpersStartWait = 0; // 0: as the program asks
    FakeUpdateFeed m_feed;
    QByteArray m_package;
    // The file name of the update's package, as the program downloads it.
    QString m_packageName;
};

// A copy of the program at the path, made executable.
bool copyProgram(const QString &path, const QString &from);

} // namespace tvtest
