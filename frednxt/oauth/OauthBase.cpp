/*
 * Keeps access tokens by scope and does the HTTP work of the OAuth flows. A flow builds its
 * sign-in address with authorizationUrl() or posts a form with requestToken(). The answer arrives
 * later in onFinish(), which stores the token through addToken(), and that emits tokenReceived. A
 * failed request is only logged: stored tokens stay as they are and no signal is sent.
 */
#include "frednxt/oauth/OauthBase.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace FredDispensePlus {

namespace {

// Encodes delimiters too, so a value cannot break out of its pair: "a b&c" becomes "a%20b%26c".
QByteArray encodedPair(const QString &name, const QString &value)
{
    return QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
}

} // namespace

OauthBase::OauthBase(QObject *parent)
    : QObject(parent)
{
}

OauthToken OauthBase::getToken(const QString &scope) const
{
    return m_oauthTokenMap.value(scope, OauthToken());
}

void OauthBase::addToken(const OauthToken &token)
{
    // Stored before the signal, so a directly connected slot already finds the new token with
    // getToken().
    m_oauthTokenMap.insert(token.getScope(), token);
    Q_EMIT tokenReceived();
}

void OauthBase::removeToken(const QString &scope)
{
    m_oauthTokenMap.remove(scope);
}

QUrl OauthBase::authorizationUrl(const QString &responseType) const
{
    QByteArray url = m_authUrl.toEncoded();
    // An address that already has a query is extended with '&' instead of getting a second '?'.
    url += m_authUrl.hasQuery() ? '&' : '?';
    url += encodedPair(QStringLiteral("scope"), m_scope);
    if (!m_accessType.isEmpty())
        url += '&' + encodedPair(QStringLiteral("access_type"), m_accessType);
    url += '&' + encodedPair(QStringLiteral("response_type"), responseType);
    url += '&' + encodedPair(QStringLiteral("state"), m_state);
    url += '&' + encodedPair(QStringLiteral("redirect_uri"), m_redirectUri);
    url += '&' + encodedPair(QStringLiteral("client_id"), m_clientId);
    return QUrl::fromEncoded(url, QUrl::StrictMode);
}

void OauthBase::requestToken(const QList<std::pair<QString, QString>> &form)
{
    QByteArrayList pairs;
    for (const auto &[name, value] : form)
        pairs << encodedPair(name, value);
    QNetworkRequest request(m_tokenUrl);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    // As a child of this object, the manager is also freed if the flow is destroyed before the
    // answer comes.
    auto *manager = new QNetworkAccessManager(this);
    connect(manager, &QNetworkAccessManager::finished, this, &OauthBase::onFinish);
    manager->post(request, pairs.join('&'));
}

void OauthBase::onFinish(QNetworkReply *reply)
{
    // Each token request has a manager of its own; both go with the answer.
    reply->deleteLater();
    // The parent check spares a manager that was not created by requestToken().
    if (QNetworkAccessManager *manager = reply->manager(); manager && manager->parent() == this)
        manager->deleteLater();

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Without an HTTP answer the status reads as 0, which also fails the range test.
    if (reply->error() != QNetworkReply::NoError || status < 200 || status > 299) {
        qDebug().noquote() << QStringLiteral("Token request failed: HTTP %1").arg(status);
        return;
    }
    const QJsonObject json = QJsonDocument::fromJson(reply->readAll()).object();
    const QString token = json.value(QStringLiteral("access_token")).toString();
    if (token.isEmpty()) {
        qDebug() << "Token request failed: no access token in the reply";
        return;
    }
    // A missing or non-numeric "expires_in" becomes 0.
    addToken(OauthToken(token, json.value(QStringLiteral("expires_in")).toInteger(0),
                        json.value(QStringLiteral("scope")).toString(),
                        json.value(QStringLiteral("token_type")).toString()));
}

} // namespace FredDispensePlus
