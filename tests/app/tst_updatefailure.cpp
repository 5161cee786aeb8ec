// An update at start-up that fails once the program has handed it over, on
// the built program with the real helper, at logon and after a plain start.
// Whatever step keeps the update from the install (the program that handed
// it over does not end in time, the package is refused, it does not unpack
// on a full disk or beside an install it may not write, the install cannot
// change places with it), the installed version runs again in the program's
// place, says why in its log and the helper's, and does not take the same
// package again; a start that waited on the hand-over brings it forward and
// ends, and no more than one program runs. And a plain start whose update
// cannot be handed to the helper at all says so in a box; a start that
// waited on it meanwhile ends with the user's answer, and nothing starts the
// program again to fetch the same update and ask the same once more. A start
// that waited on the hand-over waits as long for the program started again
// to answer, which a loaded PC may hold still for seconds.

#include "tests/app/ProgramTests.h"
#include "tests/support/FullFolder.h"
#include "tests/support/ReadOnlyFolder.h"

#include <QDeadlineTimer>
#include <QThread>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace programtest;

namespace {

// The step of the helper's work that fails.
enum class HelperFailure {
    NotEnding, // the program that handed the update over is still there when the helper's wait is over
    Refused, // the package changed since the download: its SHA-256 is not the feed's
    DiskFull, // the install is on a disk with no room for the update beside it
    NotWritable, // the folder the install is in may not be written
    NoExchange, // the install folder cannot move (it is a mount point of its own)
};

// What the traced build says once its page is shown and it sets up the
// integrations.
const QByteArray pageSetUp = "trace: setting up the integrations\n";
const QByteArray waitsForTheUpdate =
    "| default | info | The running instance is being updated: this start waits for the updated program\n";

// Waits while the start works towards the hand-over it meets, until it
// says that it waits for the updated program (or, begun from the file in the
// install's place, for the update's outcome), or has ended.
bool metTheHandOver(const programtest::Program &start, const UpdateBed &bed)
{
    return tvtest::whileProgramsWork({start.processId()},
                                     [&] {
                                         return start.standardError().contains(waitsForTheUpdate)
                                             || bed.startWaitsForTheOutcome(start.processId()) || !start.running();
                                     },
                                     "the start's wait");
}

QByteArray sha256(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

} // namespace

class TestUpdateFailure : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void aHelperThatCannotApplyTheUpdateStartsTheInstalledVersionAgain_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("failure");
        // What the helper's log says after "Update not applied: "; %1 stands
        // for the install folder.
        QTest::addColumn<QString>("cause");
        QTest::addColumn<bool>("startWaits"); // a start waits on the hand-over

