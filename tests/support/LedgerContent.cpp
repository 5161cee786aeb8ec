/*
 * Builds the record expected for a ledger key from JSON templates. The key names a partner and a
 * number; expected starts from the shared "hand-off" fields, lays the partner's fields over them
 * and, for a changed record, those under "changed" last. The partner's values pass through
 * filledIn, which puts the number and the time of entry in place of the placeholders. Local times
 * follow the process's time zone, so keepPharmacyTime has to run before expected where they are to
 * be Brisbane's.
 */
#include "tests/support/LedgerContent.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <ctime>

namespace tvtest {

namespace {

// The templates, read once: {"sql": {"<partner>": {...}, ...}, "cloud": {...}}.
const QJsonObject &templates()
{
    // qFatal ends the process, so an unreadable template file stops the run here instead of giving
    // empty records.
    static const QJsonObject all = [] {
        QFile file(QStringLiteral(TV_LEDGER_DATA_DIR "/ledger/records.json"));
        if (!file.open(QIODevice::ReadOnly))
            qFatal("the ledger's record templates cannot be read: %s", qPrintable(file.errorString()));
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
        if (!document.isObject())
            qFatal("the ledger's record templates are not a JSON object: %s", qPrintable(error.errorString()));
        return document.object();
    }();
    return all;
}

// A moment as PostgreSQL writes a timestamp (without time zone) in JSON:
// local time, its fraction of a second without trailing zeros.
QString timestampText(const QDateTime &moment)
{
    const QDateTime local = moment.toLocalTime();
    QString text = local.toString(QStringLiteral("yyyy-MM-ddThh:mm:ss"));
    if (const int ms = local.time().msec(); ms != 0) {
        // Padded to three digits before the zeros are cut: 50 ms becomes "050" and then ".05",
        // while 120 ms becomes ".12".
        QString fraction = QStringLiteral("%1").arg(ms, 3, 10, QLatin1Char('0'));
        while (fraction.endsWith(u'0'))
            fraction.chop(1);
        text += u'.' + fraction;
    }
    return text;
}

// Calls itself for arrays and objects, so placeholders work at any depth. Only text values change;
// keys, numbers, booleans and null stay as they are, and a filled-in text remains a text even when
// it is all digits.
QJsonValue filledIn(const QJsonValue &value, qint64 number, const QDateTime &entered)
{
    if (value.isArray()) {
        QJsonArray out;
        for (const QJsonValue &element : value.toArray())
            out.append(filledIn(element, number, entered));
        return out;
    }
    if (value.isObject()) {
        QJsonObject out;
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            out.insert(it.key(), filledIn(it.value(), number, entered));
        return out;
    }
    if (!value.isString())
        return value;
    // Group 1 is the offset of {n+5}, groups 2 and 3 are the zone and the Qt date format, group 4
    // is {timestamp}. The format ends at the first closing brace, so it cannot hold one.
    static const QRegularExpression placeholder(
        QStringLiteral(R"(\{(?:n(?:\+(\d+))?|(local|utc):([^}]*)|(timestamp))\})"));
    const QString text = value.toString();
    // With number 7, "A{n}-{n+5}" becomes "A7-12"; a plain {n} captures no offset, and toLongLong
    // reads that empty text as 0.
    QString out;
    qsizetype from = 0;
    for (auto it = placeholder.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        out += text.mid(from, match.capturedStart() - from);
        if (match.hasCaptured(4))
            out += timestampText(entered);
        else if (match.hasCaptured(2))
            out += (match.captured(2) == QLatin1String("utc") ? entered.toUTC() : entered.toLocalTime())
                       .toString(match.captured(3));
        else
            out += QString::number(number + match.captured(1).toLongLong());
        from = match.capturedEnd();
    }
    return out + text.mid(from);
}

} // namespace

// The sign in a POSIX TZ value is reversed: "AEST-10" is ten hours ahead of UTC.
void LedgerContent::keepPharmacyTime()
{
    // Written out, so that no zone file is needed: Brisbane keeps no
    // daylight saving.
    qputenv("TZ", "AEST-10");
    tzset();
}

QJsonObject LedgerContent::expected(const QString &key, const QDateTime &entered, bool changed, Form form)
{
    // Split at the last dash, so a partner's name may hold dashes itself: "ab-cd-12" gives "ab-cd"
    // and 12.
    const qsizetype dash = key.lastIndexOf(u'-');
    const qint64 number = key.mid(dash + 1).toLongLong();
    const QJsonObject ofRegister =
        templates().value(form == Form::Sql ? QStringLiteral("sql") : QStringLiteral("cloud")).toObject();
    const QJsonObject partner = ofRegister.value(key.left(dash)).toObject();
    if (partner.isEmpty())
        return {};
    // As every hand-off of the run's polls gives it.
    QJsonObject record = ofRegister.value(QStringLiteral("hand-off")).toObject();
    // insert replaces a value already there, so the partner's fields win over the hand-off's.
    for (auto it = partner.begin(); it != partner.end(); ++it)
        if (it.key() != QLatin1String("changed"))
            record.insert(it.key(), filledIn(it.value(), number, entered));
    // Fields that "changed" does not name keep the values set above.
    if (changed) {
        const QJsonObject fields = partner.value(QStringLiteral("changed")).toObject();
        for (auto it = fields.begin(); it != fields.end(); ++it)
            record.insert(it.key(), filledIn(it.value(), number, entered));
    }
    return record;
}

} // namespace tvtest
