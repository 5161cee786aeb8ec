#pragma once

#include <QString>

namespace Minfos {

// One line of a Minfos purchase order as the table "PORDERD" holds it, with
// the invoice number of its order; texts as read.
struct PurchaseOrderLine {
    QString orderNo;
    QString prodNo;
    QString amount; // the amount ordered, in packages
    QString invoiceNumber;
};

} // namespace Minfos
