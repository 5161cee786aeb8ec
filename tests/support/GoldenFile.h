#pragma once

#include <QString>

namespace tvtest {

// Golden files: expected output kept in the tree and compared whole.
class GoldenFile
{
public:
    // The file's text as UTF-8, or "" when it cannot be read.
    static QString read(const QString &path);
    // Empty when the text equals the golden file; else what differs, with
    // the unified diff between the two.
    static QString diff(const QString &actual, const QString &goldenPath);
};

} // namespace tvtest
