#include "network/tcpsocket/LinkReader.h"

#include "network/DataType.h"

#include <QIODevice>

#include <limits>

namespace network::tcpsocket {

namespace {

// Room for the headers of the message being read (map, key and text chunk
// headers are at most 9 bytes each) on top of its text.
constexpr qsizetype headerSlack = 64;

} // namespace

LinkReader::LinkReader(const Limits &limits)
    : m_limits(limits)
{
}

void LinkReader::setDevice(QIODevice *device)
{
    m_reader.setDevice(device);
}

QIODevice *LinkReader::device() const
{
    return m_reader.device();
}

bool LinkReader::streamOpened() const
{
    return m_opened;
}

bool LinkReader::insideMessage() const
{
    return m_reader.containerDepth() > 1;
}

LinkReader::Status LinkReader::read(const ElementHandler &element)
{
    if (!m_reader.device())
        return Status::NeedMore;
    m_reader.reparse();
    // The depth says where the reader stands: 0 before the peer's array, 1
    // between messages, 2 inside one. enterContainer() counts the container as
    // entered even when the data ends right behind its header; the next read
    // goes on from inside it.
    while (m_reader.lastError() == QCborError::NoError) {
        const int depth = m_reader.containerDepth();
        if (depth == 0) {
            if (m_opened || !m_reader.isArray())
                return Status::Failed;
            m_opened = true;
            m_reader.enterContainer();
            continue;
        }
        if (depth == 1) {
            if (!m_reader.hasNext()) {
                m_reader.leaveContainer();
                return Status::Ended;
            }
            if (!m_reader.isMap() || !m_reader.isLengthKnown() || m_reader.length() != 1)
                return Status::Failed;
            m_reader.enterContainer();
            continue;
        }
        const Step step = m_haveKind ? readText() : readKind();
        if (step == Step::Fail)
            return Status::Failed;
        if (step == Step::Wait)
            break;
        if (step == Step::Continue)
            continue; // the kind was read, or text chunks are still coming

        // The value is complete: leave the map (which may run into the end
        // of the data; the next read starts between messages) and hand the
        // element on.
        m_reader.leaveContainer();
        const int kind = m_kind;
        const QString text = std::move(m_pendingText);
        m_haveKind = false;
        m_pendingText = QString();
        m_pendingSize = 0;
        if (!element(kind, text))
            return Status::Stopped;
    }
    if (m_reader.lastError() != QCborError::EndOfFile)
        return Status::Failed;
    // Only the message being read can be waiting here, and its text was
    // checked against the limit before its bytes were awaited; more than that
    // means something is piling up that this reader does not understand.
    if (m_reader.device()->bytesAvailable() > m_limits.maxMessageSize + headerSlack)
        return Status::Failed;
    return Status::NeedMore;
}

LinkReader::Step LinkReader::readKind()
{
    if (!m_reader.isInteger())
        return Step::Fail;
    qint64 kind = 0;
    if (m_reader.isUnsignedInteger()) {
        const quint64 value = m_reader.toUnsignedInteger();
        if (value > quint64(std::numeric_limits<int>::max()))
            return Step::Fail;
        kind = qint64(value);
    } else {
        // The magnitude of a negative key; 0 stands for -2^64.
        const quint64 magnitude = quint64(m_reader.toNegativeInteger());
        if (magnitude == 0 || magnitude > quint64(std::numeric_limits<int>::max()) + 1)
            return Step::Fail;
        kind = -qint64(magnitude);
    }
    // Undefined marks a message whose kind has not been read yet; as a key it
    // is no message at all.
    if (kind == qint64(DataType::Undefined))
        return Step::Fail;
    m_kind = int(kind);
    m_haveKind = true;
    m_reader.next();
    return Step::Continue;
}

LinkReader::Step LinkReader::readText()
{
    if (m_reader.isNull()) {
        m_reader.next();
        return Step::Done;
    }
    if (!m_reader.isString())
        return Step::Fail;
    // The chunk's size is known from its header, before its bytes are awaited:
    // an oversized one fails here instead of being buffered.
    const qsizetype chunk = m_reader.currentStringChunkSize();
    if (chunk < 0)
        return m_reader.lastError() == QCborError::EndOfFile ? Step::Wait : Step::Fail;
    if (chunk > m_limits.maxMessageSize - m_pendingSize)
        return Step::Fail;
    const QCborStreamReader::StringResult<QString> result = m_reader.readString();
    switch (result.status) {
    case QCborStreamReader::Ok:
        m_pendingText += result.data;
        m_pendingSize += chunk;
        return Step::Continue;
    case QCborStreamReader::EndOfString:
        return m_reader.lastError() == QCborError::NoError ? Step::Done : Step::Fail;
    case QCborStreamReader::Error:
        break;
    }
    return m_reader.lastError() == QCborError::EndOfFile ? Step::Wait : Step::Fail;
}

} // namespace network::tcpsocket
