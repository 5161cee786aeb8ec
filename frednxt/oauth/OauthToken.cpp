/*
 * Holds a token with its expiry as an absolute second, fixed at construction, so isValid needs
 * only the clock.
 */
#include "frednxt/oauth/OauthToken.h"

#include <QDateTime>

namespace FredDispensePlus {

// Built at second 1000 with lifetime 3600, the token is valid through second 4599 and expired at
// 4600.
OauthToken::OauthToken(const QString &token, qint64 lifetime, const QString &scope, const QString &type)
    : m_token(token)
    , m_validUntil(QDateTime::currentSecsSinceEpoch() + lifetime)
    , m_scope(scope)
    , m_type(type)
{
}

OauthToken::OauthToken()
    : m_validUntil(QDateTime::currentSecsSinceEpoch() - 1)
{
}

QString OauthToken::getToken() const
{
    return m_token;
}

QString OauthToken::getScope() const
{
    return m_scope;
}

QString OauthToken::getType() const
{
    return m_type;
}

qint64 OauthToken::getValidUntil() const
{
    return m_validUntil;
}

bool OauthToken::isValid() const
{
    return QDateTime::currentSecsSinceEpoch() < m_validUntil;
}

} // namespace FredDispensePlus
