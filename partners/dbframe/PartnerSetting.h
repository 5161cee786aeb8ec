#pragma once

#include <QSettings>
#include <QString>
#include <QVariant>

namespace dbframe {

// The setters' shared step: a value equal to the current one changes
// nothing and writes nothing; any other is written to its key at once (as
// `stored`, which differs from the value for an enciphered password) and
// kept. True when the caller is to signal the change.
template<typename T>
bool storeSetting(QSettings &settings, const QString &key, T &member, const T &value, const QVariant &stored)
{
    if (member == value)
        return false;
    settings.setValue(key, stored);
    member = value;
    return true;
}

} // namespace dbframe
