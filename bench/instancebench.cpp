// instancebench <program> <helper> <failing program> <rounds> [case...]
//     Later starts of the program as a user meets them, round after round, on
//     a private X server with a window manager: the program in a sandbox of
//     its own each round (see tests/support/ProgramSandbox.h), the window's
//     Exit clicked through the X server, the main thread held from outside
//     (ptrace) while the X server hands over the click and the starts come,
//     signals, and updates at start-up handed to the real helper. The
//     moments in a case cycle over its offsets, round by round. A round is
//     met when, once it has settled, one program runs with its window shown,
//     every other start ended with status 0 and said goodbye (and only
//     those), and no start said that the program does not answer. Prints a
//     line per case: "<case> <offsets> met=<k> rounds=<n>", and the first
//     reasons of the rounds missed.
//
// Cases (all by default):
//   exit-held-1, exit-held-2  Exit clicked, the main thread held that long
//                             after the click (or before it, the X server
//                             handing the click to a stopped thread), then
//                             one or two starts; let go 2 s after the hold
//                             began
//   signal-held-1, signal-held-2
//                             SIGTERM for the held main thread, then one or
//                             two starts that long after it
//   quit-then-start           Exit clicked, a start that long after
//   signal-then-start         SIGTERM, a start that long after
//   ending-two-starts         SIGTERM, two starts that long after
//   update-moving             an update at start-up handed over, a start from
//                             the install that long after the program said
//                             that it restarts to update (the helper moves
//                             the install folder aside meanwhile)
//   raise-during-update       a start while the update downloads
//   helper-fails, helper-dies, helper-rolls-back
//                             two starts waiting on an update whose helper
//                             applies nothing, is killed, or rolls back
//   fail-not-ending, fail-refused, fail-disk-full, fail-not-writable,
//   fail-no-exchange          an update at start-up whose helper fails: the
//                             program that handed it over does not end (held
//                             writing its last line) and is ended, the
//                             package changed since the download, no room
//                             for it beside the install, the folder the
//                             install is in read-only, the install folder a
//                             mount point that cannot move; a start that
//                             long after the helper is let go (before it,
//                             when negative); the rounds go in turns of the
//                             offsets at logon and as a plain start. Met
//                             also needs the helper to say why, to start the
//                             installed version again and to record the
//                             failure as one to try again at a later look
//                             (not to keep the package back as one that
//                             failed as a package), and nothing to take it
//                             again meanwhile
//   update-error-box          a plain start whose update cannot be handed
//                             over (no helper) says so in a box; a start
//                             that long after the box shows (during the
//                             download, when negative) waits, and the OK
//                             ends both: met when both ended, the program
//                             with 1 and the start with 0 and goodbye, and
//                             nothing runs or shows the box again
//   update-error-box-late     as update-error-box, the start made while the
//                             box is up standing still (as one slow to come
//                             up) until that long after the OK, or (negative)
//                             until the program has ended
//   window-update-stalls      an update launched from the window, the
//                             program's main thread held as it logs its exit
//                             (its teardown stalls), a start that long after
//                             the hold: met also needs the program started
//                             to apply the update to end it once the wait
//                             for an ending instance is over, not before, to
//                             say so, and the update applied
//   relative-update-moving    as update-moving, the start typed as
//                             "./tolvane-integration" in a terminal in the
//                             install; or (negative offsets) held at its exec
//                             until the helper has moved the install aside
//                             (-1 ms), or until the helper has removed it
//                             with the updated program up (-2 ms)
//   start-after-crash, start-after-end
//                             the program's socket for later starts gone,
//                             as in the last moment of its end, a start, and
//                             that long after the program killed (SIGKILL)
//                             or told to end (SIGTERM); met only when the
//                             start runs within half the raise's time-out
//                             (2.5 s) of the program's end
//   retry-not-ending, retry-not-writable, retry-spoiled
//                             an update at logon kept out by the program
//                             slower to end than the helper's wait, the
//                             install's folder read-only, the downloaded copy
//                             spoiled: met when the installed version runs
//                             again and keeps it back for now (never "up to
//                             date"), and that long after, the cause gone,
//                             the next logon start applies it
//   power-cut-bad-update, power-cut-update
//                             every process stopped and killed that long
//                             after the update (one that fails to start, or
//                             a sound one) is in place, or after the
//                             hand-over when negative; met when the next
//                             logon start runs one program, a click raises
//                             it, nothing is left beside the install nor an
//                             update under way, and the install is the update
//                             (only a sound one) or as it was
//   rollback-read-only        an update that fails to start, the install's
//                             parent read-only as it ends: met when the
//                             previous program runs from where it lies, a
//                             click raises it, and that long after the
//                             folder is writable again the next click puts
//                             the install back
//   failed-update-held-helper a click waiting on an update that fails to
//                             start, its helper stopped that long after the
//                             updated program is let go: met as every round,
//                             the package handed over once
//   relaunch-no-helper        the window's "Update Now" with the helper
//                             missing: met when the relaunch runs the
//                             installed version and its next look keeps the
//                             update back rather than fetch it again
//   window-update-start       an update found by the window's look and
//                             launched with "Update Now" (the program starts
//                             itself again to apply it and ends), a start
//                             that long after the program said it restarts
//                             (-1 ms: its relaunch held until the start
//                             waits); met only when the update was applied
#include "tests/support/Await.h"
#include "tests/support/FullFolder.h"
#include "tests/support/ProgramProcess.h"
#include "tests/support/ProgramSandbox.h"
#include "tests/support/ProgramWindow.h"
#include "tests/support/ReadOnlyFolder.h"
#include "tests/support/ThreadHold.h"
#include "tests/support/UpdateBed.h"
#include "tests/support/XDisplay.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using Program = tvtest::ProgramProcess;
using Offset = std::chrono::microseconds;

// How long a later start waits for the running program's first answer.
constexpr std::chrono::milliseconds raiseTimeout = 5s;

struct Case {
    QString name;
    std::vector<Offset> offsets;
    // One round at the offset: empty when met, else why not.
    std::function<QString(Offset)> round;
};

QString programPath;
QString helperPath;
// A build of the program that fails to start (its window cannot be made).
QString failingPath;

void sleepFor(Offset offset)
{
    QThread::usleep(std::max<qint64>(0, offset.count()));
}

// Does `one`, and `other` that long after; a negative offset does `other`
// first, and `one` that long after.
void apart(Offset offset, const auto &one, const auto &other)
{
    if (offset < Offset::zero()) {
        other();
        sleepFor(-offset);
        one();
    } else {
        one();
        sleepFor(offset);
        other();
    }
}

