/*
 * Gives the record base its default behaviour: one stored JSON object that is handed out,
 * replaced, or turned to and from text as it stands.
 */
#include "frednxt/models/FredDispensePlusObject.h"

#include <QJsonDocument>

namespace FredDispensePlus {

FredDispensePlusObject::~FredDispensePlusObject() = default;

QJsonObject FredDispensePlusObject::asJsonObject() const
{
    return jObj;
}

QString FredDispensePlusObject::asJson() const
{
    return QString::fromUtf8(QJsonDocument(jObj).toJson(QJsonDocument::Compact));
}

void FredDispensePlusObject::fromJson(QString jsonString)
{
    jObj = QJsonDocument::fromJson(jsonString.toUtf8()).object();
}

void FredDispensePlusObject::fromJsonObject(QJsonObject json)
{
    jObj = std::move(json);
}

// Constant in the base: false even after fromJson() has filled the object.
bool FredDispensePlusObject::isSet() const
{
    return false;
}

bool FredDispensePlusObject::isValid() const
{
    return true;
}

} // namespace FredDispensePlus
