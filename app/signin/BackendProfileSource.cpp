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
    const QString addressesKey = QStringLiteral("pxBackendProfiles");
    QString addresses;
    if (settings.contains(addressesKey))
        addresses = settings.value(addressesKey).toString();
    else if (qEnvironmentVariableIsSet("TV_PX_BACKEND_PROFILES"))
        addresses = qEnvironmentVariable("TV_PX_BACKEND_PROFILES");
    else
        addresses = builtInAddresses();

    const QString groupKey = QStringLiteral("pxServerGroup");
    QString group;
    if (settings.contains(groupKey))
        group = settings.value(groupKey).toString();
    else if (qEnvironmentVariableIsSet("TV_PX_SERVER_GROUP"))
        group = qEnvironmentVariable("TV_PX_SERVER_GROUP");
    else
        group = QStringLiteral("production");

    return BackendProfileSource{parseAddresses(addresses), group};
}

} // namespace px
