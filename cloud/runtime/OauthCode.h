#pragma once

#include "cloud/runtime/OauthBase.h"
#include "cloud/runtime/ReplyServer.h"

namespace restruntime {

// The authorisation-code flow: the browser signs in, the redirect brings a
// code to the reply server, and the code is exchanged for a token.
class OauthCode : public OauthBase
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit OauthCode(QObject *parent = nullptr);

    void link() override;
    void unlink() override;
    void setVariables(const QUrl &authUrl, const QUrl &tokenUrl, const QString &scope, const QString &state,
                      const QString &redirectUri, const QString &clientId, const QString &clientSecret,
                      const QString &accessType = QString());
    ReplyServer &replyServer() { return m_server; }

public Q_SLOTS:
    void authenticationNeededCallback() override;
    void onVerificationReceived(const QMap<QString, QString> &response);

private:
    ReplyServer m_server;
};

} // namespace restruntime
