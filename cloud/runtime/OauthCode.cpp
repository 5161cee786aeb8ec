/*
 * Drives the authorisation code flow: a browser visit yields a code, which is then traded for a
 * token. After setVariables and link, authenticationNeeded opens the page and starts m_server,
 * whose dataReceived brings the redirect's fields for the token request. The token's arrival stops
 * the server.
 */
#include "cloud/runtime/OauthCode.h"

namespace restruntime {

OauthCode::OauthCode(QObject *parent)
    : OauthBase(parent)
{
}

void OauthCode::link()
{
    // Link once before each unlink: a second call would double these connections, and one redirect
    // would send two token requests.
    connect(&m_server, &ReplyServer::dataReceived, this, &OauthCode::onVerificationReceived);
    connect(this, &OauthBase::authenticationNeeded, this, &OauthCode::authenticationNeededCallback);
    connect(this, &OauthBase::tokenReceived, &m_server, &ReplyServer::stop);
}

void OauthCode::unlink()
{
    // This also drops outside listeners on the flow's signals, which must connect again after a
    // new link.
    disconnect(this, nullptr, nullptr, nullptr);
    // Only the server's signal to this flow: the server keeps its own
    // connection handling, or a flow linked again would never hear it.
    disconnect(&m_server, &ReplyServer::dataReceived, nullptr, nullptr);
}

void OauthCode::setVariables(const QUrl &authUrl, const QUrl &tokenUrl, const QString &scope, const QString &state,
                             const QString &redirectUri, const QString &clientId, const QString &clientSecret,
                             const QString &accessType)
{
    m_authUrl = authUrl;
    m_tokenUrl = tokenUrl;
    m_scope = scope;
    m_state = state;
    m_redirectUri = redirectUri;
    m_clientId = clientId;
    m_clientSecret = clientSecret;
    m_accessType = accessType;
}

void OauthCode::authenticationNeededCallback()
{
    ensureState();
    openBrowser(authorizationUrl(QStringLiteral("code")));
    m_server.start();
}

void OauthCode::onVerificationReceived(const QMap<QString, QString> &response)
{
    // A mismatch does not stop the server here, so a later redirect with the right state can still
    // be taken.
    if (!stateMatches(response))
        return;
    requestToken({
        {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
        {QStringLiteral("client_id"), m_clientId},
        {QStringLiteral("client_secret"), m_clientSecret},
        {QStringLiteral("code"), response.value(QStringLiteral("code"))},
        {QStringLiteral("redirect_uri"), m_redirectUri},
    });
}

} // namespace restruntime
