/*
 * Digs the server's build number out of its JSON description, each failed step falling through to
 * an empty value.
 */
#include "partners/z/apiBuild.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace zapi {

QVersionNumber apiBuild(const QByteArray &description)
{
    static const QRegularExpression build(QStringLiteral("[0-9][0-9.]*"));
    const QString text = QJsonDocument::fromJson(description)
                             .object()
                             .value(QStringLiteral("info"))
                             .toObject()
                             .value(QStringLiteral("description"))
                             .toString();
    // Without a match captured() is empty, and an empty string parses to a null version.
    return QVersionNumber::fromString(build.match(text).captured());
}

} // namespace zapi
