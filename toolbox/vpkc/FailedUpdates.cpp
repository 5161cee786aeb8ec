/*
 * Remembers the last failed update on disk and decides from that whether a package is held back.
 * Recording a failure replaces the previous JSON record, and a failure of the package itself first
 * writes its hash to a separate mark file. A look consults the mark before the JSON record, and
 * the first rule that holds the package back supplies the sentence returned. The files are read
 * again on each call, so the object holds no state but the folder. Hashes are lower-cased before
 * they are stored or compared.
 */
#include "toolbox/vpkc/FailedUpdates.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <algorithm>
#include <array>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace vpkc {

namespace {

using namespace Qt::StringLiterals;

// Indexed by the value of Cause, so the order must follow the enum: NoHelper is 7 and gives "no
// helper". The names are stored in the record, and renaming one makes records that hold the old
// name count as no record.
constexpr std::array causeNames{"package"_L1,     "not ending"_L1,  "unreadable"_L1,  "spoiled"_L1,
                                "not written"_L1, "no exchange"_L1, "interrupted"_L1, "no helper"_L1,
                                "helper not started"_L1};

struct Failure {
    QString sha256;
    FailedUpdates::Cause cause = FailedUpdates::Cause::OfThePackage;
    int failures = 0;
    QDateTime at;
    QString why;
    ProcessStamp by;
    QString helper;
};

std::optional<Failure> readFailure(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Damaged or cut JSON gives an empty object, which the check below turns into no record.
    const QJsonObject object = QJsonDocument::fromJson(file.read(64 * 1024)).object();
    const auto cause = std::find(causeNames.cbegin(), causeNames.cend(), object.value("cause"_L1).toString());
    // For an unknown cause name the index is one past the last name; the check below drops that
    // record before the value is used.
    Failure failure{object.value("sha256"_L1).toString(), FailedUpdates::Cause(cause - causeNames.cbegin()),
                    object.value("failures"_L1).toInt(),
                    QDateTime::fromString(object.value("at"_L1).toString(), Qt::ISODateWithMs),
                    object.value("why"_L1).toString(), ProcessStamp::fromText(object.value("by"_L1).toString()),
                    object.value("helper"_L1).toString()};
    if (cause == causeNames.cend() || failure.sha256.isEmpty() || failure.failures < 1 || !failure.at.isValid())
        return std::nullopt;
    return failure;
}

// QSaveFile puts the new content in place only at commit, so after a failed write the previous
// file is still there whole.
bool wholly(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

// A moment of today by its time of day, another by its day too.
QString spokenMoment(const QDateTime &moment, const QDateTime &now)
{
    const QDateTime local = moment.toLocalTime();
    return local.toString(local.date() == now.toLocalTime().date() ? u"HH:mm"_s : u"ddd d MMM HH:mm"_s);
}

} // namespace

QString FailedUpdates::rolledBackMark() const
{
    return m_folder + "/rolled-back"_L1;
}

QString FailedUpdates::failureFile() const
{
    return m_folder + "/failed-update"_L1;
}

QString FailedUpdates::helperFile(const QString &path)
{
    struct stat info{};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode)
        || ::access(QFile::encodeName(path).constData(), X_OK) != 0)
        return {};
    // The change time moves on a chmod as well, so a file whose permissions were repaired gets
    // another text. The nanoseconds are padded to nine digits: 5 s and 42 ns give "5.000000042".
    return u"%1 %2.%3 %4:%5"_s.arg(qlonglong(info.st_size))
        .arg(qlonglong(info.st_ctim.tv_sec))
        .arg(qlonglong(info.st_ctim.tv_nsec), 9, 10, QChar(u'0'))
        .arg(qulonglong(info.st_dev))
        .arg(qulonglong(info.st_ino));
}

