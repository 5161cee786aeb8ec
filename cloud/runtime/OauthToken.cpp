/*
 * Turns a lifetime in seconds into a fixed end time when the token is made; validity is then one
 * comparison with the clock.
 */
#include "cloud/runtime/OauthToken.h"

#include <QDateTime>

namespace restruntime {

OauthToken::OauthToken()
    : m_validUntil(QDateTime::currentSecsSinceEpoch() - 1)
{
}

// An expiresIn of 0 gives a token that is already invalid, because isValid wants the current time
// strictly before the end.
OauthToken::OauthToken(const QString &token, int expiresIn, const QString &scope, const QString &type)
    : m_token(token)
    , m_validUntil(QDateTime::currentSecsSinceEpoch() + expiresIn)
    , m_scope(scope)
    , m_type(type)
{
}

bool OauthToken::isValid() const
{
    return QDateTime::currentSecsSinceEpoch() < m_validUntil;
}

} // namespace restruntime
