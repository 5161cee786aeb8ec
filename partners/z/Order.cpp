/*
 * Builds one order value from the server's JSON object, with a fallback for the received date.
 */
#include "partners/z/Order.h"

#include "integration/records/partnerTime.h"

#include <QJsonObject>

namespace zapi {

Order Order::fromJson(const QJsonObject &object)
{
    Order order;
    order.id = object.value(QLatin1StringView("id")).toString();
    order.orderNo = object.value(QLatin1StringView("orderNo")).toInt();
    order.invoiceNo = object.value(QLatin1StringView("invoiceNo")).toString();
    order.receivedDate = partnertime::fromIso(object.value(QLatin1StringView("receivedDate")).toString());
    // The comparison is strict, so exactly 1970-01-01 00:00 UTC still counts as received. The
    // replacement date is taken as it comes and not checked again.
    if (!order.receivedDate.isValid() || order.receivedDate < QDateTime::fromSecsSinceEpoch(0))
        order.receivedDate = partnertime::fromIso(object.value(QLatin1StringView("lastModified")).toString());
    order.supplierName =
        object.value(QLatin1StringView("orderSupplier")).toObject().value(QLatin1StringView("supplierName")).toString();
    return order;
}

} // namespace zapi
