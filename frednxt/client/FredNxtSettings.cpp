#include "frednxt/client/FredNxtSettings.h"

#include "backend/settings/SettingsStore.h"

namespace FredDispensePlus {

namespace {

// Defaults until the partner's values are configured for the installation.
constexpr char builtInBaseUrl[] = "https://api.fredcloud.example";
constexpr char builtInMedicationManagementKey[] = "0123456789abcdef0123456789abcdef";
// The API-management key the program has always sent to the Fred cloud, for
// the Fred NXT client and the Fred NXT Office integration alike.
constexpr char builtInSubscriptionKey[] = "c41e09d7a35b2f86e1d04c9b7a6238e5";

QString read(const QString &key, const char *builtIn)
{
    const QString value = tv::settings::open()->value(key).toString();
    return value.isEmpty() ? QString::fromLatin1(builtIn) : value;
}

} // namespace

QString FredNxtSettings::baseUrl()
{
    QString url = read(baseUrlKey, builtInBaseUrl);
    while (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    return url;
}

QString FredNxtSettings::medicationManagementKey()
{
    return read(medicationManagementKeyKey, builtInMedicationManagementKey);
}

QString FredNxtSettings::subscriptionKey()
{
    return read(subscriptionKeyKey, builtInSubscriptionKey);
}

} // namespace FredDispensePlus
