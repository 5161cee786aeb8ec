#pragma once

#include <QString>

#include <cerrno>
#include <cstring>

namespace tvtest {

// What failed and the system's reason, as errno holds it right after the call.
inline QString systemError(const char *what)
{
    return QStringLiteral("%1: %2").arg(QString::fromLatin1(what), QString::fromLocal8Bit(std::strerror(errno)));
}

} // namespace tvtest
