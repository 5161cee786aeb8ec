/*
 * Maps lower-cased column names to indexes once, then reads the query's current row through that
 * map. The typed readers all go through value(), so a name the statement lacks ends in the type's
 * empty or zero default. The query is held by reference: it must outlive this object, and moving
 * it to another row changes what the readers return.
 */
#include "partners/dbframe/PartnerRow.h"

#include <QSqlQuery>
#include <QSqlRecord>
#include <QTimeZone>

namespace dbframe {

PartnerRow::PartnerRow(const QSqlQuery &query)
    : m_query(query)
{
    const QSqlRecord record = query.record();
    // An alias selected twice keeps the index of its last column, because insert() replaces the
    // earlier entry.
    for (int i = 0; i < record.count(); ++i)
        m_columns.insert(record.fieldName(i).toLower(), i);
}

QVariant PartnerRow::value(const QString &column) const
{
    const auto it = m_columns.constFind(column.toLower());
    return it == m_columns.constEnd() ? QVariant() : m_query.value(*it);
}

QString PartnerRow::text(const QString &column) const
{
    return value(column).toString().trimmed();
}

qlonglong PartnerRow::integer(const QString &column) const
{
    // Text columns arrive as text: " 8 " is 8, "S8" is 0.
    const QVariant v = value(column);
    if (v.typeId() == QMetaType::QString)
        return v.toString().trimmed().toLongLong();
    return v.toLongLong();
}

double PartnerRow::number(const QString &column) const
{
    return value(column).toDouble();
}

QString PartnerRow::sex(const QString &column) const
{
    const QString gender = text(column);
    if (gender == QLatin1String("M"))
        return QStringLiteral("Male");
    if (gender == QLatin1String("F"))
        return QStringLiteral("Female");
    return QStringLiteral("Other");
}

QDate PartnerRow::date(const QString &column) const
{
    return value(column).toDate();
}

QDateTime PartnerRow::dateTime(const QString &column) const
{
    return value(column).toDateTime();
}

QDateTime PartnerRow::utcDateTime(const QString &column) const
{
    // The driver's digits, not the moment it made of them in local time.
    const QDateTime wall = dateTime(column);
    // With the clock ten hours ahead of UTC, a stored 02:00 comes out as 12:00.
    return wall.isValid() ? QDateTime(wall.date(), wall.time(), QTimeZone::UTC).toLocalTime() : wall;
}

} // namespace dbframe
