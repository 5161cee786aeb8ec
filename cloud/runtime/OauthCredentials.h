#pragma once

#include "cloud/runtime/OauthBase.h"

namespace restruntime {

// The client-credentials flow: the client's own id and secret buy a token.
class OauthCredentials : public OauthBase
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit OauthCredentials(QObject *parent = nullptr);

    void link() override;
    void unlink() override;
    void setVariables(const QUrl &tokenUrl, const QString &scope, const QString &clientId, const QString &clientSecret);

public Q_SLOTS:
    void authenticationNeededCallback() override;
};

} // namespace restruntime
