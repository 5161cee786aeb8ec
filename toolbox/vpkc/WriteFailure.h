#pragma once

#include <QFileDevice>
#include <QString>
#include <QtLogging>

#include <cerrno>

namespace vpkc {

// Runs `write`, a write, flush or commit of `file` that says whether it
// succeeded, and returns why it failed; empty when it succeeded. A write the
// system cuts short, as a full disk does, leaves Qt no error of its own, so
// that its text would be "Unknown error": the system's reason is read from
// errno right after the call, and Qt's text is taken only when the call
// failed without one.
template<typename Write>
QString writeFailure(const QFileDevice &file, Write &&write)
{
    errno = 0;
    if (write())
        return {};
    const int error = errno;
    return error != 0 ? qt_error_string(error) : file.errorString();
}

} // namespace vpkc
