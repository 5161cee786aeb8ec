#pragma once

#include "frednxt/oauth/OauthBase.h"
#include "frednxt/oauth/ReplyServer.h"

namespace FredDispensePlus {

// The implicit flow: the token arrives with the browser's redirect, in the
// address fragment, which the reply server's page passes back as a query.
// A redirect whose state is not the one sent is ignored.
class OauthImplicit : public OauthBase
{
    Q_OBJECT
public:
    explicit OauthImplicit(QObject *parent = nullptr);

    void setVariables(const QUrl &authUrl, const QString &scope, const QString &state, const QString &redirectUri,
                      const QString &clientId, const QString &accessType = QString());
    ReplyServer *replyServer();

    void link() override;
    void unlink() override;

public Q_SLOTS:
    void authenticationNeededCallback() override;
    void ImplicitTokenReceived(const QMap<QString, QString> &response);

private:
    ReplyServer server;
};

} // namespace FredDispensePlus
