/*
 * Holds the settings that every cloud request is built from and the manager it is sent through.
 * Calling initialise again swaps both while requests may still be waiting, so the old manager is
 * handed to retire instead of being deleted on the spot.
 */
#include "backend/db/rest/NetworkAccessManager.h"

#include "backend/db/BackendLog.h"
#include "backend/db/rest/Dispatcher.h"
#include "backend/settings/SettingsStore.h"
#include "network/exchange/ReplyLimits.h"

#include <QNetworkRequest>

namespace db::rest {

QString baseUrl;
QString serverDescription;
quint32 requestTimeout = 60000;
std::chrono::milliseconds requestDeadline = exchange::defaultDeadline;
qint64 maxReplyBytes = exchange::registerReplyCap;
std::unique_ptr<NetworkAccessManager> networkAccessManager;

namespace {
// Requests that were queued before the replacement still hold the old
// manager, and one may be running on it: it goes once the queue is idle.
void retire(NetworkAccessManager *old)
{
    if (!old)
        return;
    Dispatcher *dispatcher = Dispatcher::instance();
    if (dispatcher->isIdle()) {
        old->deleteLater();
        return;
    }
    // The idle check repeats after each completed request until the queue is empty. With old as
    // the context object, the connection disappears together with it.
    QObject::connect(dispatcher, &restruntime::SerialDispatcher::_requestCompleted, old, [dispatcher, old] {
        if (dispatcher->isIdle())
            old->deleteLater();
    });
}
} // namespace

void NetworkAccessManager::initialise(const QString &url)
{
    qCDebug(lcBackend).noquote() << "initialise";
    baseUrl = url;
    serverDescription = QStringLiteral("PX backend REST API server");
    // A stored value that is not a number converts to 0, which means no time limit, not the
    // default.
    requestTimeout = tv::settings::open()->value(QStringLiteral("dbtimeout"), 60000).toUInt();
    // The new manager is in place before the old one is retired, so later postings already pick it
    // up.
    retire(std::exchange(networkAccessManager, std::make_unique<NetworkAccessManager>()).release());
}

QNetworkReply *NetworkAccessManager::createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData)
{
    QNetworkRequest copy(request);
    copy.setAttribute(QNetworkRequest::Http2AllowedAttribute, true);
    return QNetworkAccessManager::createRequest(op, copy, outgoingData);
}

} // namespace db::rest
