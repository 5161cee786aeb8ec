#pragma once

#include "cloud/runtime/OauthBase.h"
#include "cloud/runtime/ReplyServer.h"

namespace restruntime {

// The implicit flow: the token comes in the redirect's fragment, which the
// reply server's page sends back as a query.
class OauthImplicit : public OauthBase
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit OauthImplicit(QObject *parent = nullptr);

    void link() override;
    void unlink() override;
    void setVariables(const QUrl &authUrl, const QString &scope, const QString &state, const QString &redirectUri,
                      const QString &clientId, const QString &accessType = QString());
    ReplyServer &replyServer() { return m_server; }

public Q_SLOTS:
    void authenticationNeededCallback() override;
    void ImplicitTokenReceived(const QMap<QString, QString> &response);

private:
    ReplyServer m_server;
};

} // namespace restruntime
