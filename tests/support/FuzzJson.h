#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <optional>

namespace tvtest {

// A JSON input written out again (compact), for fuzz targets that check a
// reader takes the same from any spelling of the same document. None when
// the input is not JSON, or when it holds a NUL in a text: Qt's own key
// look-ups take a key with trailing NULs for the key without them, and not
// the same way for every spelling.
inline std::optional<QByteArray> rewrittenJson(const QByteArray &input)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(input, &error);
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    QByteArray rewritten = document.toJson(QJsonDocument::Compact);
    if (rewritten.contains("\\u0000"))
        return std::nullopt;
    return rewritten;
}

} // namespace tvtest
