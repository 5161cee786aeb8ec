#pragma once

#include "frednxt/oauth/OauthBase.h"
#include "frednxt/oauth/ReplyServer.h"

namespace FredDispensePlus {

// The authorization-code flow: opens the authorization page in the browser,
// catches the redirect on the loopback reply server, and trades the code for
// a token. A redirect whose state is not the one sent is ignored.
class OauthCode : public OauthBase
{
    Q_OBJECT
public:
    explicit OauthCode(QObject *parent = nullptr);

    void setVariables(const QUrl &authUrl, const QUrl &tokenUrl, const QString &scope, const QString &state,
                      const QString &redirectUri, const QString &clientId, const QString &clientSecret,
                      const QString &accessType = QString());
    ReplyServer *replyServer();

    void link() override;
    void unlink() override;

public Q_SLOTS:
    void authenticationNeededCallback() override;
    void onVerificationReceived(const QMap<QString, QString> &response);

private:
    ReplyServer server;
};

} // namespace FredDispensePlus