// What every round of every case must come to. `starts` are the later starts;
// the program that runs at the end is one of them, or (after an update or a
// roll-back) one that the helper started, whose lines go to the standard
// error of `handedOver`, the program that handed the update over.
// `handedOver` may have begun itself before (launchedBefore times).
QString settle(const QTemporaryDir &root, const tvtest::XDisplay &display, std::vector<std::unique_ptr<Program>> &starts,
               const Program *handedOver = nullptr, int launchedBefore = 0)
{
    const auto runs = [](const std::unique_ptr<Program> &start) {
        return start->standardError().contains(tvtest::launchLine());
    };
    // Each start either runs or ends; one of them runs, or a program the
    // helper started does.
    tvtest::waitUntil(
        [&] {
            return std::ranges::all_of(starts, [&](const auto &start) { return runs(start) || !start->running(); })
                && tvtest::sandboxProcesses(root).size() == 1;
        },
        90s);
    QString why;
    const auto said = [&](const Program &program) { return QString::fromUtf8(program.standardError()); };
    int running = 0;
    for (const auto &start : starts) {
        if (start->standardError().contains(tvtest::unreachableLine))
            why += u"a start was told that the program does not answer; "_s;
        if (runs(start)) {
            ++running;
            if (start->standardError().contains(tvtest::alreadyRunningLine))
                why += u"a start that runs said goodbye; "_s;
            continue;
        }
        if (start->running()) {
            why += u"a start neither ran nor ended: "_s + said(*start).right(300) + u"; "_s;
            continue;
        }
        if (start->exitCode() != 0 || !start->standardError().contains(tvtest::alreadyRunningLine))
            why += u"a start ended with %1 without goodbye: %2; "_s.arg(start->exitCode()).arg(said(*start).right(300));
    }
    if (handedOver)
        running += int(handedOver->standardError().count(tvtest::launchLine())) - launchedBefore;
    const qsizetype processes = tvtest::sandboxProcesses(root).size();
    if (running != 1 || processes != 1)
        why += u"%1 programs began, %2 processes run; "_s.arg(running).arg(processes);
    if (tvtest::oneProgramWindow(display).isEmpty())
        why += u"no window shown; "_s;
    tvtest::endSandboxProcesses(root);
    return why;
}

// The program started shown and at rest in a fresh sandbox, and, when the
// user is to exit it, the pointer on the Exit of its open settings menu;
// why not, when it did not come.
QString startAtRest(const tvtest::XDisplay &display, std::unique_ptr<Program> &first,
                    const QProcessEnvironment &environment, bool pointAtExit)
{
    first = std::make_unique<Program>(programPath, environment);
    if (!first->started() || !first->waitForError(tvtest::upToDateLine))
        return u"the program did not start"_s;
    const QString window = tvtest::oneProgramWindow(display);
    if (window.isEmpty()
        || !tvtest::waitUntil([&] { return tvtest::programWindowPixels(display.screenshot()) > 0; }, 60s))
        return u"the program showed no window"_s;
    if (pointAtExit && !tvtest::pointAtExit(display, window))
        return u"no menu"_s;
    return {};
}

std::vector<std::unique_ptr<Program>> startLater(int count, const QString &program,
                                                 const QProcessEnvironment &environment)
{
    std::vector<std::unique_ptr<Program>> starts;
    for (int n = 0; n < count; ++n)
        starts.push_back(std::make_unique<Program>(program, environment));
    return starts;
}

// Exit clicked, or SIGTERM sent to the main thread, while that thread is
// held; the starts come during the hold, which lasts 2 s.
QString heldOnItsWayOut(const tvtest::XDisplay &display, bool exitClicked, int count, Offset offset)
{
    QTemporaryDir root;
    const QProcessEnvironment environment = tvtest::onDisplay(tvtest::programEnvironment(root), display);
    std::unique_ptr<Program> first;
    if (const QString failed = startAtRest(display, first, environment, exitClicked); !failed.isEmpty())
        return failed;
    const auto pid = pid_t(first->processId());
    std::optional<tvtest::ThreadHold> hold;
    QElapsedTimer held;
    if (exitClicked && offset < Offset::zero()) {
        // Held first: the X server hands the click over to a stopped thread.
        hold.emplace(first->processId());
        held.start();
        sleepFor(-offset);
        if (!display.clickHere())
            return u"no click"_s;
    } else if (exitClicked) {
        if (!display.clickHere())
            return u"no click"_s;
        sleepFor(offset);
        hold.emplace(first->processId());
        held.start();
    } else {
        hold.emplace(first->processId());
        held.start();
        ::syscall(SYS_tgkill, pid, pid, SIGTERM);
        sleepFor(offset);
    }
    if (!hold->error().isEmpty())
        return hold->error();
    std::vector<std::unique_ptr<Program>> starts = startLater(count, programPath, environment);
    QThread::msleep(std::max<qint64>(0, 2000 - held.elapsed()));
    hold->letGo();
    hold.reset();
    return settle(root, display, starts);
}

// Exit clicked, or SIGTERM sent, and `count` starts that long after.
QString endingThenStarts(const tvtest::XDisplay &display, bool exitClicked, int count, Offset offset)
{
    QTemporaryDir root;
    const QProcessEnvironment environment = tvtest::onDisplay(tvtest::programEnvironment(root), display);
    std::unique_ptr<Program> first;
    if (const QString failed = startAtRest(display, first, environment, exitClicked); !failed.isEmpty())
        return failed;
    if (exitClicked ? !display.clickHere() : ::kill(pid_t(first->processId()), SIGTERM) != 0)
        return u"no Exit"_s;
    sleepFor(offset);
    std::vector<std::unique_ptr<Program>> starts = startLater(count, programPath, environment);
    return settle(root, display, starts);
}

enum class Update { Moving, Downloading, HelperFails, HelperDies, RollsBack };

// An update at start-up (at logon: minimised, no boxes) handed to the helper,
// and starts of the install while it is applied.
QString duringAnUpdate(const tvtest::XDisplay &display, Update update, Offset offset)
{
    QTemporaryDir root;
    tvtest::UpdateBed bed(root, {programPath, helperPath, {}, failingPath});
    if (!bed.install())
        return u"no install"_s;
    bed.publish(false, update == Update::RollsBack ? tvtest::NewProgram::EndsAtOnce : tvtest::NewProgram::ThisProgram);
    const bool helperHeld = update == Update::HelperFails || update == Update::HelperDies;
    if ((helperHeld && !bed.holdHelper()) || (update == Update::Downloading && !bed.withholdPackage()))
        return u"no bed"_s;
    // The updated program finds no update of its own once it runs.
    if (update != Update::RollsBack && !bed.holdUpdatedProgram())
        return u"no bed"_s;
    const QProcessEnvironment environment = tvtest::onDisplay(bed.environment(), display);
    Program first(bed.program(), environment, {u"--minimized"_s, u"--update"_s}, Program::ErrorOutput::Holdable);
    std::vector<std::unique_ptr<Program>> starts;
    switch (update) {
    case Update::Moving:
        if (!first.waitForError(tvtest::updateRestartLine))
            return u"no hand-over: "_s + QString::fromUtf8(first.standardError().right(300));
        sleepFor(offset);
        starts = startLater(1, bed.program(), environment);
        break;
    case Update::Downloading:
        if (!first.waitForError("| tv.vpk | info | Downloaded 0%\n"))
            return u"no download"_s;
        starts = startLater(1, bed.program(), environment);
        sleepFor(offset);
        if (!bed.deliverPackage())
            return u"the package was not taken"_s;
        break;
    case Update::HelperFails:
    case Update::HelperDies:
    case Update::RollsBack:
        if (!first.waitForError(tvtest::updateRestartLine))
            return u"no hand-over"_s;
        starts = startLater(2, bed.program(), environment);
        sleepFor(offset);
        break;
    }
    if (!first.waitForFinished())
        return u"the program did not end for the update"_s;
    bed.offerNoUpdate();
    if (update == Update::HelperFails) {
        bed.spoilDownloadedPackage();
        bed.releaseHelper();
    } else if (update == Update::HelperDies) {
        tvtest::waitUntil([&] { return bed.helperProcess() > 0; }, 30s);
        ::kill(pid_t(bed.helperProcess()), SIGKILL);
    }
    bed.releaseUpdatedProgram();
    return settle(root, display, starts, &first);
}

