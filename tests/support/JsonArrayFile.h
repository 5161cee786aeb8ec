#pragma once

#include <QJsonArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace tvtest {

// An analytics buffer file as Qt reads it, provided Python's json module
// reads it too (a second, independent reader); nothing when either cannot
// read it as one JSON array. Says why in a warning.
std::optional<QJsonArray> parsedJsonArrayFile(const QString &path);

// The text values of one key across the array's objects, sorted, so that a
// source's row order does not matter; "<missing>" where an object lacks it.
QStringList sortedValuesOf(const QJsonArray &objects, const QString &key);

} // namespace tvtest
