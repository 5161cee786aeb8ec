// The program as a whole: it starts, logs its launch into the per-user log
// folder and, told to stop by the service manager or a Ctrl+C, ends cleanly
// through its event loop. The command line, the settings and the update
// hooks' variables choose what start-up does, the partners are tried once the
// page shows, and the controller's construction and the teardown keep their
// order also when the window cannot be made. A local activation that fails
// leaves the window at rest.

#include "tests/app/ProgramTests.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace programtest;

// Starts the built program as a child process and judges it from outside: by its exit code, its
// standard error and output, its log and settings files and, on an X display, by its windows and
// their pixels. Each test makes a temporary root, builds the program's environment from it and
// only then starts the program, so that one run's files never meet another's. A test that stops
// the program first waits for a line on its standard error, which tells how far it has come. Tests
// that need more than the log run a traced program, whose "trace: " lines show inner steps and
// their order. The root is declared before the program and so outlives it.
class TestProgram : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void quitsCleanlyOnSignal_data()
    {
        QTest::addColumn<int>("signal");

        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }

    // Takes one run from launch to exit and checks it twice: on standard error while the process
    // is at hand, then in the log file it leaves behind.
    void quitsCleanlyOnSignal()
    {
        QFETCH(int, signal);

        QTemporaryDir root;
        QVERIFY(root.isValid());
        Program program(QStringLiteral(TV_PROGRAM_PATH), programEnvironment(root));
        QVERIFY(program.started());
        // The signal must meet a program that is under way. Sent too early, it could meet the
        // signal's default action, which ends a process without an exit code of its own.
        QVERIFY2(program.waitForError(launch), program.standardError().constData());

        QVERIFY(program.stop(signal));
        // The program's own output is the failure message here, since a bare comparison of exit
        // codes would not tell why it ended badly.
        QVERIFY2(program.exitCode() == 0, program.standardError().constData());
        QVERIFY2(program.standardError().contains("| default | info | Application Exit\n"),
                 program.standardError().constData());

        const QStringList logs = QDir(programLogFolder(root)).entryList({u"Log-*.txt"_s}, QDir::Files);
        QCOMPARE(logs.size(), 1);
        QVERIFY(QRegularExpression(u"^Log-\\d\\d-\\d\\d-\\d{4}\\.txt$"_s).match(logs.first()).hasMatch());
        const QStringList lines = programLogLines(root);
        // Guards first() and last() below, which must not be called on an empty list. With a
        // single line, launch and exit could not both have been logged.
        QVERIFY(lines.size() >= 2);
        // A twelve-hour clock whose hour has no leading zero: "9:05:07 pm" matches, "09:05:07 pm"
        // and "0:05:07 am" do not. The raw string takes its backslashes as they stand; the
        // ordinary literals joined to it below need them doubled.
        const QString prefix = uR"(^([1-9]|1[0-2]):[0-5]\d:[0-5]\d (am|pm) \| default \| info \| )"_s;
        QVERIFY2(QRegularExpression(prefix + u"Application Launch \\( Version 1\\.13\\.20 \\)$"_s)
                     .match(lines.first()).hasMatch(),
                 qPrintable(lines.first()));
        // Exit has to be the last line, not just one of them: anything logged after it during the
        // teardown fails here.
        QVERIFY2(QRegularExpression(prefix + u"Application Exit$"_s).match(lines.last()).hasMatch(),
                 qPrintable(lines.last()));
    }

    // Qt takes the message format from QT_MESSAGE_PATTERN when that is set, ahead of one a program
    // sets itself. The test checks that this holds for standard error and for the log file alike.
    void keepsAGivenMessagePattern()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        QProcessEnvironment environment = programEnvironment(root);
        environment.insert(u"QT_MESSAGE_PATTERN"_s, u"%{type}: %{message}"_s);

        Program program(QStringLiteral(TV_PROGRAM_PATH), environment);
        QVERIFY(program.started());
        QVERIFY2(program.waitForError("info: Application Launch ( Version 1.13.20 )\n"),
                 program.standardError().constData());
        QVERIFY(program.stop());
        QCOMPARE(program.exitCode(), 0);
        // "| default |" belongs to the program's own format, so its absence shows that the given
        // pattern replaced that format rather than being added to it.
        QVERIFY2(!program.standardError().contains("| default |"), program.standardError().constData());

        const QStringList lines = programLogLines(root);
        QVERIFY(lines.size() >= 2);
        // Compared whole, without a time in front: the given pattern has none, so the log file
        // must not add one either.
        QCOMPARE(lines.first(), u"info: Application Launch ( Version 1.13.20 )"_s);
        QCOMPARE(lines.last(), u"info: Application Exit"_s);
    }

    // A configured cipher key of the wrong size would make every enciphered
    // setting written from now on unreadable later: the program says which
    // setting is wrong and does not start.
    void refusesToStartWithAnUnusableCipherKey()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        QProcessEnvironment environment = programEnvironment(root);
        // Eight characters, hence the "not 8" in the message expected below.
        environment.insert(u"TV_CIPHER_KEY"_s, u"tooShort"_s);

        // Read before the program starts, to be compared byte for byte at the end: a refused start
        // must leave the settings file as it was.
        const QByteArray settings = readWholeFile(tvtest::programSettingsFile(root));
        Program program(QStringLiteral(TV_PROGRAM_PATH), environment);
        // Nothing tells the program to stop, so it has to end by itself.
        QVERIFY(program.waitForFinished());
        const QByteArray standardError = program.standardError();
        QCOMPARE(program.exitCode(), 1);
        QVERIFY2(standardError.contains("The settings cipher key (TV_CIPHER_KEY) must be 16, 24 or 32 bytes long, not 8."),
                 standardError.constData());
        QVERIFY2(!standardError.contains("Application Launch"), standardError.constData());
        QCOMPARE(readWholeFile(tvtest::programSettingsFile(root)), settings);
    }

    // The flags are kept as the text the trace prints. --minimized gives 0x3f and --update 0x3e,
    // which differ in the lowest bit only, and both options together give the same as --minimized
    // alone. An empty diskCache expects nothing after the equals sign.
    void options_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("diskCacheSetting");
        QTest::addColumn<QByteArray>("flags");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<QByteArray>("diskCache");

        // The values are wrapped in QByteArray because a row's types must match its columns: a
        // bare literal would be stored as a QString.
        QTest::newRow("no option") << QStringList() << false << QByteArray("0x02") << true << QByteArray();
        QTest::newRow("--minimized") << QStringList{u"--minimized"_s} << false << QByteArray("0x3f") << false
                                     << QByteArray();
        QTest::newRow("--update") << QStringList{u"--update"_s} << false << QByteArray("0x3e") << true << QByteArray();
        QTest::newRow("-u") << QStringList{u"-u"_s} << false << QByteArray("0x3e") << true << QByteArray();
        QTest::newRow("--minimized --update") << QStringList{u"--minimized"_s, u"--update"_s} << false
                                              << QByteArray("0x3f") << false << QByteArray();
        QTest::newRow("--qml-disable-disk-cache") << QStringList{u"--qml-disable-disk-cache"_s} << false
                                                  << QByteArray("0x02") << true << QByteArray("1");
        QTest::newRow("qmlDisableDiskCache setting") << QStringList() << true << QByteArray("0x02") << true
                                                     << QByteArray("1");
    }

    void options()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, diskCacheSetting);
        QFETCH(QByteArray, flags);
        QFETCH(bool, visible);
        QFETCH(QByteArray, diskCache);

        tvtest::XDisplay display;
        QVERIFY2(display.error().isEmpty(), qPrintable(display.error()));
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QProcessEnvironment environment = onDisplay(programEnvironment(root), display);
        // Has to happen before the program is started, so that start-up finds the setting.
        // Appending keeps whatever the file already holds.
        if (diskCacheSetting) {
            QFile settings(tvtest::programSettingsFile(root));
            QVERIFY(settings.open(QIODevice::Append));
            settings.write("qmlDisableDiskCache=true\n");
        }

        Program program(QStringLiteral(TV_TRACED_PROGRAM_PATH), environment, arguments);
        QVERIFY(program.started());
        // The queued check of the main document runs once the event loop
        // does, after an initially visible window was shown.
        QVERIFY2(program.waitForError("trace: main document created: yes\n"), program.standardError().constData());
        const QByteArray trace = program.standardError();
        // The line feed closes the match, so that a longer value starting with the same digits
        // does not pass. For an empty diskCache, the next check demands that the line ends right
        // after the equals sign.
        QVERIFY2(trace.contains("trace: start-up update flags " + flags + '\n'), trace.constData());
        QVERIFY2(trace.contains("trace: QML_DISABLE_DISK_CACHE=" + diskCache + '\n'), trace.constData());
        // The list of windows can be read at once for the hidden case: a window meant to show
        // would be there by now, so an empty list means none, not one still to come.
        if (visible)
            QVERIFY(!oneWindow(display, program).isEmpty());
        else
            QCOMPARE(display.windows(windowTitle, true), QStringList());
        // The main page loads whether the window shows or not, and asks for
        // its update check.
        QVERIFY2(program.waitForError("| tv.vpk | info | Starting update check...\n"), program.standardError().constData());
        // The partners are tried once a shown window has drawn its page, and
        // in a window not shown without waiting for a frame.
        const QByteArray setUp = "trace: setting up the integrations\n";
        QVERIFY2(program.waitForError(setUp), program.standardError().constData());
        // Read anew, since the copy in trace was taken before the partners' turn and lacks the
        // later lines.
        const QByteArray started = program.standardError();
        const qsizetype firstFrame = started.indexOf(frameSwapped);
        // indexOf gives -1 for a missing line, and -1 is less than any position. Without the test
        // for >= 0, a page that was never drawn would pass as drawn in time.
        if (visible)
            QVERIFY2(firstFrame >= 0 && firstFrame < started.indexOf(setUp), started.constData());
        else
            QVERIFY2(firstFrame < 0, started.constData());
        QCOMPARE(started.count(setUp), 1);

        QVERIFY(program.stop());
        QCOMPARE(program.exitCode(), 0);
    }

    void helpAndVersionPrintAndExit_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QStringList>("printed");

        QTest::newRow("--help") << u"--help"_s
                                << QStringList{u"--minimized"_s, u"Starts the application in a minimized state"_s,
                                               u"-u, --update"_s, u"Starts the update process automatically"_s,
                                               u"--qml-disable-disk-cache"_s, u"Turn off QML disk caching"_s,
                                               u"--version"_s};
        QTest::newRow("--version") << u"--version"_s << QStringList{u"Tolvane Integration 1.13.20\n"_s};
    }

    // Both options are to be answered before the program really starts: it ends unasked with 0,
    // logs no launch and does not even make its log folder.
    void helpAndVersionPrintAndExit()
    {
        QFETCH(QString, option);
        QFETCH(QStringList, printed);

        QTemporaryDir root;
        QVERIFY(root.isValid());
        Program program(QStringLiteral(TV_PROGRAM_PATH), programEnvironment(root), {option});
        QVERIFY(program.waitForFinished());
        QCOMPARE(program.exitCode(), 0);
        const QString output = QString::fromUtf8(program.standardOutput());
        for (const QString &text : printed)
            QVERIFY2(output.contains(text), qPrintable(output));
        QVERIFY2(!program.standardError().contains("Application Launch"), program.standardError().constData());
        QVERIFY(!QDir(programLogFolder(root)).exists());
    }

    // A local activation that fails at once (this machine has no SQL Server
    // driver) shows its error, and the window then comes to rest: with the
    // popup open and after it is closed, nothing is drawn while nothing
    // changes.
    void aFailedLocalActivationLeavesTheWindowAtRest()
    {
        tvtest::XDisplay display(tvtest::XDisplay::WindowManager::Openbox);
        QVERIFY2(display.error().isEmpty(), qPrintable(display.error()));
        QTemporaryDir root;
        QVERIFY(root.isValid());
        Program program(QStringLiteral(TV_TRACED_PROGRAM_PATH), onDisplay(programEnvironment(root), display));
        QVERIFY(program.started());
        // The page asks for its update check once it is made.
        QVERIFY2(program.waitForError("| tv.vpk | info | Starting update check...\n"), program.standardError().constData());
        const QString window = oneWindow(display, program);
        QVERIFY(!window.isEmpty());
        // Sets the starting point: a window that never came to rest after start-up fails here and
        // is not put down to the activation below.
        QVERIFY2(drawsNothing(program), "the window keeps drawing after start-up");

        // The order matters: the button opens the popup, the tab brings up the local fields, and
        // typed text goes to the field clicked just before it.
        QVERIFY(display.clickSettled(window, connectionPanel, reconfigureButton));
        QVERIFY(display.clickSettled(window, popup, localTab));
        QVERIFY(display.clickSettled(window, popup, addressField));
        QVERIFY(display.type(u"10.0.0.5"_s));
        QVERIFY(display.click(window, portField));
        QVERIFY(display.type(u"1433"_s));
        QVERIFY(display.clickSettled(window, popup, activateButton));
        QVERIFY2(program.waitForError("checkVersionCo dbAuthorized: false"), program.standardError().constData());
        // Looks for the error line by counting pixels of its colour in its part of the popup. 50
        // do not count as shown, 51 do, so a few stray ones are not taken for text.
        const bool errorShown = tvtest::waitUntil(
            [&] { return tvtest::pixelsOf(display.windowShot(window), popupError, errorColour) > 50; }, 30s);
        // Saved before the check below, which leaves the test when it fails.
        if (!errorShown)
            tvtest::saveArtefact(display.windowShot(window), u"failed-activation"_s);
        QVERIFY2(errorShown, "the popup shows no error line");

        QVERIFY2(drawsNothing(program), "the window keeps drawing with the popup open");
        QVERIFY(display.key(u"Escape"_s));
        // The error was seen above, so a count of 0 now means that it has gone, and the popup with
        // it.
        QVERIFY(tvtest::waitUntil(
            [&] { return tvtest::pixelsOf(display.windowShot(window), popupError, errorColour) == 0; }, 30s));
        QVERIFY2(drawsNothing(program), "the window keeps drawing after the popup closed");

        QVERIFY(program.stop());
        QCOMPARE(program.exitCode(), 0);
    }

    void autoStartAfterInstallOrUpdate_data()
    {
        QTest::addColumn<QString>("variable");

        QTest::newRow("first run") << u"VELOPACK_FIRSTRUN"_s;
        QTest::newRow("restart") << u"VELOPACK_RESTART"_s;
        // An empty name sets no variable, and the test then expects no auto-start entry.
        QTest::newRow("neither") << QString();
    }

    void autoStartAfterInstallOrUpdate()
    {
        QFETCH(QString, variable);

        QTemporaryDir root;
        QVERIFY(root.isValid());
        // A folder with blanks, as programs are often installed.
        const QString path = root.filePath(u"Program Files/Tolvane Integration/tolvane-integration"_s);
        QVERIFY(copyProgram(path));
        QProcessEnvironment environment = programEnvironment(root);
        if (!variable.isEmpty())
            environment.insert(variable, QString()); // present is enough

        Program program(path, environment);
        QVERIFY(program.started());
        QVERIFY2(program.waitForError(launch), program.standardError().constData());
        // Stopped before the entry is looked for, so that a missing entry is final and not merely
        // late.
        QVERIFY(program.stop());

        QFile entry(root.filePath(u"config/autostart/Tolvane Integration.desktop"_s));
        if (variable.isEmpty()) {
            QVERIFY(!entry.exists());
            return;
        }
        QVERIFY(entry.open(QIODevice::ReadOnly));
        // The whole file is compared. The quotes keep the path with its blanks one argument, and
        // the two options after them are what the entry starts the program with.
        QCOMPARE(QString::fromUtf8(entry.readAll()),
                 u"[Desktop Entry]\nType=Application\nName=Tolvane Integration\nExec=\""_s + path
                     + u"\" --minimized --update\n"_s);
    }

    void constructionAndTeardownOrder_data()
    {
        QTest::addColumn<QString>("program");
        // A parent sees only the low eight bits of an exit status, so -1 arrives as 255. The value
        // also tells the test whether to stop the program (0) or to wait until it ends by itself.
        QTest::addColumn<int>("exitCode");

        QTest::newRow("event loop ended") << QStringLiteral(TV_TRACED_PROGRAM_PATH) << 0;
        // exit(-1), as the parent sees it.
        QTest::newRow("main document without root object") << QStringLiteral(TV_NOROOT_PROGRAM_PATH) << 255;
    }

    // Walks through the trace twice, for construction and for teardown, and demands that each
    // step's first appearance lies after that of the step before.
    void constructionAndTeardownOrder()
    {
        QFETCH(QString, program);
        QFETCH(int, exitCode);

        QTemporaryDir root;
        QVERIFY(root.isValid());
        Program run(program, programEnvironment(root));
        QVERIFY(run.started());
        // Stops short of the yes or no that follows, so that the wait also ends for the program
        // whose document has no root object.
        QVERIFY2(run.waitForError("trace: main document created: "), run.standardError().constData());
        if (exitCode == 0)
            QVERIFY(run.stop());
        else
            QVERIFY(run.waitForFinished());
        QVERIFY2(run.exitCode() == exitCode, run.standardError().constData());

        const QByteArray trace = run.standardError();
        // The controller makes the process-wide parts before its own.
        qsizetype previous = trace.indexOf(launch);
        QVERIFY2(previous >= 0, trace.constData());
        for (const char *step :
             {"trace: Client: set context property Client\n", "trace: Client: made NetworkManager\n",
              "trace: Client: made IntegrationHandler\n", "trace: Client: made backend status\n",
              "trace: Client: made network access manager\n", "trace: Client: made cloud sign-in client\n",
              "trace: Client: connected sign-in handlers\n", "trace: main document created: "}) {
            const qsizetype at = trace.indexOf(step);
            // Catches a missing step too: its position is -1, while previous is never below 0
            // here. With steps at 120, 300 and 250, the third fails and is named.
            QVERIFY2(at > previous, step);
            previous = at;
        }
        // It releases them in the opposite order, its own children last.
        previous = trace.indexOf("| default | info | Application Exit\n");
        QVERIFY2(previous >= 0, trace.constData());
        for (const char *step :
             {"trace: Client: released backend\n", "trace: Client: released backend status\n",
              "trace: Client: released IntegrationHandler\n", "trace: Client: retired analytics service\n",
              "trace: Client: released NetworkManager\n",
              "trace: Client: released network access manager\n", "trace: Client: released cloud sign-in client\n",
              "trace: deleted Client\n", "trace: deleted engine\n", "trace: deleted single-instance object\n",
              "trace: deleted parser\n", "trace: deleted application\n"}) {
            // Searched from the start of the trace, not from the previous step, so a release that
            // was already traced before the exit line fails.
            const qsizetype at = trace.indexOf(step);
            QVERIFY2(at > previous, step);
            previous = at;
        }
        // Nothing is left to be torn down after the application object.
        QVERIFY2(!trace.contains("from another thread"), trace.constData());
        const QStringList lines = programLogLines(root);
        QVERIFY(!lines.isEmpty());
        QVERIFY2(lines.last().endsWith(u"| default | info | Application Exit"_s), qPrintable(lines.last()));
    }
};

TV_TEST_MAIN(TestProgram)

#include "tst_program.moc"
