#pragma once

#include <QString>

// One product line of a supplier invoice.
struct IntegrationInvoiceLine {
    QString productTPP;
    QString incomingProductName;
    QString matchName;
    double quantity = 0.0;
    bool s8 = false;

    friend bool operator==(const IntegrationInvoiceLine &, const IntegrationInvoiceLine &) = default;
};
