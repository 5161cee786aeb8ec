#pragma once

#include <QByteArray>
#include <QString>

class QQmlApplicationEngine;

// One running instance per executable file: a later start of the same file
// asks the first one to come forward and ends.

// What a later instance sends to the first one.
inline constexpr char raiseMessage[] = "^RAISE\n\n";

// The instance key of an executable: its complete base name, "_" and the
// first 8 hex digits of the SHA-1 of its lower-cased canonical path (the
// absolute path for a file that does not exist). Copies in different
// folders get different keys.
QString instanceKey(const QString &executablePath);
// The key of the running executable.
QString instanceKey();

// Brings the engine's first window forward: restored from minimised, shown
// again when hidden. False when there is no engine or no window.
bool raiseMainWindow(QQmlApplicationEngine *engine);

// The first instance's answer to a message of a later one: raises the
// window, or logs the command it does not know.
void handleInstanceMessage(QQmlApplicationEngine *engine, const QByteArray &message);
