#pragma once

#include <QString>

namespace FredDispensePlus {

// A file of a multipart request. The client never writes a reply to disk,
// so the element only ever names a file that is sent.
class FredDispensePlusHttpFileElement
{
public:
    QString variable_name;    // form field name
    QString local_filename;   // path on disk
    QString request_filename; // name announced to the server
    QString mime_type;
};

} // namespace FredDispensePlus
