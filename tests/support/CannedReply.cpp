/*
 * Turns a canned answer into a QNetworkReply that needs no network. fromHttp() parses raw server
 * text into status, headers and body, with lineAt() stepping through the lines. The CannedReply
 * constructor copies these into the reply and queues one call that emits the signals, with
 * errorOf() supplying the error for the status. Reading then goes through readData(), which moves
 * m_offset along the body.
 */
#include "tests/support/CannedReply.h"

#include <QMetaObject>

#include <cstring>

namespace tvtest {

namespace {

// The error Qt's HTTP backend reports for a status.
QNetworkReply::NetworkError errorOf(int status)
{
    switch (status) {
    case 400:
    case 418:
        return QNetworkReply::ProtocolInvalidOperationError;
    case 401:
        return QNetworkReply::AuthenticationRequiredError;
    case 403:
        return QNetworkReply::ContentAccessDenied;
    case 404:
        return QNetworkReply::ContentNotFoundError;
    case 405:
        return QNetworkReply::ContentOperationNotPermittedError;
    case 407:
        return QNetworkReply::ProxyAuthenticationRequiredError;
    case 409:
        return QNetworkReply::ContentConflictError;
    case 410:
        return QNetworkReply::ContentGoneError;
    case 500:
        return QNetworkReply::InternalServerError;
    case 501:
        return QNetworkReply::OperationNotImplementedError;
    case 503:
        return QNetworkReply::ServiceUnavailableError;
    default:
        break;
    }
    // Statuses without a case of their own go by range, the higher one tested first: 502 gives
    // UnknownServerError, 422 gives UnknownContentError and 302 gives NoError.
    if (status >= 500)
        return QNetworkReply::UnknownServerError;
    if (status >= 400)
        return QNetworkReply::UnknownContentError;
    return QNetworkReply::NoError;
}

// The line starting at `from`, without its end; `next` is set past the end.
QByteArray lineAt(const QByteArray &text, qsizetype from, qsizetype &next)
{
    // `from` is taken by value, so a caller may pass the same variable as `from` and `next`, as
    // the header loop does.
    qsizetype end = text.indexOf('\n', from);
    if (end < 0) {
        next = text.size();
        end = text.size();
    } else {
        next = end + 1;
    }
    QByteArray line = text.mid(from, end - from);
    // Without this the blank line of a CRLF reply would be "\r", not empty, and the header block
    // would never end there.
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

} // namespace

CannedAnswer CannedAnswer::fromHttp(const QByteArray &reply)
{
    CannedAnswer answer;
    if (!reply.startsWith("HTTP/")) {
        answer.body = reply;
        return answer;
    }
    qsizetype at = 0;
    const QList<QByteArray> words = lineAt(reply, 0, at).split(' ');
    bool ok = false;
    // A status line with no second word gives an empty value here, the conversion fails and the
    // status becomes 200.
    const int status = words.value(1).toInt(&ok);
    answer.status = ok && status >= 100 && status <= 599 ? status : 200;
    while (at < reply.size()) {
        const QByteArray line = lineAt(reply, at, at);
        if (line.isEmpty()) {
            // The body is cut from the raw text, so its own line ends stay as they are.
            answer.body = reply.mid(at);
            break;
        }
        // Only the first colon splits, so "Host: a:80" gives "Host" and "a:80". A line without a
        // colon, or with nothing before it, is dropped.
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            answer.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    return answer;
}

CannedReply::CannedReply(const QNetworkRequest &request, QNetworkAccessManager::Operation operation,
                         const CannedAnswer &answer, QObject *parent)
    : QNetworkReply(parent)
    , m_body(answer.body)
{
    setRequest(request);
    setUrl(request.url());
    setOperation(operation);
    setAttribute(QNetworkRequest::HttpStatusCodeAttribute, answer.status);
    for (const auto &[name, value] : answer.headers)
        setRawHeader(name, value);
    open(QIODevice::ReadOnly);
    const QNetworkReply::NetworkError error = errorOf(answer.status);
    // Queued so that the caller can connect to the reply before the first signal. With `this` as
    // context, the call is dropped if the reply is deleted first.
    QMetaObject::invokeMethod(
        this,
        [this, error] {
            Q_EMIT metaDataChanged();
            if (error != QNetworkReply::NoError) {
                setError(error, QStringLiteral("Error transferring %1 - server replied: %2")
                                    .arg(url().toString())
                                    .arg(attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()));
                Q_EMIT errorOccurred(error);
            }
            // Set before the signals below, so that a slot on finished() sees isFinished() as
            // true.
            setFinished(true);
            Q_EMIT readyRead();
            Q_EMIT finished();
        },
        Qt::QueuedConnection);
}

qint64 CannedReply::bytesAvailable() const
{
    // QIODevice may have drawn bytes into its own buffer, which m_offset already counts as gone.
    // With a 100-byte body fully buffered and 10 bytes read, this is 0 + 90.
    return m_body.size() - m_offset + QIODevice::bytesAvailable();
}

qint64 CannedReply::readData(char *data, qint64 maxSize)
{
    const qint64 size = qMin<qint64>(maxSize, m_body.size() - m_offset);
    // The whole body is there from the start, so running out means the end of the data, not a
    // pause.
    if (size <= 0)
        return -1;
    std::memcpy(data, m_body.constData() + m_offset, size_t(size));
    m_offset += size;
    return size;
}

} // namespace tvtest
