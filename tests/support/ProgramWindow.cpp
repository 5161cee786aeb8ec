#include "tests/support/ProgramWindow.h"

#include "tests/support/Await.h"
#include "tests/support/XDisplay.h"
#include "tvversion.h"

#include <QColor>
#include <QPoint>
#include <QRect>
#include <QStringList>

using namespace std::chrono_literals;

namespace tvtest {

namespace {

// The header's settings button, its menu and the menu's "Exit".
const QPoint settingsButton(680, 35);
const QRect settingsMenu(520, 60, 200, 330);
const QPoint exitEntry(551, 358);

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

bool pointAtExit(const XDisplay &display, const QString &window)
{
    const auto place = display.geometry(window);
    return place && display.clickSettled(window, QRect(0, 0, 720, 70), settingsButton)
        && display.settled(window, settingsMenu) && display.moveTo(place->topLeft() + exitEntry);
}

QByteArray launchLine()
{
    return "| default | info | Application Launch ( Version " + QByteArray(tv::applicationVersion) + " )\n";
}

} // namespace tvtest
