#include "cloud/runtime/SharedBytesDevice.h"

#include <algorithm>
#include <cstring>

namespace restruntime {

SharedBytesDevice::SharedBytesDevice(QByteArray bytes, QObject *parent)
    : QIODevice(parent)
    , m_bytes(std::move(bytes))
{
    // Unbuffered: the connection reads pieces straight from the bytes.
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

qint64 SharedBytesDevice::readData(char *data, qint64 maxSize)
{
    // QIODevice keeps the position, also across seek() and reset().
    const qint64 at = pos();
    const qint64 count = std::clamp<qint64>(m_bytes.size() - at, 0, maxSize);
    if (count > 0)
        std::memcpy(data, m_bytes.constData() + at, std::size_t(count));
    return count;
}

} // namespace restruntime
