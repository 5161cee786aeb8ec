#pragma once

#include "frednxt/oauth/OauthBase.h"

namespace FredDispensePlus {

// The resource-owner password flow: one form post with the user's login.
class OauthPassword : public OauthBase
{
    Q_OBJECT
public:
    explicit OauthPassword(QObject *parent = nullptr);

    void setVariables(const QUrl &tokenUrl, const QString &scope, const QString &clientId, const QString &clientSecret,
                      const QString &username, const QString &password);

    void link() override;
    void unlink() override;

public Q_SLOTS:
    void authenticationNeededCallback() override;

private:
    QString m_username;
    QString m_password;
};

} // namespace FredDispensePlus
