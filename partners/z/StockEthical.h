#pragma once

#include <QString>

class QJsonObject;

namespace zapi {

// The ethical (prescription) record of a stock item: its TPP and how many
// units one received pack holds.
struct StockEthical {
    QString tppId;
    int quantity = 0;

    static StockEthical fromJson(const QJsonObject &object);
};

} // namespace zapi
