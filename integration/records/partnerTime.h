#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringView>
#include <QTime>

// The moments partners give as ISO 8601 text, as the records carry them: on
// the pharmacy's clock. The register keeps local time (the SQL register
// writes a record's digits in the record's own zone) and the epoch filter
// takes a record's calendar date, so a moment given with a zone ("Z",
// "+10:00") becomes the same moment in local time here: left in UTC, a
// script dispensed at 09:30 in Brisbane would be stored as 23:30 the day
// before, and dropped as older than an epoch set to its own day. A moment
// given without a zone already names the pharmacy's wall time and stays
// as it is.
namespace partnertime {

// The text as Qt reads ISO 8601 (fractions of a second included); invalid
// when it does not parse.
inline QDateTime fromIso(const QString &text)
{
    return QDateTime::fromString(text, Qt::ISODateWithMs).toLocalTime();
}

// For a partner whose moment is read to the second from the start of its
// text ("yyyy-MM-ddThh:mm:ss", any fraction of a second dropped): that
// moment at the zone the text names after the fraction, in local time; with
// no zone, or one Qt does not read, the wall time the digits name. A zoned
// moment is read with its zone, never first as a local time: a partner on
// standard time or UTC writes wall times in the hour the pharmacy's clock
// skips in spring, which read locally Qt moves on by an hour before the zone
// is applied, an hour late at the register.
inline QDateTime fromIsoToTheSecond(const QString &text)
{
    constexpr qsizetype wallLength = 19;
    const QStringView all(text);
    if (all.size() < wallLength || all[10] != u'T')
        return {};
    const QStringView wall = all.first(wallLength);
    const QDate date = QDate::fromString(wall.first(10), u"yyyy-MM-dd");
    const QTime time = QTime::fromString(wall.sliced(11), u"hh:mm:ss");
    if (!date.isValid() || !time.isValid())
        return {};
    const QStringView rest = all.sliced(wallLength);
    qsizetype at = 0;
    if (at < rest.size() && (rest[at] == u'.' || rest[at] == u',')) {
        ++at;
        while (at < rest.size() && rest[at].isDigit())
            ++at;
    }
    const QStringView zone = rest.sliced(at);
    if (!zone.isEmpty()) {
        const QDateTime zoned = QDateTime::fromString(wall.toString() + zone.toString(), Qt::ISODate);
        if (zoned.isValid())
            return zoned.toLocalTime();
    }
    return QDateTime(date, time);
}

} // namespace partnertime
