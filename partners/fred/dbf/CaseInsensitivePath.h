#pragma once

#include <QString>

namespace dbf {

// File names as FoxPro sees them on a file system that tells case apart:
// "drugAMT" names drugamt.dbf, and DBFS\SCRIPT.DBF may be dbfs/script.dbf.
class CaseInsensitivePath
{
public:
    // The entry of `directory` whose name equals `name` but for case (the
    // exact name first); empty when there is none.
    static QString find(const QString &directory, const QString &name);
    // The path with every component that does not exist as written replaced
    // by the one entry that matches it but for case. A component without a
    // match is kept as written, so the result then names nothing.
    static QString resolve(const QString &path);
};

} // namespace dbf
