/*
 * Takes a process's identity from Linux's /proc and later checks whether that same process still
 * runs. A stamp joins the boot id with the number and start time from the stat line; isAlive()
 * reads the number afresh and compares all of it. Unusable stat lines and malformed text give an
 * empty stamp.
 */
#include "toolbox/vpkc/ProcessStamp.h"

#include <QCoreApplication>
#include <QFile>
#include <QList>

namespace vpkc {

namespace {

using namespace Qt::StringLiterals;

QByteArray bootId()
{
    QFile boot(u"/proc/sys/kernel/random/boot_id"_s);
    return boot.open(QIODevice::ReadOnly) ? boot.read(64).trimmed() : QByteArray();
}

} // namespace

ProcessStamp ProcessStamp::of(qint64 processId)
{
    if (processId <= 0)
        return {};
    QFile stat(u"/proc/%1/stat"_s.arg(processId));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    // "pid (name) state ppid ...": the name may hold blanks and parentheses,
    // so the fields are counted from the last ")"; the start time is the
    // twentieth after the state.
    const QByteArray line = stat.read(4096);
    // Without a ")", even on an empty read, lastIndexOf() gives -1, so the slice starts at 0 and
    // stays in range.
    const QList<QByteArray> fields = line.sliced(line.lastIndexOf(')') + 1).simplified().split(' ');
    if (fields.size() < 20 || fields.first() == "Z" || fields.first() == "X")
        return {};
    bool ok = false;
    const quint64 started = fields.at(19).toULongLong(&ok);
    if (!ok)
        return {};
    return {bootId(), processId, started};
}

ProcessStamp ProcessStamp::ofThisProcess()
{
    return of(QCoreApplication::applicationPid());
}

bool ProcessStamp::isAlive() const
{
    if (isEmpty())
        return false;
    const ProcessStamp now = of(processId);
    // A reused number fails here on its different start time.
    return !now.isEmpty() && now.startTime == startTime && now.boot == boot;
}

QString ProcessStamp::toText() const
{
    if (isEmpty())
        return {};
    return u"%1 %2 %3"_s.arg(QString::fromLatin1(boot)).arg(processId).arg(startTime);
}

ProcessStamp ProcessStamp::fromText(const QString &text)
{
    // Empty parts are kept, so a stamp without a boot id survives: " 12 345" splits into "", "12"
    // and "345".
    const QStringList parts = text.split(u' ');
    if (parts.size() != 3)
        return {};
    bool processOk = false;
    bool startOk = false;
    ProcessStamp stamp{parts.at(0).toLatin1(), parts.at(1).toLongLong(&processOk), parts.at(2).toULongLong(&startOk)};
    return processOk && startOk && stamp.processId > 0 ? stamp : ProcessStamp();
}

} // namespace vpkc
