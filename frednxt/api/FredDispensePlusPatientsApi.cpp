/*
 * Sets up the patients interface by passing address, key and timeout to the base class, and
 * forwards the token notice to the base's resend.
 */
#include "frednxt/api/FredDispensePlusPatientsApi.h"

namespace FredDispensePlus {

FredDispensePlusPatientsApi::FredDispensePlusPatientsApi(const QString &baseUrl, const QString &subscriptionKey, int timeOut)
    : FredDispensePlusApiBase(baseUrl, subscriptionKey, timeOut)
{
    initializeServerConfigs();
}

FredDispensePlusPatientsApi::~FredDispensePlusPatientsApi() = default;

void FredDispensePlusPatientsApi::initializeServerConfigs()
{
    setUpServers({});
}

void FredDispensePlusPatientsApi::tokenAvailable()
{
    resendWithToken();
}

} // namespace FredDispensePlus
