// The look for an update at start-up and a second start around it: a second
// start never waits on the update feed; while the first is held up by its
// look it waits for the window; while an update is handed over (also a start
// begun from the install just before the helper moved it aside, by its path
// or by one relative to the install) it raises the updated program rather
// than run the version it replaces, and so it does while an update launched
// from the window starts the program again to apply it; it goes on at once
// when the helper fails, dies or rolls back; when the user cancels
// the first's update, it ends with it. An update that the feed offers at
// start-up replaces the install folder and starts the new program; one that
// cannot be fetched or handed over in a start without dialogs leaves the
// install alone and the installed program runs, without fetching it again at
// once. The update's progress box shows its whole title.

#include "tests/app/ProgramTests.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace programtest;

// How long the program waits on one try at a feed that takes the
// connection and never answers.
constexpr auto feedTry = 30s;

class TestStartupUpdate : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void aSecondStartNeverWaitsOnTheFeed_data()
    {
        QTest::addColumn<bool>("silent");

        // Refused at once: the start-up check would give up after three
        // tries and wait on its "Update Check Failed" box.
        QTest::newRow("feed refuses") << false;
        // Accepts and never answers: each try would wait for its time-out.
        QTest::newRow("feed silent") << true;
    }

    // With the feed out of reach, a second start brings the window forward
    // and ends at once: it asks the feed nothing and logs no update check,
    // and the first instance runs on.
    void aSecondStartNeverWaitsOnTheFeed()
    {
        QFETCH(bool, silent);

        tvtest::XDisplay display(tvtest::XDisplay::WindowManager::Openbox);
        QVERIFY2(display.error().isEmpty(), qPrintable(display.error()));
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QProcessEnvironment environment = onDisplay(programEnvironment(root), display);

        Program first(QStringLiteral(TV_PROGRAM_PATH), environment);
        QVERIFY(first.started());
        QVERIFY2(first.waitForError(launch), first.standardError().constData());
        const QString window = oneWindow(display, first);
        QVERIFY(!window.isEmpty());
        QVERIFY(tvtest::programPageShown(display, first.processId()));
        QVERIFY(display.minimize(window));
        QVERIFY(tvtest::waitUntil([&] { return display.windows(windowTitle, true).isEmpty(); }, 30s));

        tvtest::HangUpServer feedServer(10min);
        QVERIFY(feedServer.isListening());
        const quint16 port = feedServer.serverPort();
        if (!silent)
            feedServer.close();
        QVERIFY(tvtest::writeProgramSettings(root, u"https://127.0.0.1:%1/feed"_s.arg(port)));

        QElapsedTimer clock;
        clock.start();
        Program second(QStringLiteral(TV_PROGRAM_PATH), environment);
        QVERIFY2(second.waitForFinished(), second.standardError().constData());
        const qint64 elapsed = clock.elapsed();
        QCOMPARE(second.exitCode(), 0);
        QVERIFY2(second.standardError().contains(alreadyRunning), second.standardError().constData());
        QVERIFY2(!second.standardError().contains("| tv.vpk |"), second.standardError().constData());
        QCOMPARE(feedServer.connections, 0);
        // What this guards against is on the feed's scale, not the
        // machine's: a start that waited on the silent feed would wait at
        // least one try of it (30 s; the start-up check makes three), and
        // one that met the refused feed would wait on a box nobody answers,
        // for ever. How fast a start ends is the machine's (a second on a
        // quiet one, seven with sanitizers on loaded cores).
        QVERIFY2(elapsed < std::chrono::milliseconds(feedTry).count(),
                 qPrintable(u"the second start took %1 ms"_s.arg(elapsed)));

        QVERIFY(tvtest::waitUntil([&] { return display.windows(windowTitle, true).size() == 1; }, 30s));
        QVERIFY(tvtest::waitUntil([&] { return windowPixels(display.screenshot()) > 0; }, 30s));
        QVERIFY2(!first.standardError().contains("Unhandled command"), first.standardError().constData());
        QVERIFY(first.running());
        QVERIFY(first.stop());
        QCOMPARE(first.exitCode(), 0);
    }

    // At logon the program starts minimised and looks for an update before
    // it makes its window; a feed that takes the connection and never
    // answers holds that look for minutes. A start meanwhile (the user's
    // click on the icon) is answered at once and waits, and what it asked
    // for is not lost: once the first instance is up, its window comes
    // forward although it started hidden, and only then does the start end.
    void aStartDuringTheStartUpCheckBringsTheWindowForward()
    {
        tvtest::XDisplay display(tvtest::XDisplay::WindowManager::Openbox);
        QVERIFY2(display.error().isEmpty(), qPrintable(display.error()));
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QProcessEnvironment environment = onDisplay(programEnvironment(root), display);
        tvtest::HangUpServer feedServer(10min);
        QVERIFY(feedServer.isListening());
        QVERIFY(tvtest::writeProgramSettings(root, u"https://127.0.0.1:%1/feed"_s.arg(feedServer.serverPort())));

        Program first(QStringLiteral(TV_PROGRAM_PATH), environment, {u"--minimized"_s});
        QVERIFY(first.started());
        // It holds its instance before it looks, and now waits on the feed.
        QVERIFY2(tvtest::waitUntil([&] { return feedServer.connections > 0; }, 60s), first.standardError().constData());

        Program second(QStringLiteral(TV_PROGRAM_PATH), environment);
        QVERIFY(second.started());
        tvtest::waitUntil([&] { return tvtest::instanceConnections(root) == 1 || !second.running(); }, 60s);
        QVERIFY2(second.running(), second.standardError().constData());
        QVERIFY2(!first.standardError().contains(launch), first.standardError().constData());
        QCOMPARE(display.windows(windowTitle, true), QStringList());

        // The feed gives up: each of the look's tries fails at once, and a
        // start at logon shows no box about it.
        feedServer.hangUpNow();
        QVERIFY2(second.waitForFinished(), second.standardError().constData());
        QVERIFY2(second.exitCode() == 0, second.standardError().constData());
        QVERIFY2(second.standardError().contains(alreadyRunning), second.standardError().constData());
        QVERIFY2(!second.standardError().contains(launch), second.standardError().constData());
        QVERIFY2(first.standardError().contains(launch), first.standardError().constData());
        const QString window = oneWindow(display, first);
        QVERIFY2(!window.isEmpty(), first.standardError().constData());
        QVERIFY(tvtest::programPageShown(display, first.processId()));
        QVERIFY2(!first.standardError().contains("Unhandled command"), first.standardError().constData());
        QVERIFY(first.stop());
        QCOMPARE(first.exitCode(), 0);
    }

    // The progress box of an update at start-up shows its title whole: it is
    // as wide as the title that the window manager gives it ("Updating" and
    // the program's name) needs, so that its title bar shows as much as it
    // does once the box is made wide enough for any title. The package never
    // comes, so the box stays while the test looks.
    void theUpdateProgressBoxShowsItsWholeTitle()
    {
        tvtest::XDisplay display(tvtest::XDisplay::WindowManager::Openbox);
        QVERIFY2(display.error().isEmpty(), qPrintable(display.error()));
        QTemporaryDir root;
        QVERIFY(root.isValid());
        UpdateBed bed(root);
        QVERIFY(bed.install());
        bed.publish(false);
        QVERIFY(bed.withholdPackage());

        Program program(bed.program(), onDisplay(bed.environment(), display), {u"--update"_s});
        QVERIFY(program.started());
        QStringList boxes;
        QVERIFY2(tvtest::waitUntil([&] { return (boxes = display.windows(u"^Updating"_s, true)).size() == 1; }, 60s),
                 program.standardError().constData());
        const std::optional<QRect> own = display.geometry(boxes.first());
        QVERIFY(own);
        const int ownInk = settledTitleInk(display, *own, u"update-progress-title"_s);

        const QSize wide(900, own->height());
        QVERIFY(display.resize(boxes.first(), wide));
        std::optional<QRect> widened;
        QVERIFY(tvtest::waitUntil(
            [&] { return (widened = display.geometry(boxes.first())) && widened->size() == wide; }, 30s));
        const int wideInk = settledTitleInk(display, *widened, u"update-progress-title-wide"_s);
        QVERIFY2(wideInk > 0 && std::abs(ownInk - wideInk) <= wideInk / 20,
                 qPrintable(u"the title bar draws %1 pixels of its title, icon and buttons at %2 pixels wide, "
                            "%3 at %4"_s.arg(ownInk).arg(own->width()).arg(wideInk).arg(wide.width())));
    }

    // Started with "--update" while the feed offers 1.13.21, the program
    // downloads it, hands it to the update helper beside it and ends; the
    // helper waits for that, puts the package in the install folder's place
    // and starts the new program (a recorder) with the program's arguments.
    void anUpdateAtStartUpReplacesTheInstall_data()
    {
        QTest::addColumn<QStringList>("arguments");

        // The running program's relaunch from the window, with an argument of two words.
        QTest::newRow("relaunch") << QStringList{u"--update"_s, u"two words"_s};
        // At logon: the updated program starts minimised as well.
        QTest::newRow("at logon") << QStringList{u"--minimized"_s, u"--update"_s};
    }

    // An update that the feed offers at start-up is applied silently when the
    // command line allows no dialogs: the helper puts it in place and starts
    // the updated program with this start's arguments.
    void anUpdateAtStartUpReplacesTheInstall()
    {
        QFETCH(QStringList, arguments);

        QTemporaryDir root;
        QVERIFY(root.isValid());
        UpdateBed bed(root);
        QVERIFY(bed.install());
        bed.publish(false);
        QProcessEnvironment environment = bed.environment();

        Program program(bed.program(), environment, arguments);
        QVERIFY2(handedOverAnUpdate(program), program.standardError().constData());
        QVERIFY2(!program.standardError().contains("Application Launch"), program.standardError().constData());

        QVERIFY2(tvtest::waitUntil([&] { return QFile::exists(bed.recordFile()); }, 60s), bed.applyLog().constData());
        QCOMPARE(readWholeFile(bed.recordFile()),
                 "VELOPACK_RESTART=true\n" + arguments.join(u'\n').toUtf8() + '\n');
        QCOMPARE(readWholeFile(bed.folder() + u"/readme.txt"_s), QByteArray("1.13.21"));
        QVERIFY2(bed.applyLog().contains("(silent update)"), bed.applyLog().constData());
    }

    void aStartDuringTheHandOverToAnUpdateRaisesTheUpdatedProgram_data()
    {
        QTest::addColumn<HandOverStage>("stage");

        QTest::newRow("while the update downloads") << HandOverStage::Downloading;
        QTest::newRow("before the update is in place") << HandOverStage::HelperHeld;
        QTest::newRow("update in place, updated program yet to run") << HandOverStage::InPlace;
        QTest::newRow("install moved aside after the start's exec") << HandOverStage::MovedUnderTheStart;
        QTest::newRow("relative start, install moved aside after its exec") << HandOverStage::MovedUnderARelativeStart;
        QTest::newRow("relative start, install moved aside and removed after its exec")
            << HandOverStage::RemovedUnderARelativeStart;
    }

    // At logon the program starts minimised and applies an update that the
    // feed offers: it downloads it, hands it to the helper and ends, and the
    // helper moves the install folder aside, puts the update in its place
    // and starts the updated program, minimised too. A start in between (the
    // user's click on the icon) runs neither the version being replaced nor
    // one that the updated program would find in its place and end for
    // (which undoes the update): it waits for the updated program, brings
    // its window forward and ends. So does a start that the system began
    // from the install just before the helper moved the folder aside: it is
    // a start of the install, wherever its file is by now, also one typed as
    // "./tolvane-integration" in a terminal in the install (its working
    // folder goes aside with it) and one whose folder aside the helper has
    // removed by the time it runs, the updated program up. The test holds
    // the helper back before it applies the update, or the updated program
    // once it is in place, until the start waits; or it holds the start at
    // its exec until the folder has moved.
    void aStartDuringTheHandOverToAnUpdateRaisesTheUpdatedProgram()
    {
        QFETCH(HandOverStage, stage);
        const bool relative =
            stage == HandOverStage::MovedUnderARelativeStart || stage == HandOverStage::RemovedUnderARelativeStart;
        const bool atExec = relative || stage == HandOverStage::MovedUnderTheStart;
        // Held back, the updated program is waited for; once it runs, the
        // start raises it at once.
        const bool updatedProgramHeld =
            stage != HandOverStage::HelperHeld && stage != HandOverStage::RemovedUnderARelativeStart;

        tvtest::XDisplay display;
        QVERIFY2(display.error().isEmpty(), qPrintable(display.error()));
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const auto ended = qScopeGuard([&root] { tvtest::endSandboxProcesses(root); });
        UpdateBed bed(root);
        QVERIFY(bed.install());
        bed.publish(false, NewProgram::ThisProgram);
        QVERIFY(!updatedProgramHeld || bed.holdUpdatedProgram());
        QVERIFY(stage == HandOverStage::InPlace || stage == HandOverStage::Downloading || bed.holdHelper());
        QVERIFY(stage != HandOverStage::Downloading || bed.withholdPackage());
        const QProcessEnvironment environment = onDisplay(bed.environment(), display);
        const auto startOf = [&](Program::Launch launch) {
            if (!relative) {
                return std::make_unique<Program>(bed.program(), environment, QStringList(),
                                                 Program::ErrorOutput::Collected, launch);
            }
            // As a shell in the install folder runs it.
            QProcessEnvironment inTheInstall = environment;
            inTheInstall.insert(u"PWD"_s, bed.folder());
            return std::make_unique<Program>(u"./"_s + QFileInfo(bed.program()).fileName(), inTheInstall,
                                             QStringList(), Program::ErrorOutput::Collected, launch, bed.folder());
        };

        // Its standard error stays open for the programs after it.
        Program first(bed.program(), environment, {u"--minimized"_s, u"--update"_s}, Program::ErrorOutput::Holdable);
        std::unique_ptr<Program> later;
        if (stage == HandOverStage::Downloading) {
            QVERIFY2(first.waitForError("| tv.vpk | info | Downloaded 0%\n"), first.standardError().constData());
            later = startOf(Program::Launch::Running);
            QVERIFY(later->started());
            tvtest::waitUntil([&] { return tvtest::instanceConnections(root) == 1 || !later->running(); }, 60s);
            QVERIFY2(later->running(), later->standardError().constData());
            QVERIFY(bed.deliverPackage());
        }
        QVERIFY2(handedOverAnUpdate(first), first.standardError().constData());
        bed.offerNoUpdate();
        if (stage == HandOverStage::InPlace)
            QVERIFY2(tvtest::waitUntil([&] { return bed.isThisProgramInPlace(); }, 60s), bed.applyLog().constData());

        if (!later)
            later = startOf(atExec ? Program::Launch::StoppedAtExec : Program::Launch::Running);
        Program &second = *later;
        QVERIFY(second.started());
        if (atExec) {
            bed.releaseHelper();
            QVERIFY2(tvtest::waitUntil([&] { return bed.isUpdateInPlace(); }, 60s), bed.applyLog().constData());
            if (stage == HandOverStage::RemovedUnderARelativeStart) {
                // The updated program has said that it runs, and the helper
                // has removed the install it moved aside.
                const auto aside = [&] {
                    return QDir(root.path()).entryList({u".Tolvane Integration.*"_s}, QDir::Dirs | QDir::Hidden);
                };
                QVERIFY2(tvtest::waitUntil([&] { return bed.applyLog().contains("Started ") && aside().isEmpty(); },
                                           60s),
                         qPrintable(QString::fromUtf8(bed.applyLog()) + aside().join(u'\n')));
            }
            QVERIFY(second.letGo());
        }
        if (stage != HandOverStage::RemovedUnderARelativeStart) {
            // Begun from the file in the install's place, which may be the
            // update's own build, it waits for the update's outcome first.
            const auto waits = [&] {
                return second.standardError().contains(updateWaits) || bed.startWaitsForTheOutcome(second.processId());
            };
            tvtest::waitUntil([&] { return waits() || second.standardError().contains(launch) || !second.running(); },
                              60s);
            QVERIFY2(waits(), second.standardError().constData());
            QVERIFY(second.running());
        }
        if (stage == HandOverStage::HelperHeld)
            bed.releaseHelper();
        else if (updatedProgramHeld)
            bed.releaseUpdatedProgram();
        QVERIFY2(second.waitForFinished(), second.standardError().constData());
        QVERIFY2(second.exitCode() == 0, second.standardError().constData());
        QVERIFY2(second.standardError().contains(alreadyRunning), second.standardError().constData());
        QVERIFY2(!second.standardError().contains(launch), second.standardError().constData());

        // The updated program runs, its window brought forward.
        QVERIFY2(!oneWindow(display).isEmpty(), first.standardError().constData());
        QVERIFY2(tvtest::waitUntil([&] { return bed.applyLog().contains("Started "); }, 60s),
                 bed.applyLog().constData());
        QVERIFY2(first.standardError().count(launch) == 1, first.standardError().constData());
        QVERIFY(tvtest::waitUntil([&] { return tvtest::sandboxProcesses(root).size() == 1; }, 60s));
    }

    void aStartDuringAnUpdateLaunchedFromTheWindowRaisesTheUpdatedProgram_data()
    {
        QTest::addColumn<bool>("stalls"); // else the relaunch is slow to come up

        QTest::newRow("the program it starts slow to come up") << false;
        QTest::newRow("the program that launched it stalling on its way out") << true;
    }

    // An update that the running program finds from its window (the look of
    // its menu, as its periodic one) is launched with "Update Now": the
    // program starts itself again with "--update" to apply it, and ends. A
    // start in between (the user's click on the icon) neither runs the
    // version being replaced beside the one still ending, nor takes the
    // place that the relaunch is to take, which would then only raise it and
    // drop the update: it waits for the updated program, brings its window
    // forward and ends. The test holds the relaunch back until the start
    // waits; or the program's teardown stalls (a partner call that does not
    // return, a slow disk: here its main thread is held as it logs its exit,
    // after it said that it is ending) and it holds its lock on: the
    // relaunch waits for it as a start waits for any ending instance, then
    // ends it, as the helper ends one that does not end in time at start-up,
    // and applies the update. Nobody waits without a bound, nor is told that
    // the program does not answer.
    void aStartDuringAnUpdateLaunchedFromTheWindowRaisesTheUpdatedProgram()
    {
        QFETCH(bool, stalls);
        UpdateSandbox sandbox;
        QVERIFY2(sandbox.error().isEmpty(), qPrintable(sandbox.error()));
        const tvtest::XDisplay &display = sandbox.display;
        UpdateBed &bed = sandbox.bed;
        bed.offerNoUpdate();
        std::unique_ptr<Program> shown;
        const QString window = shownWithAnUpdateFound(display, bed, sandbox.environment, shown);
        QVERIFY(!window.isEmpty());
        Program &first = *shown;

        std::optional<tvtest::ThreadHold> stall;
        QElapsedTimer launched;
        if (stalls) {
            // The click comes from the test itself, at the moment the wait
            // for the relaunch is timed from.
            QVERIFY(tvtest::pointAtUpdateNow(display, window));
            stall.emplace(first.processId(), 0, "Application Exit");
            QVERIFY2(stall->error().isEmpty(), qPrintable(stall->error()));
            launched.start();
            QVERIFY(display.clickHere());
            QVERIFY2(stall->waitUntilHeld(120s),
                     qPrintable(stall->error() + u'\n' + QString::fromUtf8(first.standardError())));
        } else {
            QVERIFY(bed.holdRelaunch());
            QVERIFY(bed.holdUpdatedProgram());
            QVERIFY(tvtest::updateNow(display, window));
            QVERIFY2(first.waitForError("| tv.vpk | info | Application restarted.\n"),
                     first.standardError().constData());
        }

        Program second(bed.program(), sandbox.environment);
        QVERIFY(second.started());
        const auto all = [&] {
            return first.standardError() + "\n----\n" + second.standardError() + "\n----\n" + bed.applyLog();
        };
        tvtest::waitUntil([&] { return second.standardError().contains(updateWaits)
                                       || second.standardError().contains(launch) || !second.running(); },
                          60s);
        QVERIFY2(second.running() && second.standardError().contains(updateWaits), all().constData());

        if (stalls) {
            // Ended once the wait for an ending instance is over, not before.
            QVERIFY2(tvtest::waitUntil([&] { return !first.running(); }, 120s), all().constData());
            QVERIFY2(launched.elapsed() >= 30000, qPrintable(u"ended after %1 ms"_s.arg(launched.elapsed())));
            QVERIFY2(first.standardError().contains("| default | warning | The instance that handed its place to "
                                                    "this one has not ended in time: it is ended\n"),
                     all().constData());
            stall.reset();
        } else {
            bed.releaseRelaunch();
        }
        // The relaunch takes the instance, hands the update to the helper
        // and ends; the helper puts it in place and starts it.
        QVERIFY2(tvtest::waitUntil([&] { return first.standardError().contains(tvtest::updateRestartLine); }, 120s),
                 all().constData());
        bed.offerNoUpdate();
        bed.releaseUpdatedProgram();
        QVERIFY2(tvtest::waitUntil([&] { return !second.running(); }, 180s) && second.waitForFinished(),
                 all().constData());
        QVERIFY2(second.exitCode() == 0, all().constData());
        QVERIFY2(second.standardError().contains(alreadyRunning), all().constData());
        QVERIFY2(!second.standardError().contains(launch), all().constData());

        // The updated program runs, its window brought forward; the one
        // that launched the update has ended.
        QVERIFY2(!oneWindow(display).isEmpty(), all().constData());
        QVERIFY2(tvtest::waitUntil([&] { return bed.applyLog().contains("Started "); }, 60s), all().constData());
        QVERIFY(bed.isThisProgramInPlace());
        QVERIFY2(first.standardError().count(launch) == 2, all().constData());
        QVERIFY2(tvtest::waitUntil([&] { return tvtest::sandboxProcesses(sandbox.root).size() == 1; }, 60s),
                 all().constData());
        QVERIFY2(!all().contains(unreachable), all().constData());
    }

    void startsWaitingForAnUpdateGoOnOnceItsHelperIsDone_data()
    {
        QTest::addColumn<HelperEnd>("end");

        QTest::newRow("helper fails") << HelperEnd::Fails;
        QTest::newRow("helper killed") << HelperEnd::Killed;
        QTest::newRow("helper rolls the update back") << HelperEnd::RollsBack;
    }

    // Two starts while an update at start-up is handed over wait for the
    // updated program. The helper then applies nothing (the package it
    // checks again has changed) and starts the installed version again, or
    // dies, or finds that the updated program ends at once and puts the old
    // install back and starts it. The starts go on within moments, not once
    // the hand-over is long past: one of them runs and the other brings it
    // forward, or, where the helper started the program again, which waits
    // for no hand-over either, it or a start runs. Nobody is told that the
    // program does not answer.
    void startsWaitingForAnUpdateGoOnOnceItsHelperIsDone()
    {
        QFETCH(HelperEnd, end);

        tvtest::XDisplay display;
        QVERIFY2(display.error().isEmpty(), qPrintable(display.error()));
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const auto ended = qScopeGuard([&root] { tvtest::endSandboxProcesses(root); });
        UpdateBed bed(root);
        QVERIFY(bed.install());
        bed.publish(false, end == HelperEnd::RollsBack ? NewProgram::EndsAtOnce : NewProgram::ThisProgram);
        QVERIFY(bed.holdHelper());
        const QProcessEnvironment environment = onDisplay(bed.environment(), display);

        // Its standard error stays open for the programs after it.
        Program first(bed.program(), environment, {u"--minimized"_s, u"--update"_s}, Program::ErrorOutput::Holdable);
        QVERIFY2(handedOverAnUpdate(first), first.standardError().constData());
        bed.offerNoUpdate();

        std::array<std::unique_ptr<Program>, 2> later;
        for (auto &start : later) {
            start = std::make_unique<Program>(bed.program(), environment);
            QVERIFY(start->started());
        }
        const auto all = [&] {
            return first.standardError() + "\n----\n" + later[0]->standardError() + "\n----\n"
                + later[1]->standardError() + "\n----\n" + bed.applyLog();
        };
        for (auto &start : later) {
            tvtest::waitUntil([&] { return start->standardError().contains(updateWaits) || !start->running(); }, 60s);
            QVERIFY2(start->running() && start->standardError().contains(updateWaits), all().constData());
        }

        switch (end) {
        case HelperEnd::Fails:
            QVERIFY(bed.spoilDownloadedPackage());
            bed.releaseHelper();
            QVERIFY2(tvtest::waitUntil([&] { return bed.applyLog().contains("Update not applied: "); }, 60s),
                     all().constData());
            break;
        case HelperEnd::Killed: {
            QVERIFY(tvtest::waitUntil([&] { return bed.helperProcess() > 0; }, 30s));
            const qint64 helper = bed.helperProcess();
            QCOMPARE(::kill(pid_t(helper), SIGKILL), 0);
            QVERIFY(tvtest::waitUntil([&] { return bed.helperProcess() == 0; }, 30s));
            break;
        }
        case HelperEnd::RollsBack:
            bed.releaseHelper();
            QVERIFY2(tvtest::waitUntil([&] { return bed.applyLog().contains("Put the previous install back"); }, 60s),
                     all().constData());
            break;
        }
        // Within moments: a start told to wait for the hand-over would wait
        // two minutes; the wait here is half that, room for a program's
        // start on a loaded machine. Where the helper started the program
        // again, it and the starts go on at the same moment: whichever takes
        // the lock first runs, and the others bring it forward.
        const auto runs = [](const std::unique_ptr<Program> &start) { return start->standardError().contains(launch); };
        QVERIFY2(tvtest::waitUntil(
                     [&] {
                         return std::ranges::all_of(later, [&](const auto &start) { return runs(start) || !start->running(); })
                             && tvtest::sandboxProcesses(root).size() == 1;
                     },
                     60s),
                 all().constData());
        for (auto &start : later) {
            if (runs(start))
                continue;
            QVERIFY2(start->exitCode() == 0, all().constData());
            QVERIFY2(start->standardError().contains(alreadyRunning), all().constData());
        }
        QVERIFY2(std::ranges::count_if(later, runs) + first.standardError().count(launch) == 1, all().constData());
        if (end == HelperEnd::Killed)
            QCOMPARE(std::ranges::count_if(later, runs), 1);
        QVERIFY2(!all().contains(unreachable), all().constData());
        // The program runs, its window brought forward: the installed version.
        QVERIFY2(!oneWindow(display).isEmpty(), all().constData());
        QVERIFY2(readWholeFile(bed.folder() + u"/readme.txt"_s).isEmpty(), all().constData());
    }

    // A plain start asks once the download has failed three times; closing
    // the box is its Cancel, which ends the start with status 1 as the box
    // says, before anything else of the program is made. A later start while
    // the box waits for the user (a click on the icon) waits with it, and
    // the user's answer stands for both: it ends too, and nothing starts the
    // program again to ask the same once more.
    void aFailedDownloadInAPlainStartAsksAndCancelEndsIt()
    {
        tvtest::XDisplay display(tvtest::XDisplay::WindowManager::Openbox);
        QVERIFY2(display.error().isEmpty(), qPrintable(display.error()));
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const auto ended = qScopeGuard([&root] { tvtest::endSandboxProcesses(root); });
        UpdateBed bed(root);
        QVERIFY(bed.install());
        bed.publish(true);
        const QByteArray installed = QCryptographicHash::hash(readWholeFile(bed.program()), QCryptographicHash::Sha256);
        const QProcessEnvironment environment = onDisplay(bed.environment(), display);

        Program program(bed.program(), environment);
        QVERIFY(program.started());
        QStringList boxes;
        QVERIFY2(tvtest::waitUntil([&] { return (boxes = display.windows(u"^Download Failed"_s, true)).size() == 1; },
                                   60s),
                 program.standardError().constData());
        QVERIFY(program.running());
        Program second(bed.program(), environment);
        QVERIFY(second.started());
        tvtest::waitUntil([&] { return tvtest::instanceConnections(root) == 1 || !second.running(); }, 60s);
        QVERIFY2(second.running(), second.standardError().constData());
        QVERIFY(display.close(boxes.first()));
        QVERIFY(program.waitForFinished());
        const QByteArray standardError = program.standardError();
        QVERIFY2(program.exitCode() == 1, standardError.constData());
        QCOMPARE(standardError.count("does not match the SHA-256 of the feed"), 3);
        const qsizetype cancelled = standardError.indexOf("| tv.vpk | warning | Cancel DownloadUpdates\n");
        QVERIFY2(cancelled >= 0 && standardError.indexOf("| tv.vpk | warning | Exit with error\n") > cancelled,
                 standardError.constData());
        QVERIFY2(!standardError.contains("Application Launch"), standardError.constData());
        QVERIFY2(second.waitForFinished(), second.standardError().constData());
        QVERIFY2(second.exitCode() == 0, second.standardError().constData());
        QVERIFY2(second.standardError().contains(alreadyRunning), second.standardError().constData());
        QVERIFY2(!second.standardError().contains("Application Launch"), second.standardError().constData());
        // Both have ended, and nothing was started in their place.
        QCOMPARE(tvtest::sandboxProcesses(root), QList<qint64>());
        QCOMPARE(QCryptographicHash::hash(readWholeFile(bed.program()), QCryptographicHash::Sha256), installed);
        QVERIFY(!QFile::exists(bed.recordFile()));
    }

    void aFailedUpdateAtStartUpRunsTheInstalledVersion_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("fault");
        // %1 stands for the install folder, %2 for the package in the feed.
        QTest::addColumn<QString>("cause");

        const QString missingHelper = u"The update helper %1/tolvane-apply-update is missing"_s;
        // At logon, and the running program's relaunch from a shown window.
        for (const QStringList &arguments : {QStringList{u"--minimized"_s, u"--update"_s}, QStringList{u"--update"_s}}) {
            const QByteArray start = arguments.join(u' ').toUtf8();
            QTest::addRow("%s, package does not match", start.constData())
                << arguments << int(UpdateFault::Mismatch)
                << u"The package TolvaneIntegration-1.13.21-full.tar.gz does not match the SHA-256 of the feed"_s;
            QTest::addRow("%s, package missing", start.constData())
                << arguments << int(UpdateFault::NoPackage) << u"Cannot read %2: No such file or directory"_s;
            QTest::addRow("%s, update helper missing", start.constData())
                << arguments << int(UpdateFault::NoHelper) << missingHelper;
        }
    }

    // Started without dialogs while the feed offers an update that cannot be
    // fetched or handed over, the program says why in its log and runs the
    // installed version: its window (hidden when minimised) and its
    // partners, until it is told to stop; its next look for an update is the
    // periodic one. Nothing of the install is touched.
    void aFailedUpdateAtStartUpRunsTheInstalledVersion()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, fault);
        QFETCH(QString, cause);

        tvtest::XDisplay display;
        QVERIFY2(display.error().isEmpty(), qPrintable(display.error()));
        QTemporaryDir root;
        QVERIFY(root.isValid());
        UpdateBed bed(root);
        QVERIFY(bed.install(QStringLiteral(TV_TRACED_PROGRAM_PATH), fault != int(UpdateFault::NoHelper)));
        bed.publish(fault == int(UpdateFault::Mismatch));
        if (fault == int(UpdateFault::NoPackage))
            QVERIFY(bed.withdrawPackage());
        cause.replace(u"%1"_s, bed.folder()).replace(u"%2"_s, bed.packagePath());
        const QByteArray installed = QCryptographicHash::hash(readWholeFile(bed.program()), QCryptographicHash::Sha256);
        const QStringList entries = QDir(bed.folder()).entryList(QDir::Files);

        Program program(bed.program(), onDisplay(bed.environment(), display), arguments);
        QVERIFY(program.started());
        const QByteArray setUp = "trace: setting up the integrations\n";
        tvtest::waitUntil([&] { return program.standardError().contains(setUp) || !program.running(); }, 60s);
        QVERIFY2(program.running(), qPrintable(u"ended with status %1:\n%2"_s.arg(program.exitCode())
                                                   .arg(QString::fromUtf8(program.standardError()))));
        QVERIFY2(program.standardError().contains(setUp), program.standardError().constData());
        QVERIFY2(program.standardError().contains("| tv.vpk | warning | Continue with the installed version\n"),
                 program.standardError().constData());
        // Its window is made, and shown unless it started minimised.
        QVERIFY2(program.standardError().contains("trace: main document created: yes\n"),
                 program.standardError().constData());
        if (arguments.contains(u"--minimized"_s))
            QCOMPARE(display.windows(windowTitle, true), QStringList());
        else
            QVERIFY(tvtest::waitUntil([&] { return display.windows(windowTitle, true).size() == 1; }, 30s));
        // The log file, begun after the failure, names it.
        QVERIFY(tvtest::waitUntil([&] { return !programLogLines(root).isEmpty(); }, 30s));
        const QStringList lines = programLogLines(root);
        QVERIFY2(lines.first().endsWith(u"| default | info | Application Launch ( Version 1.13.20 )"_s),
                 qPrintable(lines.join(u'\n')));
        QVERIFY2(!lines.filter(u"| tv.vpk | warning | The update at start-up failed: "_s + cause).isEmpty(),
                 qPrintable(lines.join(u'\n')));
        // It holds its instance as any start does: a later one only raises it.
        Program second(bed.program(), onDisplay(bed.environment(), display));
        QVERIFY2(second.waitForFinished(), second.standardError().constData());
        QVERIFY2(second.exitCode() == 0, second.standardError().constData());
        QVERIFY2(second.standardError().contains(alreadyRunning), second.standardError().constData());

        QVERIFY(program.stop());
        QVERIFY2(program.exitCode() == 0, program.standardError().constData());
        QVERIFY2(program.standardError().contains("| default | info | Application Exit\n"),
                 program.standardError().constData());
        // The next look is the periodic one, ten minutes on: its page did not
        // look at once, which would only have fetched the same package again.
        QVERIFY2(!program.standardError().contains("| tv.vpk | info | Starting update check...\n"),
                 program.standardError().constData());
        QCOMPARE(QCryptographicHash::hash(readWholeFile(bed.program()), QCryptographicHash::Sha256), installed);
        QCOMPARE(QDir(bed.folder()).entryList(QDir::Files), entries);
        QVERIFY(!QFile::exists(bed.recordFile()));
        QVERIFY(bed.applyLog().isEmpty());
    }
};

TV_TEST_MAIN(TestStartupUpdate)

#include "tst_startupupdate.moc"
