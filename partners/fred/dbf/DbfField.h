#pragma once

#include <QString>

namespace dbf {

// One column of a table, as its header describes it. `offset` is where the
// value starts in a record (the deletion flag is byte 0); `nullBit` is its
// bit in the record's _NullFlags, -1 for a column that cannot be NULL.
struct DbfField {
    QString name;
    char type = 'C';
    int offset = 0;
    int length = 0;
    int decimals = 0;
    int nullBit = -1;
};

} // namespace dbf
