#pragma once

#include <QDateTime>
#include <QString>

namespace Product { class Q1__Product; }

namespace Minfos {

// What the runners need of one Minfos product. A product that is not
// cached reads as this record as it is built: numbers -1, texts empty,
// no expiry.
struct ProductRecord {
    int prodNo = -1;
    int mnpn = -1;
    int drugSchedule = -1; // 8: a Schedule 8 drug
    QString name{};
    QString tpp{};
    int quantityPerPackage = -1;
    QDateTime expiry{}; // set when the record goes into the cache

    // The record of a product as the Product service sent it, without an
    // expiry. Members the reply left out read as 0 or empty, so a product
    // without an MNPN is indexed under 0. The TPP is the concept code of
    // the first AMT reference of the TPP reference set, however its name is
    // spaced or lettered; empty when there is none.
    static ProductRecord fromProduct(const Product::Q1__Product &product);
};

} // namespace Minfos
