// The program as a whole: it starts, logs its launch into the per-user log
// folder and, told to stop by the service manager or a Ctrl+C, ends cleanly
// through its event loop. One instance runs per install: a second start
// brings the first one's window forward and ends only once that window is
// shown and the program runs on, never waiting on the update feed; the
// instance lock lies in the user's private runtime folder, or without one in
// a private folder of the user's own with every socket's path short enough,
// and a first instance that holds it but does not answer (stopped, or with no
// socket) is reported rather than silently given way to, as is a start that
// finds no such folder. A second start is never lost: while the first is held
// up by its look for an update it waits for the window; while the first is
// ending (its Exit or a signal waiting on a main thread held from outside its
// event loop, or its teardown) it runs in its place, and of two such starts
// one runs and the other brings it forward; while an update is handed over
// (also a start begun from the install just before the helper moved it
// aside) it raises the updated program rather than run the version it
// replaces, and goes on at once when the helper fails, dies or rolls back;
// when the user cancels the first's update, it ends with it. The command
// line, the settings and the update hooks' variables choose what start-up
// does, the partners are tried once the page shows, and the controller's
// construction and the teardown keep their order also when the window cannot
// be made. A local activation that fails leaves the window at rest. An update
// that the feed offers at start-up replaces the install folder and starts the
// new program; one that cannot be fetched or handed over in a start without
// dialogs leaves the install alone and the installed program runs, without
// fetching it again at once. The update's progress box shows its whole title.
#include "tests/support/Await.h"
#include "tests/support/HangUpServer.h"
#include "tests/support/ProgramProcess.h"
#include "tests/support/ProgramSandbox.h"
#include "tests/support/ProgramWindow.h"
#include "tests/support/Screenshots.h"
#include "tests/support/TestMain.h"
#include "tests/support/ThreadHold.h"
#include "tests/support/UpdateBed.h"
#include "tests/support/XDisplay.h"
#include "tvversion.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <csignal>
#include <memory>
#include <optional>
#include <vector>

#include <sys/syscall.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using tvtest::onDisplay;
using tvtest::programEnvironment;
using tvtest::programLogFolder;
using tvtest::programLogLines;
using tvtest::readWholeFile;

const QString windowTitle = tvtest::programWindowTitle;
const QByteArray launch = tvtest::launchLine();
const QByteArray alreadyRunning = tvtest::alreadyRunningLine;
const QByteArray unreachable = tvtest::unreachableLine;
// A user id that is not the test's.
constexpr uid_t otherUser = 65534;


QString oneWindow(const tvtest::XDisplay &display)
{
    return tvtest::oneProgramWindow(display);
}

// A copy of the program at the path, made executable.
bool copyProgram(const QString &path)
{
    return tvtest::copyProgram(path, QStringLiteral(TV_PROGRAM_PATH));
}

int windowPixels(const QImage &screen)
{
    return tvtest::programWindowPixels(screen);
}

using Program = tvtest::ProgramProcess;

// The name of the lock file the program takes for itself, as a first start
// leaves it in its runtime folder; empty when it leaves none there.
QString instanceLockName()
{
    static const QString name = [] {
        QTemporaryDir root;
        Program program(QStringLiteral(TV_PROGRAM_PATH), programEnvironment(root));
        if (!program.started() || !program.waitForError(launch))
            return QString();
        const QStringList locks = QDir(root.filePath(u"runtime"_s)).entryList({u"*.lock"_s}, QDir::Files);
        program.stop();
        return locks.size() == 1 ? locks.first() : QString();
    }();
    return name;
}

// Points of the window's contents (720 by 640) on the way to a local
// activation: the connection panel's button, the popup's local tab, its two
// fields and its button; the popup's place and its error line.
const QPoint reconfigureButton(607, 189);
const QPoint localTab(485, 223);
const QPoint addressField(416, 324);
const QPoint portField(416, 395);
const QPoint activateButton(566, 555);
const QRect connectionPanel(20, 90, 680, 152);
const QRect popup(86, 124, 548, 462);
const QRect popupError(110, 428, 500, 40);
const QColor errorColour(0xE0, 0x4F, 0x39);
const QByteArray frameSwapped = "trace: frame swapped\n";

