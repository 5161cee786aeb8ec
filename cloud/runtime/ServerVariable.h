#pragma once

#include <QSet>
#include <QString>

namespace restruntime {

// One variable of a server URL template.
class ServerVariable
{
public:
    ServerVariable() = default;
    ServerVariable(const QString &description, const QString &defaultValue, const QSet<QString> &enumValues)
        : _defaultValue(defaultValue)
        , _description(description)
        , _enumValues(enumValues)
    {
    }

    QString _defaultValue;
    QString _description;
    QSet<QString> _enumValues; // empty: any value is allowed
};

} // namespace restruntime
