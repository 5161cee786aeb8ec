/*
 * Builds the client's configuration from the deployment settings and publishes it through general,
 * which is null until initialise has run.
 */
#include "frednxt/client/IntegrationManager.h"

#include "frednxt/client/FredNxtSettings.h"

#include <QDebug>

namespace FredDispensePlus {

namespace {
constexpr int requestTimeout = 300000;
constexpr int retriesAfterUnauthorised = 2;
} // namespace

IntegrationManager::IntegrationManager() = default;

void IntegrationManager::initialise()
{
    qDebug() << "FredDispensePlus::IntegrationManager::initialise";
    const QString base = FredNxtSettings::baseUrl();
    // baseUrl has dropped trailing slashes, so each path brings its own leading one. The bearer
    // token starts out empty.
    general = std::make_shared<General>(base + QStringLiteral("/nxtintegrations/mm/TolvaneIntegration/V1.2"),
                                        FredNxtSettings::medicationManagementKey(), base + QStringLiteral("/tpi"),
                                        FredNxtSettings::subscriptionKey(), QString(), requestTimeout,
                                        retriesAfterUnauthorised);
}

} // namespace FredDispensePlus
