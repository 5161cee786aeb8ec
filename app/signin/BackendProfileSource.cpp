/*
 * Decides which addresses the backend profiles are fetched from and which server group is wanted.
 * resolve settles both texts by the same search, settings first, then environment, then default,
 * and parseAddresses turns the address text into URLs.
 */
#include "app/signin/BackendProfileSource.h"

#include <QtLogging>

namespace px {

QString BackendProfileSource::builtInAddresses()
{
    return QStringLiteral("https://config.tolvane.com/backend-profiles.json"
                          "|https://config-staging.tolvane.com/config/backend-profiles.json");
}

QList<QUrl> BackendProfileSource::parseAddresses(const QString &addresses)
{
    QList<QUrl> urls;
    // Empty parts keep their place: "a||b" gives three entries, the middle one invalid and logged.
    for (const QString &part : addresses.split(QLatin1Char('|'), Qt::KeepEmptyParts)) {
        const QUrl url = QUrl::fromUserInput(part, QString(), QUrl::AssumeLocalFile);
        if (!url.isValid())
            qWarning().noquote() << "Client::loadBackendProfileCo" << ": Invalid Backend Profiles URL:" << part;
        urls.append(url);
    }
    return urls;
}

BackendProfileSource BackendProfileSource::resolve(const QSettings &settings)
{
    // Presence decides, not content: an empty setting or variable is a
    // deliberate choice and stops the search.
    auto configured = [&settings](const QString &key, const char *variable, const QString &fallback) {
        // A key stored with an empty text returns "" here; for the addresses that parses to one
        // invalid URL, not to the built-in list.
        if (settings.contains(key))
            return settings.value(key).toString();
        if (qEnvironmentVariableIsSet(variable))
            return qEnvironmentVariable(variable);
        return fallback;
    };
    const QString addresses =
        configured(QStringLiteral("pxBackendProfiles"), "TV_PX_BACKEND_PROFILES", builtInAddresses());
    const QString group = configured(QStringLiteral("pxServerGroup"), "TV_PX_SERVER_GROUP", QStringLiteral("production"));
    return BackendProfileSource{parseAddresses(addresses), group};
}

} // namespace px
