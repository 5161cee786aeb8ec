#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// What one PosWorks purchase-invoice file says, as text, before any drug
// code is looked up. A missing element leaves its field empty.
struct PosWorksInvoice {
    // One "LineItem", closed by its "Quantity".
    struct Line {
        QString drugId; // the product's barcode
        QString drugName;
        QString quantity; // decimal text
    };

    QString orderDate; // "yyyy-MM-dd" when well formed
    QString orderNumber;
    QString supplierName;
    // The "Address" text split at ",", empty parts left out, at most four:
    // address, city, state, post code.
    QStringList addressParts;
    QString supplierPhone;
    QString supplierEmail;
    QList<Line> lines;
};