enum class Failure { NotEnding, Refused, DiskFull, NotWritable, NoExchange };

// The program started with `arguments` hands the update over to the helper,
// held until let go: it ends, or, where it is not to end, it is held writing
// its first line, that it restarts to update (the download's progress before
// it left out), once the helper runs. Why not, when it did not come so.
QString handOver(const tvtest::UpdateBed &bed, const QProcessEnvironment &environment, const QStringList &arguments,
                 Failure failure, std::unique_ptr<Program> &first)
{
    QProcessEnvironment firstEnvironment = environment;
    if (failure == Failure::NotEnding)
        firstEnvironment.insert(u"QT_LOGGING_RULES"_s,
                                environment.value(u"QT_LOGGING_RULES"_s) + u";tv.vpk.info=false"_s);
    first = std::make_unique<Program>(bed.program(), firstEnvironment, arguments, Program::ErrorOutput::Holdable);
    if (failure == Failure::NotEnding) {
        if (!first->started() || !first->holdStandardError()
            || !tvtest::waitUntil([&] { return bed.helperProcess() > 0 || !first->running(); }, 60s)
            || !first->running())
            return u"no hand-over"_s;
    } else if (!first->waitForFinished() || !first->standardError().contains(tvtest::updateRestartLine)) {
        return u"no hand-over: "_s + QString::fromUtf8(first->standardError().right(300));
    }
    return {};
}

// An update at start-up (at logon: minimised, no boxes; or a plain start)
// handed to the helper, which is held until the program has handed it over
// and fails at the step given once let go; a start of the install that long
// after the helper is let go, or before it when negative.
QString failedUpdate(const tvtest::XDisplay &display, Failure failure, bool atLogon, Offset offset)
{
    QTemporaryDir root;
    tvtest::UpdateBed bed(root, {programPath, helperPath, {}, failingPath}, u"disk"_s);
    std::optional<tvtest::FullFolder> disk;
    if (failure == Failure::DiskFull) {
        // Room for the install, whose helper is then held by a script.
        disk.emplace(bed.installParent(), QFileInfo(programPath).size() + QFileInfo(helperPath).size() + 8 * 1024);
        if (!disk->isMounted())
            return disk->errorString();
    }
    if (!bed.install())
        return u"no install"_s;
    bed.publish(false, tvtest::NewProgram::ThisProgram);
    // The program ends in a second, should it not end.
    if (!bed.holdHelper() || (failure == Failure::NotEnding && !bed.shortenHelpersWait(1000)))
        return u"no bed"_s;
    std::optional<tvtest::ReadOnlyFolder> readOnly;
    if (failure == Failure::NotWritable)
        readOnly.emplace(bed.installParent());
    else if (failure == Failure::NoExchange)
        readOnly.emplace(bed.folder());
    if (readOnly && !readOnly->isReadOnly())
        return readOnly->errorString();
    const QProcessEnvironment environment = tvtest::onDisplay(bed.environment(), display);
    const QStringList arguments = atLogon ? QStringList{u"--minimized"_s, u"--update"_s} : QStringList();
    std::unique_ptr<Program> started;
    if (const QString failed = handOver(bed, environment, arguments, failure, started); !failed.isEmpty())
        return failed;
    Program &first = *started;
    std::vector<std::unique_ptr<Program>> starts;
    const auto release = [&] {
        if (failure == Failure::Refused)
            bed.spoilDownloadedPackage();
        bed.releaseHelper();
    };
    apart(offset, release, [&] { starts = startLater(1, bed.program(), environment); });
    // The program held writing lets go of its standard error, which the
    // programs after it write to, once the helper has ended it.
    if (failure == Failure::NotEnding) {
        if (!tvtest::waitUntil([&] { return !first.running(); }, 60s))
            return u"the program that did not end was not ended: "_s + QString::fromUtf8(bed.applyLog().right(300));
        first.releaseStandardError();
    }
    QString why = settle(root, display, starts, &first);
    const QByteArray log = bed.applyLog();
    if (!log.contains("Update not applied: ") || !log.contains("Kept the install in "))
        why += u"the helper did not start the installed version again: "_s + QString::fromUtf8(log.right(300))
            + u"; "_s;
    if (log.count("Waiting for process ") != 1)
        why += u"the update was taken again; "_s;
    // A failure outside the package: tried again at a later look, not kept
    // back as one that failed as a package.
    if (!log.contains("The package is tried again at a later look\n"))
        why += u"the failure was not recorded to be tried again; "_s;
    if (!bed.rolledBackMark().isEmpty())
        why += u"the package was kept back as one that failed as a package; "_s;
    if (bed.isUpdateInPlace())
        why += u"the update is in place; "_s;
    return why;
}

// The box of an update that could not be handed over.
const QString errorBox = u"^Update Error"_s;

// The user's OK to that box ended both the program and the start: the
// program with 1, the start with 0 and its goodbye, and nothing runs or
// shows the box again; why not.
QString endedWithTheAnswer(const tvtest::XDisplay &display, const QTemporaryDir &root, Program &first, Program &start)
{
    QString why;
    if (!first.waitForFinished() || first.exitCode() != 1)
        why += u"the program did not end with 1; "_s;
    if (!start.waitForFinished() || start.exitCode() != 0 || !start.standardError().contains(tvtest::alreadyRunningLine)
        || start.standardError().contains(tvtest::launchLine()))
        why += u"the start did not end with its goodbye: "_s + QString::fromUtf8(start.standardError().right(300))
            + u"; "_s;
    if (!tvtest::sandboxProcesses(root).isEmpty())
        why += u"something runs; "_s;
    if (!display.windows(errorBox, true).isEmpty())
        why += u"the box shows again; "_s;
    tvtest::endSandboxProcesses(root);
    return why;
}

// When a start made while the update's box is up reaches the program: at
// once, or only that long after the user's answer (slow to come up).
enum class BoxStart { Kept, Late };

