#pragma once

#include <QString>

namespace restruntime {

// An access token as a flow received it. The default token is never valid.
class OauthToken
{
public:
    OauthToken();
    OauthToken(const QString &token, int expiresIn, const QString &scope, const QString &type);

    QString getToken() const { return m_token; }
    QString getScope() const { return m_scope; }
    QString getType() const { return m_type; }
    qint64 validUntil() const { return m_validUntil; }
    // While the current time is before its end of validity.
    bool isValid() const;

private:
    QString m_token;
    qint64 m_validUntil = 0; // seconds since the Unix epoch
    QString m_scope;
    QString m_type;
};

} // namespace restruntime
