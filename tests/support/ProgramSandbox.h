#pragma once

#include <QByteArray>
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace tvtest {

class XDisplay;

// The program run as a process of its own with private user folders under a
// temporary root: its settings file, its log and the environment that points
// it there. The program looks for an update before anything else; the feed
// set up here offers the running version, so it finds none and never reaches
// out of the machine.

// <root>/config/<organisation>/<settings file>.ini
QString programSettingsFile(const QTemporaryDir &root);
// Writes the settings file anew with the update feed, then the extra lines
// ("key=value" under [General], or whole groups), as the program reads it.
bool writeProgramSettings(const QTemporaryDir &root, const QString &feed, const QByteArray &extra = {});
// HOME and the XDG folders under root, a feed offering the running version,
// no Qt message pattern, no update hooks, the offscreen platform and no leak
// report (Qt and QML keep some memory until exit on purpose).
QProcessEnvironment programEnvironment(const QTemporaryDir &root);
// The same on an X server.
QProcessEnvironment onDisplay(QProcessEnvironment environment, const XDisplay &display);

QString programLogFolder(const QTemporaryDir &root);
// The lines of the one log file there; empty when there is none or several.
QStringList programLogLines(const QTemporaryDir &root);

QByteArray readWholeFile(const QString &path);

// The processes whose environment is the sandbox's (by its runtime folder):
// the programs a test started, and those they started in turn (the update
// helper, the program it or the program itself starts anew), of which the
// test holds no handle.
QList<qint64> sandboxProcesses(const QTemporaryDir &root);
// The one process of the sandbox once there is exactly one, within a
// minute; 0 when there is none or there are several all that time.
qint64 oneSandboxProcess(const QTemporaryDir &root);
// How many connections of later starts the program's instance holds open
// now, by the system's table of local sockets: each one its raise socket
// (in the sandbox's runtime folder) took and has not closed. A start waits
// on its connection until it is answered for good.
int instanceConnections(const QTemporaryDir &root);
// The same for an instance whose lock and sockets are in `folder` (a test's
// own runtime folder, say).
int instanceConnections(const QString &folder);
// Kills every process of the sandbox and waits (a minute at most) until
// they are gone; false when some are left.
bool endSandboxProcesses(const QTemporaryDir &root);
// Every process of the sandbox stopped where it is, then killed, as a power
// cut ends them: none of them goes on a step while another is gone already
// (an update helper would roll back an updated program ended before it).
// False when some are left after a minute.
bool cutThePower(const QTemporaryDir &root);

// The threads of a process (this one's, say) that bear the name, by their
// ids: the thread that answers later starts is "Later starts".
QList<qint64> threadsNamed(qint64 processId, const QByteArray &name);
// How many times the thread has gone to sleep after it was woken so far
// (its voluntary context switches); -1 once it is gone. A thread that waits
// for work is woken by that work alone, or by a timer of its own.
qint64 timesWoken(qint64 processId, qint64 threadId);
// The processor time the process has used so far on all its threads, in
// milliseconds (to the system's clock tick); -1 once it is gone.
qint64 processorTime(qint64 processId);

} // namespace tvtest
