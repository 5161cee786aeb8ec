#pragma once

#include <QDateTime>
#include <QString>

class QJsonObject;

namespace zapi {

// One line of a supplier order, as the order-stock query answers it.
struct StockInOrder {
    QString orderId;
    int orderNo = 0;
    QString invoiceNo;
    double qty = 0.0;
    double receivedQty = 0.0;
    QString name;
    QString id; // the stock item
    QDateTime receivedDate;
    QString scheduleCode;
    bool received = false;

    static StockInOrder fromJson(const QJsonObject &object);
};

} // namespace zapi
