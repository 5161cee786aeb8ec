#pragma once

#include "cloud/runtime/ServerVariable.h"

#include <QMap>
#include <QString>
#include <QUrl>

namespace restruntime {

// A server an API operation may be sent to: a URL template in which
// "{name}" stands for the variable's value.
class ServerConfiguration
{
public:
    ServerConfiguration() = default;
    ServerConfiguration(const QUrl &url, const QString &description, const QMap<QString, ServerVariable> &variables)
        : _description(description)
        , _serverVariables(variables)
        , _url(url)
    {
    }

    // The template with every variable's default value put in; throws
    // std::runtime_error when a value is not one of the variable's allowed
    // values.
    QString URL() const;

    QString _description;
    QMap<QString, ServerVariable> _serverVariables;
    QUrl _url;
};

} // namespace restruntime