// A plain start whose update cannot be handed to the helper (none is
// installed) says so in the "Update Error" box; a start that long after the
// box shows (during the download, when negative) waits for the user's
// answer, and the OK ends both. Or (BoxStart::Late) the start made while the
// box is up stands still at first, as one slow to come up on a loaded PC,
// and goes on that long after the OK (negative: once the program has
// ended): it reaches the program after the answer, and still ends with it.
QString updateErrorBox(const tvtest::XDisplay &display, BoxStart kind, Offset offset)
{
    QTemporaryDir root;
    tvtest::UpdateBed bed(root, {programPath, helperPath, {}});
    if (!bed.install({}, false))
        return u"no install"_s;
    bed.publish(false, tvtest::NewProgram::ThisProgram);
    const bool late = kind == BoxStart::Late;
    if (!late && offset < Offset::zero() && !bed.withholdPackage())
        return u"no bed"_s;
    const QProcessEnvironment environment = tvtest::onDisplay(bed.environment(), display);
    Program first(bed.program(), environment);
    std::vector<std::unique_ptr<Program>> starts;
    const auto startKept = [&] {
        starts = startLater(1, bed.program(), environment);
        return tvtest::waitUntil(
            [&] { return tvtest::instanceConnections(root) == 1 || !starts.front()->running(); }, 60s);
    };
    if (!late && offset < Offset::zero()) {
        if (!first.waitForError("| tv.vpk | info | Downloaded 0%\n"))
            return u"no download"_s;
        if (!startKept())
            return u"the start was not kept"_s;
        sleepFor(-offset);
        if (!bed.deliverPackage())
            return u"the package was not taken"_s;
    }
    if (!tvtest::waitUntil([&] { return display.windows(errorBox, true).size() == 1; }, 60s))
        return u"no box: "_s + QString::fromUtf8(first.standardError().right(300));
    if (late) {
        const QString held = root.filePath(u"start-held"_s);
        if (!QFile(held).open(QIODevice::WriteOnly))
            return u"no bed"_s;
        starts.push_back(std::make_unique<Program>(
            u"/bin/sh"_s, environment,
            QStringList{u"-c"_s, u"while [ -e \"$1\" ]; do sleep 0.01; done; exec \"$2\""_s, u"sh"_s, held,
                        bed.program()}));
        if (!starts.front()->started())
            return u"the start did not begin"_s;
        if (!display.key(u"Return"_s))
            return u"no key"_s;
        if (offset < Offset::zero())
            tvtest::waitUntil([&] { return !first.running(); }, 60s);
        else
            sleepFor(offset);
        QFile::remove(held);
        return endedWithTheAnswer(display, root, first, *starts.front());
    }
    if (offset >= Offset::zero()) {
        sleepFor(offset);
        if (!startKept())
            return u"the start was not kept"_s;
    }
    Program &start = *starts.front();
    if (!start.running())
        return u"the start ended while the box was up: "_s + QString::fromUtf8(start.standardError().right(300));
    if (!display.key(u"Return"_s))
        return u"no key"_s;
    return endedWithTheAnswer(display, root, first, start);
}

// A start from the install as a terminal in it types it.
std::unique_ptr<Program> startInTheInstall(const tvtest::UpdateBed &bed, QProcessEnvironment environment,
                                           Program::Launch launch)
{
    environment.insert(u"PWD"_s, bed.folder());
    return std::make_unique<Program>(u"./tolvane-integration"_s, environment, QStringList(),
                                     Program::ErrorOutput::Collected, launch, bed.folder());
}

// An update at start-up (at logon) handed to the helper, and a start typed
// in a terminal in the install that long after the program said it
// restarts to update; or held at its exec until the install has moved aside
// (-1 ms), or has moved aside and been removed (-2 ms).
QString relativeDuringAnUpdate(const tvtest::XDisplay &display, Offset offset)
{
    QTemporaryDir root;
    tvtest::UpdateBed bed(root, {programPath, helperPath, {}, failingPath});
    if (!bed.install())
        return u"no install"_s;
    bed.publish(false, tvtest::NewProgram::ThisProgram);
    const bool atExec = offset < Offset::zero();
    const bool removed = offset <= -2ms;
    if ((!removed && !bed.holdUpdatedProgram()) || (atExec && !bed.holdHelper()))
        return u"no bed"_s;
    const QProcessEnvironment environment = tvtest::onDisplay(bed.environment(), display);
    Program first(bed.program(), environment, {u"--minimized"_s, u"--update"_s}, Program::ErrorOutput::Holdable);
    if (!first.waitForError(tvtest::updateRestartLine))
        return u"no hand-over: "_s + QString::fromUtf8(first.standardError().right(300));
    std::vector<std::unique_ptr<Program>> starts;
    if (!atExec) {
        sleepFor(offset);
        starts.push_back(startInTheInstall(bed, environment, Program::Launch::Running));
    }
    if (!first.waitForFinished())
        return u"the program did not end for the update"_s;
    bed.offerNoUpdate();
    if (atExec) {
        starts.push_back(startInTheInstall(bed, environment, Program::Launch::StoppedAtExec));
        if (!starts.back()->started())
            return u"the start did not begin"_s;
        bed.releaseHelper();
        if (!tvtest::waitUntil([&] { return bed.isUpdateInPlace(); }, 60s))
            return u"the update did not come: "_s + QString::fromUtf8(bed.applyLog().right(300));
        const auto aside = [&] {
            return QDir(root.path()).entryList({u".Tolvane Integration.*"_s}, QDir::Dirs | QDir::Hidden);
        };
        if (removed && !tvtest::waitUntil([&] { return bed.applyLog().contains("Started ") && aside().isEmpty(); }, 60s))
            return u"the install moved aside was not removed: "_s + QString::fromUtf8(bed.applyLog().right(300));
        if (!starts.back()->letGo())
            return u"the start was not let go"_s;
    }
    bed.releaseUpdatedProgram();
    return settle(root, display, starts, &first);
}

// How long after `since` the start ran, at most a minute; why not, when it
// did not.
QString ranSoonAfter(Program &start, const QElapsedTimer &since)
{
    tvtest::waitUntil([&] { return start.standardError().contains(tvtest::launchLine()) || !start.running(); }, 60s);
    if (!start.standardError().contains(tvtest::launchLine()))
        return {};
    if (since.elapsed() > (raiseTimeout / 2).count())
        return u"the start ran %1 ms after the program had gone; "_s.arg(since.elapsed());
    return {};
}

// The program at rest stops listening for later starts, as it does in the
// last moment of its end (its socket goes before its lock); a start then
// finds its lock held and nobody listening, and the program ends that long
// after the start began: killed (a crash), or told to end. The start is to
// run within half the raise's time-out of the program's end, not once that
// time-out is over.
QString startAfterTheEnd(const tvtest::XDisplay &display, bool crashed, Offset offset)
{
    QTemporaryDir root;
    const QProcessEnvironment environment = tvtest::onDisplay(tvtest::programEnvironment(root), display);
    std::unique_ptr<Program> first;
    if (const QString failed = startAtRest(display, first, environment, false); !failed.isEmpty())
        return failed;
    const QDir runtime(root.filePath(u"runtime"_s));
    const QStringList sockets = runtime.entryList({u"raise-*"_s}, QDir::System);
    if (sockets.size() != 1 || !QFile::remove(runtime.filePath(sockets.first())))
        return u"no socket to take away"_s;
    std::vector<std::unique_ptr<Program>> starts = startLater(1, programPath, environment);
    sleepFor(offset);
    if (::kill(pid_t(first->processId()), crashed ? SIGKILL : SIGTERM) != 0)
        return u"no end"_s;
    first->waitForFinished();
    QElapsedTimer gone;
    gone.start();
    const QString late = ranSoonAfter(*starts.front(), gone);
    return late + settle(root, display, starts);
}

