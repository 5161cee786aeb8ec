#pragma once

#include <QString>

namespace FredDispensePlus {

// An access token with the instant it stops being valid, kept per scope.
class OauthToken
{
public:
    // A token for lifetime seconds from now.
    OauthToken(const QString &token, qint64 lifetime, const QString &scope, const QString &type);
    // No token: empty texts, valid until one second ago.
    OauthToken();

    QString getToken() const;
    QString getScope() const;
    QString getType() const;
    qint64 getValidUntil() const; // seconds since the Unix epoch
    // Valid while the current second is before validUntil.
    bool isValid() const;

private:
    QString m_token;
    qint64 m_validUntil = 0;
    QString m_scope;
    QString m_type;
};

} // namespace FredDispensePlus
