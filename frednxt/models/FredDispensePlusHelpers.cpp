/*
 * Converts single values to and from JSON; the model templates pick the overload by the field's
 * type. When fromJsonValue returns false, modelFromJsonObject marks the field neither valid nor
 * set. Every overload here refuses null, missing, array and object values, but they differ in how
 * far they convert other scalars.
 */
#include "frednxt/models/FredDispensePlusHelpers.h"

#include <QVariant>

namespace FredDispensePlus {

QJsonValue toJsonValue(const QString &value)
{
    return value;
}

QJsonValue toJsonValue(const QDateTime &value)
{
    return value.toString(Qt::ISODate);
}

QJsonValue toJsonValue(qint32 value)
{
    return value;
}

QJsonValue toJsonValue(qint64 value)
{
    return value;
}

QJsonValue toJsonValue(double value)
{
    return value;
}

QJsonValue toJsonValue(bool value)
{
    return value;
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
        // 12.5 becomes "12.5", but 1234567 becomes "1.23457e+06", so long numeric identifiers lose
        // digits.
        value = QString::number(json.toDouble(), 'g', 6);
        return true;
    default:
        return false;
    }
}

bool fromJsonValue(QDateTime &value, const QJsonValue &json)
{
    if (!json.isString())
        return false;
    value = QDateTime::fromString(json.toString(), Qt::ISODate);
    return value.isValid();
}

namespace {
bool isScalar(const QJsonValue &json)
{
    return !(json.isUndefined() || json.isNull() || json.isArray() || json.isObject());
}
} // namespace

bool fromJsonValue(qint32 &value, const QJsonValue &json)
{
    if (!isScalar(json))
        return false;
    // toInt converts only whole JSON numbers: 7 gives 7, while 2.5 and the string "7" both give 0.
    value = json.toInt(0);
    return true;
}

bool fromJsonValue(qint64 &value, const QJsonValue &json)
{
    if (!isScalar(json))
        return false;
    // Going through QVariant also converts text and booleans: the string "7" gives 7 and true
    // gives 1, unlike the qint32 overload.
    value = json.toVariant().toLongLong();
    return true;
}

bool fromJsonValue(double &value, const QJsonValue &json)
{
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

QString toStringValue(const QString &value)
{
    return value;
}

} // namespace FredDispensePlus
