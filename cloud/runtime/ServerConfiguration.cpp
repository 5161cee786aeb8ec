/*
 * Fills a server URL template with the variables' default values, checking each against its
 * allowed values first.
 */
#include "cloud/runtime/ServerConfiguration.h"

#include <QRegularExpression>

#include <stdexcept>

namespace restruntime {

QString ServerConfiguration::URL() const
{
    // Works on a copy, so the template stays reusable: /api/{version} with the default v2 gives
    // /api/v2, whether the braces are plain or percent-encoded.
    QString text = _url.toString();
    for (auto it = _serverVariables.cbegin(); it != _serverVariables.cend(); ++it) {
        const QString &name = it.key();
        const QString value = it->_defaultValue;
        if (!it->_enumValues.isEmpty() && !it->_enumValues.contains(value))
            throw std::runtime_error(
                QStringLiteral("The variable %1 in the server URL has invalid value %2.").arg(name, value).toStdString());
        // QUrl keeps the braces of a template percent-encoded in its text.
        text.replace(QRegularExpression(QStringLiteral("(?:\\{|%7[Bb])") + name + QStringLiteral("(?:\\}|%7[Dd])")),
                     value);
    }
    return text;
}

} // namespace restruntime
