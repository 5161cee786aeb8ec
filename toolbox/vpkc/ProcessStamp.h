#pragma once

#include <QByteArray>
#include <QString>

namespace vpkc {

// A process named so that the name survives its end: the system's boot, the
// process's number and the moment it started. A number is given again to
// another process once the first has gone, and after a restart (a power cut)
// any number may come back; with the start time and the boot beside it, a
// stamp names one process and no other, alive or gone.
struct ProcessStamp {
    QByteArray boot; // the kernel's boot id
    qint64 processId = 0;
    quint64 startTime = 0; // in clock ticks after the boot

    // The process of that number as it runs now; an empty stamp when none
    // does (or it has ended and waits to be reaped).
    static ProcessStamp of(qint64 processId);
    static ProcessStamp ofThisProcess();

    bool isEmpty() const { return processId <= 0; }
    // Whether the process named still runs: this boot, that number, that start.
    bool isAlive() const;

    // "<boot> <process> <start>", and back; an empty stamp for any other text.
    QString toText() const;
    static ProcessStamp fromText(const QString &text);

    friend bool operator==(const ProcessStamp &, const ProcessStamp &) = default;
};

} // namespace vpkc
