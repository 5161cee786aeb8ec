#pragma once

#include <QByteArray>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>

namespace tvtest {

class XDisplay;

// The program as a user meets it on an X server (see ProgramSandbox.h for
// how it is run): its window, found by its title; the points of the
// window's fixed layout (720 by 640) that a user clicks; and the lines it
// writes to its standard error in the sandbox's message pattern.

inline const QString programWindowTitle = QStringLiteral("^Tolvane Integration$");
// Waits for exactly one window of the program's title and gives it, empty
// when none came. It gives the list the wait saw: a second look may fall
// between an unmap and a map of the window manager's and find none.
QString oneProgramWindow(const XDisplay &display);
// How much of the screen has the colour of the icon in the header of the
// program's window (its tile).
int programWindowPixels(const QImage &screen);

// The header's settings button, its menu and the menu's "Exit".
inline const QPoint settingsButton(680, 35);
inline const QRect settingsMenu(520, 60, 200, 330);
inline const QPoint exitEntry(551, 358);
// Opens the settings menu once the header has settled, and waits until the
// menu has: its Exit is then where exitEntry says.
bool openSettingsMenu(const XDisplay &display, const QString &window);

QByteArray launchLine();
inline const QByteArray alreadyRunningLine = "| default | info | Application already running! Bye bye [ ± _ ± ]\n";
inline const QByteArray unreachableLine =
    "| default | warning | Application already running, but it does not answer: not started\n";
inline const QByteArray upToDateLine = "| tv.vpk | info | No updates available. Application is up to date.\n";
inline const QByteArray updateRestartLine = "| tv.vpk | warning | Restarting application to update\n";

} // namespace tvtest
