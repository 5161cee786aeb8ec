#pragma once

#include <QString>

namespace tvtest {

// A text file's whole content as UTF-8; empty when it cannot be read.
QString readTextFile(const QString &path);

// Compares a long output with its golden file, whole: empty when they are
// equal, otherwise what differs as a unified diff.
QString goldenDiff(const QString &actual, const QString &goldenPath);

} // namespace tvtest
