#pragma once

#include <QDateTime>
#include <QString>
#include <QStringView>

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

// For a partner whose wall time is read from a fixed part of its text (its
// fraction of a second dropped): that wall time, and, when the rest of the
// text names a zone after an optional fraction, the same wall time at that
// zone, in local time. A rest that names no zone Qt reads leaves the wall
// time as it is.
inline QDateTime atZoneOf(const QDateTime &wall, QStringView rest)
{
    if (!wall.isValid())
        return wall;
    qsizetype at = 0;
    if (at < rest.size() && (rest[at] == u'.' || rest[at] == u',')) {
        ++at;
        while (at < rest.size() && rest[at].isDigit())
            ++at;
    }
    const QStringView zone = rest.sliced(at);
    if (zone.isEmpty())
        return wall;
    const QDateTime zoned =
        QDateTime::fromString(wall.toString(QStringLiteral("yyyy-MM-ddThh:mm:ss")) + zone.toString(), Qt::ISODate);
    return zoned.isValid() ? zoned.toLocalTime() : wall;
}

} // namespace partnertime
