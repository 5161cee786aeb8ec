/*
 * Asks for a token with a user name and password alongside the client's id and secret, without a
 * browser. The callback sends whatever the fields hold when authenticationNeeded comes, so
 * setVariables has to run first.
 */
#include "cloud/runtime/OauthPassword.h"

namespace restruntime {

OauthPassword::OauthPassword(QObject *parent)
    : OauthBase(parent)
{
}

void OauthPassword::link()
{
    // Not a unique connection: two calls of link without an unlink between them make one signal
    // ask for two tokens.
    connect(this, &OauthBase::authenticationNeeded, this, &OauthPassword::authenticationNeededCallback);
}

void OauthPassword::unlink()
{
    disconnect(this, nullptr, nullptr, nullptr);
}

void OauthPassword::setVariables(const QUrl &tokenUrl, const QString &scope, const QString &clientId,
                                 const QString &clientSecret, const QString &username, const QString &password)
{
    m_tokenUrl = tokenUrl;
    m_scope = scope;
    m_clientId = clientId;
    m_clientSecret = clientSecret;
    m_username = username;
    m_password = password;
}

void OauthPassword::authenticationNeededCallback()
{
    requestToken({
        {QStringLiteral("grant_type"), QStringLiteral("password")},
        {QStringLiteral("username"), m_username},
        {QStringLiteral("password"), m_password},
        {QStringLiteral("client_id"), m_clientId},
        {QStringLiteral("client_secret"), m_clientSecret},
        {QStringLiteral("scope"), m_scope},
    });
}

} // namespace restruntime
