#include "app/UpdateHandOver.h"

#include "app/InstanceFolder.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

// When the process started, in the system's clock ticks since boot: with its
// number it names one process, not another one given the same number later.
// Nothing for a process that is gone (or a zombie), or where the system does
// not say.
std::optional<quint64> processStartTime(qint64 processId)
{
#ifdef Q_OS_LINUX
    QFile stat(u"/proc/%1/stat"_s.arg(processId));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    // "pid (name) state ppid ...": the name may hold anything, the state is
    // the first field after its last parenthesis and the start time the
    // twentieth after the state.
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 1).simplified().split(' ');
    if (fields.size() < 20 || fields.at(0) == "Z" || fields.at(0) == "X")
        return std::nullopt;
    bool ok = false;
    const quint64 started = fields.at(19).toULongLong(&ok);
    return ok ? std::optional(started) : std::nullopt;
#else
    Q_UNUSED(processId);
    return std::nullopt;
#endif
}

bool processLives(qint64 processId, quint64 startTime)
{
    return processId > 0 && processStartTime(processId) == startTime;
}

} // namespace

UpdateHandOver::UpdateHandOver(const QString &folder, const QString &name)
    : m_path(folder + u'/' + besideLockName(u"handover", name))
{
}

void UpdateHandOver::name(qint64 processId) const
{
    QSaveFile mark(m_path);
    QByteArray process;
    if (processId > 0) {
        const std::optional<quint64> started = processStartTime(processId);
#ifdef Q_OS_LINUX
        // One that has gone already names no start time: nothing waits on it.
        process = QByteArray::number(processId) + ' ' + QByteArray::number(started.value_or(0)) + '\n';
#else
        if (started)
            process = QByteArray::number(processId) + ' ' + QByteArray::number(*started) + '\n';
#endif
    }
    if (!mark.open(QIODevice::WriteOnly) || mark.write(process) != process.size() || !mark.commit())
        qWarning("A start while the update is applied may run the version it replaces: %s",
                 qPrintable(mark.errorString()));
}

void UpdateHandOver::clear() const
{
    QFile::remove(m_path);
}

bool UpdateHandOver::inFlight() const
{
    QFile mark(m_path);
    if (!mark.open(QIODevice::ReadOnly))
        return false;
    // "<process> <its start time>": the update is under way while that
    // process lives. A mark that names none is under way for as long as any
    // update waits, and one from a clock set back since is stale as well.
    const QList<QByteArray> process = mark.read(64).trimmed().split(' ');
    bool inFlight = false;
    if (process.size() == 2) {
        inFlight = processLives(process.at(0).toLongLong(), process.at(1).toULongLong());
    } else {
        const qint64 age = QFileInfo(mark).lastModified().msecsTo(QDateTime::currentDateTime());
        inFlight = age >= 0 && age <= updateHandOverWait.count();
    }
    mark.close();
    if (!inFlight)
        QFile::remove(mark.fileName());
    return inFlight;
}
