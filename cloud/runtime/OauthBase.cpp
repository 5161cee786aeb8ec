/*
 * Handles the token side of an OAuth 2 client flow: it builds the authorisation address, checks
 * the returned state, posts the token request and stores the token by scope. A derived flow such
 * as OauthCode calls ensureState, authorizationUrl and openBrowser in that order, then
 * stateMatches on the redirect and requestToken with its form. The answer arrives later in
 * onFinish, which ends in either tokenReceived or tokenRequestFailed.
 */
#include "cloud/runtime/OauthBase.h"

#include "network/exchange/BoundedAccessManager.h"
#include "network/exchange/BoundedReply.h"

#include <QDebug>
#include <QDesktopServices>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUuid>

namespace restruntime {

OauthBase::OauthBase(QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<QNetworkReply *>("QNetworkReply*");
}

OauthBase::~OauthBase() = default;

OauthToken OauthBase::getToken(const QString &scope) const
{
    return m_oauthTokenMap.value(scope, OauthToken());
}

void OauthBase::addToken(const OauthToken &token)
{
    // Stored before the signal, so a slot on tokenReceived can already fetch it; a token held for
    // the same scope is replaced.
    m_oauthTokenMap.insert(token.getScope(), token);
    Q_EMIT tokenReceived();
}

void OauthBase::removeToken(const QString &scope)
{
    m_oauthTokenMap.remove(scope);
}

void OauthBase::link()
{
}

void OauthBase::unlink()
{
}

void OauthBase::authenticationNeededCallback()
{
}

QUrl OauthBase::authorizationUrl(const QString &responseType) const
{
    const auto encoded = [](const QString &value) { return QString::fromLatin1(QUrl::toPercentEncoding(value)); };
    // m_authUrl must have no query of its own, because the question mark is added here. Encoding
    // keeps a value from splitting the query: the scope "a b&c" goes out as a%20b%26c.
    QString text = m_authUrl.toString(QUrl::FullyEncoded) + QStringLiteral("?scope=") + encoded(m_scope);
    if (!m_accessType.isEmpty())
        text += QStringLiteral("&access_type=") + encoded(m_accessType);
    text += QStringLiteral("&response_type=") + responseType + QStringLiteral("&state=") + encoded(m_state)
            + QStringLiteral("&redirect_uri=") + encoded(m_redirectUri) + QStringLiteral("&client_id=")
            + encoded(m_clientId);
    return QUrl(text, QUrl::TolerantMode);
}

void OauthBase::ensureState()
{
    if (m_state.isEmpty())
        m_state = QUuid::createUuid().toString(QUuid::WithoutBraces);
}

bool OauthBase::stateMatches(const QMap<QString, QString> &response) const
{
    // An empty m_state never matches; otherwise a redirect without a state would compare empty
    // with empty and pass.
    if (!m_state.isEmpty() && response.value(QStringLiteral("state")) == m_state)
        return true;
    qDebug() << "Ignoring a redirect whose state was not sent by this flow";
    return false;
}

void OauthBase::requestToken(const QList<std::pair<QString, QString>> &form)
{
    QByteArray body;
    for (const auto &[key, value] : form) {
        if (!body.isEmpty())
            body += '&';
        body += QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value);
    }
    // Made once and kept, so finished is connected a single time and onFinish does not run twice
    // for one reply.
    if (!m_manager) {
        m_manager = new exchange::BoundedAccessManager(m_replyLimits, this);
        connect(m_manager, &QNetworkAccessManager::finished, this, &OauthBase::onFinish);
    }
    QNetworkRequest request(m_tokenUrl);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    m_manager->post(request, body);
}

void OauthBase::onFinish(QNetworkReply *reply)
{
    // Deletion waits for the event loop, so the reply can still be read below.
    reply->deleteLater();
    // A reply past its deadline or cap is not read.
    const QString breach = exchange::BoundedReply::breachTextOf(reply);
    const QJsonObject object = breach.isEmpty() ? QJsonDocument::fromJson(reply->readAll()).object() : QJsonObject();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString token = object.value(QStringLiteral("access_token")).toString();
    QString reason;
    // The first cause found is the one reported. A missing HTTP status reads as 0 and fails the
    // range test; a body that is not a JSON object leaves the token empty and ends in the last
    // case.
    if (!breach.isEmpty())
        reason = breach;
    else if (reply->error() != QNetworkReply::NoError)
        reason = reply->errorString();
    else if (status < 200 || status > 299)
        reason = QStringLiteral("HTTP status %1").arg(status);
    else if (token.isEmpty())
        reason = QStringLiteral("the reply holds no access token");
    if (!reason.isEmpty()) {
        qDebug().noquote() << "Token request failed:" << reason;
        Q_EMIT tokenRequestFailed(reason);
        return;
    }
    addToken(OauthToken(token, object.value(QStringLiteral("expires_in")).toInt(),
                        object.value(QStringLiteral("scope")).toString(),
                        object.value(QStringLiteral("token_type")).toString()));
}

bool OauthBase::openBrowser(const QUrl &url) const
{
    return m_openBrowser ? m_openBrowser(url) : QDesktopServices::openUrl(url);
}

} // namespace restruntime
