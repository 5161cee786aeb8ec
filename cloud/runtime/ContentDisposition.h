#pragma once

#include <QString>

namespace restruntime {

// What a reply's Content-Disposition header says, as both request workers
// read it: whether the body is an attachment, and the plain name the server
// offers for it. The name is only ever a label: nothing is written to disk
// under it, so it keeps no folder parts (of either separator), no quotes or
// blanks around it and no NUL; a name that is then empty, "." or ".." is no
// name.
struct ContentDisposition {
    bool isAttachment = false;
    QString fileName; // empty when the header offers none that is usable

    // The header is split at ";"; an attachment's first part is
    // "attachment" in any case, blanks around it aside, and its name comes
    // from the first part holding "filename" (in any case), after the "=".
    static ContentDisposition parse(const QString &header);
};

} // namespace restruntime