// Waits (at most a minute) until the program has drawn no frame for two
// seconds. A window at rest draws nothing; one that keeps an animation
// running draws frame after frame and never gets there.
bool drawsNothing(Program &program)
{
    qsizetype frames = program.standardError().count(frameSwapped);
    QElapsedTimer quiet;
    quiet.start();
    return tvtest::waitUntil(
        [&] {
            const qsizetype now = program.standardError().count(frameSwapped);
            if (now != frames) {
                frames = now;
                quiet.restart();
            }
            return quiet.elapsed() >= 2000;
        },
        60s);
}

// Waits (at most a minute) until the program has written nothing to its
// standard error for three seconds.
bool writesNothing(Program &program)
{
    qsizetype written = program.standardError().size();
    QElapsedTimer quiet;
    quiet.start();
    return tvtest::waitUntil(
        [&] {
            const qsizetype now = program.standardError().size();
            if (now != written) {
                written = now;
                quiet.restart();
            }
            return quiet.elapsed() >= 3000;
        },
        60s);
}

// Whether the process's main thread waits in a write to its standard error.
bool waitsToWriteAnError(const Program &program)
{
    QFile calls(u"/proc/%1/syscall"_s.arg(program.processId()));
    return calls.open(QIODevice::ReadOnly) && calls.readAll().startsWith(QByteArray::number(SYS_write) + " 0x2 ");
}

// Whether a signal sent to the process still waits for one of its threads
// to take it; once taken, its handler runs on that thread at once.
bool signalPending(const Program &program, int signal)
{
    QFile status(u"/proc/%1/status"_s.arg(program.processId()));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("ShdPnd:"))
            return line.mid(7).trimmed().toULongLong(nullptr, 16) & (1ULL << (signal - 1));
    }
    return false;
}

// Whether the program ended as it does once it has handed an update over to
// the helper.
bool handedOverAnUpdate(Program &program)
{
    return program.waitForFinished() && program.exitCode() == 0
        && program.standardError().contains(tvtest::updateRestartLine);
}

// Sends a message to the program's instance as a later start does, over
// its socket in the runtime folder, and gives the answer (0 when none came).
char sendToInstance(const QTemporaryDir &root, const QByteArray &message)
{
    const QDir runtime(root.filePath(u"runtime"_s));
    const QStringList sockets = runtime.entryList({u"raise-*"_s}, QDir::System);
    if (sockets.size() != 1)
        return 0;
    QLocalSocket socket;
    socket.connectToServer(runtime.filePath(sockets.first()));
    if (!socket.waitForConnected(30000))
        return 0;
    QByteArray frame(sizeof(quint32), '\0');
    qToBigEndian(quint32(message.size()), frame.data());
    socket.write(frame + message);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(30000))
            return 0;
    }
    char answer = 0;
    if (socket.bytesAvailable() < 1 && !socket.waitForReadyRead(30000))
        return 0;
    return socket.getChar(&answer) ? answer : char(0);
}

// How the first instance is held on its way out, by its standard error: in
// its teardown (at "Application Exit"), or before its event loop has heard
// of the signal to end, its main thread busy (at the warning about a
// message that it does not know).
enum class Held { InTeardown, BeforeTheSignalIsHeard };

const QByteArray upToDate = tvtest::upToDateLine;
const QByteArray endingWaits =
    "| default | info | The running instance is ending: this start waits to take its place\n";

