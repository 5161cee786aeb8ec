#pragma once

// What every Fred model shares, so that a model is its field table and
// nothing else. A model class lists its fields once, in wire order, as
//
//     #define MY_FIELDS(FIELD) FIELD(QString, StoreNumber) FIELD(qint64, Id) ...
//
// and says FRED_DISPENSE_PLUS_MODEL(MyModel, MY_FIELDS) in its body and
// FRED_DISPENSE_PLUS_MODEL_DEFINITIONS(MyModel) in its source file. Each
// field becomes a member of the JSON key's name holding the value and its two
// flags; the conversions below walk the fields in table order.

#include "frednxt/models/FredDispensePlusHelpers.h"
#include "frednxt/models/FredDispensePlusObject.h"

#include <QJsonObject>
#include <QLatin1StringView>
#include <QList>
#include <QString>

#include <type_traits>

namespace FredDispensePlus {

// One field: the value, whether it came from JSON and is to be written out
// (isSet), and whether the last conversion from JSON succeeded (isValid).
// Numbers start at zero; callers read a value only while it is set.
template<typename T>
struct ModelField {
    T value{};
    bool isSet = false;
    bool isValid = false;
};

namespace detail {

template<typename T>
struct IsList : std::false_type {};
template<typename T>
struct IsList<QList<T>> : std::true_type {};

// A nested model counts by its own fields and a list by having elements;
// the flags of such a field say only how the last read went.
template<typename T>
bool countsAsSet(const ModelField<T> &field)
{
    if constexpr (std::is_base_of_v<FredDispensePlusObject, T>)
        return field.value.isSet();
    else if constexpr (IsList<T>::value)
        return !field.value.isEmpty();
    else
        return field.isSet;
}

template<typename Model>
QJsonObject modelToJsonObject(const Model &model)
{
    QJsonObject json;
    model.visitFields([&json](QLatin1StringView name, const auto &field) {
        if (countsAsSet(field))
            json.insert(name, toJsonValue(field.value));
    });
    return json;
}

// A missing key reads like null: the field keeps its value, unset.
template<typename Model>
void modelFromJsonObject(Model &model, const QJsonObject &json)
{
    model.visitFields([&json](QLatin1StringView name, auto &field) {
        const QJsonValue value = json.value(name);
        field.isValid = fromJsonValue(field.value, value);
        field.isSet = field.isValid && !value.isNull() && !value.isUndefined();
    });
}

template<typename Model>
bool modelIsSet(const Model &model)
{
    bool set = false;
    model.visitFields([&set](QLatin1StringView, const auto &field) { set = set || countsAsSet(field); });
    return set;
}

QString indentedJson(const QJsonObject &json);
// The JSON object in the text up to its first NUL; anything else is empty.
QJsonObject parseObject(const QString &text);

} // namespace detail
} // namespace FredDispensePlus

#define FRED_DISPENSE_PLUS_FIELD_MEMBER(Type, Name) ::FredDispensePlus::ModelField<Type> Name;
#define FRED_DISPENSE_PLUS_FIELD_VISIT(Type, Name) visit(QLatin1StringView(#Name), Name);

#define FRED_DISPENSE_PLUS_MODEL(Class, FIELDS)                                                                        \
public:                                                                                                                \
    Class();                                                                                                           \
    Class(const Class &) = default;                                                                                    \
    Class &operator=(const Class &) = default;                                                                         \
    ~Class() override;                                                                                                 \
    QJsonObject asJsonObject() const override;                                                                         \
    QString asJson() const override;                                                                                   \
    void fromJson(QString jsonString) override;                                                                        \
    void fromJsonObject(QJsonObject json) override;                                                                    \
    bool isSet() const override;                                                                                       \
    template<typename Visitor>                                                                                         \
    void visitFields(Visitor &&visit)                                                                                  \
    {                                                                                                                  \
        FIELDS(FRED_DISPENSE_PLUS_FIELD_VISIT)                                                                         \
    }                                                                                                                  \
    template<typename Visitor>                                                                                         \
    void visitFields(Visitor &&visit) const                                                                            \
    {                                                                                                                  \
        FIELDS(FRED_DISPENSE_PLUS_FIELD_VISIT)                                                                         \
    }                                                                                                                  \
    FIELDS(FRED_DISPENSE_PLUS_FIELD_MEMBER)

#define FRED_DISPENSE_PLUS_MODEL_DEFINITIONS(Class)                                                                    \
    Class::Class() = default;                                                                                          \
    Class::~Class() = default;                                                                                         \
    QJsonObject Class::asJsonObject() const                                                                            \
    {                                                                                                                  \
        return ::FredDispensePlus::detail::modelToJsonObject(*this);                                                   \
    }                                                                                                                  \
    QString Class::asJson() const                                                                                      \
    {                                                                                                                  \
        return ::FredDispensePlus::detail::indentedJson(asJsonObject());                                               \
    }                                                                                                                  \
    void Class::fromJson(QString jsonString)                                                                           \
    {                                                                                                                  \
        fromJsonObject(::FredDispensePlus::detail::parseObject(jsonString));                                           \
    }                                                                                                                  \
    void Class::fromJsonObject(QJsonObject json)                                                                       \
    {                                                                                                                  \
        ::FredDispensePlus::detail::modelFromJsonObject(*this, json);                                                  \
    }                                                                                                                  \
    bool Class::isSet() const                                                                                          \
    {                                                                                                                  \
        return ::FredDispensePlus::detail::modelIsSet(*this);                                                          \
    }
