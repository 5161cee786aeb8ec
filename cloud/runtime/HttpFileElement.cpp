#include "cloud/runtime/HttpFileElement.h"

#include <QDebug>
#include <QFile>

namespace restruntime {

bool HttpFileElement::saveToFile(const QString &variableName, const QString &localFilename,
                                 const QString &requestFilename, const QString &mime, const QByteArray &data)
{
    variable_name = variableName;
    local_filename = localFilename;
    request_filename = requestFilename;
    mime_type = mime;

    QFile file(local_filename);
    if (file.exists())
        file.remove();
    if (!file.open(QIODevice::WriteOnly)) {
        qDebug().noquote() << "Error creating file " + local_filename;
        return false;
    }
    file.write(data);
    file.close();
    return true;
}

QByteArray HttpFileElement::loadFromFile() const
{
    QFile file(local_filename);
    if (file.exists() && file.open(QIODevice::ReadOnly))
        return file.readAll();
    qDebug().noquote() << "Error opening file " + local_filename;
    return QByteArray();
}

} // namespace restruntime
