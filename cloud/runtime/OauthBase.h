#pragma once

#include "cloud/runtime/OauthToken.h"
#include "network/exchange/ReplyLimits.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <utility>

class QNetworkAccessManager;
class QNetworkReply;

namespace restruntime {

// The common part of the OAuth 2 client flows: the token store (by scope),
// the endpoints and client settings, and the token request. A flow does
// nothing until it is linked and asked for authentication.
class OauthBase : public QObject
{
    Q_OBJECT
public:
    explicit OauthBase(QObject *parent = nullptr);
    ~OauthBase() override;

    // A copy of the token stored for the scope, or a token that is never valid.
    OauthToken getToken(const QString &scope) const;
    // Stores the token under its own scope and signals tokenReceived.
    void addToken(const OauthToken &token);
    void removeToken(const QString &scope);

    virtual void link();
    virtual void unlink();

    QString state() const { return m_state; }
    // How the browser is opened on the authorisation page; the desktop's
    // default browser unless replaced.
    void setBrowserOpener(std::function<bool(const QUrl &)> opener) { m_openBrowser = std::move(opener); }
    // What a token request may take: five minutes in all and a 1 MB reply
    // unless set; set before the first request.
    void setReplyLimits(exchange::ReplyLimits limits) { m_replyLimits = limits; }

Q_SIGNALS:
    void authenticationNeeded();
    void tokenReceived();
    // A token request failed (transport, HTTP status or a reply without a
    // token); no token was stored.
    void tokenRequestFailed(const QString &reason);

public Q_SLOTS:
    virtual void authenticationNeededCallback();
    void onFinish(QNetworkReply *reply);

protected:
    // The authorisation page with the flow's parameters, each percent-encoded.
    QUrl authorizationUrl(const QString &responseType) const;
    // The state sent to the authorisation page; made up when none is set, so
    // a redirect can always be checked against it.
    void ensureState();
    bool stateMatches(const QMap<QString, QString> &response) const;
    // POSTs the fields as an application/x-www-form-urlencoded body to the token URL.
    void requestToken(const QList<std::pair<QString, QString>> &form);
    bool openBrowser(const QUrl &url) const;

    QMap<QString, OauthToken> m_oauthTokenMap;
    QUrl m_authUrl;
    QUrl m_tokenUrl;
    QString m_scope;
    QString m_accessType;
    QString m_state;
    QString m_redirectUri;
    QString m_clientId;
    QString m_clientSecret;

private:
    QNetworkAccessManager *m_manager = nullptr;
    exchange::ReplyLimits m_replyLimits{exchange::defaultDeadline, exchange::tokenReplyCap};
    std::function<bool(const QUrl &)> m_openBrowser;
};

} // namespace restruntime
