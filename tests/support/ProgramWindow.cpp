#include "tests/support/ProgramWindow.h"

#include "tests/support/Await.h"
#include "tests/support/ProgramSandbox.h"
#include "tests/support/XDisplay.h"
#include "tvversion.h"

#include <QColor>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QPoint>
#include <QRect>
#include <QStringList>

#include <functional>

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

namespace {

// Waits until the condition holds for as long as the program works towards
// its first page. A sanitized build's first page, counted from its start:
// 7.7 s of processor time on a quiet machine, 9.8 s on cores loaded many
// times over (where it showed after 107 s instead of 12); its "Loading..."
// animation draws for as long as the page takes. A program at work gets
// some processor time every second even on loaded cores.
bool whileWorkingOnItsPage(qint64 processId, const std::function<bool()> &condition, const char *what)
{
    constexpr qint64 pageWork = 3 * 8000;
    constexpr qint64 idleLimit = 30000;
    qint64 used = processorTime(processId);
    QElapsedTimer idle;
    idle.start();
    bool holds = false;
    const bool ended = QTest::qWaitFor(
        [&] {
            if ((holds = condition()))
                return true;
            if (const qint64 now = processorTime(processId); now != used) {
                used = now;
                idle.restart();
            }
            return used < 0 || used > pageWork || idle.elapsed() > idleLimit;
        },
        QDeadlineTimer(QDeadlineTimer::Forever));
    if (ended && holds)
        return true;
    qWarning("No %s: the program used %lld ms of processor time, the last %lld ms ago", what, used, idle.elapsed());
    return false;
}

} // namespace

QString oneProgramWindow(const XDisplay &display, qint64 processId)
{
    QStringList shown;
    if (!whileWorkingOnItsPage(
            processId, [&] { return (shown = display.windows(programWindowTitle, true)).size() == 1; }, "window"))
        return {};
    return shown.first();
}

bool programPageShown(const XDisplay &display, qint64 processId)
{
    return whileWorkingOnItsPage(
        processId, [&] { return programWindowPixels(display.screenshot()) > 0; }, "page shown");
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

bool updateNow(const XDisplay &display, const QString &window)
{
    // The banner's blue, from its top to its foot, where the page shows none.
    const auto bannerShown = [&] {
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
    return waitUntil(bannerShown, 30s) && display.clickSettled(window, updateNowArea, updateNowButton);
}

QByteArray launchLine()
{
    return "| default | info | Application Launch ( Version " + QByteArray(tv::applicationVersion) + " )\n";
}

} // namespace tvtest
