// A second start is never lost to a first instance on its way out: while
// the first is ending (its Exit or a signal waiting on a main thread held
// from outside its event loop, or its teardown) the start runs in its place,
// and of two such starts one runs and the other brings it forward.

#include "tests/app/ProgramTests.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace programtest;

class TestInstanceEnding : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void aStartWhileTheFirstInstanceEndsRunsInItsPlace_data()
    {
        QTest::addColumn<Held>("held");

        QTest::newRow("first instance in its teardown") << Held::InTeardown;
        QTest::newRow("signal not yet heard by a busy main thread") << Held::BeforeTheSignalIsHeard;
    }

    // Told to stop, the program tears itself down (the controller, the page)
    // while it still holds its instance; and before that, its main thread
    // may be busy for a while before its event loop hears of the signal. A
    // start meanwhile is not counted as raised by an instance on its way
    // out, which would leave nothing running: it waits for that one to let
    // go and runs in its place, without saying goodbye. The first
    // instance's standard error is a pipe that the test lets fill, so that
    // its next line holds it where the test wants, for as long as it wants.
    void aStartWhileTheFirstInstanceEndsRunsInItsPlace()
    {
        QFETCH(Held, held);

        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QProcessEnvironment environment = programEnvironment(root);
        Program first(QStringLiteral(TV_PROGRAM_PATH), environment, {}, Program::ErrorOutput::Holdable);
        QVERIFY(first.started());
        const QByteArray heldLine = holdOnItsWayOut(first, root, held);
        QVERIFY(!heldLine.isEmpty());
        const qsizetype before = first.standardError().size();

        Program second(QStringLiteral(TV_PROGRAM_PATH), environment);
        QVERIFY(second.started());
        tvtest::waitUntil([&] { return second.standardError().contains(endingWaits) || !second.running(); }, 60s);
        QVERIFY2(second.running(), qPrintable(u"ended with status %1:\n%2"_s.arg(second.exitCode())
                                                  .arg(QString::fromUtf8(second.standardError()))));
        QVERIFY2(second.standardError().contains(endingWaits), second.standardError().constData());

        first.releaseStandardError();
        QVERIFY(first.waitForFinished());
        QVERIFY2(first.exitCode() == 0, first.standardError().constData());
        // It was held where it was meant to be.
        const QByteArray after = first.standardError().mid(before);
        QVERIFY2(after.left(after.indexOf('\n') + 1).endsWith(heldLine), after.constData());

        QVERIFY2(second.waitForError(launch), second.standardError().constData());
        QVERIFY(second.running());
        QVERIFY(second.stop());
        QVERIFY2(second.exitCode() == 0, second.standardError().constData());
        QVERIFY2(!second.standardError().contains(alreadyRunning), second.standardError().constData());
    }

    // A double click on the icon right after Exit: two starts while the
    // first instance ends are both told that it is ending, and both wait.
    // One takes its place; the other finds that a start, not the ending
    // instance, holds the lock now, brings that one forward and ends. One
    // program runs, and nobody is told that it does not answer.
    void twoStartsWhileTheFirstInstanceEndsLeaveOneRunning()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QProcessEnvironment environment = programEnvironment(root);
        Program first(QStringLiteral(TV_PROGRAM_PATH), environment, {}, Program::ErrorOutput::Holdable);
        QVERIFY(first.started());
        QVERIFY(!holdOnItsWayOut(first, root, Held::InTeardown).isEmpty());

        std::array<std::unique_ptr<Program>, 2> later;
        for (auto &start : later) {
            start = std::make_unique<Program>(QStringLiteral(TV_PROGRAM_PATH), environment);
            QVERIFY(start->started());
        }
        for (auto &start : later) {
            tvtest::waitUntil([&] { return start->standardError().contains(endingWaits) || !start->running(); }, 60s);
            QVERIFY2(start->running() && start->standardError().contains(endingWaits),
                     start->standardError().constData());
        }
        first.releaseStandardError();
        QVERIFY(first.waitForFinished());
        QVERIFY2(first.exitCode() == 0, first.standardError().constData());

        const auto runs = [&](const Program &start) { return start.standardError().contains(launch); };
        const auto both = [&] {
            return later[0]->standardError() + "\n----\n" + later[1]->standardError();
        };
        QVERIFY2(tvtest::waitUntil([&] { return runs(*later[0]) || runs(*later[1]); }, 60s), both().constData());
        Program &running = runs(*later[0]) ? *later[0] : *later[1];
        Program &raising = runs(*later[0]) ? *later[1] : *later[0];
        QVERIFY2(raising.waitForFinished(), both().constData());
        QVERIFY2(raising.exitCode() == 0, both().constData());
        QVERIFY2(raising.standardError().contains(alreadyRunning), both().constData());
        QVERIFY2(!raising.standardError().contains(launch), both().constData());
        QVERIFY2(!raising.standardError().contains(unreachable), both().constData());
        QVERIFY(running.running());
        QVERIFY(running.stop());
        QVERIFY2(running.exitCode() == 0, both().constData());
        QVERIFY2(!running.standardError().contains(alreadyRunning), both().constData());
        // The raise reached a window to bring forward.
        QVERIFY2(!running.standardError().contains("Unhandled command"), both().constData());
    }

    void aStartWhileTheProgramIsHeldOnItsWayOutGetsAProgram_data()
    {
        QTest::addColumn<bool>("exitClicked"); // else SIGTERM comes for the held main thread
        QTest::addColumn<int>("starts");

        QTest::newRow("Exit clicked, one start") << true << 1;
        QTest::newRow("Exit clicked, two starts") << true << 2;
        QTest::newRow("SIGTERM, one start") << false << 1;
        QTest::newRow("SIGTERM, two starts") << false << 2;
    }

    // The user chooses Exit in the window's menu while the program's main
    // thread is busy, then starts the program again (once, or with a double
    // click): the X server hands the click over while the main thread stands
    // still (held from outside its event loop, as a long call would hold
    // it), and the starts reach the program before it has acted on the
    // Exit, which it then does through the engine (Qt.quit()). Or the
    // session's end sends SIGTERM to that busy thread just before the
    // starts. Either way the program ends, and the starts are not lost: one
    // of them runs, its window shown, and the others bring it forward and
    // end. Nobody is told that the program does not answer, and nothing
    // else runs.
    void aStartWhileTheProgramIsHeldOnItsWayOutGetsAProgram()
    {
        QFETCH(bool, exitClicked);
        QFETCH(int, starts);

        tvtest::XDisplay display(tvtest::XDisplay::WindowManager::Openbox);
        QVERIFY2(display.error().isEmpty(), qPrintable(display.error()));
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const auto ended = qScopeGuard([&root] { tvtest::endSandboxProcesses(root); });
        const QProcessEnvironment environment = onDisplay(programEnvironment(root), display);

        Program first(QStringLiteral(TV_PROGRAM_PATH), environment);
        QVERIFY(first.started());
        QVERIFY2(first.waitForError(launch), first.standardError().constData());
        const QString window = oneWindow(display, first);
        QVERIFY(!window.isEmpty());
        QVERIFY(tvtest::programPageShown(display, first.processId()));
        QVERIFY2(first.waitForError(upToDate), first.standardError().constData());
        if (exitClicked)
            QVERIFY(tvtest::pointAtExit(display, window));
        QVERIFY2(writesNothing(first), first.standardError().constData());

        std::optional<tvtest::ThreadHold> hold(std::in_place, first.processId());
        QVERIFY2(hold->error().isEmpty(), qPrintable(hold->error()));
        if (exitClicked)
            QVERIFY(display.clickHere());
        else
            QCOMPARE(::syscall(SYS_tgkill, pid_t(first.processId()), pid_t(first.processId()), SIGTERM), 0L);
        std::vector<std::unique_ptr<Program>> later;
        for (int start = 0; start < starts; ++start) {
            later.push_back(std::make_unique<Program>(QStringLiteral(TV_PROGRAM_PATH), environment));
            QVERIFY(later.back()->started());
        }
        // Each start has reached the program (and waits on its connection),
        // or has ended already.
        const auto reachedOrEnded = [&] {
            return tvtest::instanceConnections(root)
                + std::ranges::count_if(later, [](const auto &start) { return !start->running(); });
        };
        QVERIFY2(tvtest::waitUntil([&] { return reachedOrEnded() == starts; }, 60s),
                 qPrintable(u"%1 of %2 reached"_s.arg(reachedOrEnded()).arg(starts)));
        QVERIFY(hold->letGo());
        hold.reset();

        QVERIFY2(first.waitForFinished(), first.standardError().constData());
        QVERIFY2(first.exitCode() == 0, first.standardError().constData());
        QVERIFY2(first.standardError().contains("| default | info | Application Exit\n"),
                 first.standardError().constData());
        const auto all = [&] {
            QByteArray said = first.standardError();
            for (const auto &start : later)
                said += "\n----\n" + start->standardError();
            return said;
        };
        const auto runs = [](const std::unique_ptr<Program> &start) {
            return start->standardError().contains(launch);
        };
        QVERIFY2(tvtest::waitUntil([&] { return std::ranges::any_of(later, runs); }, 60s), all().constData());
        for (const auto &start : later) {
            if (runs(start))
                continue;
            QVERIFY2(start->waitForFinished(), all().constData());
            QVERIFY2(start->exitCode() == 0, all().constData());
            QVERIFY2(start->standardError().contains(alreadyRunning), all().constData());
        }
        QCOMPARE(std::ranges::count_if(later, runs), 1);
        Program &running = **std::ranges::find_if(later, runs);
        QVERIFY2(!oneWindow(display, running).isEmpty(), all().constData());
        QVERIFY(tvtest::programPageShown(display, running.processId()));
        QVERIFY2(!all().contains(unreachable), all().constData());
        QCOMPARE(tvtest::sandboxProcesses(root), QList<qint64>{running.processId()});
        QVERIFY(running.stop());
        QVERIFY2(running.exitCode() == 0, all().constData());
        QVERIFY2(!running.standardError().contains(alreadyRunning), all().constData());
    }
};

TV_TEST_MAIN(TestInstanceEnding)

#include "tst_instanceending.moc"
