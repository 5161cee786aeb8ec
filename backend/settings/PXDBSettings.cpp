/*
 * Reads the register database's login from the per-user store through the inherited
 * readEnciphered(), and works out the password's default from several plain-text sources.
 */
#include "backend/settings/PXDBSettings.h"

#include "backend/settings/SettingsStore.h"

namespace {
constexpr char builtInDbpwd[] = "Vq3&mRt8!Lw2z";
}

PXDBSettings::PXDBSettings() = default;

QString PXDBSettings::dbName() const
{
    return readEnciphered(QStringLiteral("dbName"), defaultDbName());
}

QString PXDBSettings::uid() const
{
    return readEnciphered(QStringLiteral("uid"), defaultUid());
}

QString PXDBSettings::dbpwd() const
{
    // Presence is tested here so that defaultDbpwd(), which may open the system-wide file, runs
    // only when no password is stored. A stored one that deciphers to empty is returned as empty.
    if (contains(QStringLiteral("dbpwd")))
        return readEnciphered(QStringLiteral("dbpwd"), {});
    return defaultDbpwd();
}

QString PXDBSettings::defaultDbpwd()
{
    const QString fromEnvironment = qEnvironmentVariable("TV_DEFAULT_DBPWD");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    const QSettings system(tv::settings::format, QSettings::SystemScope, QString::fromLatin1(tv::settings::organisation),
                           QString::fromLatin1(tv::settings::application));
    const QString fromSystem = system.value(QStringLiteral("Defaults/dbpwd")).toString();
    if (!fromSystem.isEmpty())
        return fromSystem;
    return QString::fromLatin1(builtInDbpwd);
}
