/*
 * Saves bytes through QSaveFile, whose commit() replaces the target only after a full write.
 */
#include "tests/support/TestFiles.h"

#include <QSaveFile>

namespace tvtest {

bool writeWhole(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

} // namespace tvtest
