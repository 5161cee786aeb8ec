#pragma once

#include <QJsonArray>
#include <QString>

#include <optional>

namespace tvtest {

// An analytics buffer file as Qt reads it, provided Python's json module
// reads it too (a second, independent reader); nothing when either cannot
// read it as one JSON array. Says why in a warning.
std::optional<QJsonArray> parsedJsonArrayFile(const QString &path);

} // namespace tvtest
