/*
 * Builds a SupplierRecord from a generic Minfos record by looking up each member's field by name.
 */
#include "minfos/SupplierRecord.h"

#include "minfos/LegacyRecords.h"

namespace Minfos {

SupplierRecord SupplierRecord::fromRecord(const Legacy::Q1__Record &record)
{
    const auto value = [&record](const char *name) { return findField(record, QLatin1StringView(name)).value(); };
    // A misspelt field name still compiles and shows up only as an empty text.
    return SupplierRecord{
        .phcode = value("phcode"),
        .supcode = value("supcode"),
        .name = value("name"),
        .street = value("street"),
        .street2 = value("street2"),
        .suburb = value("suburb"),
        .state = value("state"),
        .postcode = value("postcode"),
        .phone = value("phone"),
        .name2 = value("name2"),
    };
}

} // namespace Minfos