// How many pixels of the window manager's title bar above the contents are
// drawn in another colour than the bar itself: the title's text, the
// window's icon and its buttons. The bar is the rows between the contents
// and the black screen above the frame; a row's own colour is its most
// common one (a title bar's shading runs from top to bottom).
int titleInk(const QImage &screen, const QRect &contents)
{
    const QRect onScreen = contents.intersected(screen.rect());
    if (onScreen != contents)
        return -1;
    int top = contents.top();
    while (top > 0 && contents.top() - top < 60 && screen.pixel(contents.center().x(), top - 1) != qRgb(0, 0, 0))
        --top;
    int ink = 0;
    for (int y = top; y < contents.top(); ++y) {
        QHash<QRgb, int> counts;
        for (int x = contents.left(); x <= contents.right(); ++x)
            ++counts[screen.pixel(x, y)];
        QRgb bar = 0;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
            if (it.value() > counts.value(bar))
                bar = it.key();
        }
        for (int x = contents.left(); x <= contents.right(); ++x) {
            const QRgb pixel = screen.pixel(x, y);
            ink += std::abs(qRed(pixel) - qRed(bar)) + std::abs(qGreen(pixel) - qGreen(bar))
                    + std::abs(qBlue(pixel) - qBlue(bar))
                > 96;
        }
    }
    return ink;
}

// The title bar's ink once the window manager has drawn it and it has held
// still for a second; a picture of the bar is kept.
int settledTitleInk(const tvtest::XDisplay &display, const QRect &contents, const QString &picture)
{
    int ink = -1;
    QImage screen;
    QElapsedTimer still;
    still.start();
    const bool settled = tvtest::waitUntil(
        [&] {
            screen = display.screenshot();
            const int now = titleInk(screen, contents);
            if (now != ink) {
                ink = now;
                still.restart();
            }
            return ink > 0 && still.elapsed() >= 1000;
        },
        30s);
    tvtest::saveArtefact(screen.copy(contents.adjusted(-2, -40, 2, 0)), picture);
    return settled ? ink : -1;
}

// Where a start comes while an update at start-up is handed over: while the
// package downloads; once the helper has it, held before it applies the
// update; once the update is in place, its program held before it runs; or
// begun from the install, standing at its exec while the helper moves the
// install aside.
enum class HandOverStage { Downloading, HelperHeld, InPlace, MovedUnderTheStart };

// How the helper of an update handed over ends without starting the updated
// program for good: it applies nothing, it is killed, or it rolls back.
enum class HelperEnd { Fails, Killed, RollsBack };

// What keeps an update at start-up from being applied.
enum class UpdateFault { Mismatch, NoPackage, NoHelper };

using tvtest::NewProgram;

// The program and the helper installed in a folder of their own under the
// root, with the feed offering the next version.
class UpdateBed : public tvtest::UpdateBed
{
public:
    explicit UpdateBed(const QTemporaryDir &root)
        : tvtest::UpdateBed(root, {QStringLiteral(TV_PROGRAM_PATH), QStringLiteral(TV_APPLY_UPDATE_PATH),
                                   QStringLiteral(TV_RECORD_ARGUMENTS_PATH)})
    {
    }
};

} // namespace

class TestMain : public QObject
{
    Q_OBJECT

    // Holds the first instance, started with a holdable standard error, on
    // its way out as `held` says, once it is at rest: the signal to end has
    // come, and its main thread waits to write the line given back (empty
    // when the test failed).
    QByteArray holdOnItsWayOut(Program &first, const QTemporaryDir &root, Held held)
    {
        [&] {
            QVERIFY2(first.waitForError(upToDate), first.standardError().constData());
            // At rest, so that nothing but what the test brings about comes to the pipe.
            QVERIFY2(writesNothing(first), first.standardError().constData());
            QVERIFY(first.holdStandardError());
            if (held == Held::BeforeTheSignalIsHeard) {
                // A message the program does not know is taken at once, and
                // warned about on the main thread.
                QCOMPARE(sendToInstance(root, "^BUSY"), '\x06');
                QVERIFY(tvtest::waitUntil([&] { return waitsToWriteAnError(first); }, 30s));
            }
            QVERIFY(::kill(pid_t(first.processId()), SIGTERM) == 0);
            if (held == Held::InTeardown)
                QVERIFY(tvtest::waitUntil([&] { return waitsToWriteAnError(first); }, 30s));
            else
                QVERIFY(tvtest::waitUntil([&] { return !signalPending(first, SIGTERM); }, 30s));
        }();
        if (QTest::currentTestFailed())
            return {};
        return held == Held::InTeardown ? QByteArray("| default | info | Application Exit\n")
                                        : QByteArray("| default | warning | Unhandled command: \"^BUSY\"\n");
    }

private Q_SLOTS:
    void quitsCleanlyOnSignal_data()
    {
        QTest::addColumn<int>("signal");

        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }

