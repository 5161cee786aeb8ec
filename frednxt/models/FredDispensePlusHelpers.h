#pragma once

#include "frednxt/models/FredDispensePlusObject.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <concepts>

// The JSON conversions of every value type the Fred models hold. Each
// fromJsonValue tells whether the JSON value could be used; on failure the
// value keeps what it had, except where a conversion says otherwise.
namespace FredDispensePlus {

QJsonValue toJsonValue(const QString &value);
QJsonValue toJsonValue(const QDateTime &value); // Qt::ISODate, without milliseconds
QJsonValue toJsonValue(qint32 value);
QJsonValue toJsonValue(qint64 value);
QJsonValue toJsonValue(double value);
QJsonValue toJsonValue(bool value);

// Strings also take booleans ("true", "false") and numbers (six significant digits).
bool fromJsonValue(QString &value, const QJsonValue &json);
// A string in ISO 8601 form; an unreadable one leaves an invalid date-time.
bool fromJsonValue(QDateTime &value, const QJsonValue &json);
// Integers take any scalar: what does not convert becomes 0 and still counts.
bool fromJsonValue(qint32 &value, const QJsonValue &json);
bool fromJsonValue(qint64 &value, const QJsonValue &json);
// Numbers and booleans only take their own JSON type.
bool fromJsonValue(double &value, const QJsonValue &json);
bool fromJsonValue(bool &value, const QJsonValue &json);

template<std::derived_from<FredDispensePlusObject> Model>
QJsonValue toJsonValue(const Model &value)
{
    return value.asJsonObject();
}

template<std::derived_from<FredDispensePlusObject> Model>
bool fromJsonValue(Model &value, const QJsonValue &json)
{
    if (!json.isObject())
        return false;
    value.fromJsonObject(json.toObject());
    return value.isValid();
}

template<std::derived_from<FredDispensePlusObject> Model>
QJsonValue toJsonValue(const QList<Model> &values)
{
    QJsonArray array;
    for (const Model &value : values)
        array.append(toJsonValue(value));
    return array;
}

// Appends one model per array element, also for elements that are not
// objects, so positions are kept; true only when every element converted.
template<std::derived_from<FredDispensePlusObject> Model>
bool fromJsonValue(QList<Model> &values, const QJsonValue &json)
{
    if (!json.isArray())
        return false;
    bool all = true;
    for (const QJsonValue element : json.toArray()) {
        Model model;
        all = fromJsonValue(model, element) && all;
        values.append(model);
    }
    return all;
}

// Query parameters are text already.
QString toStringValue(const QString &value);

} // namespace FredDispensePlus
