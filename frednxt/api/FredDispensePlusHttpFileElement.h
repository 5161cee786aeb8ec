#pragma once

#include <QByteArray>
#include <QString>

namespace FredDispensePlus {

// A file of a multipart request, or an attachment saved from a reply.
class FredDispensePlusHttpFileElement
{
public:
    QString variable_name;    // form field name
    QString local_filename;   // path on disk
    QString request_filename; // name announced to the server, or the one an attachment came with
    QString mime_type;

    // Stores the four names and writes the bytes to the local file, replacing
    // it; false when the file could not be opened.
    bool saveToFile(const QString &variableName, const QString &localFilename, const QString &requestFilename,
                    const QString &mime, const QByteArray &bytes);
};

} // namespace FredDispensePlus
