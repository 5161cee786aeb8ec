/*
 * Builds each reply from the URL's path alone, so verb, query and sent data never change the
 * answer.
 */
#include "AnsweringManager.h"

#include "CannedReply.h"

#include <utility>

AnsweringManager::AnsweringManager(QHash<QString, QByteArray> bodies)
    : m_bodies(std::move(bodies))
{
}

QNetworkReply *AnsweringManager::createRequest(Operation, const QNetworkRequest &request, QIODevice *)
{
    return new CannedReply(request, m_bodies.value(request.url().path()), this);
}