    void quitsCleanlyOnSignal()
    {
        QFETCH(int, signal);

        QTemporaryDir root;
        QVERIFY(root.isValid());
        Program program(QStringLiteral(TV_PROGRAM_PATH), programEnvironment(root));
        QVERIFY(program.started());
        QVERIFY2(program.waitForError(launch), program.standardError().constData());

        QVERIFY(program.stop(signal));
        QVERIFY2(program.exitCode() == 0, program.standardError().constData());
        QVERIFY2(program.standardError().contains("| default | info | Application Exit\n"),
                 program.standardError().constData());

        const QStringList logs = QDir(programLogFolder(root)).entryList({u"Log-*.txt"_s}, QDir::Files);
        QCOMPARE(logs.size(), 1);
        QVERIFY(QRegularExpression(u"^Log-\\d\\d-\\d\\d-\\d{4}\\.txt$"_s).match(logs.first()).hasMatch());
        const QStringList lines = programLogLines(root);
        QVERIFY(lines.size() >= 2);
        const QString prefix = uR"(^([1-9]|1[0-2]):[0-5]\d:[0-5]\d (am|pm) \| default \| info \| )"_s;
        QVERIFY2(QRegularExpression(prefix + u"Application Launch \\( Version 1\\.13\\.20 \\)$"_s)
                     .match(lines.first()).hasMatch(),
                 qPrintable(lines.first()));
        QVERIFY2(QRegularExpression(prefix + u"Application Exit$"_s).match(lines.last()).hasMatch(),
                 qPrintable(lines.last()));
    }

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
        QVERIFY2(!program.standardError().contains("| default |"), program.standardError().constData());

        const QStringList lines = programLogLines(root);
        QVERIFY(lines.size() >= 2);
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
        environment.insert(u"TV_CIPHER_KEY"_s, u"tooShort"_s);

