/*
 * Takes the bearer token out of a login answer's JSON.
 */
#include "partners/z/loginToken.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace zapi {

QString loginToken(const QByteArray &answer)
{
    const QJsonDocument document = QJsonDocument::fromJson(answer);
    // A parse failure leaves a null document, whose object() is empty, so this lookup needs no
    // check first.
    const QJsonValue token = document.object().value(QStringLiteral("token"));
    return document.isObject() && token.isString() ? token.toString() : QString();
}

} // namespace zapi
