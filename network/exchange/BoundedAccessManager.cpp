/*
 * Attaches a BoundedReply to each reply as it is created. get(), post() and the manager's other
 * request calls all come through createRequest(), so callers need do nothing themselves.
 */
#include "network/exchange/BoundedAccessManager.h"

#include "network/exchange/BoundedReply.h"

namespace exchange {

BoundedAccessManager::BoundedAccessManager(ReplyLimits limits, QObject *parent)
    : QNetworkAccessManager(parent)
    , m_limits(limits)
{
}

QNetworkReply *BoundedAccessManager::createRequest(Operation op, const QNetworkRequest &request,
                                                   QIODevice *outgoingData)
{
    QNetworkReply *reply = QNetworkAccessManager::createRequest(op, request, outgoingData);
    BoundedReply::watch(reply, m_limits);
    return reply;
}

} // namespace exchange
