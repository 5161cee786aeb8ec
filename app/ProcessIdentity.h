#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <optional>

// A process known by its number and the moment it started, which together
// name one process and not another one given the same number later.

// When the process started, in the system's clock ticks since boot. Nothing
// for a process that is gone (or a zombie), or where the system does not
// say.
std::optional<quint64> processStartTime(qint64 processId);
// The moment now on the same clock; nothing where the system does not say.
std::optional<quint64> clockTicksNow();
// The system's boot, as the kernel names it afresh at every start of the
// PC: a moment on the clock above, and a process number with it, hold only
// in the boot they were taken in. Empty where the system does not say.
QByteArray bootId();
// Whether the process of that number and start time still runs.
bool processLives(qint64 processId, quint64 startTime);
// Ends the process of that number and start time: asks it first, and after
// `graceMs` forces it. False when it is still there after both (or could not
// be told); true also when it had gone already.
bool endProcess(qint64 processId, quint64 startTime, int graceMs);