        const QByteArray settings = readWholeFile(tvtest::programSettingsFile(root));
        Program program(QStringLiteral(TV_PROGRAM_PATH), environment);
        QVERIFY(program.waitForFinished());
        const QByteArray standardError = program.standardError();
        QCOMPARE(program.exitCode(), 1);
        QVERIFY2(standardError.contains("The settings cipher key (TV_CIPHER_KEY) must be 16, 24 or 32 bytes long, not 8."),
                 standardError.constData());
        QVERIFY2(!standardError.contains("Application Launch"), standardError.constData());
        QCOMPARE(readWholeFile(tvtest::programSettingsFile(root)), settings);
    }

    void options_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("diskCacheSetting");
        QTest::addColumn<QByteArray>("flags");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<QByteArray>("diskCache");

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
        QVERIFY2(trace.contains("trace: start-up update flags " + flags + '\n'), trace.constData());
        QVERIFY2(trace.contains("trace: QML_DISABLE_DISK_CACHE=" + diskCache + '\n'), trace.constData());
        if (visible)
            QVERIFY(tvtest::waitUntil([&] { return display.windows(windowTitle, true).size() == 1; }, 30s));
        else
            QCOMPARE(display.windows(windowTitle, true), QStringList());
        // The main page loads whether the window shows or not, and asks for
        // its update check.
        QVERIFY2(program.waitForError("| tv.vpk | info | Starting update check...\n"), program.standardError().constData());
        // The partners are tried once a shown window has drawn its page, and
        // in a window not shown without waiting for a frame.
        const QByteArray setUp = "trace: setting up the integrations\n";
        QVERIFY2(program.waitForError(setUp), program.standardError().constData());
        const QByteArray started = program.standardError();
        const qsizetype firstFrame = started.indexOf(frameSwapped);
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
        const QString window = oneWindow(display);
        QVERIFY(!window.isEmpty());
        // A first page drawn by a sanitized build on two busy cores takes up
        // to half a minute; the bound is a first start's, as elsewhere here.
        QVERIFY(tvtest::waitUntil([&] { return windowPixels(display.screenshot()) > 0; }, 60s));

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
        const QString box = oneWindow(display);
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
    // start says so in the log within the raise's time-out of 5 s and in a
    // message box, and ends with a failure once the box is closed, saying
    // goodbye then. A stopped first instance, let go, runs on.
    void anUnreachableFirstInstanceIsReported()
    {
        QFETCH(bool, stopped);

        tvtest::XDisplay display(tvtest::XDisplay::WindowManager::Openbox);
        QVERIFY2(display.error().isEmpty(), qPrintable(display.error()));
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QProcessEnvironment environment = onDisplay(programEnvironment(root), display);
        std::optional<QLockFile> silent;
        std::optional<Program> first;
        if (stopped) {
            // Offscreen: the only window on the display is the box.
            first.emplace(QStringLiteral(TV_PROGRAM_PATH), programEnvironment(root));
            QVERIFY(first->started());
            QVERIFY2(first->waitForError(launch), first->standardError().constData());
            QVERIFY(::kill(pid_t(first->processId()), SIGSTOP) == 0);
        } else {
            const QString lock = instanceLockName();
            QVERIFY(!lock.isEmpty());
            silent.emplace(root.filePath(u"runtime/"_s + lock));
            QVERIFY(silent->tryLock());
        }

        QElapsedTimer clock;
        clock.start();
        Program second(QStringLiteral(TV_PROGRAM_PATH), environment);
        QVERIFY(second.started());
        QVERIFY2(second.waitForError(unreachable), second.standardError().constData());
        // The time-out, the start of a sanitized build on loaded cores and
        // room, well short of the 30 s a start waits for an ending instance;
        // what this guards against, counting the raise as answered, never
        // logs the line at all.
        QVERIFY2(clock.elapsed() < 15000, qPrintable(u"the report came after %1 ms"_s.arg(clock.elapsed())));
        const QString window = oneWindow(display);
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
        const QString window = oneWindow(display);
        QVERIFY(!window.isEmpty());
        QVERIFY(tvtest::waitUntil([&] { return windowPixels(display.screenshot()) > 0; }, 60s));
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
        // A user sees the second start end within a second. This build
        // carries sanitizers and may share two loaded cores, so the bound is
        // five; what it guards against, waiting on the feed or on a box
        // nobody answers, takes minutes or for ever.
        QVERIFY2(elapsed < 5000, qPrintable(u"the second start took %1 ms"_s.arg(elapsed)));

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
        const QString window = oneWindow(display);
        QVERIFY2(!window.isEmpty(), first.standardError().constData());
        QVERIFY(tvtest::waitUntil([&] { return windowPixels(display.screenshot()) > 0; }, 60s));
        QVERIFY2(!first.standardError().contains("Unhandled command"), first.standardError().constData());
        QVERIFY(first.stop());
        QCOMPARE(first.exitCode(), 0);
    }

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
        const QString window = oneWindow(display);
        QVERIFY(!window.isEmpty());
        QVERIFY(tvtest::waitUntil([&] { return windowPixels(display.screenshot()) > 0; }, 60s));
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
        QVERIFY2(!oneWindow(display).isEmpty(), all().constData());
        QVERIFY(tvtest::waitUntil([&] { return windowPixels(display.screenshot()) > 0; }, 60s));
        QVERIFY2(!all().contains(unreachable), all().constData());
        QCOMPARE(tvtest::sandboxProcesses(root), QList<qint64>{running.processId()});
        QVERIFY(running.stop());
        QVERIFY2(running.exitCode() == 0, all().constData());
        QVERIFY2(!running.standardError().contains(alreadyRunning), all().constData());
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
        const QString window = oneWindow(display);
        QVERIFY(!window.isEmpty());
        QVERIFY2(drawsNothing(program), "the window keeps drawing after start-up");

        QVERIFY(display.clickSettled(window, connectionPanel, reconfigureButton));
        QVERIFY(display.clickSettled(window, popup, localTab));
        QVERIFY(display.clickSettled(window, popup, addressField));
        QVERIFY(display.type(u"10.0.0.5"_s));
        QVERIFY(display.click(window, portField));
        QVERIFY(display.type(u"1433"_s));
        QVERIFY(display.clickSettled(window, popup, activateButton));
        QVERIFY2(program.waitForError("checkVersionCo dbAuthorized: false"), program.standardError().constData());
        const bool errorShown = tvtest::waitUntil(
            [&] { return tvtest::pixelsOf(display.windowShot(window), popupError, errorColour) > 50; }, 30s);
        if (!errorShown)
            tvtest::saveArtefact(display.windowShot(window), u"failed-activation"_s);
        QVERIFY2(errorShown, "the popup shows no error line");

        QVERIFY2(drawsNothing(program), "the window keeps drawing with the popup open");
        QVERIFY(display.key(u"Escape"_s));
        QVERIFY(tvtest::waitUntil(
            [&] { return tvtest::pixelsOf(display.windowShot(window), popupError, errorColour) == 0; }, 30s));
        QVERIFY2(drawsNothing(program), "the window keeps drawing after the popup closed");

        QVERIFY(program.stop());
        QCOMPARE(program.exitCode(), 0);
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

    void autoStartAfterInstallOrUpdate_data()
    {
        QTest::addColumn<QString>("variable");

        QTest::newRow("first run") << u"VELOPACK_FIRSTRUN"_s;
        QTest::newRow("restart") << u"VELOPACK_RESTART"_s;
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
        QVERIFY(program.stop());

        QFile entry(root.filePath(u"config/autostart/Tolvane Integration.desktop"_s));
        if (variable.isEmpty()) {
            QVERIFY(!entry.exists());
            return;
        }
        QVERIFY(entry.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(entry.readAll()),
                 u"[Desktop Entry]\nType=Application\nName=Tolvane Integration\nExec=\""_s + path
                     + u"\" --minimized --update\n"_s);
    }

    void constructionAndTeardownOrder_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<int>("exitCode");

        QTest::newRow("event loop ended") << QStringLiteral(TV_TRACED_PROGRAM_PATH) << 0;
        // exit(-1), as the parent sees it.
        QTest::newRow("main document without root object") << QStringLiteral(TV_NOROOT_PROGRAM_PATH) << 255;
    }

    void constructionAndTeardownOrder()
    {
        QFETCH(QString, program);
        QFETCH(int, exitCode);

        QTemporaryDir root;
        QVERIFY(root.isValid());
        Program run(program, programEnvironment(root));
        QVERIFY(run.started());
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
    // a start of the install, wherever its file is by now. The test holds
    // the helper back before it applies the update, or the updated program
    // once it is in place, until the start waits; or it holds the start at
    // its exec until the folder has moved.
    void aStartDuringTheHandOverToAnUpdateRaisesTheUpdatedProgram()
    {
        QFETCH(HandOverStage, stage);

        tvtest::XDisplay display;
        QVERIFY2(display.error().isEmpty(), qPrintable(display.error()));
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const auto ended = qScopeGuard([&root] { tvtest::endSandboxProcesses(root); });
        UpdateBed bed(root);
        QVERIFY(bed.install());
        bed.publish(false, NewProgram::ThisProgram);
        QVERIFY(stage == HandOverStage::HelperHeld || bed.holdUpdatedProgram());
        QVERIFY(stage == HandOverStage::InPlace || stage == HandOverStage::Downloading || bed.holdHelper());
        QVERIFY(stage != HandOverStage::Downloading || bed.withholdPackage());
        const QProcessEnvironment environment = onDisplay(bed.environment(), display);
        const auto startOf = [&](Program::Launch launch) {
            return std::make_unique<Program>(bed.program(), environment, QStringList(),
                                             Program::ErrorOutput::Collected, launch);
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

        const QByteArray waits =
            "| default | info | The running instance is being updated: this start waits for the updated program\n";
        if (!later) {
            later = startOf(stage == HandOverStage::MovedUnderTheStart ? Program::Launch::StoppedAtExec
                                                                       : Program::Launch::Running);
        }
        Program &second = *later;
        QVERIFY(second.started());
        if (stage == HandOverStage::MovedUnderTheStart) {
            bed.releaseHelper();
            QVERIFY2(tvtest::waitUntil([&] { return bed.isUpdateInPlace(); }, 60s), bed.applyLog().constData());
            QVERIFY(second.letGo());
        }
        tvtest::waitUntil([&] { return second.standardError().contains(waits) || second.standardError().contains(launch)
                                       || !second.running(); },
                          60s);
        QVERIFY2(second.standardError().contains(waits), second.standardError().constData());
        QVERIFY(second.running());
        if (stage == HandOverStage::HelperHeld)
            bed.releaseHelper();
        else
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

    void startsWaitingForAnUpdateGoOnOnceItsHelperIsDone_data()
    {
        QTest::addColumn<HelperEnd>("end");

        QTest::newRow("helper fails") << HelperEnd::Fails;
        QTest::newRow("helper killed") << HelperEnd::Killed;
        QTest::newRow("helper rolls the update back") << HelperEnd::RollsBack;
    }

    // Two starts while an update at start-up is handed over wait for the
    // updated program. The helper then applies nothing (the package it
    // checks again has changed), or dies, or finds that the updated program
    // ends at once and puts the old install back and starts it. The starts
    // go on within moments, not once the hand-over is long past: one of
    // them runs and the other brings it forward; after a roll-back the
    // program the helper started again waits for no hand-over either, and
    // it or a start runs. Nobody is told that the program does not answer.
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

        const QByteArray waits =
            "| default | info | The running instance is being updated: this start waits for the updated program\n";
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
            tvtest::waitUntil([&] { return start->standardError().contains(waits) || !start->running(); }, 60s);
            QVERIFY2(start->running() && start->standardError().contains(waits), all().constData());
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
        // two minutes. After a roll-back the program put back and the starts
        // go on at the same moment: whichever takes the lock first runs,
        // and the others bring it forward.
        QElapsedTimer sinceTheEnd;
        sinceTheEnd.start();
        const auto runs = [](const std::unique_ptr<Program> &start) { return start->standardError().contains(launch); };
        QVERIFY2(tvtest::waitUntil(
                     [&] {
                         return std::ranges::all_of(later, [&](const auto &start) { return runs(start) || !start->running(); })
                             && tvtest::sandboxProcesses(root).size() == 1;
                     },
                     60s),
                 all().constData());
        QVERIFY2(sinceTheEnd.elapsed() < 30000, qPrintable(u"the starts went on after %1 ms"_s.arg(sinceTheEnd.elapsed())));
        for (auto &start : later) {
            if (runs(start))
                continue;
            QVERIFY2(start->exitCode() == 0, all().constData());
            QVERIFY2(start->standardError().contains(alreadyRunning), all().constData());
        }
        QVERIFY2(std::ranges::count_if(later, runs) + first.standardError().count(launch) == 1, all().constData());
        if (end != HelperEnd::RollsBack)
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

TV_TEST_MAIN(TestMain)
#include "tst_main.moc"
