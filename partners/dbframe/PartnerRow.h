#pragma once

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QVariant>

class QSqlQuery;

namespace dbframe {

// The current row of an executed query, read by column name. Names are
// looked up without regard to case, once per query rather than per value. A
// name the statement does not select reads as a null value.
class PartnerRow
{
public:
    explicit PartnerRow(const QSqlQuery &query);

    QVariant value(const QString &column) const;
    // The value as text without surrounding white space; NULL reads as "".
    QString text(const QString &column) const;
    // The value as an integer; NULL and text that is no number read as 0.
    qlonglong integer(const QString &column) const;
    double number(const QString &column) const;
    // The trimmed text "M" as "Male", "F" as "Female" (in capitals only),
    // anything else, NULL included, as "Other".
    QString sex(const QString &column) const;
    QDate date(const QString &column) const;
    QDateTime dateTime(const QString &column) const;
    // A column that keeps UTC, which the driver hands over as a wall time
    // without a zone: that moment on the pharmacy's clock, as the records
    // carry their times (the SQL register writes a record's digits as local
    // time, and the epoch is a local day). NULL reads as invalid.
    QDateTime utcDateTime(const QString &column) const;

private:
    const QSqlQuery &m_query;
    QHash<QString, int> m_columns; // lower-case name -> index
};

} // namespace dbframe
