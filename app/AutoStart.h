#pragma once

#include <QString>
#include <QStringList>

// Starting the program at logon. On Windows a value named after the
// application under the user's Run key; elsewhere an XDG autostart entry,
// "<application name>.desktop" in the user's autostart folder.

// Writes the entry for the running executable with these arguments when
// enable is true, removes it when false. Failures are not reported.
void setAutoStart(bool enable, const QStringList &arguments);

// The command line the entry starts: the program's path, quoted so that a
// path with blanks or other special characters starts this program and no
// other, then the arguments. In Desktop Entry syntax on Linux (the Exec value,
// escapes included), in Run-key syntax on Windows.
QString autoStartCommand(const QString &program, const QStringList &arguments);

// Where the Linux entry lives.
QString autoStartEntryPath();
