/*
 * Links the QML sign-in to the PortalOAuth currently set and keeps the portal tokens in QSettings.
 * onAuthorizeWithBrowserTriggered calls grant, whose authorizeWithBrowser signal comes back here
 * and opens the desktop browser; outcomes return through onGranted, which sets the authorised flag
 * first and then forwards the tokens to QML. The class stores nothing itself: the free functions
 * below do that for their callers, and those for the tokens enter and leave the settings group on
 * their own.
 */
#include "app/signin/CloudAuthClient.h"

#include "backend/settings/StringCipher.h"

#include <QDesktopServices>
#include <QLoggingCategory>
#include <QRegularExpression>

namespace {

Q_LOGGING_CATEGORY(lcCloudAuthClient, "tv.cloud.auth.client")

const QString group = QStringLiteral("Integration_Authentication");
const QString accessTokenKey = QStringLiteral("accessToken");
const QString expiresAtKey = QStringLiteral("expiresAt");
const QString refreshTokenKey = QStringLiteral("refreshToken");
const QString activeBackendKey = QStringLiteral("Integration_Authentication/activeBackend");

// What encryptString writes: whole AES blocks as upper-case hex. A token
// written in the clear by an earlier version never looks like that (an
// access token starts with "Bearer ").
bool looksEnciphered(const QString &stored)
{
    // One AES block is 16 bytes, so 32 digits: a value of 64 digits matches, one of 40 or with a
    // lower-case letter does not. Unlike $, \z also turns down a trailing newline.
    static const QRegularExpression cipherText(QStringLiteral("\\A(?:[0-9A-F]{32})+\\z"));
    return cipherText.match(stored).hasMatch();
}

// An empty token stays an empty value, as it always was.
QString encipherToken(const QString &token)
{
    return token.isEmpty() ? QString() : encryptString(token);
}

// Reads one token of the group (entered by the caller), enciphering a value
// kept in the clear so it does not stay readable in the file.
QString readToken(QSettings &settings, const QString &key)
{
    const QString stored = settings.value(key).toString();
    // A missing key ends here too. Without this check it would fail the pattern, which wants at
    // least one block, and be written back as an empty value.
    if (stored.isEmpty())
        return {};
    if (looksEnciphered(stored))
        return decryptString(stored);
    settings.setValue(key, encipherToken(stored));
    return stored;
}

} // namespace

CloudAuthClient::CloudAuthClient(QObject *parent)
    : QObject(parent)
    , m_clock([] { return QDateTime::currentDateTimeUtc(); })
{
    qRegisterMetaType<CloudAuthClient *>("CloudAuthClient*");
}

void CloudAuthClient::setClock(Clock clock)
{
    m_clock = clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTimeUtc(); });
}

void CloudAuthClient::setPortalAuthorized(bool authorized)
{
    if (m_portalAuthorized == authorized)
        return;
    m_portalAuthorized = authorized;
    Q_EMIT portalAuthorizedChanged();
}

void CloudAuthClient::setPortalOAuth(PortalOAuth *oauth)
{
    if (oauth == m_portalOAuth)
        return;
    // The browser slot is a lambda, which a disconnect call cannot name, hence the stored handles.
    // Before the first connect they are empty and disconnecting them does nothing.
    disconnect(m_browserConnection);
    disconnect(m_grantedConnection);
    m_portalOAuth = oauth;
    if (!oauth)
        return;
    m_browserConnection = connect(oauth, &PortalOAuth::authorizeWithBrowser, this,
                                  [](const QUrl &url) { QDesktopServices::openUrl(url); });
    m_grantedConnection = connect(oauth, &PortalOAuth::granted, this, &CloudAuthClient::onGranted);
}

void CloudAuthClient::onAuthorizeWithBrowserTriggered()
{
    if (m_portalOAuth)
        m_portalOAuth->grant();
}

QCoro::QmlTask CloudAuthClient::requestAccessToken(const QString &code)
{
    if (!m_portalOAuth)
        return []() -> QCoro::Task<bool> { co_return false; }();
    return m_portalOAuth->requestAccessToken(code);
}

void CloudAuthClient::unlink()
{
    qCInfo(lcCloudAuthClient) << "Unlink";
    // revoke waits for a later turn of the event loop, so slots called directly by unlinked still
    // find the old tokens in the PortalOAuth.
    if (m_portalOAuth)
        m_portalOAuth->revoke();
    setPortalAuthorized(false);
    Q_EMIT unlinked();
}

void CloudAuthClient::onGranted(const PortalSecrets &secrets, const TokenRequestError &error)
{
    if (error.kind == TokenRequestError::None) {
        qCInfo(lcCloudAuthClient) << "Token granted";
        setPortalAuthorized(true);
        Q_EMIT receivedResponse(toGadget(secrets), 0, QString());
        return;
    }
    qCInfo(lcCloudAuthClient) << "Token grant failed" << error.kind << error.message;
    // A failed refresh passes on the held tokens while they last: with three minutes left the flag
    // stays true. A failed exchange passes none, so the expiry is invalid and the flag turns
    // false.
    setPortalAuthorized(secrets.expiresAt.isValid() && secrets.expiresAt > m_clock());
    Q_EMIT receivedResponse(toGadget(secrets), error.kind, error.message);
}

void savePortalSecrets(QSettings &settings, const PortalSecrets &secrets)
{
    settings.beginGroup(group);
    settings.setValue(accessTokenKey, encipherToken(secrets.accessToken));
    // ISODate keeps whole seconds, so the expiry can come back a fraction of a second earlier than
    // it was.
    settings.setValue(expiresAtKey, secrets.expiresAt.isValid() ? secrets.expiresAt.toString(Qt::ISODate) : QString());
    settings.setValue(refreshTokenKey, encipherToken(secrets.refreshToken));
    settings.endGroup();
}

PortalSecrets loadPortalSecrets(QSettings &settings)
{
    PortalSecrets secrets;
    settings.beginGroup(group);
    secrets.accessToken = readToken(settings, accessTokenKey);
    secrets.expiresAt = QDateTime::fromString(settings.value(expiresAtKey).toString(), Qt::ISODate);
    secrets.refreshToken = readToken(settings, refreshTokenKey);
    settings.endGroup();
    return secrets;
}

void clearPortalSecrets(QSettings &settings)
{
    settings.beginGroup(group);
    // Removed key by key, because the active backend type lives in the same group.
    settings.remove(accessTokenKey);
    settings.remove(expiresAtKey);
    settings.remove(refreshTokenKey);
    settings.endGroup();
}

QString readActiveBackend(const QSettings &settings, const QString &fallback)
{
    return settings.value(activeBackendKey, fallback).toString();
}

void writeActiveBackend(QSettings &settings, const QString &backendType)
{
    settings.setValue(activeBackendKey, backendType);
}

QPair<QString, QString> readLocalSqlAddress(const QSettings &settings)
{
    auto read = [&settings](const QString &key) {
        // Looked up in whatever group the caller has open; the port stays text.
        return settings.contains(key) ? decryptString(settings.value(key).toString()) : QString();
    };
    return {read(QStringLiteral("ip")), read(QStringLiteral("port"))};
}
