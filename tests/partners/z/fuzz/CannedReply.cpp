/*
 * Serves a fixed body through QNetworkReply: the constructor opens it at status 200, and a queued
 * call emits the signals so that callers can connect first.
 */
#include "CannedReply.h"

#include <QMetaObject>

#include <cstring>

CannedReply::CannedReply(const QNetworkRequest &request, const QByteArray &body, QObject *parent)
    : QNetworkReply(parent)
    , m_body(body)
{
    setRequest(request);
    setUrl(request.url());
    setOperation(QNetworkAccessManager::GetOperation);
    setAttribute(QNetworkRequest::HttpStatusCodeAttribute, 200);
    open(QIODevice::ReadOnly);
    QMetaObject::invokeMethod(
        this,
        [this] {
            setFinished(true);
            Q_EMIT readyRead();
            Q_EMIT finished();
        },
        Qt::QueuedConnection);
}

qint64 CannedReply::bytesAvailable() const
{
    // The base adds bytes already read into QIODevice's buffer, which m_offset has passed.
    return m_body.size() - m_offset + QIODevice::bytesAvailable();
}

qint64 CannedReply::readData(char *data, qint64 maxSize)
{
    const qint64 size = qMin<qint64>(maxSize, m_body.size() - m_offset);
    // At the end, -1 tells QIODevice that no data is left.
    if (size <= 0)
        return -1;
    std::memcpy(data, m_body.constData() + m_offset, size_t(size));
    m_offset += size;
    return size;
}
