#include "app/UpdateHandOver.h"

#include "app/InstanceFolder.h"
#include "app/ProcessIdentity.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

// "<process> <its start time>", or nothing for a process not known (or, on
// Linux, with a start time of 0 for one that has gone already: nothing
// waits on it).
QByteArray identity(qint64 processId)
{
    if (processId <= 0)
        return {};
    const std::optional<quint64> started = processStartTime(processId);
#ifdef Q_OS_LINUX
    return QByteArray::number(processId) + ' ' + QByteArray::number(started.value_or(0));
#else
    return started ? QByteArray::number(processId) + ' ' + QByteArray::number(*started) : QByteArray();
#endif
}

} // namespace

UpdateHandOver::UpdateHandOver(const QString &folder, const QString &name)
    : m_path(folder + u'/' + besideLockName(u"handover", name))
{
}

void UpdateHandOver::name(qint64 processId) const
{
    write(identity(processId), identity(QCoreApplication::applicationPid()));
}

void UpdateHandOver::nameInPlaceOf(const Process &handing) const
{
    write(identity(QCoreApplication::applicationPid()),
          QByteArray::number(handing.id) + ' ' + QByteArray::number(handing.started));
}

void UpdateHandOver::write(const QByteArray &waitedOn, const QByteArray &handing) const
{
    // The process waited on comes first; the handing instance follows, for
    // the program started in its place; the boot they run in last, alone
    // when no process is named.
    QSaveFile mark(m_path);
    QList<QByteArray> fields;
    if (!waitedOn.isEmpty())
        fields << waitedOn << handing;
    if (const QByteArray boot = bootId(); !boot.isEmpty())
        fields << boot;
    fields.removeAll(QByteArray());
    const QByteArray content = fields.isEmpty() ? QByteArray() : fields.join(' ') + '\n';
    if (!mark.open(QIODevice::WriteOnly) || mark.write(content) != content.size() || !mark.commit())
        qWarning("A start while the update is applied may run the version it replaces: %s",
                 qPrintable(mark.errorString()));
}

void UpdateHandOver::clear() const
{
    QFile::remove(m_path);
}

std::optional<QList<QByteArray>> UpdateHandOver::read() const
{
    QFile mark(m_path);
    if (!mark.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray content = mark.read(160).trimmed();
    QList<QByteArray> fields = content.isEmpty() ? QList<QByteArray>() : content.split(' ');
    // Processes come as pairs of fields; an odd one out at the end is the
    // boot. A mark of an earlier version names no boot, and is read as of
    // this one: in the update onto this version the program handing over is
    // that version, and a start meanwhile must be held back all the same.
    if (fields.size() % 2 == 1 && fields.takeLast() != bootId())
        return std::nullopt;
    return fields;
}

bool UpdateHandOver::inFlight() const
{
    if (!QFileInfo::exists(m_path))
        return false;
    // "<process> <its start time>", and the handing instance's the same way
    // after them: the update is under way while the process waited on lives.
    // A mark that names none is under way for as long as any update waits,
    // and one from a clock set back since is stale as well. So is one of an
    // earlier boot: its processes are gone, and a number and start time of
    // theirs may name another process now.
    const std::optional<QList<QByteArray>> fields = read();
    bool inFlight = false;
    if (fields && (fields->size() == 2 || fields->size() == 4)) {
        inFlight = processLives(fields->at(0).toLongLong(), fields->at(1).toULongLong());
    } else if (fields) {
        const qint64 age = QFileInfo(m_path).lastModified().msecsTo(QDateTime::currentDateTime());
        inFlight = age >= 0 && age <= updateHandOverWait.count();
    }
    if (!inFlight)
        QFile::remove(m_path);
    return inFlight;
}

std::optional<UpdateHandOver::Process> UpdateHandOver::handingInstance() const
{
    const std::optional<QList<QByteArray>> fields = read();
    if (!fields || fields->size() != 4)
        return std::nullopt;
    const Process handing{fields->at(2).toLongLong(), fields->at(3).toULongLong()};
    if (!processLives(handing.id, handing.started))
        return std::nullopt;
    return handing;
}
