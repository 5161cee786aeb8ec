// One instance runs per install: a second start brings the first one's
// window forward and ends only once that window is shown and the program
// runs on, which meanwhile does not wake to wait for starts; the instance lock lies in the user's private runtime folder, or
// without one in a private folder of the user's own with every socket's path
// short enough, and a first instance that holds it but does not answer
// (stopped, or with no socket) is reported rather than silently given way
// to, as is a start that finds no such folder. Copies in different folders
// are different programs.

#include "app/SingleInstance.h"
#include "tests/app/ProgramTests.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace programtest;

class TestInstance : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Minimised, then hidden as by closing the window: each time a second
    // start of the same file ends at once and brings the window back.
    void secondStartBringsTheWindowBack()
    {
        tvtest::XDisplay display(tvtest::XDisplay::WindowManager::Openbox);
        QVERIFY2(display.error().isEmpty(), qPrintable(display.error()));
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QProcessEnvironment environment = onDisplay(programEnvironment(root), display);

        Program first(QStringLiteral(TV_PROGRAM_PATH), environment);
        QVERIFY(first.started());
        QVERIFY2(first.waitForError(launch), first.standardError().constData());
        // Seconds of the program's work, and minutes on loaded cores.
        const QString window = oneWindow(display, first);
        QVERIFY(!window.isEmpty());
        QVERIFY(tvtest::programPageShown(display, first.processId()));

        QProcessEnvironment secondEnvironment = environment;
        secondEnvironment.insert(u"VELOPACK_FIRSTRUN"_s, u"1"_s);
        for (const bool minimise : {true, false}) {
            QVERIFY(minimise ? display.minimize(window) : display.close(window));
            QVERIFY(tvtest::waitUntil([&] { return display.windows(windowTitle, true).isEmpty(); }, 30s));
            const QImage before = display.screenshot();
            QVERIFY(!before.isNull());
            QCOMPARE(windowPixels(before), 0);

            Program second(QStringLiteral(TV_PROGRAM_PATH), secondEnvironment);
            QVERIFY2(second.waitForFinished(), second.standardError().constData());
            QCOMPARE(second.exitCode(), 0);
            QVERIFY2(second.standardError().contains(alreadyRunning), second.standardError().constData());
            QVERIFY2(!second.standardError().contains("Application Launch"), second.standardError().constData());

            QVERIFY(tvtest::waitUntil([&] { return display.windows(windowTitle, true).size() == 1; }, 30s));
            QVERIFY(tvtest::waitUntil([&] { return windowPixels(display.screenshot()) > 0; }, 30s));
        }
        // The update hook's variable reached only the second starts.
        QVERIFY(!QFile::exists(root.filePath(u"config/autostart/Tolvane Integration.desktop"_s)));
        QVERIFY2(!first.standardError().contains("Unhandled command"), first.standardError().constData());

        QVERIFY(first.stop());
        QCOMPARE(first.exitCode(), 0);
    }

    // Started hidden, as at logon, the program idles for hours. The thread
    // that answers later starts sleeps all that while: it is woken by a start
    // alone (which then brings the window forward), and sleeps again once
    // that start was served, not woken every second as its heartbeat would.
    void anIdleProgramsAnsweringThreadSleeps()
    {
        tvtest::XDisplay display(tvtest::XDisplay::WindowManager::Openbox);
        QVERIFY2(display.error().isEmpty(), qPrintable(display.error()));
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QProcessEnvironment environment = onDisplay(programEnvironment(root), display);

        Program first(QStringLiteral(TV_PROGRAM_PATH), environment, {u"--minimized"_s});
        QVERIFY(first.started());
        QVERIFY2(first.waitForError(launch), first.standardError().constData());
        QVERIFY2(writesNothing(first), first.standardError().constData());
        const QList<qint64> answering = tvtest::threadsNamed(first.processId(), "Later starts");
        QCOMPARE(answering.size(), 1);
        // Woken at most once (by the start that went) in four heartbeats.
        const auto sleeps = [&] {
            const qint64 before = tvtest::timesWoken(first.processId(), answering.first());
            QTest::qWait(4000);
            const qint64 woken = tvtest::timesWoken(first.processId(), answering.first()) - before;
            return before >= 0 && woken <= 1 ? QString() : u"woken %1 times in 4 s"_s.arg(woken);
        };
        QString woken = sleeps();
        QVERIFY2(woken.isEmpty(), qPrintable(woken));

        // It ends once the window, never shown so far, is made and shown:
        // its own start and the window are the two programs' work, minutes
        // for sanitized builds on cores loaded many times over.
        Program second(QStringLiteral(TV_PROGRAM_PATH), environment);
        QVERIFY(second.started());
        QVERIFY2(tvtest::whileProgramsWork({first.processId(), second.processId()}, [&] { return !second.running(); },
                                           "end of the second start"),
                 second.standardError().constData());
        QVERIFY2(second.waitForFinished(), second.standardError().constData());
        QVERIFY2(second.exitCode() == 0, second.standardError().constData());
        QVERIFY2(second.standardError().contains(alreadyRunning), second.standardError().constData());
        QVERIFY(!oneWindow(display, first).isEmpty());
        woken = sleeps();
        QVERIFY2(woken.isEmpty(), qPrintable(woken));

        QVERIFY(first.stop());
        QCOMPARE(first.exitCode(), 0);
    }

    // The single-instance lock belongs in the user's private runtime folder:
    // a lock that another user leaves in the shared temporary folder, under
    // the name the program would take there, no longer makes it believe it is
    // a second start and end without a word.
    void aForeignLockInTheTemporaryFolderDoesNotStopTheStart()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QProcessEnvironment environment = programEnvironment(root);
        const QString lock = instanceLockName();
        QVERIFY(!lock.isEmpty());

        QLockFile foreign(root.filePath(u"tmp/"_s + lock));
        QVERIFY(foreign.tryLock());
        Program program(QStringLiteral(TV_PROGRAM_PATH), environment);
        QVERIFY(program.started());
        QVERIFY2(program.waitForError(launch), program.standardError().constData());
        QVERIFY(QFile::exists(root.filePath(u"runtime/"_s + lock)));
        QVERIFY(program.stop());
        QCOMPARE(program.exitCode(), 0);
        QVERIFY(!program.standardError().contains(alreadyRunning));
    }

    // A session without a runtime folder (su, ssh without a login manager)
    // and a home 80 characters long, where a socket in the cache folder
    // would pass the 106 bytes a socket's path may have: the program starts,
    // its sockets lie within that length in a folder of the user's own, made
    // private, in the temporary folder, and a second start raises it.
    // Another user's lock and listening socket in the temporary folder,
    // under the names the program would take there, change nothing.
    void startsWithoutARuntimeFolderUnderALongHome()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        QProcessEnvironment environment = programEnvironment(root);
        environment.remove(u"XDG_RUNTIME_DIR"_s);
        environment.remove(u"XDG_CACHE_HOME"_s);
        const QString home = root.filePath(u"home-"_s).leftJustified(80, u'h');
        QCOMPARE(home.size(), 80);
        QVERIFY(QDir().mkpath(home));
        environment.insert(u"HOME"_s, home);

        const QDir temporary(root.filePath(u"tmp"_s));
        const QString lock = instanceLockName();
        QVERIFY(!lock.isEmpty());
        const QString socket = lock.chopped(5);
        QLockFile foreignLock(temporary.filePath(lock));
        QVERIFY(foreignLock.tryLock());
        QLocalServer foreignSocket;
        QVERIFY(foreignSocket.listen(temporary.filePath(socket)));
        for (const QString &name : {lock, socket})
            QVERIFY(::chown(QFile::encodeName(temporary.filePath(name)).constData(), otherUser, otherUser) == 0);

        Program first(QStringLiteral(TV_PROGRAM_PATH), environment);
        QVERIFY(first.started());
        QVERIFY2(first.waitForError(launch), first.standardError().constData());
        const QString own = u"tolvane-"_s + QString::number(::geteuid());
        QCOMPARE(temporary.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name),
                 (QStringList{socket, lock, own}));
        const QFileInfo ownFolder(temporary.filePath(own));
        QVERIFY(ownFolder.isDir() && !ownFolder.isSymLink());
        QCOMPARE(ownFolder.ownerId(), ::geteuid());
        QCOMPARE(ownFolder.permissions() & QFile::Permissions::fromInt(0x7777),
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser | QFile::WriteUser
                     | QFile::ExeUser);
        const QStringList sockets = QDir(ownFolder.filePath()).entryList(QDir::System);
        QCOMPARE(sockets.size(), 2);
        for (const QString &name : sockets) {
            const QByteArray path = QFile::encodeName(ownFolder.filePath() + u'/' + name);
            QVERIFY2(path.size() <= 106, path.constData());
        }

        Program second(QStringLiteral(TV_PROGRAM_PATH), environment);
        QVERIFY2(second.waitForFinished(), second.standardError().constData());
        QVERIFY2(second.exitCode() == 0, second.standardError().constData());
        QVERIFY2(second.standardError().contains(alreadyRunning), second.standardError().constData());
        QVERIFY2(!first.standardError().contains("Unhandled command"), first.standardError().constData());
        QVERIFY(!foreignSocket.hasPendingConnections());

        QVERIFY(first.stop());
        QCOMPARE(first.exitCode(), 0);
    }

    void startsUnderTmpWhenTheTemporaryFolderIsTooDeepOrMissing_data()
    {
        QTest::addColumn<int>("depth"); // characters of the temporary folder's path
        QTest::addColumn<bool>("exists");

        QTest::newRow("too deep") << 75 << true;
        QTest::newRow("missing") << 40 << false;
    }

    // A session without a runtime folder whose temporary folder is 75
    // characters long, too deep for a socket under any name of the own
    // folder, or is not there at all: the program starts with its own folder
    // in /tmp, and a second start raises it.
    void startsUnderTmpWhenTheTemporaryFolderIsTooDeepOrMissing()
    {
        QFETCH(int, depth);
        QFETCH(bool, exists);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        QProcessEnvironment environment = programEnvironment(root);
        environment.remove(u"XDG_RUNTIME_DIR"_s);
        const QString temporary = root.filePath(u"tmp-"_s).leftJustified(depth, u't');
        QCOMPARE(temporary.size(), depth);
        if (exists)
            QVERIFY(QDir().mkpath(temporary));
        environment.insert(u"TMPDIR"_s, temporary);
        const QString lock = instanceLockName();
        QVERIFY(!lock.isEmpty());

        Program first(QStringLiteral(TV_PROGRAM_PATH), environment);
        QVERIFY(first.started());
        QVERIFY2(first.waitForError(launch), first.standardError().constData());
        const QString own = u"/tmp/tolvane-"_s + QString::number(::geteuid());
        QStringList locked;
        for (int n = 0; n < 16; ++n) {
            const QString folder = n == 0 ? own : own + u'-' + QString::number(n);
            if (QFile::exists(folder + u'/' + lock))
                locked << folder;
        }
        QCOMPARE(locked.size(), 1);
        QCOMPARE(QFileInfo(locked.first()).ownerId(), ::geteuid());
        QVERIFY(QDir(temporary).entryList({u"tolvane-*"_s}, QDir::AllEntries | QDir::System).isEmpty());
        QCOMPARE(QFileInfo::exists(temporary), exists);

        Program second(QStringLiteral(TV_PROGRAM_PATH), environment);
        QVERIFY2(second.waitForFinished(), second.standardError().constData());
        QVERIFY2(second.exitCode() == 0, second.standardError().constData());
        QVERIFY2(second.standardError().contains(alreadyRunning), second.standardError().constData());

        QVERIFY(first.stop());
        QCOMPARE(first.exitCode(), 0);
    }

    void aStartWithNoFolderOfItsOwnSaysSo_data()
    {
        QTest::addColumn<bool>("everyNameTaken"); // else the temporary folder is a file

        QTest::newRow("every own name held by another user") << true;
        QTest::newRow("temporary folder is a file") << false;
    }

    // Without a runtime folder, and with no folder of the user's own to be
    // had in the temporary folder, a start says why in the log and in a
    // message box, and ends with a failure once the box is closed.
    void aStartWithNoFolderOfItsOwnSaysSo()
    {
        QFETCH(bool, everyNameTaken);

        tvtest::XDisplay display(tvtest::XDisplay::WindowManager::Openbox);
        QVERIFY2(display.error().isEmpty(), qPrintable(display.error()));
        QTemporaryDir root;
        QVERIFY(root.isValid());
        QProcessEnvironment environment = onDisplay(programEnvironment(root), display);
        environment.remove(u"XDG_RUNTIME_DIR"_s);
        const QString temporary = root.filePath(everyNameTaken ? u"tmp"_s : u"tmp-file"_s);
        const QString own = temporary + u"/tolvane-"_s + QString::number(::geteuid());
        QByteArray cause;
        if (everyNameTaken) {
            for (int n = 0; n < 16; ++n) {
                const QString name = n == 0 ? own : own + u'-' + QString::number(n);
                QVERIFY(QDir().mkdir(name));
                QVERIFY(::chown(QFile::encodeName(name).constData(), otherUser, otherUser) == 0);
            }
            cause = "Every one of the 16 names from " + QFile::encodeName(own) + " to " + QFile::encodeName(own)
                + "-15 is another user's folder, a link or a file.";
        } else {
            QFile file(temporary);
            QVERIFY(file.open(QIODevice::WriteOnly));
            environment.insert(u"TMPDIR"_s, temporary);
            cause = "The temporary folder " + QFile::encodeName(temporary) + " is missing or not a folder.";
        }

        Program program(QStringLiteral(TV_PROGRAM_PATH), environment);
        QVERIFY(program.started());
        QVERIFY2(program.waitForError("| default | warning | No private folder for the single-instance lock: not "
                                      "started. " + cause + '\n'),
                 program.standardError().constData());
        const QString box = oneWindow(display, program);
        QVERIFY(!box.isEmpty());
        QVERIFY(program.running());
        QVERIFY(display.close(box));
        QVERIFY(program.waitForFinished());
        QCOMPARE(program.exitCode(), 1);
        QVERIFY2(!program.standardError().contains("Application Launch"), program.standardError().constData());
    }

    void anUnreachableFirstInstanceIsReported_data()
    {
        QTest::addColumn<bool>("stopped");

        // A lock whose holder has no socket.
        QTest::newRow("lock without a socket") << false;
        // A first instance stopped with SIGSTOP: its socket still takes the
        // message, but nothing answers.
        QTest::newRow("first instance stopped") << true;
    }

    // A first instance that holds the lock but does not answer: a later
    // start says so in the log within the raise's time-out of 5 s from its
    // asking and in a message box, and ends with a failure once the box is
    // closed, saying goodbye then. A stopped first instance, let go, runs on.
    void anUnreachableFirstInstanceIsReported()
    {
        QFETCH(bool, stopped);

        tvtest::XDisplay display(tvtest::XDisplay::WindowManager::Openbox);
        QVERIFY2(display.error().isEmpty(), qPrintable(display.error()));
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QProcessEnvironment environment = onDisplay(programEnvironment(root), display);
        // The build that says when it asks the running instance.
        const QString program = QStringLiteral(TV_TRACED_PROGRAM_PATH);
        std::optional<QLockFile> silent;
        std::optional<Program> first;
        if (stopped) {
            // Offscreen: the only window on the display is the box.
            first.emplace(program, programEnvironment(root));
            QVERIFY(first->started());
            QVERIFY2(first->waitForError(launch), first->standardError().constData());
            QVERIFY(::kill(pid_t(first->processId()), SIGSTOP) == 0);
        } else {
            const QString lock = instanceLockName(program);
            QVERIFY(!lock.isEmpty());
            silent.emplace(root.filePath(u"runtime/"_s + lock));
            QVERIFY(silent->tryLock());
        }

        QElapsedTimer started;
        started.start();
        Program second(program, environment);
        QVERIFY(second.started());
        QVERIFY2(second.waitForError(askingTheRunningInstance), second.standardError().constData());
        const qint64 asked = started.elapsed();
        QVERIFY2(second.waitForError(unreachable), second.standardError().constData());
        // Counted from the asking: how long the start took to get there is
        // the machine's (a sanitized start on loaded cores took 12 s). After
        // the raise's time-out the start only looks whether the lock was let
        // go meanwhile and writes the line, so twice the time-out is room
        // enough, and well short of the 30 s a start waits for an ending
        // instance. Counting the raise as answered never logs the line.
        const qint64 reported = started.elapsed() - asked;
        QVERIFY2(reported < 2 * std::chrono::milliseconds(defaultRaiseTimeout).count(),
                 qPrintable(u"the report came %1 ms after the start asked, %2 ms after it began"_s.arg(reported).arg(
                     started.elapsed())));
        const QString window = oneWindow(display, second);
        QVERIFY(!window.isEmpty());
        QVERIFY(display.close(window));
        QVERIFY2(second.waitForFinished(), second.standardError().constData());
        QCOMPARE(second.exitCode(), 1);
        const QByteArray said = second.standardError();
        QVERIFY2(!said.contains("Application Launch"), said.constData());
        // It says goodbye as it ends.
        QVERIFY2(said.indexOf(alreadyRunning) > said.indexOf(unreachable), said.constData());

        if (stopped) {
            QVERIFY(::kill(pid_t(first->processId()), SIGCONT) == 0);
            QVERIFY2(first->stop(), first->standardError().constData());
            QVERIFY2(first->exitCode() == 0, first->standardError().constData());
        }
    }

    void copiesInDifferentFoldersRunSideBySide()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString one = root.filePath(u"one/tolvane-integration"_s);
        const QString two = root.filePath(u"two/tolvane-integration"_s);
        QVERIFY(copyProgram(one));
        QVERIFY(copyProgram(two));
        const QProcessEnvironment environment = programEnvironment(root);

        Program first(one, environment);
        QVERIFY(first.started());
        QVERIFY2(first.waitForError(launch), first.standardError().constData());
        Program second(two, environment);
        QVERIFY(second.started());
        QVERIFY2(second.waitForError(launch), second.standardError().constData());

        QVERIFY(second.stop());
        QVERIFY(first.stop());
        QCOMPARE(first.exitCode(), 0);
        QCOMPARE(second.exitCode(), 0);
        QVERIFY(!first.standardError().contains(alreadyRunning));
        QVERIFY(!second.standardError().contains(alreadyRunning));
    }
};

TV_TEST_MAIN(TestInstance)

#include "tst_instance.moc"
