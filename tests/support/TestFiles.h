#pragma once

#include <QByteArray>
#include <QString>

namespace tvtest {

// Writes the file whole under a temporary name and renames it into place,
// so that a reader never sees half of it. True when it is there.
bool writeWhole(const QString &path, const QByteArray &bytes);

} // namespace tvtest
