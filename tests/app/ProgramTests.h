#pragma once

// What the tests of the program as a whole share: the lines and places they
// look for, the waits on a program process, and the first instance held on
// its way out. The including test defines TV_PROGRAM_PATH and the paths of
// the program's test builds and the update helper (tests/app/CMakeLists.txt).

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

namespace programtest {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

using tvtest::onDisplay;
using tvtest::programEnvironment;
using tvtest::programLogFolder;
using tvtest::programLogLines;
using tvtest::readWholeFile;

inline const QString windowTitle = tvtest::programWindowTitle;
inline const QByteArray launch = tvtest::launchLine();
inline const QByteArray alreadyRunning = tvtest::alreadyRunningLine;
inline const QByteArray unreachable = tvtest::unreachableLine;
// A traced build's line as a later start asks the running instance to come
// forward: where the raise's time-out begins.
inline const QByteArray askingTheRunningInstance = "trace: asking the running instance to come forward\n";
// A user id that is not the test's.
inline constexpr uid_t otherUser = 65534;


inline QString oneWindow(const tvtest::XDisplay &display)
{
    return tvtest::oneProgramWindow(display);
}

inline QString oneWindow(const tvtest::XDisplay &display, const tvtest::ProgramProcess &program)
{
    return tvtest::oneProgramWindow(display, program.processId());
}

// A copy of the program at the path, made executable.
inline bool copyProgram(const QString &path)
{
    return tvtest::copyProgram(path, QStringLiteral(TV_PROGRAM_PATH));
}

inline int windowPixels(const QImage &screen)
{
    return tvtest::programWindowPixels(screen);
}

using Program = tvtest::ProgramProcess;

// The name of the lock file the program (a build of it: each file has a
// lock of its own) takes for itself, as a first start leaves it in its
// runtime folder; empty when it leaves none there.
inline QString instanceLockName(const QString &path = QStringLiteral(TV_PROGRAM_PATH))
{
    static QHash<QString, QString> names;
    if (const auto known = names.constFind(path); known != names.cend())
        return *known;
    QTemporaryDir root;
    Program program(path, programEnvironment(root));
    if (!program.started() || !program.waitForError(launch))
        return QString();
    const QStringList locks = QDir(root.filePath(u"runtime"_s)).entryList({u"*.lock"_s}, QDir::Files);
    program.stop();
    return names[path] = locks.size() == 1 ? locks.first() : QString();
}

// Points of the window's contents (720 by 640) on the way to a local
// activation: the connection panel's button, the popup's local tab, its two
// fields and its button; the popup's place and its error line.
inline const QPoint reconfigureButton(607, 189);
inline const QPoint localTab(485, 223);
inline const QPoint addressField(416, 324);
inline const QPoint portField(416, 395);
inline const QPoint activateButton(566, 555);
inline const QRect connectionPanel(20, 90, 680, 152);
inline const QRect popup(86, 124, 548, 462);
inline const QRect popupError(110, 428, 500, 40);
inline const QColor errorColour(0xE0, 0x4F, 0x39);
inline const QByteArray frameSwapped = "trace: frame swapped\n";

// Waits (at most a minute) until the program has drawn no frame for two
// seconds. A window at rest draws nothing; one that keeps an animation
// running draws frame after frame and never gets there.
inline bool drawsNothing(Program &program)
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
inline bool writesNothing(Program &program)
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
inline bool waitsToWriteAnError(const Program &program)
{
    QFile calls(u"/proc/%1/syscall"_s.arg(program.processId()));
    return calls.open(QIODevice::ReadOnly) && calls.readAll().startsWith(QByteArray::number(SYS_write) + " 0x2 ");
}

// Whether a signal sent to the process still waits for one of its threads
// to take it; once taken, its handler runs on that thread at once.
inline bool signalPending(const Program &program, int signal)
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
inline bool handedOverAnUpdate(Program &program)
{
    return program.waitForFinished() && program.exitCode() == 0
        && program.standardError().contains(tvtest::updateRestartLine);
}

// Sends a message to the program's instance as a later start does, over
// its socket in the runtime folder, and gives the answer (0 when none came).
inline char sendToInstance(const QTemporaryDir &root, const QByteArray &message)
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

inline const QByteArray upToDate = tvtest::upToDateLine;
inline const QByteArray endingWaits =
    "| default | info | The running instance is ending: this start waits to take its place\n";
inline const QByteArray updateWaits =
    "| default | info | The running instance is being updated: this start waits for the updated program\n";

// How many pixels of the window manager's title bar above the contents are
// drawn in another colour than the bar itself: the title's text, the
// window's icon and its buttons. The bar is the rows between the contents
// and the black screen above the frame; a row's own colour is its most
// common one (a title bar's shading runs from top to bottom).
inline int titleInk(const QImage &screen, const QRect &contents)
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
inline int settledTitleInk(const tvtest::XDisplay &display, const QRect &contents, const QString &picture)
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
// install aside: by the install's path, or by a path relative to the
// install as a terminal in it types it; also while the helper, the updated
// program confirmed, removes the install it moved aside.
enum class HandOverStage {
    Downloading,
    HelperHeld,
    InPlace,
    MovedUnderTheStart,
    MovedUnderARelativeStart,
    RemovedUnderARelativeStart,
};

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
    explicit UpdateBed(const QTemporaryDir &root, const QString &disk = {})
        : tvtest::UpdateBed(root,
                            {QStringLiteral(TV_PROGRAM_PATH), QStringLiteral(TV_APPLY_UPDATE_PATH),
                             QStringLiteral(TV_RECORD_ARGUMENTS_PATH), QStringLiteral(TV_NOROOT_PROGRAM_PATH)},
                            disk)
    {
    }
};