// The program shown in a fresh install of its own, and an update found by
// the look of its menu and downloaded; `failed` says why not, when it did
// not come.
struct WindowUpdate {
    explicit WindowUpdate(const tvtest::XDisplay &display, bool withHelper = true)
    {
        if (!bed.install({}, withHelper)) {
            failed = u"no install"_s;
            return;
        }
        bed.offerNoUpdate();
        environment = tvtest::onDisplay(bed.environment(), display);
        first = std::make_unique<Program>(bed.program(), environment, QStringList(), Program::ErrorOutput::Holdable);
        window = tvtest::oneProgramWindow(display);
        if (!first->waitForError(tvtest::upToDateLine) || window.isEmpty()
            || !tvtest::waitUntil([&] { return tvtest::programWindowPixels(display.screenshot()) > 0; }, 60s)) {
            failed = u"the program did not start"_s;
            return;
        }
        bed.publish(false, tvtest::NewProgram::ThisProgram);
        if (!tvtest::checkForUpdates(display, window) || !first->waitForError("| tv.vpk | info | Downloaded 100%\n"))
            failed = u"no update found: "_s + QString::fromUtf8(first->standardError().right(300));
    }

    QTemporaryDir root;
    tvtest::UpdateBed bed{root, {programPath, helperPath, {}}};
    QProcessEnvironment environment;
    std::unique_ptr<Program> first;
    QString window;
    QString failed;
};

// The program an update from the window started hands the update to the
// helper, which applies it and starts the updated program, which finds no
// update; why not, as settle() has it, besides.
QString appliedByTheRelaunch(const tvtest::XDisplay &display, const QTemporaryDir &root, tvtest::UpdateBed &bed,
                             Program &first, std::vector<std::unique_ptr<Program>> &starts)
{
    // Its lines go to the standard error of the program that launched it.
    if (!tvtest::waitUntil([&] { return first.standardError().contains(tvtest::updateRestartLine); }, 120s))
        return u"the update was not handed to the helper; "_s
            + settle(root, display, starts, &first, int(first.standardError().count(tvtest::launchLine())));
    bed.offerNoUpdate();
    bed.releaseUpdatedProgram();
    QString why = settle(root, display, starts, &first, 1);
    if (!bed.isUpdateInPlace())
        why += u"the update was not applied: "_s + QString::fromUtf8(bed.applyLog().right(300)) + u"; "_s;
    return why;
}

// The program shown, an update found by the look of its menu and launched
// with "Update Now", and a start that long after the program said that it
// restarts (-1 ms: the program it starts held until the start waits).
QString duringAWindowUpdate(const tvtest::XDisplay &display, Offset offset)
{
    WindowUpdate update(display);
    if (!update.failed.isEmpty())
        return update.failed;
    auto &[root, bed, environment, shown, window, failed] = update;
    Program &first = *shown;
    const bool relaunchHeld = offset < Offset::zero();
    if ((relaunchHeld && !bed.holdRelaunch()) || !bed.holdUpdatedProgram())
        return u"no bed"_s;
    if (!tvtest::updateNow(display, window) || !first.waitForError("| tv.vpk | info | Restarting application...\n"))
        return u"no update launched: "_s + QString::fromUtf8(first.standardError().right(300));
    if (!relaunchHeld)
        sleepFor(offset);
    std::vector<std::unique_ptr<Program>> starts = startLater(1, bed.program(), environment);
    if (relaunchHeld) {
        tvtest::waitUntil([&] { return starts.front()->standardError().contains("| default | info |")
                                       || !starts.front()->running(); }, 60s);
        bed.releaseRelaunch();
    }
    return appliedByTheRelaunch(display, root, bed, first, starts);
}

// How long the program an update from the window starts waits for the one
// that launched it to end.
constexpr std::chrono::milliseconds endingInstanceWait = 30s;

// The program shown, an update launched with "Update Now", and the
// program's main thread held as it logs its exit: its teardown stalls after
// it said that it is ending, and it holds its lock on. A start that long
// after the hold. The program started to apply the update waits for it as a
// start waits for any ending instance, then ends it and takes its place; met
// also needs it to say so, not before that wait, and the update applied.
QString windowUpdateStalled(const tvtest::XDisplay &display, Offset offset)
{
    WindowUpdate update(display);
    if (!update.failed.isEmpty())
        return update.failed;
    auto &[root, bed, environment, shown, window, failed] = update;
    Program &first = *shown;
    // The click comes from this process: no tool is started while the hold
    // watches the program.
    if (!tvtest::pointAtUpdateNow(display, window))
        return u"no banner"_s;
    std::optional<tvtest::ThreadHold> stall(std::in_place, first.processId(), 0, "Application Exit");
    if (!stall->error().isEmpty())
        return stall->error();
    QElapsedTimer launched;
    launched.start();
    if (!display.clickHere() || !stall->waitUntilHeld(120s))
        return u"not held on its way out: "_s + stall->error() + QString::fromUtf8(first.standardError().right(300));
    sleepFor(offset);
    std::vector<std::unique_ptr<Program>> starts = startLater(1, bed.program(), environment);
    tvtest::waitUntil([&] { return !first.running(); }, 120s);
    const qint64 ended = launched.elapsed();
    stall.reset();
    QString why;
    if (first.running())
        why += u"the program that stalls was not ended; "_s;
    else if (ended < endingInstanceWait.count())
        why += u"the program that stalls was ended after %1 ms; "_s.arg(ended);
    if (!first.standardError().contains("has not ended in time: it is ended\n"))
        why += u"nobody said that it was ended; "_s;
    return why + appliedByTheRelaunch(display, root, bed, first, starts);
}


// What a log of the program's own (its daily file) says, in lines.
QStringList programLog(const QTemporaryDir &root)
{
    return tvtest::programLogLines(root);
}

// A click on the icon that brings the running program's window forward and
// ends with its goodbye; why not, when it did not.
QString clickRaises(const tvtest::XDisplay &display, const tvtest::UpdateBed &bed,
                    const QProcessEnvironment &environment, qint64 running)
{
    const QByteArray why = tvtest::raisedByALaterStart(display, bed.program(), environment, running);
    return why.isEmpty() ? QString() : QString::fromUtf8(why) + u"; "_s;
}

// The one process left once no update is under way (none in the journal,
// no helper) and has been for two seconds, within three minutes; 0
// otherwise. A start may take an update again before it runs for good.
qint64 theProgramAtRest(const QTemporaryDir &root, const tvtest::UpdateBed &bed)
{
    qint64 one = 0;
    QElapsedTimer still;
    still.start();
    tvtest::waitUntil(
        [&] {
            const QList<qint64> running = tvtest::sandboxProcesses(root);
            const qint64 now = running.size() == 1 && bed.helperProcess() == 0 && bed.journalField("state").isEmpty()
                ? running.first()
                : 0;
            if (now == 0 || now != one)
                still.restart();
            one = now;
            return one != 0 && still.elapsed() >= 2000;
        },
        180s);
    return still.elapsed() >= 2000 ? one : 0;
}

