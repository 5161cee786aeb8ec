#pragma once

#include <QByteArray>
#include <QString>

namespace restruntime {

// A file that travels with a request or a reply: sent in a multipart body,
// written from an attachment reply for a caller that asks for one, or read
// whole as a raw request body.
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
    // Stores the names like saveToFile, but writes the data only into the
    // program's private folder (privateFolder()) under a name made here, so
    // that no name a server chose ever reaches the disk. The file is new
    // (an existing one, or a link planted there, is never written through)
    // and readable by this user alone.
    bool saveToPrivateFile(const QString &variableName, const QString &requestFilename, const QString &mime,
                           const QByteArray &data);
    // The folder saveToPrivateFile writes into: "attachments" in the user's
    // cache folder, made on first use and kept to this user (0700). Empty
    // when it cannot be made so (a link, another owner).
    static QString privateFolder();

    // The whole local file; empty (and a debug line) when it cannot be read.
    QByteArray loadFromFile() const;
};

} // namespace restruntime
