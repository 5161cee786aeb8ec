#pragma once

#include <QDateTime>
#include <QString>

class QJsonObject;

namespace zapi {

// One supplier order of Z Office, as the order query answers it.
struct Order {
    QString id;
    int orderNo = 0;
    QString invoiceNo;
    // When the order was received; for an order never received (no date, or
    // one before 1970) its last change.
    QDateTime receivedDate;
    QString supplierName;

    static Order fromJson(const QJsonObject &object);
};

} // namespace zapi
