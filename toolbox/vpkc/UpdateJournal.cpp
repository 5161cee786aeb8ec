/*
 * Stores one update's progress as a compact JSON object and turns it back into an Entry, with an
 * advisory lock file beside it for processes that read and then rewrite it. Neither read, write
 * nor clear takes that lock, so a caller that changes the journal constructs a Lock first, checks
 * isHeld and keeps it over the whole sequence. Writing and clearing report failure as text, empty
 * on success, and sync the folder afterwards; reading turns a missing or unusable file into
 * nothing.
 */
#include "toolbox/vpkc/UpdateJournal.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QThread>

#include <algorithm>
#include <array>
#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vpkc {

namespace {

using namespace Qt::StringLiterals;

// Indexed by the numeric value of State in both directions, so the order must match the enum; the
// words are also the file's format, and a changed one makes an existing journal unreadable.
constexpr std::array stateNames{"handed over"_L1, "exchanged"_L1, "confirmed"_L1, "rolling back"_L1};
// A journal is a few hundred bytes; anything much larger is not one.
constexpr qint64 largestJournal = 64 * 1024;

QString idText(const UpdateJournal::FolderId &id)
{
    return id.isEmpty() ? QString() : u"%1:%2"_s.arg(id.device).arg(id.inode);
}

// Reverses idText: "2049:131" gives device 2049 and inode 131. Empty text splits into one part and
// so gives the empty id.
UpdateJournal::FolderId idFromText(const QString &text)
{
    const QStringList parts = text.split(u':');
    if (parts.size() != 2)
        return {};
    return {parts.at(0).toULongLong(), parts.at(1).toULongLong()};
}

// The rename that replaced the file is on the disk only once its folder is.
void syncFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

UpdateJournal::FolderId UpdateJournal::FolderId::of(const QString &path)
{
    struct stat info{};
    // lstat does not follow a symbolic link, so a link to a folder yields the empty id, not its
    // target's.
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return {};
    return {quint64(info.st_dev), quint64(info.st_ino)};
}

UpdateJournal::Lock::Lock(const UpdateJournal &journal, std::chrono::milliseconds wait)
{
    QDir().mkpath(QFileInfo(journal.file()).absolutePath());
    m_fd = ::open(QFile::encodeName(journal.file() + ".lock"_L1).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_fd < 0)
        return;
    const QDeadlineTimer deadline(wait);
    for (;;) {
        // Tried without blocking and repeated every 10 ms, since a blocking flock could not keep
        // to the deadline; even a wait of zero gets one attempt.
        if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
            m_held = true;
            return;
        }
        if ((errno != EWOULDBLOCK && errno != EINTR) || deadline.hasExpired())
            return;
        QThread::msleep(10);
    }
}

UpdateJournal::Lock::~Lock()
{
    // Closing the descriptor releases the flock. The lock file itself stays, as removing it could
    // let two processes lock different files of the same name.
    if (m_fd >= 0)
        ::close(m_fd);
}

QString UpdateJournal::stateName(State state)
{
    return stateNames.at(size_t(state));
}

std::optional<UpdateJournal::Entry> UpdateJournal::read() const
{
    QFile file(m_file);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // A file past the bound is cut short, fails to parse and gives an empty object, whose missing
    // state is rejected below.
    const QJsonObject object = QJsonDocument::fromJson(file.read(largestJournal)).object();
    Entry entry;
    const auto state = std::find(stateNames.cbegin(), stateNames.cend(), object.value("state"_L1).toString());
    if (state == stateNames.cend())
        return std::nullopt;
    entry.state = State(state - stateNames.cbegin());
    entry.helper = ProcessStamp::fromText(object.value("helper"_L1).toString());
    entry.program = ProcessStamp::fromText(object.value("program"_L1).toString());
    for (const QJsonValue &argument : object.value("helperArguments"_L1).toArray())
        entry.helperArguments.append(argument.toString());
    entry.staging = object.value("staging"_L1).toString();
    entry.aside = object.value("aside"_L1).toString();
    entry.previous = idFromText(object.value("previous"_L1).toString());
    entry.why = object.value("why"_L1).toString();
    return entry;
}

QString UpdateJournal::write(const Entry &entry) const
{
    const QJsonObject object{
        {"state"_L1, stateName(entry.state)},
        {"helper"_L1, entry.helper.toText()},
        {"program"_L1, entry.program.toText()},
        {"helperArguments"_L1, QJsonArray::fromStringList(entry.helperArguments)},
        {"staging"_L1, entry.staging},
        {"aside"_L1, entry.aside},
        {"previous"_L1, idText(entry.previous)},
        {"why"_L1, entry.why},
    };
    const QString folder = QFileInfo(m_file).absolutePath();
    QDir().mkpath(folder);
    QSaveFile file(m_file);
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    // Until commit renames the new file into place, a failure leaves the earlier journal
    // untouched.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return u"Cannot write %1: %2"_s.arg(m_file, file.errorString());
    syncFolder(folder);
    return {};
}

QString UpdateJournal::clear() const
{
    if (!QFile::exists(m_file))
        return {};
    QFile file(m_file);
    if (!file.remove())
        return u"Cannot remove %1: %2"_s.arg(m_file, file.errorString());
    // Without this, a power cut could bring the removed journal back.
    syncFolder(QFileInfo(m_file).absolutePath());
    return {};
}

} // namespace vpkc
