#pragma once

#include <QByteArray>
#include <QString>

class QQmlApplicationEngine;

// What the program shows of its one instance: the window a later start
// brings forward, and the boxes of a start that cannot reach the running
// instance or has no folder for its lock.

// What a later instance does when the first one holds the lock but does not
// answer (stopped, in a debugger for instance): it says so in the log and in a
// message box, so that the user is not left without a window and without a
// word. Returns once the box is closed.
void reportUnreachableInstance();

// What a start does that has no private folder for its lock: it says why
// in the log and in a message box, as for an instance that does not answer.
// Returns once the box is closed.
void reportNoInstanceFolder(const QString &cause);

// Brings the engine's first window forward: restored from minimised, shown
// again when hidden. False when there is no engine or no window.
bool raiseMainWindow(QQmlApplicationEngine *engine);

// The first instance's answer to a message of a later one: raises the
// window, or logs the command it does not know.
void handleInstanceMessage(QQmlApplicationEngine *engine, const QByteArray &message);
