#pragma once

#include <QJsonObject>
#include <QString>

namespace FredDispensePlus {

// The base of every JSON record of the Fred cloud. A bare base object keeps
// the JSON object it was given; the models override every conversion and
// never touch that object, which copies merely carry along.
class FredDispensePlusObject
{
public:
    FredDispensePlusObject() = default;
    FredDispensePlusObject(const FredDispensePlusObject &) = default;
    FredDispensePlusObject &operator=(const FredDispensePlusObject &) = default;
    virtual ~FredDispensePlusObject();

    virtual QJsonObject asJsonObject() const;
    // Compact JSON text.
    virtual QString asJson() const;
    // Anything but a JSON object reads as an empty object.
    virtual void fromJson(QString jsonString);
    virtual void fromJsonObject(QJsonObject json);
    virtual bool isSet() const;
    virtual bool isValid() const;

private:
    QJsonObject jObj;
};

} // namespace FredDispensePlus
