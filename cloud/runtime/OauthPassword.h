#pragma once

#include "cloud/runtime/OauthBase.h"

namespace restruntime {

// The resource-owner password flow: a user name and password buy a token.
class OauthPassword : public OauthBase
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit OauthPassword(QObject *parent = nullptr);

    void link() override;
    void unlink() override;
    void setVariables(const QUrl &tokenUrl, const QString &scope, const QString &clientId, const QString &clientSecret,
                      const QString &username, const QString &password);

public Q_SLOTS:
    void authenticationNeededCallback() override;

private:
    QString m_username;
    QString m_password;
};

} // namespace restruntime
