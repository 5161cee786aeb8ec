/*
 * Queues the bytes passed to feed() and gives each out once, in order, as reads ask for them.
 */
#include "FeedDevice.h"

#include <cstring>

FeedDevice::FeedDevice()
{
    open(QIODevice::ReadOnly);
}

void FeedDevice::feed(const QByteArray &bytes)
{
    m_pending += bytes;
}

qint64 FeedDevice::bytesAvailable() const
{
    // The base class adds what it has already moved into its own read buffer.
    return m_pending.size() + QIODevice::bytesAvailable();
}

qint64 FeedDevice::readData(char *data, qint64 maxSize)
{
    const qint64 size = qMin<qint64>(maxSize, m_pending.size());
    // 0 means nothing for now; -1 would signal the end.
    if (size <= 0)
        return 0;
    std::memcpy(data, m_pending.constData(), size_t(size));
    m_pending.remove(0, size);
    return size;
}

qint64 FeedDevice::writeData(const char *, qint64)
{
    return -1;
}
