/*
 * Reads an ethical record from JSON; a missing amt object, tppId or quantity leaves an empty text
 * or 0.
 */
#include "partners/z/StockEthical.h"

#include <QJsonObject>

namespace zapi {

StockEthical StockEthical::fromJson(const QJsonObject &object)
{
    StockEthical ethical;
    ethical.tppId = object.value(QLatin1StringView("amt")).toObject().value(QLatin1StringView("tppId")).toString();
    ethical.quantity = object.value(QLatin1StringView("quantity")).toInt();
    return ethical;
}

} // namespace zapi
