#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QProcessEnvironment>
#include <QString>

#include <functional>

namespace tvtest {

class XDisplay;

// The program as a user meets it on an X server (see ProgramSandbox.h for
// how it is run): its window, found by its title; its settings menu's Exit,
// at the points of the window's fixed layout (720 by 640); and the lines it
// writes to its standard error in the sandbox's message pattern.

inline const QString programWindowTitle = QStringLiteral("^Tolvane Integration$");
// Waits for exactly one window of the program's title and gives it, empty
// when none came. It gives the list the wait saw: a second look may fall
// between an unmap and a map of the window manager's and find none.
QString oneProgramWindow(const XDisplay &display);
// The same for the window of a program on its way to its first page, for as
// long as it works towards it (see programPageShown).
QString oneProgramWindow(const XDisplay &display, qint64 processId);
// How much of the screen has the colour of the icon in the header of the
// program's window (its tile).
int programWindowPixels(const QImage &screen);
// Waits until the program's window shows its page (its header's tile, which
// shows once the page has loaded) for as long as the program, by its process,
// works towards it. The page is the program's own work, some seconds of
// processor time, while how long that takes depends on what else the
// machine runs: so the wait gives up once the program has used three times
// that work, or none at all for half a minute (it waits for what never
// comes, or is gone), never at a given hour.
bool programPageShown(const XDisplay &display, qint64 processId);
// Waits in the same way until the condition holds, for as long as the
// programs, by their processes, work together towards it (a later start
// on its way to its asking and the instance that makes its window for it,
// say): what they use in all is held to three first pages' work, and the
// wait gives up once none of them used any for half a minute, or all are
// gone. Says what did not come, by `what`, when it gives up.
bool whileProgramsWork(const QList<qint64> &processIds, const std::function<bool()> &condition, const char *what);

// Opens the settings menu once the header has settled, waits until the menu
// has, and moves the pointer onto its Exit: a click there (clickHere())
// chooses it.
bool pointAtExit(const XDisplay &display, const QString &window);
// Chooses the settings menu's "Check for Updates", as pointAtExit opens it.
bool checkForUpdates(const XDisplay &display, const QString &window);
// Clicks "Update Now" on the banner at the top of the page that says that an
// update is to begin, once the banner has settled.
bool updateNow(const XDisplay &display, const QString &window);
// Puts the pointer on the banner's "Update Now", once the banner shows, for
// a click from the test itself (XDisplay::clickHere).
bool pointAtUpdateNow(const XDisplay &display, const QString &window);

// A later start of `program` (the user's click on its icon) that is to bring
// the window of the running process forward and end with its goodbye: why
// not, empty when it did.
QByteArray raisedByALaterStart(const XDisplay &display, const QString &program,
                               const QProcessEnvironment &environment, qint64 running);

QByteArray launchLine();
inline const QByteArray alreadyRunningLine = "| default | info | Application already running! Bye bye [ ± _ ± ]\n";
inline const QByteArray unreachableLine =
    "| default | warning | Application already running, but it does not answer: not started\n";
inline const QByteArray upToDateLine = "| tv.vpk | info | No updates available. Application is up to date.\n";
inline const QByteArray updateRestartLine = "| tv.vpk | warning | Restarting application to update\n";

} // namespace tvtest