std::chrono::minutes FailedUpdates::retryDelay(int failures)
{
    using namespace std::chrono_literals;
    if (failures <= 1)
        return 0min;
    constexpr std::chrono::minutes longest = 24h;
    // The cap keeps the shift within int for any count. Two failures give 20 minutes, three 40,
    // eight 1280; nine would give 2560 and are held to 1440, one day.
    const int doublings = std::min(failures - 2, 16);
    return std::min(longest, std::chrono::minutes(20min * (1 << doublings)));
}

QString FailedUpdates::record(const QString &sha256, Cause cause, const QString &why, const ProcessStamp &by,
                             const QDateTime &at, const QString &helper) const
{
    QDir().mkpath(m_folder);
    const QString sha = sha256.toLower();
    // First what every version reads: a package kept back is kept back
    // also should what follows not be written.
    if (cause == Cause::OfThePackage && !wholly(rolledBackMark(), sha.toLatin1() + '\n'))
        return u"Cannot record the package that failed in %1"_s.arg(rolledBackMark());
    const std::optional<Failure> last = readFailure(failureFile());
    // Must be read before the record is replaced below. Another package or another cause starts
    // again at 1, so two "not ending" failures followed by a "spoiled" one count as one.
    const int failures = last && last->sha256 == sha && last->cause == cause ? last->failures + 1 : 1;
    QJsonObject object{{"sha256"_L1, sha},
                       {"cause"_L1, causeNames.at(size_t(cause))},
                       {"failures"_L1, failures},
                       {"at"_L1, at.toUTC().toString(Qt::ISODateWithMs)},
                       {"why"_L1, why},
                       {"by"_L1, by.toText()}};
    if (!helper.isEmpty())
        object.insert("helper"_L1, helper);
    if (!wholly(failureFile(), QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n'))
        return u"Cannot record the failed update in %1"_s.arg(failureFile());
    return {};
}

void FailedUpdates::forget(const QString &sha256) const
{
    // Removes the record only if it is about this package; the rolled-back mark stays in either
    // case.
    const std::optional<Failure> last = readFailure(failureFile());
    if (last && last->sha256 == sha256.toLower())
        QFile::remove(failureFile());
}

QString FailedUpdates::keptBack(const QString &sha256, const QString &version, const QDateTime &now, bool inItsPlace,
                                const QString &helper) const
{
    const QString sha = sha256.toLower();
    const std::optional<Failure> last = readFailure(failureFile());
    const bool isLast = last && last->sha256 == sha;
    QFile mark(rolledBackMark());
    // The mark alone is enough to hold the package back; the JSON record only adds the reason when
    // it describes the same package.
    if (mark.open(QIODevice::ReadOnly)
        && QString::fromLatin1(mark.read(128)).trimmed().compare(sha, Qt::CaseInsensitive) == 0) {
        const QString why = isLast && last->cause == Cause::OfThePackage ? u": "_s + last->why : QString();
        return u"Update to %1 kept back until a newer one comes: it did not start here%2"_s.arg(version, why);
    }
    if (!isLast || last->cause == Cause::OfThePackage)
        return {};
    // This cause is settled here either way: the retry delay and the process that recorded the
    // failure play no part in it.
    if (last->cause == Cause::NoHelper) {
        // Missing, or the very file that could not be started: a try would
        // fail as the last did.
        if (!helper.isEmpty() && helper != last->helper)
            return {};
        return u"Update to %1 kept back until the update helper is back or a newer one comes: %2"_s.arg(version,
                                                                                                       last->why);
    }
    // Holds however long ago the failure was, so it comes before the delay.
    if (inItsPlace || last->by.isAlive())
        return u"Update to %1 kept back for now, a later look tries it again: %2"_s.arg(version, last->why);
    // With three failures, the last at 12:00, the package is held until 12:40 and may be taken at
    // exactly that moment. After one failure the delay is zero.
    const QDateTime next = last->at.addSecs(std::chrono::seconds(retryDelay(last->failures)).count());
    if (now < next)
        return u"Update to %1 kept back until %2, after %3 failed tries: %4"_s.arg(
            version, spokenMoment(next, now), QString::number(last->failures), last->why);
    return {};
}

} // namespace vpkc
