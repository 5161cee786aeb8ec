/*
 * Runs the authorization code flow: the browser shows the sign-in page, the reply server receives
 * the code, and the code is exchanged for a token. setVariables() must come before a sign-in, and
 * link() before the signals have any effect.
 */
#include "frednxt/oauth/OauthCode.h"

#include <QDebug>
#include <QDesktopServices>

namespace FredDispensePlus {

OauthCode::OauthCode(QObject *parent)
    : OauthBase(parent)
{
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

ReplyServer *OauthCode::replyServer()
{
    return &server;
}

// Call once per unlink(): a second call would double the connections, and each reply would then be
// handled twice.
void OauthCode::link()
{
    connect(&server, &ReplyServer::dataReceived, this, &OauthCode::onVerificationReceived);
    connect(this, &OauthBase::authenticationNeeded, this, &OauthCode::authenticationNeededCallback);
    connect(this, &OauthBase::tokenReceived, &server, &ReplyServer::stop);
}

void OauthCode::unlink()
{
    // Drops every connection from this object's signals, including those made by outside
    // listeners.
    disconnect();
    // Only the server's own signal to us: it still needs its connection handling.
    disconnect(&server, &ReplyServer::dataReceived, nullptr, nullptr);
}

void OauthCode::authenticationNeededCallback()
{
    QDesktopServices::openUrl(authorizationUrl(QStringLiteral("code")));
    server.start();
}

void OauthCode::onVerificationReceived(const QMap<QString, QString> &response)
{
    // The state sent with the sign-in address must come back unchanged; otherwise the code belongs
    // to another request and is not exchanged.
    if (response.value(QStringLiteral("state")) != m_state) {
        qDebug() << "Sign-in reply with an unknown state ignored";
        return;
    }
    // OAuth requires the same redirect_uri here as in the sign-in address.
    requestToken({{QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                  {QStringLiteral("client_id"), m_clientId},
                  {QStringLiteral("client_secret"), m_clientSecret},
                  {QStringLiteral("code"), response.value(QStringLiteral("code"))},
                  {QStringLiteral("redirect_uri"), m_redirectUri}});
}

} // namespace FredDispensePlus
