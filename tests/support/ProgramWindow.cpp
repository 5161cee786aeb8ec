#include "tests/support/ProgramWindow.h"

#include "tests/support/Await.h"
#include "tests/support/XDisplay.h"
#include "tvversion.h"

#include <QColor>
#include <QStringList>

using namespace std::chrono_literals;

namespace tvtest {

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

bool openSettingsMenu(const XDisplay &display, const QString &window)
{
    return display.clickSettled(window, QRect(0, 0, 720, 70), settingsButton) && display.settled(window, settingsMenu);
}

QByteArray launchLine()
{
    return "| default | info | Application Launch ( Version " + QByteArray(tv::applicationVersion) + " )\n";
}

} // namespace tvtest