// An update at logon kept out for a reason outside the package (the
// program slower to end than the helper's wait, the install's folder
// read-only, the downloaded copy spoiled); the installed version runs again
// and keeps the update back for now; that long after it said so the user
// logs off, the cause gone, and on again: the next logon start applies it.
QString retriedAtTheNextLogon(const tvtest::XDisplay &display, Failure failure, Offset offset)
{
    QTemporaryDir root;
    tvtest::UpdateBed bed(root, {programPath, helperPath, {}, failingPath}, u"disk"_s);
    if (!bed.install())
        return u"no install"_s;
    bed.publish(false, tvtest::NewProgram::ThisProgram);
    if (!bed.holdHelper() || (failure == Failure::NotEnding && !bed.shortenHelpersWait(1000)))
        return u"no bed"_s;
    const QProcessEnvironment environment = tvtest::onDisplay(bed.environment(), display);
    const QStringList atLogon{u"--minimized"_s, u"--update"_s};
    std::unique_ptr<Program> started;
    if (const QString failed = handOver(bed, environment, atLogon, failure, started); !failed.isEmpty())
        return failed;
    Program &first = *started;
    std::optional<tvtest::ReadOnlyFolder> readOnly;
    if (failure == Failure::NotWritable) {
        readOnly.emplace(bed.installParent());
        if (!readOnly->isReadOnly())
            return readOnly->errorString();
    } else if (failure == Failure::Refused) {
        bed.spoilDownloadedPackage();
    }
    bed.releaseHelper();
    if (failure == Failure::NotEnding) {
        if (!tvtest::waitUntil([&] { return !first.running(); }, 60s))
            return u"the program that did not end was not ended"_s;
        first.releaseStandardError();
    }
    QString why;
    const QString keptForNow =
        u"| tv.vpk | warning | Update to 1.13.21 kept back for now, a later look tries it again: "_s;
    if (!tvtest::waitUntil([&] { return !programLog(root).filter(keptForNow).isEmpty(); }, 120s))
        why += u"the installed version did not keep the update back for now: "_s
            + programLog(root).join(u" / "_s).right(300) + u"; "_s;
    if (!programLog(root).filter(QString::fromUtf8(tvtest::upToDateLine).trimmed()).isEmpty())
        why += u"the installed version said it is up to date; "_s;
    if (!bed.rolledBackMark().isEmpty())
        why += u"the package was kept back as one that failed as a package; "_s;
    sleepFor(offset);
    readOnly.reset();
    for (const qint64 process : tvtest::sandboxProcesses(root))
        ::kill(pid_t(process), SIGTERM);
    if (!tvtest::waitUntil([&] { return tvtest::sandboxProcesses(root).isEmpty(); }, 60s))
        return why + u"the program did not end at the log-off; "_s;
    // The updated program (this one) is to find no update of its own.
    if (!bed.holdUpdatedProgram())
        return why + u"no bed"_s;
    // Its standard error stays open for the programs after it.
    Program next(bed.program(), environment, atLogon, Program::ErrorOutput::Holdable);
    const bool handedOver = next.waitForFinished() && next.standardError().contains(tvtest::updateRestartLine);
    bed.offerNoUpdate();
    bed.releaseUpdatedProgram();
    if (!handedOver)
        why += u"the next logon did not hand the update over: "_s + QString::fromUtf8(next.standardError().right(300))
            + u"; "_s;
    else if (!tvtest::waitUntil([&] { return bed.applyLog().contains("Started "); }, 120s)
             || !bed.isThisProgramInPlace())
        why += u"the update was not applied: "_s + QString::fromUtf8(bed.applyLog().right(300)) + u"; "_s;
    if (bed.applyLog().count("Waiting for process ") != 2)
        why += u"the update was handed over %1 times; "_s.arg(bed.applyLog().count("Waiting for process "));
    tvtest::endSandboxProcesses(root);
    return why;
}

// An update at logon (of a program that fails to start, or of a sound one)
// put in the install's place, and the power cut that long after the helper
// put it there (or, when negative, that long after the program said that it
// restarts to update, wherever the helper is by then). The next logon start
// ends with one program running, its window shown to a click, nothing left
// beside the install and no update under way: the update undone, or kept
// where its program had said that it started.
QString powerCutDuringAnUpdate(const tvtest::XDisplay &display, bool sound, Offset offset)
{
    QTemporaryDir root;
    tvtest::UpdateBed bed(root, {programPath, helperPath, {}, failingPath});
    if (!bed.install())
        return u"no install"_s;
    const QByteArray installed = tvtest::readWholeFile(bed.program());
    bed.publish(false, sound ? tvtest::NewProgram::ThisProgram : tvtest::NewProgram::FailsToStart);
    const QProcessEnvironment environment = tvtest::onDisplay(bed.environment(), display);
    const QStringList atLogon{u"--minimized"_s, u"--update"_s};
    Program first(bed.program(), environment, atLogon, Program::ErrorOutput::Holdable);
    if (!first.waitForError(tvtest::updateRestartLine))
        return u"no hand-over: "_s + QString::fromUtf8(first.standardError().right(300));
    if (offset >= Offset::zero() && !tvtest::waitUntil([&] { return bed.isUpdateInPlace(); }, 60s))
        return u"the update did not come: "_s + QString::fromUtf8(bed.applyLog().right(300));
    sleepFor(offset < Offset::zero() ? -offset : offset);
    if (!tvtest::cutThePower(root))
        return u"the power did not go"_s;
    // A sound update kept is this program, which would find its own update again.
    if (sound)
        bed.offerNoUpdate();
    Program next(bed.program(), environment, atLogon, Program::ErrorOutput::Holdable);
    const qint64 running = theProgramAtRest(root, bed);
    QString why;
    if (running == 0)
        return u"no program runs after the power came back: "_s + QString::fromUtf8(next.standardError().right(300))
            + u" / "_s + QString::fromUtf8(bed.applyLog().right(300));
    why += clickRaises(display, bed, environment, running);
    if (!tvtest::waitUntil(
            [&] { return bed.besideTheInstall().isEmpty() && bed.journalField("state").isEmpty(); }, 60s))
        why += u"left beside the install: %1, the update %2; "_s.arg(bed.besideTheInstall().join(u' '),
                                                                     QString::fromLatin1(bed.journalField("state")));
    const bool kept = bed.isUpdateInPlace();
    if (kept && !sound)
        why += u"the update that fails to start was kept; "_s;
    if (!kept && tvtest::readWholeFile(bed.program()) != installed)
        why += u"the install is neither the update nor as it was; "_s;
    if (tvtest::sandboxProcesses(root) != QList<qint64>{running})
        why += u"%1 processes run; "_s.arg(tvtest::sandboxProcesses(root).size());
    tvtest::endSandboxProcesses(root);
    return why;
}

// The program installed (on a disk of its own when `disk` is given) and
// started at logon, and an update whose program fails to start handed over;
// the updated program is held once the helper starts it. `failed` says why
// not, when it did not come so.
struct FailingUpdate {
    explicit FailingUpdate(const tvtest::XDisplay &display, const QString &disk = {})
        : bed(root, {programPath, helperPath, {}, failingPath}, disk)
    {
        if (!bed.install()) {
            failed = u"no install"_s;
            return;
        }
        bed.publish(false, tvtest::NewProgram::FailsToStart);
        if (!bed.holdUpdatedProgram()) {
            failed = u"no bed"_s;
            return;
        }
        environment = tvtest::onDisplay(bed.environment(), display);
        first = std::make_unique<Program>(bed.program(), environment, QStringList{u"--minimized"_s, u"--update"_s},
                                          Program::ErrorOutput::Holdable);
        if (!first->waitForFinished() || !first->standardError().contains(tvtest::updateRestartLine))
            failed = u"no hand-over: "_s + QString::fromUtf8(first->standardError().right(300));
    }

    // What the round comes to, as settle() has it: the failing program the
    // helper started got as far as to log its launch.
    QString settled(const tvtest::XDisplay &display, std::vector<std::unique_ptr<Program>> &starts) const
    {
        const int launched = int(first->standardError().count("trace: main document created: no\n"));
        return settle(root, display, starts, first.get(), launched);
    }

