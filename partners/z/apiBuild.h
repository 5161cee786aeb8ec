#pragma once

#include <QByteArray>
#include <QVersionNumber>

namespace zapi {

// The server's build from its API description: the first run of digits and
// points in info.description, for example "Build 1.0.201 (release)".
// Whatever fails reads as none (a null version).
QVersionNumber apiBuild(const QByteArray &description);

} // namespace zapi
