#include "network/exchange/BoundedReply.h"

#include <QNetworkReply>
#include <QNetworkRequest>

namespace exchange {

BoundedReply *BoundedReply::watch(QNetworkReply *reply, ReplyLimits limits, Handler handler)
{
    return new BoundedReply(reply, limits, std::move(handler));
}

BoundedReply::BoundedReply(QNetworkReply *reply, ReplyLimits limits, Handler handler)
    : QObject(reply)
    , m_reply(reply)
    , m_limits(limits)
    , m_handler(std::move(handler))
{
    if (m_limits.deadline.count() > 0) {
        m_deadline.setSingleShot(true);
        m_deadline.setTimerType(Qt::PreciseTimer);
        connect(&m_deadline, &QTimer::timeout, this, [this] { commit(Breach::Deadline); });
        m_deadline.start(m_limits.deadline);
    }
    if (m_limits.maxBytes > 0) {
        // The announced length fails a reply before its body comes; what has
        // arrived and what waits to be read catch one without a length.
        connect(reply, &QNetworkReply::metaDataChanged, this, [this] {
            bool known = false;
            const qint64 announced = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
            if (known)
                checkSize(announced);
        });
        connect(reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64) { checkSize(received); });
        connect(reply, &QNetworkReply::readyRead, this, [this] { checkSize(m_reply->bytesAvailable()); });
    }
    connect(reply, &QNetworkReply::finished, this, [this] { m_deadline.stop(); });
}

namespace {
const BoundedReply *watcherOf(const QNetworkReply *reply)
{
    return reply ? reply->findChild<BoundedReply *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}
} // namespace

std::optional<BoundedReply::Breach> BoundedReply::breachOf(const QNetworkReply *reply)
{
    const BoundedReply *watcher = watcherOf(reply);
    return watcher ? watcher->breach() : std::nullopt;
}

QString BoundedReply::breachTextOf(const QNetworkReply *reply)
{
    const BoundedReply *watcher = watcherOf(reply);
    return watcher ? watcher->breachText() : QString();
}

QString BoundedReply::breachText() const
{
    if (!m_breach)
        return {};
    return *m_breach == Breach::Size ? sizeCapText(m_limits.maxBytes) : deadlineText(m_limits.deadline);
}

void BoundedReply::checkSize(qint64 bytes)
{
    if (bytes > m_limits.maxBytes)
        commit(Breach::Size);
}

void BoundedReply::commit(Breach breach)
{
    if (m_breach || !m_reply || m_reply->isFinished())
        return;
    m_breach = breach;
    m_deadline.stop();
    // From the event loop: the reply may be inside one of its own signals,
    // and its owner may delete it once it has finished.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Finished meanwhile: its reader finds the breach itself.
            if (!m_reply || m_reply->isFinished())
                return;
            // Last, either way: the reply's owner may delete it, and this with it.
            if (m_handler)
                m_handler(*m_breach);
            else
                m_reply->abort();
        },
        Qt::QueuedConnection);
}

} // namespace exchange