    QTemporaryDir root;
    tvtest::UpdateBed bed;
    QProcessEnvironment environment;
    std::unique_ptr<Program> first;
    QString failed;
};

// An update at logon whose program fails to start; the install's parent
// turns read-only before that program ends, so the helper cannot put the
// previous install back and starts it from where it lies; a click brings it
// forward; that long after, the folder is writable again, and the next
// click puts the install back.
QString readOnlyRollBack(const tvtest::XDisplay &display, Offset offset)
{
    FailingUpdate update(display, u"disk"_s);
    if (!update.failed.isEmpty())
        return update.failed;
    auto &[root, bed, environment, first, notHandedOver] = update;
    const QByteArray installed = tvtest::readWholeFile(programPath);
    if (!bed.waitForUpdatedProgramStarted())
        return u"the update did not come: "_s + QString::fromUtf8(bed.applyLog().right(300));
    std::optional<tvtest::ReadOnlyFolder> readOnly(std::in_place, bed.installParent());
    if (!readOnly->isReadOnly())
        return readOnly->errorString();
    bed.releaseUpdatedProgram();
    if (!tvtest::waitUntil([&] { return bed.applyLog().contains("Left the previous install in "); }, 300s))
        return u"the helper did not start the previous install where it lies: "_s
            + QString::fromUtf8(bed.applyLog().right(300));
    const qint64 running = tvtest::oneSandboxProcess(root);
    if (running == 0)
        return u"no program runs from where the previous install lies"_s;
    QString why = clickRaises(display, bed, environment, running);
    sleepFor(offset);
    readOnly.reset();
    why += clickRaises(display, bed, environment, running);
    if (!bed.besideTheInstall().isEmpty() || !bed.journalField("state").isEmpty()
        || tvtest::readWholeFile(bed.program()) != installed)
        why += u"the previous install was not put back: "_s + QString::fromUtf8(bed.applyLog().right(300)) + u"; "_s;
    if (tvtest::sandboxProcesses(root) != QList<qint64>{running})
        why += u"%1 processes run; "_s.arg(tvtest::sandboxProcesses(root).size());
    tvtest::endSandboxProcesses(root);
    return why;
}

// At logon an update whose program fails to start is handed over while a
// click waits for it; the helper is held still that long after the updated
// program is let go. The click takes the place that program leaves and does
// not hand the same package over again; once the helper goes on, one
// program runs.
QString heldHelperDuringAFailedUpdate(const tvtest::XDisplay &display, Offset offset)
{
    FailingUpdate update(display);
    if (!update.failed.isEmpty())
        return update.failed;
    auto &[root, bed, environment, first, notHandedOver] = update;
    std::vector<std::unique_ptr<Program>> starts = startLater(1, bed.program(), environment);
    if (!tvtest::waitUntil([&] { return !bed.journalField("program").isEmpty(); }, 60s))
        return u"the updated program was not started"_s;
    const qint64 helper = bed.helperProcess();
    bed.releaseUpdatedProgram();
    sleepFor(offset);
    ::kill(pid_t(helper), SIGSTOP);
    // The click runs in the place the failed program leaves, or hands the
    // update over again, or raises the program the helper put back.
    tvtest::waitUntil(
        [&] {
            const QByteArray said = starts.front()->standardError();
            return said.contains(tvtest::launchLine()) || said.contains(tvtest::updateRestartLine)
                || !starts.front()->running();
        },
        120s);
    ::kill(pid_t(helper), SIGCONT);
    QString why = update.settled(display, starts);
    if (bed.applyLog().count("Waiting for process ") != 1)
        why += u"the package was handed over again; "_s;
    return why;
}

// At logon an update whose program fails to start is put in the install's
// place; a click on the icon while that program is held runs the file then
// in the install, the failing build, and the program is let go that long
// after (negative: the click comes that long after it is let go). Once the
// helper has put the previous install back, the installed version runs,
// once, and the click has brought its window forward and ended.
QString clickWhileAFailingUpdateIsInPlace(const tvtest::XDisplay &display, Offset offset)
{
    FailingUpdate update(display);
    if (!update.failed.isEmpty())
        return update.failed;
    auto &[root, bed, environment, first, notHandedOver] = update;
    const QByteArray installed = tvtest::readWholeFile(programPath);
    if (!bed.waitForUpdatedProgramStarted())
        return u"the updated program was not started"_s;
    std::vector<std::unique_ptr<Program>> starts;
    apart(offset, [&] { starts = startLater(1, bed.program(), environment); }, [&] { bed.releaseUpdatedProgram(); });
    if (!tvtest::waitUntil([&] { return bed.applyLog().contains("Put the previous install back in "); }, 180s))
        return u"the update was not rolled back"_s;
    QString why = update.settled(display, starts);
    if (tvtest::readWholeFile(bed.program()) != installed)
        why += u"the installed version is not in place; "_s;
    return why;
}

