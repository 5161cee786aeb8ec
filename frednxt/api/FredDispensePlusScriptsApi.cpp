/*
 * Sets up the scripts interface by passing address, key and timeout to the base class, and
 * forwards the token notice to the base's resend.
 */
#include "frednxt/api/FredDispensePlusScriptsApi.h"

namespace FredDispensePlus {

FredDispensePlusScriptsApi::FredDispensePlusScriptsApi(const QString &baseUrl, const QString &subscriptionKey, int timeOut)
    : FredDispensePlusApiBase(baseUrl, subscriptionKey, timeOut)
{
    initializeServerConfigs();
}

FredDispensePlusScriptsApi::~FredDispensePlusScriptsApi() = default;

void FredDispensePlusScriptsApi::initializeServerConfigs()
{
    setUpServers({});
}

void FredDispensePlusScriptsApi::tokenAvailable()
{
    resendWithToken();
}

} // namespace FredDispensePlus
