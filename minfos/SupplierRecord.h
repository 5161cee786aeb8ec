#pragma once

#include <QString>

namespace Legacy { class Q1__Record; }

namespace Minfos {

// One supplier of the pharmacy as the Minfos table "SUPPLIER" holds it. A
// supplier that is not cached reads as ten empty texts.
struct SupplierRecord {
    QString phcode; // the pharmacy's code
    QString supcode;
    QString name;
    QString street;
    QString street2;
    QString suburb;
    QString state;
    QString postcode;
    QString phone;
    QString name2;

    // The trimmed value of the field of each member's name; empty for a
    // field the record lacks.
    static SupplierRecord fromRecord(const Legacy::Q1__Record &record);
};

} // namespace Minfos
