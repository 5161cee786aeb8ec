/*
 * Supplies the text side of asJson and fromJson.
 */
#include "frednxt/models/FredDispensePlusModel.h"

#include <QJsonDocument>

namespace FredDispensePlus::detail {

QString indentedJson(const QJsonObject &json)
{
    return QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Indented));
}

QJsonObject parseObject(const QString &text)
{
    QByteArray bytes = text.toUtf8();
    // The parser rejects anything but whitespace after the document, so a NUL and what follows it
    // must go first.
    if (const qsizetype nul = bytes.indexOf('\0'); nul >= 0)
        bytes.truncate(nul);
    return QJsonDocument::fromJson(bytes).object();
}

} // namespace FredDispensePlus::detail
