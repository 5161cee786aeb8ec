#pragma once

#include <QString>

namespace tvtest {

// A copy of a folder of Fred Dispense tables as a Fred folder of its own,
// <root>/<name>/DBFS/..., so that a test can change or remove tables without
// touching the fixtures. Returns <root>/<name>, or an empty string when a
// table could not be copied.
QString copyFredFolder(const QString &dbfsFixture, const QString &root, const QString &name = QStringLiteral("Fred"));

} // namespace tvtest
