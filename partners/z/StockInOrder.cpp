/*
 * Builds one order line from the server's JSON object, where a missing key yields an empty text,
 * zero or false.
 */
#include "partners/z/StockInOrder.h"

#include "integration/records/partnerTime.h"

#include <QJsonObject>

namespace zapi {

StockInOrder StockInOrder::fromJson(const QJsonObject &object)
{
    StockInOrder line;
    line.orderId = object.value(QLatin1StringView("orderId")).toString();
    line.orderNo = object.value(QLatin1StringView("orderNo")).toInt();
    line.invoiceNo = object.value(QLatin1StringView("invoiceNo")).toString();
    // Both quantities are read as doubles, so a fraction such as 2.5 survives. toInt(), used for
    // orderNo, would turn that into 0, its default for a number that is not whole.
    line.qty = object.value(QLatin1StringView("qty")).toDouble();
    line.receivedQty = object.value(QLatin1StringView("receivedQty")).toDouble();
    line.name = object.value(QLatin1StringView("name")).toString();
    line.id = object.value(QLatin1StringView("id")).toString();
    line.receivedDate = partnertime::fromIso(object.value(QLatin1StringView("receivedDate")).toString());
    line.scheduleCode = object.value(QLatin1StringView("scheduleCode")).toString();
    line.received = object.value(QLatin1StringView("received")).toBool();
    return line;
}

} // namespace zapi
