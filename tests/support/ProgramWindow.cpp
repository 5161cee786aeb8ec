#include "tests/support/ProgramWindow.h"

#include "tests/support/Await.h"
#include "tests/support/ProgramProcess.h"
#include "tests/support/ProgramSandbox.h"
#include "tests/support/XDisplay.h"
#include "tvversion.h"

#include <QColor>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QStringList>

#include <functional>
#include <numeric>

using namespace std::chrono_literals;

namespace tvtest {

namespace {

// The header's settings button, its menu and the menu's "Exit".
const QPoint settingsButton(680, 35);
const QRect settingsMenu(520, 60, 200, 330);
const QPoint exitEntry(551, 358);
const QPoint checkForUpdatesEntry(551, 293);
// The update banner; its button, right of the countdown's text (which
// changes every second).
const QRect updateBanner(20, 80, 680, 80);
const QRect updateNowArea(480, 80, 220, 80);
const QPoint updateNowButton(620, 122);

} // namespace

QString oneProgramWindow(const XDisplay &display)
{
    QStringList shown;
    if (!waitUntil([&] { return (shown = display.windows(programWindowTitle, true)).size() == 1; }, 30s))
        return {};
    return shown.first();
}

int programWindowPixels(const QImage &screen)
{
    const QColor tile(0x08, 0x70, 0xDC);
    int count = 0;
    for (int y = 0; y < screen.height(); y += 8) {
        for (int x = 0; x < screen.width(); x += 8)
            count += screen.pixelColor(x, y) == tile;
    }
    return count;
}

// A sanitized build's first page, counted from its start: 7.7 s of
// processor time on a quiet machine, 9.8 s on cores loaded many times over
// (where it showed after 107 s instead of 12); its "Loading..." animation
// draws for as long as the page takes. A program at work gets some
// processor time every second even on loaded cores. The programs' times
// are summed, each as last seen: one that ended keeps what it used.
bool whileProgramsWork(const QList<qint64> &processIds, const std::function<bool()> &condition, const char *what)
{
    constexpr qint64 pageWork = 3 * 8000;
    constexpr qint64 idleLimit = 30000;
    QList<qint64> times(processIds.size(), 0);
    qint64 used = 0;
    bool gone = false;
    const auto look = [&] {
        bool moved = false;
        gone = true;
        for (qsizetype i = 0; i < processIds.size(); ++i) {
            const qint64 now = processorTime(processIds[i]);
            if (now < 0)
                continue;
            gone = false;
            moved = moved || now != times[i];
            times[i] = now;
        }
        used = std::accumulate(times.cbegin(), times.cend(), qint64(0));
        return moved;
    };
    look();
    QElapsedTimer idle;
    idle.start();
    bool holds = false;
    const bool ended = QTest::qWaitFor(
        [&] {
            if ((holds = condition()))
                return true;
            if (look())
                idle.restart();
            return gone || used > pageWork || idle.elapsed() > idleLimit;
        },
        QDeadlineTimer(QDeadlineTimer::Forever));
    if (ended && holds)
        return true;
    qWarning("No %s: the program used %lld ms of processor time, the last %lld ms ago%s", what, used, idle.elapsed(),
             gone ? ", and is gone" : "");
    return false;
}

QString oneProgramWindow(const XDisplay &display, qint64 processId)
{
    QStringList shown;
    if (!whileProgramsWork(
            {processId}, [&] { return (shown = display.windows(programWindowTitle, true)).size() == 1; }, "window"))
        return {};
    return shown.first();
}

bool programPageShown(const XDisplay &display, qint64 processId)
{
    return whileProgramsWork(
        {processId}, [&] { return programWindowPixels(display.screenshot()) > 0; }, "page shown");
}

bool pointAtExit(const XDisplay &display, const QString &window)
{
    const auto place = display.geometry(window);
    return place && display.clickSettled(window, QRect(0, 0, 720, 70), settingsButton)
        && display.settled(window, settingsMenu) && display.moveTo(place->topLeft() + exitEntry);
}

bool checkForUpdates(const XDisplay &display, const QString &window)
{
    const auto place = display.geometry(window);
    return place && display.clickSettled(window, QRect(0, 0, 720, 70), settingsButton)
        && display.settled(window, settingsMenu) && display.clickAt(place->topLeft() + checkForUpdatesEntry);
}

namespace {

// Whether the page shows the banner of an update found, within 30 s.
bool bannerShown(const XDisplay &display, const QString &window)
{
    // The banner's blue, from its top to its foot, where the page shows none.
    const auto shown = [&] {
        const QImage shot = display.windowShot(window).copy(updateBanner);
        int blue = 0;
        for (int y = 0; y < shot.height(); y += 4) {
            for (int x = 0; x < shot.width(); x += 4) {
                const QColor pixel = shot.pixelColor(x, y);
                blue += pixel.red() < 0x20 && pixel.green() > 0x60 && pixel.blue() > 0xD0;
            }
        }
        return blue > shot.width() * shot.height() / 64;
    };
    return waitUntil(shown, 30s);
}

} // namespace

bool updateNow(const XDisplay &display, const QString &window)
{
    return bannerShown(display, window) && display.clickSettled(window, updateNowArea, updateNowButton);
}

bool pointAtUpdateNow(const XDisplay &display, const QString &window)
{
    const auto place = display.geometry(window);
    return place && bannerShown(display, window) && display.settled(window, updateNowArea)
        && display.moveTo(place->topLeft() + updateNowButton);
}

QByteArray raisedByALaterStart(const XDisplay &display, const QString &program,
                               const QProcessEnvironment &environment, qint64 running)
{
    ProgramProcess start(program, environment);
    if (!start.waitForFinished() || start.exitCode() != 0 || !start.standardError().contains(alreadyRunningLine))
        return "the start did not end with its goodbye: " + start.standardError().right(300);
    if (oneProgramWindow(display, running).isEmpty())
        return "no window shown: " + start.standardError().right(300);
    return {};
}

QByteArray launchLine()
{
    return "| default | info | Application Launch ( Version " + QByteArray(tv::applicationVersion) + " )\n";
}

} // namespace tvtest
