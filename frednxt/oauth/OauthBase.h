#pragma once

#include "frednxt/oauth/OauthToken.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QUrl>

#include <utility>

class QNetworkReply;

namespace FredDispensePlus {

// What the four OAuth 2 flows share: the tokens, one per scope, and the
// token request. A flow does nothing until link() ties its signals to its
// callbacks; authenticationNeeded then starts a sign-in. Client secrets,
// passwords and tokens never reach a log line.
class OauthBase : public QObject
{
    Q_OBJECT
public:
    explicit OauthBase(QObject *parent = nullptr);

    // The token of a scope, or an invalid one when there is none.
    OauthToken getToken(const QString &scope) const;
    // Replaces the token of the same scope and says so.
    void addToken(const OauthToken &token);
    void removeToken(const QString &scope);

    virtual void link() = 0;
    virtual void unlink() = 0;

Q_SIGNALS:
    void authenticationNeeded();
    void tokenReceived();

public Q_SLOTS:
    virtual void authenticationNeededCallback() = 0;
    // A token endpoint's answer: only a 2xx reply with an access token counts.
    void onFinish(QNetworkReply *reply);

protected:
    // The authorization page of a browser-based flow, every value percent-encoded.
    QUrl authorizationUrl(const QString &responseType) const;
    // Posts the form, percent-encoded, to the token URL.
    void requestToken(const QList<std::pair<QString, QString>> &form);

    QMap<QString, OauthToken> m_oauthTokenMap;
    QUrl m_authUrl;
    QUrl m_tokenUrl;
    QString m_scope;
    QString m_accessType;
    QString m_state;
    QString m_redirectUri;
    QString m_clientId;
    QString m_clientSecret;
};

} // namespace FredDispensePlus
