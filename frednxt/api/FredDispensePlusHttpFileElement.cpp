/*
 * Stores the four descriptions of a multipart file in the element and writes the given bytes to
 * its local path, replacing a file already there.
 */
#include "frednxt/api/FredDispensePlusHttpFileElement.h"

#include <QDebug>
#include <QFile>

namespace FredDispensePlus {

bool FredDispensePlusHttpFileElement::saveToFile(const QString &variableName, const QString &localFilename,
                                                  const QString &requestFilename, const QString &mime,
                                                  const QByteArray &bytes)
{
    variable_name = variableName;
    local_filename = localFilename;
    request_filename = requestFilename;
    mime_type = mime;
    QFile file(local_filename);
    if (file.exists())
        file.remove();
    // The fields are already set here, so they keep the new names even when this returns false.
    if (!file.open(QIODevice::WriteOnly)) {
        qDebug().noquote() << QStringLiteral("Error creating file ") + local_filename;
        return false;
    }
    file.write(bytes);
    file.close();
    return true;
}

} // namespace FredDispensePlus
