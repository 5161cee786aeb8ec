/*
 * Answers requests from a function instead of the network: createRequest hands each request to it
 * and wraps the result in a CannedReply. The constructor taking bodies delegates to the other with
 * a lookup by path.
 */
#include "tests/support/AnsweringManager.h"

#include <utility>

namespace tvtest {

AnsweringManager::AnsweringManager(Answers answers, QObject *parent)
    : QNetworkAccessManager(parent)
    , m_answers(std::move(answers))
{
}

AnsweringManager::AnsweringManager(QHash<QString, QByteArray> bodies, QObject *parent)
    : AnsweringManager(
          [bodies = std::move(bodies)](const QNetworkRequest &request) {
              // Only the path counts: /a?x=1 and /a?x=2 get the same body, whatever the host.
              return CannedAnswer{200, {}, bodies.value(request.url().path())};
          },
          parent)
{
}

QNetworkReply *AnsweringManager::createRequest(Operation operation, const QNetworkRequest &request, QIODevice *)
{
    return new CannedReply(request, operation, m_answers(request), this);
}

} // namespace tvtest
