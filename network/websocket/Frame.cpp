/*
 * Turns the bus's websocket text into a kind and a message, and back again, with the same two JSON
 * keys in both directions.
 */
#include "network/websocket/Frame.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace network::websocket {

std::optional<Frame> Frame::read(const QString &text)
{
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    // Text that does not parse gives a null document, which is no object either, so this test
    // turns away broken JSON and arrays alike.
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject frame = document.object();
    return Frame{dataTypeFromKey(frame.value(QStringLiteral("data_type")).toString().toLatin1()),
                 frame.value(QStringLiteral("message")).toString()};
}

QByteArray Frame::write() const
{
    // QJsonObject keeps its members sorted: "data_type" comes before "message".
    const QJsonObject frame{
        {QStringLiteral("data_type"), QString::fromLatin1(dataTypeKey(type))},
        {QStringLiteral("message"), message},
    };
    return QJsonDocument(frame).toJson(QJsonDocument::Compact);
}

} // namespace network::websocket
