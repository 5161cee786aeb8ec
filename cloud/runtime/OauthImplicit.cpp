#include "cloud/runtime/OauthImplicit.h"

namespace restruntime {

OauthImplicit::OauthImplicit(QObject *parent)
    : OauthBase(parent)
{
}

void OauthImplicit::link()
{
    connect(&m_server, &ReplyServer::dataReceived, this, &OauthImplicit::ImplicitTokenReceived);
    connect(this, &OauthBase::authenticationNeeded, this, &OauthImplicit::authenticationNeededCallback);
    connect(this, &OauthBase::tokenReceived, &m_server, &ReplyServer::stop);
}

void OauthImplicit::unlink()
{
    disconnect(this, nullptr, nullptr, nullptr);
    // Only the server's signal to this flow: the server keeps its own
    // connection handling, or a flow linked again would never hear it.
    disconnect(&m_server, &ReplyServer::dataReceived, nullptr, nullptr);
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

void OauthImplicit::authenticationNeededCallback()
{
    ensureState();
    openBrowser(authorizationUrl(QStringLiteral("token")));
    m_server.start();
}

void OauthImplicit::ImplicitTokenReceived(const QMap<QString, QString> &response)
{
    if (!stateMatches(response))
        return;
    // A redirect without a token signs nobody in; the server keeps waiting.
    if (response.value(QStringLiteral("access_token")).isEmpty())
        return;
    bool ok = false;
    int expiresIn = response.value(QStringLiteral("expires_in")).toInt(&ok);
    if (!ok)
        expiresIn = 0;
    addToken(OauthToken(response.value(QStringLiteral("access_token")), expiresIn,
                        response.value(QStringLiteral("scope")), response.value(QStringLiteral("token_type"))));
}

} // namespace restruntime
