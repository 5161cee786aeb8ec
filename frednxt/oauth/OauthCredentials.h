#pragma once

#include "frednxt/oauth/OauthBase.h"

namespace FredDispensePlus {

// The client-credentials flow: one form post to the token URL.
class OauthCredentials : public OauthBase
{
    Q_OBJECT
public:
    explicit OauthCredentials(QObject *parent = nullptr);

    void setVariables(const QUrl &tokenUrl, const QString &scope, const QString &clientId, const QString &clientSecret);

    void link() override;
    void unlink() override;

public Q_SLOTS:
    void authenticationNeededCallback() override;
};

} // namespace FredDispensePlus