        const QString notEnded = u" did not end within 2000 ms"_s;
        const QString refused = u"/TolvaneIntegration-1.13.21-full.tar.gz does not match the SHA-256 of the feed"_s;
        const QStringList atLogon{u"--minimized"_s, u"--update"_s};
        for (const QStringList &arguments : {atLogon, QStringList()}) {
            const char *start = arguments.isEmpty() ? "plain start" : "at logon";
            QTest::addRow("%s, the program does not end", start)
                << arguments << int(HelperFailure::NotEnding) << notEnded << true;
            QTest::addRow("%s, the package is refused", start)
                << arguments << int(HelperFailure::Refused) << refused << true;
            QTest::addRow("%s, the disk is full", start)
                << arguments << int(HelperFailure::DiskFull) << u": No space left on device"_s << true;
            QTest::addRow("%s, no folder can be made beside the install", start)
                << arguments << int(HelperFailure::NotWritable) << u"Cannot create a folder beside %1: "_s << true;
            QTest::addRow("%s, the install cannot move", start)
                << arguments << int(HelperFailure::NoExchange) << u"Cannot move %1 aside: Device or resource busy"_s
                << true;
        }
        // Nobody else starts the program: it is the helper's to start.
        QTest::newRow("at logon, the package is refused, no start meanwhile")
            << atLogon << int(HelperFailure::Refused) << refused << false;
        QTest::newRow("plain start, the program does not end, no start meanwhile")
            << QStringList() << int(HelperFailure::NotEnding) << notEnded << false;
    }

    // The program finds an update at start-up, downloads it, hands it to the
    // helper and ends (or, held writing its last line, does not), and in
    // most rows a start of the install (the user's click on its icon) waits
    // for the updated program. The helper is held until then; once let go,
    // it fails at the row's step. It then starts the installed version
    // again, as it was started, which takes the program's place and is
    // brought forward by the start, which ends. A program that did not end
    // is ended by the helper first: the start may then take its place, and
    // the one the helper starts brings it forward instead. Either way one
    // program runs, the installed version, its window shown once a start
    // asked for it, and it does not take the same package again (the feed
    // still offers it).
    void aHelperThatCannotApplyTheUpdateStartsTheInstalledVersionAgain()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, failure);
        QFETCH(QString, cause);
        QFETCH(bool, startWaits);

        tvtest::XDisplay display;
        QVERIFY2(display.error().isEmpty(), qPrintable(display.error()));
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const auto ended = qScopeGuard([&root] { tvtest::endSandboxProcesses(root); });
        UpdateBed bed(root, u"disk"_s);
        std::optional<tvtest::FullFolder> disk;
        if (failure == int(HelperFailure::DiskFull)) {
            // Room for the install, whose helper is then held by a script:
            // the update's copy and what it unpacks to do not fit.
            disk.emplace(bed.installParent(), QFileInfo(QStringLiteral(TV_PROGRAM_PATH)).size()
                                                  + QFileInfo(QStringLiteral(TV_APPLY_UPDATE_PATH)).size()
                                                  + 8 * 1024);
            QVERIFY2(disk->isMounted(), qPrintable(disk->errorString()));
        }
        QVERIFY(bed.install());
        bed.publish(false);
        QVERIFY(bed.holdHelper());
        if (failure == int(HelperFailure::NotEnding))
            QVERIFY(bed.shortenHelpersWait(2000));
        std::optional<tvtest::ReadOnlyFolder> readOnly;
        if (failure == int(HelperFailure::NotWritable))
            readOnly.emplace(bed.installParent());
        else if (failure == int(HelperFailure::NoExchange))
            readOnly.emplace(bed.folder());
        QVERIFY2(!readOnly || readOnly->isReadOnly(), qPrintable(readOnly->errorString()));
        cause.replace(u"%1"_s, bed.folder());
        const QByteArray installed = sha256(readWholeFile(bed.program()));
        const QProcessEnvironment environment = onDisplay(bed.environment(), display);

        QProcessEnvironment firstEnvironment = environment;
        if (failure == int(HelperFailure::NotEnding)) {
            // The program writes nothing to its standard error before the
            // line that it restarts to update but the download's progress,
            // which is left out; that line comes once the helper runs.
            const QString rules = environment.value(u"QT_LOGGING_RULES"_s);
            firstEnvironment.insert(u"QT_LOGGING_RULES"_s,
                                    (rules.isEmpty() ? QString() : rules + u';') + u"tv.vpk.info=false"_s);
        }
        // Its standard error stays open for the programs after it.
        Program first(bed.program(), firstEnvironment, arguments, Program::ErrorOutput::Holdable);
        QVERIFY(first.started());
        if (failure == int(HelperFailure::NotEnding)) {
            // Held from the start: the program waits to write that line,
            // having handed the update over, and does not end.
            QVERIFY(first.holdStandardError());
            QVERIFY2(tvtest::waitUntil([&] { return bed.helperProcess() > 0 || !first.running(); }, 60s),
                     first.standardError().constData());
            QVERIFY2(first.running(), first.standardError().constData());
        } else {
            QVERIFY2(handedOverAnUpdate(first), first.standardError().constData());
        }

        std::optional<Program> later;
        const auto all = [&] {
            return first.standardError() + "\n----\n" + (later ? later->standardError() : QByteArray()) + "\n----\n"
                + bed.applyLog();
        };
        if (startWaits) {
            later.emplace(bed.program(), environment);
            QVERIFY(later->started());
            // It waits: for the program that has not ended to answer, or for
            // the updated program.
            if (failure == int(HelperFailure::NotEnding))
                tvtest::waitUntil([&] { return tvtest::instanceConnections(root) == 1 || !later->running(); }, 60s);
            else
                tvtest::waitUntil(
                    [&] { return later->standardError().contains(waitsForTheUpdate) || !later->running(); }, 60s);
            QVERIFY2(later->running(), all().constData());
        }

        if (failure == int(HelperFailure::Refused))
            QVERIFY(bed.spoilDownloadedPackage());
        bed.releaseHelper();
        if (failure == int(HelperFailure::NotEnding)) {
            QVERIFY2(tvtest::waitUntil([&] { return !first.running(); }, 60s), all().constData());
            first.releaseStandardError();
        }

        const auto laterRuns = [&] { return later && later->standardError().contains(launch); };
        QVERIFY2(tvtest::waitUntil(
                     [&] {
                         return (laterRuns() || !later || !later->running())
                             && (laterRuns() || first.standardError().contains(launch))
                             && tvtest::sandboxProcesses(root).size() == 1;
                     },
                     90s),
                 all().constData());
        // The helper says why, and that it started the installed version.
        const QByteArray log = bed.applyLog();
        const qsizetype notApplied = log.indexOf("Update not applied: ");
        QVERIFY2(notApplied >= 0 && log.indexOf(cause.toUtf8(), notApplied) > notApplied, log.constData());
        QVERIFY2(log.contains("Kept the install in " + QFile::encodeName(bed.folder()) + " as it was and started "
                              + QFile::encodeName(bed.program()) + '\n'),
                 log.constData());
        QCOMPARE(log.count("Waiting for process "), 1);
        // Nothing of the update is in the install, and its package is not
        // taken again at once; nor is it kept back as one that failed as a
        // package.
        QCOMPARE(sha256(readWholeFile(bed.program())), installed);
        QVERIFY(!bed.isUpdateInPlace());
        QCOMPARE(bed.rolledBackMark(), QByteArray());

        // One program runs, the installed version: the one the helper
        // started, which the start brought forward, or the start, once the
        // program that did not end had been ended.
        const qsizetype restored = first.standardError().count(launch);
        QVERIFY2(restored + qsizetype(laterRuns()) == 1, all().constData());
        if (failure != int(HelperFailure::NotEnding))
            QVERIFY2(restored == 1, all().constData());
        if (later && !laterRuns()) {
            QVERIFY2(later->exitCode() == 0, all().constData());
            QVERIFY2(later->standardError().contains(alreadyRunning), all().constData());
        }
        QVERIFY2(!all().contains(unreachable), all().constData());
        // Nor did a start meanwhile meet an update's failure; one that ran
        // found the update kept back, and said so.
        if (later) {
            const QList<QByteArray> warned = later->standardError().split('\n');
            QVERIFY2(std::ranges::all_of(warned,
                                         [](const QByteArray &line) {
                                             return !line.contains("| tv.vpk | warning |")
                                                 || line.contains("| tv.vpk | warning | Update to 1.13.21 kept back ");
                                         }),
                     all().constData());
        }
        // Its window is shown once a start brought it forward, or when it
        // was not started minimised.
        if (later || !arguments.contains(u"--minimized"_s)) {
            // The one program left, which the helper or the later start ran.
            const QList<qint64> running = tvtest::sandboxProcesses(root);
            QVERIFY2(running.size() == 1, all().constData());
            QVERIFY2(!tvtest::oneProgramWindow(display, running.first()).isEmpty(), all().constData());
            QVERIFY(tvtest::programPageShown(display, running.first()));
        } else {
            // It made its window, and said so to the helper, which has ended.
            QVERIFY2(!log.contains(" had started"), log.constData());
            QCOMPARE(display.windows(windowTitle, true), QStringList());
        }
        if (restored == 1) {
            // The one the helper started says why in its log.
            QVERIFY(tvtest::waitUntil([&] { return !programLogLines(root).isEmpty(); }, 30s));
            const QStringList lines = programLogLines(root);
            const QStringList why =
                lines.filter(u"| tv.vpk | warning | The update was not applied, and this version started again: "_s);
            QVERIFY2(why.size() == 1 && why.first().contains(cause), qPrintable(lines.join(u'\n')));
            // Its own look at start-up leaves the update to a later look,
            // and says so: it is not up to date.
            const QStringList keptForNow = lines.filter(
                u"| tv.vpk | warning | Update to 1.13.21 kept back for now, a later look tries it again: "_s);
            QVERIFY2(!keptForNow.filter(cause).isEmpty(), qPrintable(lines.join(u'\n')));
            QVERIFY2(lines.filter(QString::fromUtf8(upToDate).trimmed()).isEmpty(), qPrintable(lines.join(u'\n')));
        }
    }

    void anUpdateKeptOutForAPassingReasonIsAppliedAtTheNextLogon_data()
    {
        QTest::addColumn<int>("failure");
        QTest::addColumn<QString>("cause"); // in the helper's "Update not applied: " line
        QTest::newRow("the program slower to end than the helper's wait")
            << int(HelperFailure::NotEnding) << u" did not end within 2000 ms"_s;
        QTest::newRow("the install's folder not writable for a moment")
            << int(HelperFailure::NotWritable) << u"Cannot create a folder beside "_s;
        QTest::newRow("the downloaded copy spoiled on the way")
            << int(HelperFailure::Refused) << u" does not match the SHA-256 of the feed"_s;
    }

    // An update at logon kept out for a reason outside the package (the
    // program slow to end, the install's folder read-only for a while, the
    // downloaded copy spoiled while the release is sound): the helper starts
    // the installed version again, whose own look leaves the update to a
    // later look and says so, never that it is up to date. Once the cause is
    // gone, the next logon start takes the update, and the helper applies it.
    void anUpdateKeptOutForAPassingReasonIsAppliedAtTheNextLogon()
    {
        QFETCH(int, failure);
        QFETCH(QString, cause);

        UpdateSandbox sandbox(UpdateSandbox::Helper::Installed, u"disk"_s);
        QVERIFY2(sandbox.error().isEmpty(), qPrintable(sandbox.error()));
        const QTemporaryDir &root = sandbox.root;
        UpdateBed &bed = sandbox.bed;
        bed.publish(false);
        QVERIFY(bed.holdHelper());
        if (failure == int(HelperFailure::NotEnding))
            QVERIFY(bed.shortenHelpersWait(2000));
        const QProcessEnvironment &environment = sandbox.environment;
        QProcessEnvironment firstEnvironment = environment;
        if (failure == int(HelperFailure::NotEnding)) {
            // Nothing on its standard error before the line that it restarts
            // to update, on which it is held (see the test above).
            const QString rules = environment.value(u"QT_LOGGING_RULES"_s);
            firstEnvironment.insert(u"QT_LOGGING_RULES"_s,
                                    (rules.isEmpty() ? QString() : rules + u';') + u"tv.vpk.info=false"_s);
        }
        const QStringList atLogon{u"--minimized"_s, u"--update"_s};
        Program first(bed.program(), firstEnvironment, atLogon, Program::ErrorOutput::Holdable);
        QVERIFY(first.started());
        if (failure == int(HelperFailure::NotEnding)) {
            QVERIFY(first.holdStandardError());
            QVERIFY2(tvtest::waitUntil([&] { return bed.helperProcess() > 0 || !first.running(); }, 60s),
                     first.standardError().constData());
        } else {
            QVERIFY2(handedOverAnUpdate(first), first.standardError().constData());
        }
        std::optional<tvtest::ReadOnlyFolder> readOnly;
        if (failure == int(HelperFailure::NotWritable)) {
            readOnly.emplace(bed.installParent());
            QVERIFY2(readOnly->isReadOnly(), qPrintable(readOnly->errorString()));
        } else if (failure == int(HelperFailure::Refused)) {
            QVERIFY(bed.spoilDownloadedPackage());
        }
        bed.releaseHelper();
        if (failure == int(HelperFailure::NotEnding)) {
            QVERIFY2(tvtest::waitUntil([&] { return !first.running(); }, 60s), bed.applyLog().constData());
            first.releaseStandardError();
        }
        const auto all = [&] { return first.standardError() + "\n----\n" + bed.applyLog(); };

        // The installed version runs again, and says why; its look at
        // start-up has kept the update back by then.
        const QString restored = u"| tv.vpk | warning | The update was not applied, and this version started again: "_s;
        QVERIFY2(tvtest::waitUntil([&] { return !programLogLines(root).filter(restored).isEmpty(); }, 120s),
                 all().constData());
        QVERIFY2(tvtest::waitUntil([&] { return tvtest::sandboxProcesses(root).size() == 1; }, 60s), all().constData());

        // The cause goes; the user logs off, and on again.
        readOnly.reset();
        for (const qint64 process : tvtest::sandboxProcesses(root))
            ::kill(pid_t(process), SIGTERM);
        QVERIFY2(tvtest::waitUntil([&] { return tvtest::sandboxProcesses(root).isEmpty(); }, 60s), all().constData());
        Program next(bed.program(), environment, atLogon);
        QVERIFY2(handedOverAnUpdate(next), next.standardError().constData());
        QVERIFY2(tvtest::waitUntil([&] { return QFile::exists(bed.recordFile()); }, 120s),
                 (next.standardError() + "\n----\n" + bed.applyLog()).constData());
        QCOMPARE(readWholeFile(bed.recordFile()), QByteArray("VELOPACK_RESTART=true\n--minimized\n--update\n"));
        QVERIFY(bed.isUpdateInPlace());
        QVERIFY2(tvtest::waitUntil([&] { return bed.applyLog().contains("Started "); }, 60s),
                 bed.applyLog().constData());
        QCOMPARE(bed.applyLog().count("Waiting for process "), 2);
        QCOMPARE(bed.applyLog().count("Update not applied: "), 1);

        // The installed version kept it back for now, said why and never
        // that it is up to date; nor was the package kept back for good.
        const QString keptForNow =
            u"| tv.vpk | warning | Update to 1.13.21 kept back for now, a later look tries it again: "_s;
        const QStringList lines = programLogLines(root);
        QVERIFY2(lines.filter(keptForNow).filter(cause).size() == 1, qPrintable(lines.join(u'\n')));
        QVERIFY2(lines.filter(QString::fromUtf8(upToDate).trimmed()).isEmpty(), qPrintable(lines.join(u'\n')));
        QVERIFY2(bed.applyLog().contains("The package is tried again at a later look\n"), bed.applyLog().constData());
    }

    // The helper refuses the update handed over at logon and starts the
    // installed version again, which finds a newer update meanwhile at its
    // own start-up and hands that over before it has said why it was
    // started: the new helper applies it, and the updated program it starts
    // is told nothing of the update before, which it would otherwise name in
    // its log as not applied.
    void anUpdateAfterOneNotAppliedIsNotSaidToHaveFailed()
    {
        tvtest::XDisplay display;
        QVERIFY2(display.error().isEmpty(), qPrintable(display.error()));
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const auto ended = qScopeGuard([&root] { tvtest::endSandboxProcesses(root); });
        UpdateBed bed(root);
        QVERIFY(bed.install());
        bed.publish(false);
        QVERIFY(bed.holdHelper());
        QProcessEnvironment environment = onDisplay(bed.environment(), display);
        environment.insert(u"TV_RECORD_VARIABLE"_s, u"TV_UPDATE_RESTORED"_s);

        Program first(bed.program(), environment, {u"--minimized"_s, u"--update"_s},
                      Program::ErrorOutput::Holdable);
        QVERIFY(first.started());
        QVERIFY2(handedOverAnUpdate(first), first.standardError().constData());
        QVERIFY(bed.spoilDownloadedPackage());
        bed.publish(false, NewProgram::Recorder, u"1.13.22"_s);
        bed.releaseHelper();

        const auto all = [&] { return first.standardError() + "\n----\n" + bed.applyLog(); };
        QVERIFY2(tvtest::waitUntil([&] { return QFile::exists(bed.recordFile()); }, 120s), all().constData());
        QVERIFY2(tvtest::waitUntil([&] { return bed.applyLog().contains("Started "); }, 60s), all().constData());
        QCOMPARE(bed.applyLog().count("Update not applied: "), 1);
        QCOMPARE(readWholeFile(bed.recordFile()), QByteArray("TV_UPDATE_RESTORED unset\n--minimized\n--update\n"));
    }

    // The program the helper starts again after a refused package is held
    // still once it has taken the program's place, as a loaded PC may leave
    // a program just started, for three times a start's raise time-out of
    // 5 s. The start that waited on the hand-over waits on for it, brings it
    // forward once it runs on, and ends; nobody is told that the program
    // does not answer.
    void aStartThatWaitedOnTheHandOverWaitsForTheProgramStartedAgain()
    {
        tvtest::XDisplay display;
        QVERIFY2(display.error().isEmpty(), qPrintable(display.error()));
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const auto ended = qScopeGuard([&root] { tvtest::endSandboxProcesses(root); });
        UpdateBed bed(root);
        QVERIFY(bed.install());
        bed.publish(false);
        QVERIFY(bed.holdHelper());
        const QProcessEnvironment environment = onDisplay(bed.environment(), display);

        Program first(bed.program(), environment, {u"--minimized"_s, u"--update"_s},
                      Program::ErrorOutput::Holdable);
        QVERIFY(first.started());
        QVERIFY2(handedOverAnUpdate(first), first.standardError().constData());
        Program later(bed.program(), environment);
        QVERIFY(later.started());
        const auto all = [&] {
            return first.standardError() + "\n----\n" + later.standardError() + "\n----\n" + bed.applyLog();
        };
        tvtest::waitUntil([&] { return later.standardError().contains(waitsForTheUpdate) || !later.running(); }, 60s);
        QVERIFY2(later.running(), all().constData());

        // The mark of the hand-over goes as the program started again takes
        // the lock; it is stopped at once, whether it answered the start yet
        // or not.
        const QDir runtime(root.filePath(u"runtime"_s));
        const auto marked = [&runtime] { return !runtime.entryList({u"handover-*"_s}, QDir::Files).isEmpty(); };
        QVERIFY(marked());
        QVERIFY(bed.spoilDownloadedPackage());
        bed.releaseHelper();
        QDeadlineTimer markWait(120s);
        while (marked() && !markWait.hasExpired())
            QThread::usleep(500);
        QVERIFY2(!marked(), all().constData());
        const QString program = QFileInfo(bed.program()).canonicalFilePath();
        qint64 restarted = 0;
        for (const qint64 process : tvtest::sandboxProcesses(root)) {
            if (process != later.processId()
                && QFileInfo(u"/proc/%1/exe"_s.arg(process)).canonicalFilePath() == program)
                restarted = process;
        }
        QVERIFY2(restarted > 0, all().constData());
        QVERIFY(::kill(pid_t(restarted), SIGSTOP) == 0);
        const auto resumed = qScopeGuard([restarted] { ::kill(pid_t(restarted), SIGCONT); });
        QTest::qWait(15000);
        QVERIFY2(later.running(), all().constData());
        QVERIFY(::kill(pid_t(restarted), SIGCONT) == 0);

        // It brings forward the window the program makes now, however long
        // a loaded PC takes to make it.
        QVERIFY2(tvtest::waitUntil([&] { return !later.running(); }, 180s), all().constData());
        QVERIFY2(later.waitForFinished() && later.exitCode() == 0, all().constData());
        QVERIFY2(later.standardError().contains(alreadyRunning), all().constData());
        QVERIFY2(!later.standardError().contains(launch), all().constData());
        QVERIFY2(!all().contains(unreachable), all().constData());
        QCOMPARE(tvtest::sandboxProcesses(root), QList<qint64>{restarted});
        QVERIFY2(!tvtest::oneProgramWindow(display, restarted).isEmpty(), all().constData());
        QVERIFY(tvtest::programPageShown(display, restarted));
    }

    void aStartWaitingWhileTheUpdateCannotBeHandedOverEndsWithTheUsersAnswer_data()
    {
        QTest::addColumn<bool>("late"); // the start reaches the program only after the answer

        QTest::newRow("reaching the program while the box is up") << false;
        // The PC was slow to start it: it stands still (in a shell that then
        // becomes the program) until the program has ended.
        QTest::newRow("reaching it only after the answer") << true;
    }

    // A plain start that finds an update and cannot hand it to the helper
    // (none is installed) says so in the "Update Error" box. A start
    // meanwhile (a click on the icon) waits, without a word, for as long as
    // the box is up, and the user's OK, which ends the program, ends it too,
    // also when the start reaches the program only after the OK: nothing
    // starts the program again to fetch the same update and show the same box
    // once more. A start made after the answer is the user's new choice: it
    // runs, the installed version, and the update is kept back while the
    // helper is missing, which it says, rather than fail as before and end
    // on the same box at every start.
    void aStartWaitingWhileTheUpdateCannotBeHandedOverEndsWithTheUsersAnswer()
    {
        QFETCH(bool, late);
        UpdateSandbox sandbox(UpdateSandbox::Helper::Missing);
        QVERIFY2(sandbox.error().isEmpty(), qPrintable(sandbox.error()));
        const tvtest::XDisplay &display = sandbox.display;
        UpdateBed &bed = sandbox.bed;
        bed.publish(false);
        std::unique_ptr<Program> boxed;
        QVERIFY(showsTheUpdateErrorBox(display, bed, sandbox.environment, boxed));
        Program &first = *boxed;

        const QString held = sandbox.root.filePath(u"start-held"_s);
        QVERIFY(!late || QFile(held).open(QIODevice::WriteOnly));
        Program second = late ? Program(u"/bin/sh"_s, sandbox.environment,
                                        {u"-c"_s, u"while [ -e \"$1\" ]; do sleep 0.05; done; exec \"$2\""_s,
                                         u"sh"_s, held, bed.program()})
                              : Program(bed.program(), sandbox.environment);
        QVERIFY(second.started());
        if (!late) {
            tvtest::waitUntil([&] { return tvtest::instanceConnections(sandbox.root) == 1 || !second.running(); },
                              60s);
            QVERIFY2(second.running(), second.standardError().constData());
        }

        // OK, the box's one button, with the key that chooses it.
        QVERIFY(display.key(u"Return"_s));
        QVERIFY2(first.waitForFinished(), first.standardError().constData());
        QVERIFY2(first.exitCode() == 1, first.standardError().constData());
        QVERIFY2(first.standardError().contains("| tv.vpk | warning | Exit with error\n"),
                 first.standardError().constData());
        QVERIFY(!late || QFile::remove(held));
        // Not run in its place, to show the same box again.
        tvtest::waitUntil([&] { return !second.running() || display.windows(updateErrorBox, true).size() == 1; }, 60s);
        QVERIFY2(display.windows(updateErrorBox, true).isEmpty(), second.standardError().constData());
        QVERIFY2(second.waitForFinished(), second.standardError().constData());
        QVERIFY2(second.exitCode() == 0, second.standardError().constData());
        QVERIFY2(second.standardError().contains("| default | info | The running instance was ended by its user while "
                                                 "this start waited: this start ends as well\n"),
                 second.standardError().constData());
        QVERIFY2(second.standardError().contains(alreadyRunning), second.standardError().constData());
        QVERIFY2(!second.standardError().contains(launch), second.standardError().constData());
        QVERIFY2(!second.standardError().contains("| tv.vpk |"), second.standardError().constData());
        // Both have ended, and nothing shows the box again.
        QCOMPARE(tvtest::sandboxProcesses(sandbox.root), QList<qint64>());
        QCOMPARE(display.windows(updateErrorBox, true), QStringList());

        Program anew(bed.program(), sandbox.environment);
        QVERIFY2(anew.waitForError(launch), anew.standardError().constData());
        QVERIFY2(anew.standardError().contains("| tv.vpk | warning | Update to 1.13.21 kept back until the update "
                                               "helper is back or a newer one comes: The update helper "),
                 anew.standardError().constData());
        QVERIFY(!tvtest::oneProgramWindow(display, anew.processId()).isEmpty());
        QCOMPARE(display.windows(updateErrorBox, true), QStringList());
        QVERIFY(anew.stop());
        QVERIFY2(anew.exitCode() == 0, anew.standardError().constData());
    }

    // The user answers the "Update Error" box with OK, and later the PC is
    // restarted before the program is started again. The session has no
    // runtime folder (su, or ssh without a login manager), so the instance
    // lives in the user's temporary folder, which is on the disk and kept
    // across the restart; the clock since boot starts over. Here the start
    // after the restart runs in a time namespace of its own whose clock
    // since boot stands a second after boot. That start is the user's new
    // choice, whenever the box was answered in the boot before: it runs, the
    // installed version, with its window.
    void aStartAfterThePcRestartedRunsWhateverTheBoxWasAnsweredBefore()
    {
        UpdateSandbox sandbox(UpdateSandbox::Helper::Missing);
        QVERIFY2(sandbox.error().isEmpty(), qPrintable(sandbox.error()));
        const tvtest::XDisplay &display = sandbox.display;
        UpdateBed &bed = sandbox.bed;
        QProcessEnvironment environment = sandbox.environment;
        environment.remove(u"XDG_RUNTIME_DIR"_s);
        bed.publish(false);
        std::unique_ptr<Program> boxed;
        QVERIFY(showsTheUpdateErrorBox(display, bed, environment, boxed));
        QVERIFY(display.key(u"Return"_s));
        QVERIFY2(boxed->waitForFinished(), boxed->standardError().constData());
        QVERIFY2(boxed->exitCode() == 1, boxed->standardError().constData());
        const QDir temporary(sandbox.root.filePath(u"tmp/tolvane-%1"_s.arg(::geteuid())));
        QVERIFY2(temporary.entryList({u"declined-*"_s}, QDir::Files).size() == 1,
                 qPrintable(temporary.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).join(u' ')));

        QFile uptime(u"/proc/uptime"_s);
        QVERIFY(uptime.open(QIODevice::ReadOnly));
        bool read = false;
        const auto sinceBoot = qint64(uptime.readAll().split(' ').first().toDouble(&read));
        QVERIFY(read && sinceBoot > 1);
        Program restarted(u"unshare"_s, environment,
                          {u"--time"_s, u"--boottime"_s, QString::number(1 - sinceBoot), u"--fork"_s, u"--"_s,
                           bed.program()});
        QVERIFY(restarted.started());
        QVERIFY2(tvtest::waitUntil(
                     [&] { return restarted.standardError().contains(launch) || !restarted.running(); }, 120s),
                 restarted.standardError().constData());
        QVERIFY2(restarted.standardError().contains(launch), restarted.standardError().constData());
        QVERIFY2(!restarted.standardError().contains(alreadyRunning), restarted.standardError().constData());
        QVERIFY2(!oneWindow(display).isEmpty(), restarted.standardError().constData());
        QCOMPARE(display.windows(updateErrorBox, true), QStringList());
        // The program is the child of the command that made the namespace,
        // which ends with it.
        QFile children(u"/proc/%1/task/%1/children"_s.arg(restarted.processId()));
        QVERIFY(children.open(QIODevice::ReadOnly));
        const QList<QByteArray> program = children.readAll().trimmed().split(' ');
        QCOMPARE(program.size(), 1);
        QVERIFY(::kill(pid_t(program.first().toLongLong()), SIGTERM) == 0);
        QVERIFY2(restarted.waitForFinished(), restarted.standardError().constData());
        QVERIFY2(restarted.exitCode() == 0, restarted.standardError().constData());
    }

    // At logon the program hands over an update whose program fails to
    // start, while a click on the icon waits for the updated program (begun
    // before the update is in place, it runs the version it replaces). That
    // program takes the program's place (and the hand-over's mark), then
    // fails; the helper, held still before it can put the previous install
    // back, is slow to. The click takes the place left free and looks for
    // an update: it does not take the same package again, nor hand it to a
    // second helper, while the first one's exchange is unconfirmed; it runs
    // the installed version and says the update is kept back. Once the
    // helper goes on, it rolls the update back and the program it starts
    // brings the click's window forward; one program runs.
    void aStartReleasedByAFailedUpdatedProgramDoesNotTakeItsPackage()
    {
        UpdateSandbox sandbox(UpdateSandbox::Helper::Installed);
        QVERIFY2(sandbox.error().isEmpty(), qPrintable(sandbox.error()));
        const tvtest::XDisplay &display = sandbox.display;
        const QTemporaryDir &root = sandbox.root;
        UpdateBed &bed = sandbox.bed;
        bed.publish(false, NewProgram::FailsToStart);
        QVERIFY(bed.holdUpdatedProgram());
        // Until the click waits: it runs the version it was started as.
        QVERIFY(bed.holdHelper());
        const QProcessEnvironment &environment = sandbox.environment;

        Program first(bed.program(), environment, {u"--minimized"_s, u"--update"_s}, Program::ErrorOutput::Holdable);
        QVERIFY2(handedOverAnUpdate(first), first.standardError().constData());
        Program click(bed.program(), environment);
        QVERIFY(click.started());
        const auto all = [&] {
            return first.standardError() + "\n----\n" + click.standardError() + "\n----\n" + bed.applyLog();
        };
        QVERIFY2(metTheHandOver(click, bed), all().constData());
        QVERIFY2(click.running(), all().constData());
        bed.releaseHelper();
        // The helper has put it in place and started it: its script has put
        // its program in its own place.
        QVERIFY2(bed.waitForUpdatedProgramStarted(), all().constData());
        const qint64 helper = bed.helperProcess();
        QVERIFY(helper > 0);
        QVERIFY(bed.stopOutsideTheJournalLock(helper));
        const auto resumed = qScopeGuard([helper] { ::kill(pid_t(helper), SIGCONT); });
        bed.releaseUpdatedProgram();

        // The click runs in the place the failed program left, or hands the
        // same update over again.
        QVERIFY2(tvtest::waitUntil(
                     [&] {
                         return click.standardError().contains(launch)
                             || click.standardError().contains(tvtest::updateRestartLine) || !click.running();
                     },
                     180s),
                 all().constData());
        QVERIFY2(click.standardError().contains(launch), all().constData());
        // Nothing took the package again: neither the click nor the failed
        // program at its own start.
        QVERIFY2(bed.applyLog().count("Waiting for process ") == 1, all().constData());
        QVERIFY2(click.standardError().contains(
                     "| tv.vpk | warning | Update to 1.13.21 kept back while the update under way is applied\n"),
                 all().constData());
        QCOMPARE(::kill(pid_t(helper), SIGCONT), 0);
        QVERIFY2(tvtest::waitUntil([&] { return bed.applyLog().contains("Put the previous install back in "); }, 120s),
                 all().constData());
        QVERIFY2(tvtest::waitUntil([&] { return tvtest::sandboxProcesses(root) == QList<qint64>{click.processId()}; },
                                   120s),
                 all().constData());
        QCOMPARE(bed.applyLog().count("Waiting for process "), 1);
        QVERIFY2(!click.standardError().contains(tvtest::updateRestartLine), all().constData());
        QCOMPARE(bed.rolledBackMark(), bed.packageSha256());
        QVERIFY(!bed.isUpdateInPlace());
        QVERIFY2(!tvtest::oneProgramWindow(display, click.processId()).isEmpty(), all().constData());
    }

    // At logon the program hands over an update whose program fails to
    // start; the helper puts it in the install's place and starts it, which
    // is still on its way up when the user clicks the icon. The click runs
    // the file now in the install: the failing build. Once the helper has
    // rolled the update back, the installed version runs, once, and the
    // click has brought its window forward, as any click does: the user who
    // clicked is not left with a program in the tray and no window.
    void aClickWhileTheFailingUpdateIsInPlaceShowsTheProgramPutBack()
    {
        UpdateSandbox sandbox(UpdateSandbox::Helper::Installed);
        QVERIFY2(sandbox.error().isEmpty(), qPrintable(sandbox.error()));
        const tvtest::XDisplay &display = sandbox.display;
        const QTemporaryDir &root = sandbox.root;
        UpdateBed &bed = sandbox.bed;
        const QByteArray installed = sha256(readWholeFile(bed.program()));
        bed.publish(false, NewProgram::FailsToStart);
        QVERIFY(bed.holdUpdatedProgram());
        const QProcessEnvironment &environment = sandbox.environment;

        Program first(bed.program(), environment, {u"--minimized"_s, u"--update"_s}, Program::ErrorOutput::Holdable);
        QVERIFY2(handedOverAnUpdate(first), first.standardError().constData());
        QVERIFY2(bed.waitForUpdatedProgramStarted(), bed.applyLog().constData());
        QVERIFY(sha256(readWholeFile(bed.program())) != installed);
        Program click(bed.program(), environment, {}, Program::ErrorOutput::Holdable);
        QVERIFY(click.started());
        const auto all = [&] {
            return first.standardError() + "\n----\n" + click.standardError() + "\n----\n" + bed.applyLog();
        };
        // The click has read the journal and met the hand-over (or ended).
        QVERIFY2(metTheHandOver(click, bed), all().constData());
        bed.releaseUpdatedProgram();

        QVERIFY2(tvtest::waitUntil([&] { return bed.applyLog().contains("Put the previous install back in "); }, 180s),
                 all().constData());
        QVERIFY2(tvtest::waitUntil([&] { return !click.running(); }, 180s), all().constData());
        qint64 running = 0;
        QVERIFY2(tvtest::waitUntil(
                     [&] {
                         const QList<qint64> processes = tvtest::sandboxProcesses(root);
                         running = processes.size() == 1 ? processes.first() : 0;
                         return running != 0 && bed.helperProcess() == 0;
                     },
                     120s),
                 all().constData());
        QCOMPARE(sha256(readWholeFile(bed.program())), installed);
        QVERIFY2(tvtest::programPageShown(display, running),
                 ("the click ended with status " + QByteArray::number(click.exitCode()) + ":\n"
                  + click.standardError().right(2000) + "\n----\n" + bed.applyLog())
                     .constData());
        QCOMPARE(click.exitCode(), 0);
    }

    // At logon the program hands over an update whose program ends at once;
    // the helper puts the previous install back and starts it, which is slow
    // to say that it has started (the helper's wait for its word is short
    // here, as a loaded PC makes a minute short): the helper leaves it
    // running, as it is the only version there is, and ends. The program it
    // left goes on: it says that it started once its window is made, to
    // nobody now, and runs on to set up its page, so that a click on the
    // icon brings its window forward.
    void aProgramPutBackThatIsSlowToSayItStartedRunsOn()
    {
        UpdateSandbox sandbox(UpdateSandbox::Helper::Installed);
        QVERIFY2(sandbox.error().isEmpty(), qPrintable(sandbox.error()));
        const tvtest::XDisplay &display = sandbox.display;
        const QTemporaryDir &root = sandbox.root;
        UpdateBed &bed = sandbox.bed;
        // The build that traces its start, to tell when its page is set up.
        QVERIFY(QFile::remove(bed.program()) && bed.install(QStringLiteral(TV_TRACED_PROGRAM_PATH), false));
        bed.publish(false, NewProgram::EndsAtOnce);
        QVERIFY(bed.shortenHelpersStartWait(1));
        const QProcessEnvironment &environment = sandbox.environment;

        Program first(bed.program(), environment, {u"--minimized"_s, u"--update"_s}, Program::ErrorOutput::Holdable);
        QVERIFY2(handedOverAnUpdate(first), first.standardError().constData());
        const qsizetype pagesBefore = first.standardError().count(pageSetUp);
        const auto all = [&] { return first.standardError() + "\n----\n" + bed.applyLog(); };
        QVERIFY2(tvtest::waitUntil([&] { return bed.applyLog().contains("Put the previous install back in "); }, 180s),
                 all().constData());
        QVERIFY2(tvtest::waitUntil([&] { return bed.helperProcess() == 0; }, 120s), all().constData());
        QVERIFY2(bed.applyLog().contains("did not say it had started within 1 ms"), all().constData());
        const QList<qint64> left = tvtest::sandboxProcesses(root);
        QVERIFY2(left.size() == 1, (all() + "\n----\nprograms running: " + QByteArray::number(left.size())).constData());
        const qint64 program = left.first();
        const auto gone = [&] { return !QFileInfo::exists(u"/proc/%1"_s.arg(program)); };

        // Past its word, which it says once its window is made: its page is
        // set up. A click only then, as a click while it starts would have it
        // answer on a socket first, which has the program let such a word go
        // unheard unharmed.
        QVERIFY2(tvtest::whileProgramsWork(
                     {program}, [&] { return first.standardError().count(pageSetUp) > pagesBefore || gone(); },
                     "the page of the program put back"),
                 all().constData());
        QVERIFY2(!gone(), (all() + "\n----\nthe program put back is gone, and nothing of the program runs").constData());
        Program click(bed.program(), environment, {}, Program::ErrorOutput::Holdable);
        QVERIFY(click.started());
        QVERIFY2(click.waitForFinished(), (all() + "\n----\n" + click.standardError()).constData());
        QVERIFY2(!gone(), (all() + "\n----\nthe program put back is gone; the click:\n" + click.standardError()).constData());
        QVERIFY2(click.standardError().contains(alreadyRunning), (all() + "\n----\n" + click.standardError()).constData());
        QVERIFY2(tvtest::programPageShown(display, program), all().constData());
    }

    // The update helper is missing from the install, or there and cannot be
    // started (spoiled, built for another system). The window's look finds
    // an update, and its launch ("Update Now", or the banner's countdown)
    // starts the program again to apply it, which cannot hand it over and
    // runs the installed version. Its next look (the ten-minute one, or the
    // menu's, which is the same) does not find the same update again, to
    // count down and relaunch once more, every fourteen minutes for ever: it
    // keeps the update back until the helper is back and says why. Once the
    // helper is there again, a look takes the update.
    void aRelaunchThatCannotHandTheUpdateOverDoesNotLoop_data()
    {
        QTest::addColumn<bool>("unstartable");
        QTest::newRow("the helper missing") << false;
        QTest::newRow("the helper there, and it cannot be started") << true;
    }
    void aRelaunchThatCannotHandTheUpdateOverDoesNotLoop()
    {
        QFETCH(bool, unstartable);
        UpdateSandbox sandbox(UpdateSandbox::Helper::Missing);
        QVERIFY2(sandbox.error().isEmpty(), qPrintable(sandbox.error()));
        const tvtest::XDisplay &display = sandbox.display;
        const QTemporaryDir &root = sandbox.root;
        UpdateBed &bed = sandbox.bed;
        bed.offerNoUpdate();
        const QString helper = bed.folder() + u"/tolvane-apply-update"_s;
        if (unstartable) {
            QFile file(helper);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write("#!/no/such/loader\n") > 0);
            QVERIFY(file.setPermissions(file.permissions() | QFile::ExeOwner));
        }
        std::unique_ptr<Program> shown;
        QString window = shownWithAnUpdateFound(display, bed, sandbox.environment, shown);
        QVERIFY(!window.isEmpty());
        Program &first = *shown;
        QVERIFY(tvtest::updateNow(display, window));
        const QByteArray missing = unstartable ? "Cannot start the update helper " + QFile::encodeName(helper)
                                               : "The update helper " + QFile::encodeName(helper) + " is missing";
        QVERIFY2(first.waitForError("| tv.vpk | warning | Continue with the installed version\n"),
                 first.standardError().constData());
        const qint64 relaunch = tvtest::oneSandboxProcess(root);
        QVERIFY2(relaunch != 0, first.standardError().constData());
        window = oneWindow(display);
        QVERIFY(!window.isEmpty());
        QVERIFY(tvtest::programPageShown(display, relaunch));

        // The next look: kept back, said why, nothing fetched for another relaunch.
        const qsizetype fetched = first.standardError().count("| tv.vpk | info | Downloaded 100%\n");
        const QByteArray keptBack =
            "| tv.vpk | warning | Update to 1.13.21 kept back until the update helper is back or a newer one comes: "
            + missing + (unstartable ? ": " : "\n");
        QVERIFY(tvtest::checkForUpdates(display, window));
        QVERIFY2(tvtest::waitUntil(
                     [&] {
                         return first.standardError().contains(keptBack)
                             || first.standardError().count("| tv.vpk | info | Downloaded 100%\n") > fetched;
                     },
                     120s),
                 first.standardError().constData());
        QVERIFY2(first.standardError().contains(keptBack), first.standardError().constData());
        QCOMPARE(first.standardError().count("| tv.vpk | info | Downloaded 100%\n"), fetched);

        // The helper back: the update is taken again.
        QFile::remove(helper);
        QVERIFY(QFile::copy(QStringLiteral(TV_APPLY_UPDATE_PATH), helper));
        QVERIFY(tvtest::checkForUpdates(display, window));
        QVERIFY2(tvtest::waitUntil(
                     [&] { return first.standardError().count("| tv.vpk | info | Downloaded 100%\n") > fetched; },
                     120s),
                 first.standardError().constData());
        QCOMPARE(tvtest::sandboxProcesses(root), QList<qint64>{relaunch});
    }
};

TV_TEST_MAIN(TestUpdateFailure)

#include "tst_updatefailure.moc"
