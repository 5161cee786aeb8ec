/*
 * Converts single values between Qt types, JSON and text. Date-times are written by dateTimeToText
 * and read by dateTimeFromText, so one settings object governs both directions. The readers differ
 * in strictness: double and bool take only their own JSON type, while QString and qint32 also
 * accept other scalars.
 */
#include "cloud/runtime/ValueHelpers.h"

#include <QJsonDocument>
#include <QVariant>

#include <limits>

namespace restruntime {

QString dateTimeToText(const QDateTime &value, const DateTimeSettings &settings)
{
    // An invalid date-time becomes empty text, so in JSON it is an empty string and not null.
    if (!value.isValid())
        return QString();
    // Written in UTC: by default, 12:00 at an offset of +02:00 goes out as 10:00 with a Z. If both
    // settings are set, the format string wins over the date format.
    const QDateTime utc = value.toUTC();
    if (settings.isFormatSet)
        return utc.toString(settings.format);
    if (settings.isDateFormatSet)
        return utc.toString(settings.dateFormat);
    return utc.toString(Qt::ISODate);
}

QDateTime dateTimeFromText(const QString &text, const DateTimeSettings &settings)
{
    if (settings.isFormatSet)
        return QDateTime::fromString(text, settings.format);
    if (settings.isDateFormatSet)
        return QDateTime::fromString(text, settings.dateFormat);
    return QDateTime::fromString(text, Qt::ISODate);
}

QJsonValue toJsonValue(const QString &value)
{
    return QJsonValue(value);
}

QJsonValue toJsonValue(const QDate &value)
{
    return QJsonValue(value.toString(Qt::ISODate));
}

QJsonValue toJsonValue(const QDateTime &value, const DateTimeSettings &settings)
{
    return QJsonValue(dateTimeToText(value, settings));
}

QJsonValue toJsonValue(qint32 value)
{
    return QJsonValue(value);
}

QJsonValue toJsonValue(double value)
{
    return QJsonValue(value);
}

QJsonValue toJsonValue(bool value)
{
    return QJsonValue(value);
}

bool fromJsonValue(QString &value, const QJsonValue &json)
{
    switch (json.type()) {
    case QJsonValue::String:
        value = json.toString();
        return true;
    case QJsonValue::Bool:
        value = json.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        return true;
    case QJsonValue::Double:
        // Six significant digits are kept: 1234.5 gives "1234.5", and 1234567 gives "1.23457e+06".
        value = QString::number(json.toDouble(), 'g', 6);
        return true;
    default:
        return false;
    }
}

bool fromJsonValue(QDate &value, const QJsonValue &json)
{
    if (!json.isString())
        return false;
    // The field is overwritten even when the text is no date; it then holds an invalid date.
    value = QDate::fromString(json.toString(), Qt::ISODate);
    return value.isValid();
}

bool fromJsonValue(QDateTime &value, const QJsonValue &json, const DateTimeSettings &settings)
{
    if (!json.isString())
        return false;
    // toLocalTime keeps the instant and changes only how it is expressed.
    value = dateTimeFromText(json.toString(), settings).toLocalTime();
    return value.isValid();
}

bool fromJsonValue(qint32 &value, const QJsonValue &json)
{
    if (json.isUndefined() || json.isNull() || json.isArray() || json.isObject())
        return false;
    // Strings, booleans and numbers that are no whole 32-bit value read as 0.
    value = json.toInt(0);
    // True even when the fallback was used: 2.5 gives 0 and counts as valid.
    return true;
}

bool fromJsonValue(double &value, const QJsonValue &json)
{
    // JSON has one number type, so a whole number such as 3 passes too; a quoted "3" does not.
    if (!json.isDouble())
        return false;
    value = json.toDouble();
    return true;
}

bool fromJsonValue(bool &value, const QJsonValue &json)
{
    if (!json.isBool())
        return false;
    value = json.toBool();
    return true;
}

QJsonObject parseJsonObject(const QString &text)
{
    // The parser rejects a text with anything but white space after the object, so the cut at the
    // first NUL has to come before parsing.
    QByteArray bytes = text.toUtf8();
    if (const qsizetype nul = bytes.indexOf('\0'); nul >= 0)
        bytes.truncate(nul);
    return QJsonDocument::fromJson(bytes).object();
}

QString indentedJson(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented));
}

QString toStringValue(const QDateTime &value, const DateTimeSettings &settings)
{
    return dateTimeToText(value, settings);
}

QString toStringValue(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

bool fromStringValue(const QString &text, QString &value)
{
    value = text;
    return !text.isEmpty();
}

bool fromStringValue(const QString &text, bool &value)
{
    // QVariant reads any text but an empty one, "0" and "false" as true, so "yes" sets the value
    // to true although the answer is false.
    value = QVariant(text).toBool();
    return text == QLatin1String("true") || text == QLatin1String("false");
}

} // namespace restruntime
