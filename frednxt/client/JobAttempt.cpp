/*
 * Writes the log line for a failed attempt, passing the reply headers through withSecretsHidden
 * first. The worker must not be null, since its status and headers are read here.
 */
#include "frednxt/client/JobAttempt.h"

#include "frednxt/api/SecretHeaders.h"

#include <QMetaEnum>

namespace FredDispensePlus::detail {

void logFailure(const QString &logName, Worker *worker, QNetworkReply::NetworkError type, const QString &text)
{
    qDebug().noquote() << logName << "-> Error" << "ErrorType:"
                       << QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(type) << "ErrorText:" << text
                       << "HttpResponseCode:" << worker->getHttpResponseCode() << "ResponseHeaders:"
                       << withSecretsHidden(worker->getResponseHeaders());
}

} // namespace FredDispensePlus::detail