// A test of an update on the built program: a private X server with a window
// manager, a sandbox whose processes end with the test, the program
// installed in it (with or without its update helper; on a disk of its own,
// see UpdateBed) and the program's environment on that display. Check
// error() first.
class UpdateSandbox
{
public:
    enum class Helper { Installed, Missing };

    explicit UpdateSandbox(Helper helper = Helper::Installed, const QString &disk = {})
        : bed(root, disk)
    {
        if (!display.error().isEmpty())
            m_error = display.error();
        else if (!root.isValid() || !bed.install({}, helper == Helper::Installed))
            m_error = u"no install"_s;
        else
            environment = onDisplay(bed.environment(), display);
    }
    ~UpdateSandbox() { tvtest::endSandboxProcesses(root); }
    UpdateSandbox(const UpdateSandbox &) = delete;
    UpdateSandbox &operator=(const UpdateSandbox &) = delete;

    QString error() const { return m_error; }

    tvtest::XDisplay display{tvtest::XDisplay::WindowManager::Openbox};
    QTemporaryDir root;
    UpdateBed bed;
    QProcessEnvironment environment;

private:
    QString m_error;
};

// The bed's program (installed, its feed offering no update yet) started
// shown, its standard error holdable (it stays open for the programs it
// starts), at rest with its page,
// and then an update to this program found by the look of its menu and
// downloaded; its window, empty when the test failed. The page looks for an
// update once it is made, which a sanitized build on cores loaded many times
// over takes minutes to do.
inline QString shownWithAnUpdateFound(const tvtest::XDisplay &display, UpdateBed &bed,
                                      const QProcessEnvironment &environment, std::unique_ptr<Program> &first)
{
    QString window;
    [&] {
        first = std::make_unique<Program>(bed.program(), environment, QStringList(), Program::ErrorOutput::Holdable);
        QVERIFY(first->started());
        QVERIFY2(tvtest::whileProgramsWork(
                     {first->processId()}, [&] { return first->standardError().contains(upToDate); },
                     "update check"),
                 first->standardError().constData());
        window = oneWindow(display, *first);
        QVERIFY(!window.isEmpty());
        QVERIFY(tvtest::programPageShown(display, first->processId()));
        bed.publish(false, NewProgram::ThisProgram);
        QVERIFY(tvtest::checkForUpdates(display, window));
        QVERIFY2(first->waitForError("| tv.vpk | info | Downloaded 100%\n"), first->standardError().constData());
    }();
    return QTest::currentTestFailed() ? QString() : window;
}

// The box of an update at start-up that could not be handed over.
inline const QString updateErrorBox = u"^Update Error"_s;

// The bed's program installed without its helper and started plainly, with
// an update offered: it says in the "Update Error" box that the update could
// not be handed over. False when the test failed.
inline bool showsTheUpdateErrorBox(const tvtest::XDisplay &display, UpdateBed &bed,
                                   const QProcessEnvironment &environment, std::unique_ptr<Program> &first)
{
    [&] {
        first = std::make_unique<Program>(bed.program(), environment);
        QVERIFY(first->started());
        QVERIFY2(tvtest::waitUntil([&] { return display.windows(updateErrorBox, true).size() == 1; }, 60s),
                 first->standardError().constData());
    }();
    return !QTest::currentTestFailed();
}

// Holds the first instance, started with a holdable standard error, on
// its way out as `held` says, once it is at rest: the signal to end has
// come, and its main thread waits to write the line given back (empty
// when the test failed).
inline QByteArray holdOnItsWayOut(Program &first, const QTemporaryDir &root, Held held)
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

} // namespace programtest
