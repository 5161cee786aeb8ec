#pragma once

#include <QDebug>
#include <QString>

namespace Minfos {

// A line of the Minfos pieces' log: the operation's prefix, then what
// happened.
inline void log(const QString &prefix, const QString &text)
{
    qInfo().noquote() << prefix + text;
}

} // namespace Minfos
