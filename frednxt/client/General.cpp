/*
 * Copies the shared request settings into members that have no setters. The initialisers follow
 * the members' declaration order, so m_bearerToken comes last although its parameter precedes
 * timeout.
 */
#include "frednxt/client/General.h"

namespace FredDispensePlus {

General::General(const QString &medicationManagementBaseUrl, const QString &medicationManagementKey,
                 const QString &tpiBaseUrl, const QString &subscriptionKey, const QString &bearerToken, int timeout,
                 int maxRetries)
    : m_medicationManagementBaseUrl(medicationManagementBaseUrl)
    , m_medicationManagementKey(medicationManagementKey)
    , m_tpiBaseUrl(tpiBaseUrl)
    , m_subscriptionKey(subscriptionKey)
    , m_timeout(timeout)
    , m_maxRetries(maxRetries)
    , m_bearerToken(bearerToken)
{
}

} // namespace FredDispensePlus
