#pragma once

#include <QByteArray>
#include <QString>

namespace restruntime {

// A file that travels with a request or a reply: sent in a multipart body,
// saved from an attachment reply, or read whole as a raw request body.
class HttpFileElement
{
public:
    QString variable_name;    // form field name in a multipart body
    QString local_filename;   // path on this computer
    QString request_filename; // name sent to (or received from) the server
    QString mime_type;        // may be empty

    // Stores the four names, then writes the data to the local file,
    // replacing a file of that name. False (and a debug line) when the file
    // cannot be created.
    bool saveToFile(const QString &variableName, const QString &localFilename, const QString &requestFilename,
                    const QString &mime, const QByteArray &data);
    // The whole local file; empty (and a debug line) when it cannot be read.
    QByteArray loadFromFile() const;
};

} // namespace restruntime
