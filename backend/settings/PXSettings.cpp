/*
 * Keeps the server address and port enciphered in the per-user INI file and decides when a default
 * stands in for them.
 */
#include "backend/settings/PXSettings.h"

#include "backend/settings/SettingsStore.h"
#include "backend/settings/StringCipher.h"

PXSettings::PXSettings(QObject *parent)
    : QSettings(tv::settings::format, tv::settings::scope, QString::fromLatin1(tv::settings::organisation),
                QString::fromLatin1(tv::settings::application), parent)
{
}

QString PXSettings::readEnciphered(const QString &key, const QString &fallback) const
{
    // contains() also searches QSettings' system-wide fallback, so a value there counts as present
    // and must be enciphered too.
    if (!contains(key))
        return fallback;
    return decryptString(value(key).toString());
}

QString PXSettings::ip() const
{
    return readEnciphered(QStringLiteral("ip"), m_defaultIp);
}

QString PXSettings::port() const
{
    return readEnciphered(QStringLiteral("port"), defaultPort());
}

void PXSettings::setIp(const QString &ip)
{
    setValue(QStringLiteral("ip"), encryptString(ip));
    // Emitted after the store, so a handler calling ip() reads the new value.
    Q_EMIT ipChanged();
}

void PXSettings::setPort(const QString &port)
{
    setValue(QStringLiteral("port"), encryptString(port));
    Q_EMIT portChanged();
}
