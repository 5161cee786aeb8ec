/*
 * Asks for a token with the client's own id and secret, without a browser or a reply server. link
 * ties the base's authenticationNeeded signal to the callback, so setVariables has to fill the
 * fields before that signal comes.
 */
#include "cloud/runtime/OauthCredentials.h"

namespace restruntime {

OauthCredentials::OauthCredentials(QObject *parent)
    : OauthBase(parent)
{
}

void OauthCredentials::link()
{
    connect(this, &OauthBase::authenticationNeeded, this, &OauthCredentials::authenticationNeededCallback);
}

void OauthCredentials::unlink()
{
    // Cuts every connection from this object's signals, including those that other objects have
    // made to them, not only the one from link.
    disconnect(this, nullptr, nullptr, nullptr);
}

void OauthCredentials::setVariables(const QUrl &tokenUrl, const QString &scope, const QString &clientId,
                                    const QString &clientSecret)
{
    m_tokenUrl = tokenUrl;
    m_scope = scope;
    m_clientId = clientId;
    m_clientSecret = clientSecret;
}

void OauthCredentials::authenticationNeededCallback()
{
    requestToken({
        {QStringLiteral("grant_type"), QStringLiteral("client_credentials")},
        {QStringLiteral("client_id"), m_clientId},
        {QStringLiteral("client_secret"), m_clientSecret},
        {QStringLiteral("scope"), m_scope},
    });
}

} // namespace restruntime
