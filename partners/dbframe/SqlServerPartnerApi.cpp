/*
 * Carries a partner's login from the settings store into the jobs that connect with it. The login
 * setters go through storeLogin, which updates key and member under one lock; connectionConfig
 * copies the login under the same lock, and extractInto hands that copy to the extraction worker.
 * Beside this runs the active flag: connection tests and switching off feed setActive, and receive
 * reports the flag on the message bus.
 */
#include "partners/dbframe/SqlServerPartnerApi.h"

#include "backend/settings/SettingsStore.h"
#include "backend/settings/StringCipher.h"
#include "partners/dbframe/ExtractionWorker.h"
#include "partners/dbframe/PartnerConnection.h"
#include "partners/dbframe/PartnerSetting.h"

#include <QDebug>
#include <QMutexLocker>
#include <QSettings>

namespace dbframe {

SqlServerPartnerApi::SqlServerPartnerApi(SqlServerPartnerIdentity identity, QObject *parent)
    : IntegrationApi(parent)
    , m_identity(std::move(identity))
    , m_settings(tv::settings::open(this).release())
{
}

// A missing login key reads as an empty string, so on a login that is still empty it writes and
// signals nothing. A missing enabled key counts as off.
void SqlServerPartnerApi::loadConnectionSettings()
{
    setServerName(m_settings->value(m_identity.serverNameKey).toString());
    setDatabaseName(m_settings->value(m_identity.databaseNameKey).toString());
    setUsername(m_settings->value(m_identity.usernameKey).toString());
    setPassword(decryptString(m_settings->value(m_identity.passwordKey).toString()));
    setEnabled(m_settings->value(m_identity.enabledKey, false).toBool());
}

tip::SqlDatabaseConfig SqlServerPartnerApi::connectionConfig(const QString &connectionName) const
{
    const QMutexLocker lock(&m_loginMutex);
    return PartnerConnection::config(*this, connectionName, m_login);
}

void SqlServerPartnerApi::setError(const QString &error)
{
    m_error = error;
    Q_EMIT errorChanged();
}

bool SqlServerPartnerApi::tryActivate()
{
    setActive(testConnection());
    return isActive();
}

void SqlServerPartnerApi::setActive(bool active)
{
    // Both tests need the old flag, so they come before the base call that passes the new one on.
    if (active && !isActive())
        qInfo().noquote() << m_identity.activatedLine;
    else if (!active && isActive())
        qInfo().noquote() << m_identity.deactivatedLine;
    IntegrationApi::setActive(active);
}

void SqlServerPartnerApi::setEnabled(bool enabled)
{
    if (enabled == isEnabled())
        return;
    m_settings->setValue(m_identity.enabledKey, enabled);
    IntegrationApi::setEnabled(enabled);
    // Switching on does not activate by itself; that takes a connection test, through tryActivate
    // or start.
    if (!enabled)
        setActive(false);
}

bool SqlServerPartnerApi::storeLogin(const QString &key, QString &member, const QString &value,
                                     const QString &stored)
{
    // The lock ends with this function, before the setter emits its signal. A slot may therefore
    // call connectionConfig, which takes the same non-recursive mutex, without deadlock.
    const QMutexLocker lock(&m_loginMutex);
    return storeSetting(*m_settings, key, member, value, QVariant(stored));
}

void SqlServerPartnerApi::setServerName(const QString &serverName)
{
    if (storeLogin(m_identity.serverNameKey, m_login.serverName, serverName, serverName))
        Q_EMIT serverNameChanged();
}

void SqlServerPartnerApi::setDatabaseName(const QString &databaseName)
{
    if (storeLogin(m_identity.databaseNameKey, m_login.databaseName, databaseName, databaseName))
        Q_EMIT databaseNameChanged();
}

void SqlServerPartnerApi::setUsername(const QString &username)
{
    if (storeLogin(m_identity.usernameKey, m_login.username, username, username))
        Q_EMIT usernameChanged();
}

void SqlServerPartnerApi::setPassword(const QString &password)
{
    // The comparison is between plain passwords; the enciphered text only goes to the key. It is
    // computed on each call, even when the password turns out unchanged.
    if (storeLogin(m_identity.passwordKey, m_login.password, password, encryptString(password)))
        Q_EMIT passwordChanged();
}

void SqlServerPartnerApi::start(QString serverName, QString databaseName, QString username, QString password)
{
    setServerName(serverName);
    setDatabaseName(databaseName);
    setUsername(username);
    setPassword(password);
    // The four settings are kept even while the integration is disabled. When it is enabled, a
    // failed test also deactivates an integration that was active.
    if (isEnabled())
        setActive(testConnection());
}

void SqlServerPartnerApi::receive(network::DataType type, QString)
{
    if (type == m_identity.question)
        send(m_identity.answer, isActive());
}

void SqlServerPartnerApi::extractInto(const QString &connectionName, const QString &operation,
                                      const QString &callText, const QString &statement, const QString &fileType,
                                      QFile *jsonFile, QFile *gzipFile, const QDateTime &to, bool isInitialUpload,
                                      const QString &token, bool resetUnderLock)
{
    // The job is filled by position, so this order must match ExtractionJob's members. The login
    // is copied here, and a setter called later does not reach an extraction already under way.
    ExtractionWorker::run(*this, ExtractionJob{
                                     m_partnerMutex,
                                     connectionConfig(connectionName),
                                     callText,
                                     statement,
                                     ExtractionTexts::named(operation),
                                     fileType,
                                     jsonFile,
                                     gzipFile,
                                     to,
                                     isInitialUpload,
                                     token,
                                     resetUnderLock,
                                 });
}

} // namespace dbframe