// An update found by the window's look and launched with "Update Now"
// while the helper is missing from the install: the relaunch cannot hand it
// over and runs the installed version; its next look keeps the update back
// rather than count down to another relaunch.
QString relaunchWithoutHelper(const tvtest::XDisplay &display, Offset)
{
    WindowUpdate update(display, false);
    if (!update.failed.isEmpty())
        return update.failed;
    auto &[root, bed, environment, shown, found, failed] = update;
    Program &first = *shown;
    if (!tvtest::updateNow(display, found)
        || !first.waitForError("| tv.vpk | warning | Continue with the installed version\n"))
        return u"no relaunch that failed: "_s + QString::fromUtf8(first.standardError().right(300));
    const qint64 relaunch = tvtest::oneSandboxProcess(root);
    const QString window = tvtest::oneProgramWindow(display);
    if (relaunch == 0 || window.isEmpty()
        || !tvtest::waitUntil([&] { return tvtest::programWindowPixels(display.screenshot()) > 0; }, 60s))
        return u"the relaunch shows no window"_s;
    const qsizetype fetched = first.standardError().count("| tv.vpk | info | Downloaded 100%\n");
    const QByteArray keptBack = "| tv.vpk | warning | Update to 1.13.21 kept back until the update helper is back";
    QString why;
    if (!tvtest::checkForUpdates(display, window)
        || !tvtest::waitUntil(
            [&] {
                return first.standardError().contains(keptBack)
                    || first.standardError().count("| tv.vpk | info | Downloaded 100%\n") > fetched;
            },
            120s))
        why += u"the next look came to nothing; "_s;
    if (first.standardError().count("| tv.vpk | info | Downloaded 100%\n") > fetched)
        why += u"the next look fetched the update for another relaunch; "_s;
    if (tvtest::sandboxProcesses(root) != QList<qint64>{relaunch})
        why += u"%1 processes run; "_s.arg(tvtest::sandboxProcesses(root).size());
    tvtest::endSandboxProcesses(root);
    return why;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 5) {
        std::fprintf(stderr, "usage: instancebench <program> <helper> <failing program> <rounds> [case...]\n");
        return 2;
    }
    programPath = arguments.at(1);
    helperPath = arguments.at(2);
    failingPath = arguments.at(3);
    const int rounds = arguments.at(4).toInt();
    const QStringList wanted = arguments.mid(5);

    tvtest::XDisplay display(tvtest::XDisplay::WindowManager::Openbox);
    if (!display.error().isEmpty()) {
        std::fprintf(stderr, "instancebench: %s\n", qPrintable(display.error()));
        return 1;
    }
    // A hold before the click (negative), or that long after it.
    const std::vector<Offset> holds{-1ms, 100us, 300us, 5ms};
    const std::vector<Offset> soon{0us, 50ms, 200ms};
    const std::vector<Offset> after{0us, 10ms, 50ms, 100ms};
    std::vector<Case> cases{
        {u"exit-held-1"_s, holds, [&](Offset o) { return heldOnItsWayOut(display, true, 1, o); }},
        {u"exit-held-2"_s, holds, [&](Offset o) { return heldOnItsWayOut(display, true, 2, o); }},
        {u"signal-held-1"_s, soon, [&](Offset o) { return heldOnItsWayOut(display, false, 1, o); }},
        {u"signal-held-2"_s, soon, [&](Offset o) { return heldOnItsWayOut(display, false, 2, o); }},
        {u"quit-then-start"_s, after, [&](Offset o) { return endingThenStarts(display, true, 1, o); }},
        {u"signal-then-start"_s, after, [&](Offset o) { return endingThenStarts(display, false, 1, o); }},
        {u"ending-two-starts"_s, after, [&](Offset o) { return endingThenStarts(display, false, 2, o); }},
        {u"update-moving"_s, {0us, 30ms, 60ms, 80ms, 100ms, 150ms}, [&](Offset o) { return duringAnUpdate(display, Update::Moving, o); }},
        {u"raise-during-update"_s, {0us, 200ms}, [&](Offset o) { return duringAnUpdate(display, Update::Downloading, o); }},
        {u"helper-fails"_s, {0us}, [&](Offset o) { return duringAnUpdate(display, Update::HelperFails, o); }},
        {u"helper-dies"_s, {0us}, [&](Offset o) { return duringAnUpdate(display, Update::HelperDies, o); }},
        {u"helper-rolls-back"_s, {0us}, [&](Offset o) { return duringAnUpdate(display, Update::RollsBack, o); }},
        {u"relative-update-moving"_s, {-1ms, -2ms, 0us, 30ms, 60ms, 100ms, 150ms},
         [&](Offset o) { return relativeDuringAnUpdate(display, o); }},
        {u"start-after-crash"_s, {300ms, 600ms, 1000ms, 1500ms, 2000ms},
         [&](Offset o) { return startAfterTheEnd(display, true, o); }},
        {u"start-after-end"_s, {300ms, 600ms, 1000ms, 1500ms, 2000ms},
         [&](Offset o) { return startAfterTheEnd(display, false, o); }},
        {u"window-update-start"_s, {-1ms, 0us, 20ms, 50ms, 100ms},
         [&](Offset o) { return duringAWindowUpdate(display, o); }},
    };
    // A start while the helper waits, as it is let go and while it fails and
    // starts the installed version; for a program that does not end, also
    // about the moment the helper ends it, a second after it is let go.
    const std::vector<Offset> failing{-500ms, 0us, 100ms, 300ms};
    const std::vector<Offset> ending{-500ms, 0us, 900ms, 1000ms, 1100ms, 1500ms};
    for (const auto &[name, failure] : {std::pair{u"fail-not-ending"_s, Failure::NotEnding},
                                        {u"fail-refused"_s, Failure::Refused},
                                        {u"fail-disk-full"_s, Failure::DiskFull},
                                        {u"fail-not-writable"_s, Failure::NotWritable},
                                        {u"fail-no-exchange"_s, Failure::NoExchange}}) {
        const std::vector<Offset> &offsets = failure == Failure::NotEnding ? ending : failing;
        // At logon and as a plain start, in turns of the offsets.
        cases.push_back({name, offsets,
                         [&display, failure, turns = offsets.size(), round = size_t(0)](Offset o) mutable {
                             return failedUpdate(display, failure, (round++ / turns) % 2 == 0, o);
                         }});
    }
    cases.push_back({u"update-error-box"_s, {-200ms, 0us, 200ms, 1000ms},
                     [&](Offset o) { return updateErrorBox(display, BoxStart::Kept, o); }});
    cases.push_back({u"update-error-box-late"_s, {-1ms, 0us, 20ms, 100ms, 500ms},
                     [&](Offset o) { return updateErrorBox(display, BoxStart::Late, o); }});
    cases.push_back({u"window-update-stalls"_s, {0us, 5s, 20s},
                     [&](Offset o) { return windowUpdateStalled(display, o); }});
    // An update kept out for a reason outside it, the cause gone that long
    // after the installed version said it keeps it back, and the next logon.
    for (const auto &[name, failure] : {std::pair{u"retry-not-ending"_s, Failure::NotEnding},
                                        {u"retry-not-writable"_s, Failure::NotWritable},
                                        {u"retry-spoiled"_s, Failure::Refused}})
        cases.push_back({name, {0us, 200ms, 1000ms},
                         [&display, failure](Offset o) { return retriedAtTheNextLogon(display, failure, o); }});
    // The power cut that long after the update is in place (negative: after
    // the hand-over, wherever the helper is by then).
    const std::vector<Offset> cuts{-50ms, -300ms, 0us, 30ms, 150ms, 600ms, 2000ms};
    cases.push_back(
        {u"power-cut-bad-update"_s, cuts, [&](Offset o) { return powerCutDuringAnUpdate(display, false, o); }});
    cases.push_back({u"power-cut-update"_s, cuts, [&](Offset o) { return powerCutDuringAnUpdate(display, true, o); }});
    cases.push_back({u"rollback-read-only"_s, {0us, 500ms, 2000ms},
                     [&](Offset o) { return readOnlyRollBack(display, o); }});
    cases.push_back({u"failed-update-held-helper"_s, {0us, 100ms, 1000ms, 3000ms},
                     [&](Offset o) { return heldHelperDuringAFailedUpdate(display, o); }});
    cases.push_back({u"click-failing-in-place"_s, {-300ms, -50ms, 0us, 100ms, 1000ms},
                     [&](Offset o) { return clickWhileAFailingUpdateIsInPlace(display, o); }});
    cases.push_back({u"relaunch-no-helper"_s, {0us}, [&](Offset o) { return relaunchWithoutHelper(display, o); }});
    for (const Case &testCase : cases) {
        if (!wanted.isEmpty() && !wanted.contains(testCase.name))
            continue;
        QStringList offsets;
        for (const Offset offset : testCase.offsets)
            offsets << QString::number(double(offset.count()) / 1000.0) + u"ms"_s;
        int met = 0;
        QStringList missed;
        for (int round = 0; round < rounds; ++round) {
            const Offset offset = testCase.offsets.at(size_t(round) % testCase.offsets.size());
            const QString why = testCase.round(offset);
            if (why.isEmpty())
                ++met;
            else if (missed.size() < 3)
                missed << u"round %1 at %2 us: %3"_s.arg(round + 1).arg(offset.count()).arg(why);
        }
        std::printf("%s offsets=%s met=%d rounds=%d\n", qPrintable(testCase.name), qPrintable(offsets.join(u',')), met,
                    rounds);
        for (QString why : std::as_const(missed))
            std::printf("    missed: %s\n", qPrintable(why.replace(u'\n', u" / "_s)));
        std::fflush(stdout);
    }
    return 0;
}
