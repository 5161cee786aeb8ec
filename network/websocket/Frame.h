#pragma once

#include "network/DataType.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace network::websocket {

// One text frame of the bus over the websocket: a JSON object whose
// "data_type" is the key name of the message's kind and whose "message" is
// its text. The cloud relays what the terminals send, so reading trusts
// nothing more than that shape.
struct Frame {
    DataType type = DataType::Undefined;
    QString message;

    // The frame a text holds; none when it is not a JSON object. A kind
    // without a matching key name reads as -1, a missing or non-text message
    // as empty.
    static std::optional<Frame> read(const QString &text);
    // Compact, as the frame goes out.
    QByteArray write() const;

    friend bool operator==(const Frame &, const Frame &) = default;
};

} // namespace network::websocket
