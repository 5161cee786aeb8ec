// Coverage-guided fuzzing of the reading of the bus's websocket text frames,
// which the cloud relays from the terminals. Besides crashing, hanging or
// tripping a sanitizer, the run fails when a frame is given a kind whose key
// name is not exactly the frame's "data_type", or when a frame does not read
// back the same from the form the agent sends it in.
#include "network/websocket/Frame.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <cstdlib>

using network::DataType;
using network::websocket::Frame;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<Frame> frame = Frame::read(text);
    if (!frame)
        return 0;
    if (frame->type != DataType(-1)) {
        const QJsonValue key = QJsonDocument::fromJson(text.toUtf8()).object().value(QStringLiteral("data_type"));
        if (!key.isString() || key.toString() != QLatin1StringView(network::dataTypeKey(frame->type)))
            std::abort();
    }
    if (Frame::read(QString::fromUtf8(frame->write())) != frame)
        std::abort();
    return 0;
}
