/*
 * Runs a browser sign-in in which the token comes straight back with the redirect. setVariables
 * and link come first; after that authenticationNeeded opens the authorization page and starts the
 * reply server. The server's dataReceived brings the answer to ImplicitTokenReceived, which checks
 * it and passes it to addToken, and tokenReceived stops the server.
 */
#include "frednxt/oauth/OauthImplicit.h"

#include <QDebug>
#include <QDesktopServices>

namespace FredDispensePlus {

OauthImplicit::OauthImplicit(QObject *parent)
    : OauthBase(parent)
{
}

void OauthImplicit::setVariables(const QUrl &authUrl, const QString &scope, const QString &state,
                                 const QString &redirectUri, const QString &clientId, const QString &accessType)
{
    m_authUrl = authUrl;
    m_scope = scope;
    m_state = state;
    m_redirectUri = redirectUri;
    m_clientId = clientId;
    m_accessType = accessType;
}

ReplyServer *OauthImplicit::replyServer()
{
    return &server;
}

void OauthImplicit::link()
{
    connect(&server, &ReplyServer::dataReceived, this, &OauthImplicit::ImplicitTokenReceived);
    connect(this, &OauthBase::authenticationNeeded, this, &OauthImplicit::authenticationNeededCallback);
    connect(this, &OauthBase::tokenReceived, &server, &ReplyServer::stop);
}

void OauthImplicit::unlink()
{
    // Without arguments this drops every connection made from this object's signals, those of
    // outside listeners too. The server is a separate sender, so its signal needs the next call.
    disconnect();
    disconnect(&server, &ReplyServer::dataReceived, nullptr, nullptr);
}

void OauthImplicit::authenticationNeededCallback()
{
    QDesktopServices::openUrl(authorizationUrl(QStringLiteral("token")));
    server.start();
}

void OauthImplicit::ImplicitTokenReceived(const QMap<QString, QString> &response)
{
    if (response.value(QStringLiteral("state")) != m_state) {
        qDebug() << "Sign-in reply with an unknown state ignored";
        return;
    }
    const QString token = response.value(QStringLiteral("access_token"));
    if (token.isEmpty()) {
        qDebug() << "Sign-in reply without an access token ignored";
        return;
    }
    // A missing or non-numeric expires_in becomes 0, which makes a token that is already expired.
    addToken(OauthToken(token, response.value(QStringLiteral("expires_in")).toLongLong(),
                        response.value(QStringLiteral("scope")), response.value(QStringLiteral("token_type"))));
}

} // namespace FredDispensePlus
