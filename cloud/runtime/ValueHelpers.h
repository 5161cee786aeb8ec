#pragma once

#include <QDate>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <concepts>

// Conversions between the fields of generated models and JSON or URL text.
// Each fromJsonValue writes the value and tells whether the JSON held a
// usable value of that kind; the models keep that answer as the field's
// valid flag. Nothing here throws or logs.
namespace restruntime {

// How a client writes and reads date-times. Each client keeps one, made
// empty on first use; an empty one means ISO 8601 with whole seconds.
struct DateTimeSettings {
    bool isFormatSet = false;
    QString format;
    bool isDateFormatSet = false;
    Qt::DateFormat dateFormat = Qt::ISODate;
};

QString dateTimeToText(const QDateTime &value, const DateTimeSettings &settings);
QDateTime dateTimeFromText(const QString &text, const DateTimeSettings &settings);

// Anything with the generated model operations.
template<typename M>
concept JsonModel = requires(const M &model, M &target, const QJsonObject &object) {
    { model.asJsonObject() } -> std::same_as<QJsonObject>;
    target.fromJsonObject(object);
    { model.isValid() } -> std::convertible_to<bool>;
};

QJsonValue toJsonValue(const QString &value);
QJsonValue toJsonValue(const QDate &value);
QJsonValue toJsonValue(const QDateTime &value, const DateTimeSettings &settings);
QJsonValue toJsonValue(qint32 value);
QJsonValue toJsonValue(double value);
QJsonValue toJsonValue(bool value);

template<JsonModel M>
QJsonValue toJsonValue(const M &model)
{
    return QJsonValue(model.asJsonObject());
}

bool fromJsonValue(QString &value, const QJsonValue &json);
bool fromJsonValue(QDate &value, const QJsonValue &json);
bool fromJsonValue(QDateTime &value, const QJsonValue &json, const DateTimeSettings &settings);
bool fromJsonValue(qint32 &value, const QJsonValue &json);
bool fromJsonValue(double &value, const QJsonValue &json);
bool fromJsonValue(bool &value, const QJsonValue &json);

// Only an object fills a model; the answer is the model's validity after.
template<JsonModel M>
bool fromJsonValue(M &model, const QJsonValue &json)
{
    if (!json.isObject())
        return false;
    model.fromJsonObject(json.toObject());
    return model.isValid();
}

// A list field: each element in order, appended to what the list holds.
// Valid only when the JSON is an array whose elements are all valid objects;
// an element that is not an object stays at its defaults and is appended all
// the same. Not an array: invalid, the list untouched.
template<JsonModel M>
bool fromJsonArray(QList<M> &list, const QJsonValue &json)
{
    if (!json.isArray())
        return false;
    bool valid = true;
    const QJsonArray array = json.toArray();
    for (const QJsonValue &element : array) {
        M item;
        bool ok = false;
        if (element.isObject()) {
            item.fromJsonObject(element.toObject());
            ok = item.isValid();
        }
        valid = valid && ok;
        list.append(item);
    }
    return valid;
}

template<JsonModel M>
QJsonArray toJsonArray(const QList<M> &list)
{
    QJsonArray array;
    for (const M &item : list)
        array.append(item.asJsonObject());
    return array;
}

// The top-level object of a JSON text, read as UTF-8 up to its first NUL;
// empty when the text is not a JSON object.
QJsonObject parseJsonObject(const QString &text);
// An object as indented JSON text (four blanks per level).
QString indentedJson(const QJsonObject &object);

QString toStringValue(const QDateTime &value, const DateTimeSettings &settings);
QString toStringValue(bool value);
// value := text; true when the text is not empty.
bool fromStringValue(const QString &text, QString &value);
// value := the text read as a QVariant bool; true only for exactly "true" or "false".
bool fromStringValue(const QString &text, bool &value);

} // namespace restruntime
