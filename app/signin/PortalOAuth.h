#pragma once

#include "app/signin/TokenRequestError.h"
#include "backend/settings/PortalSecrets.h"
#include "network/exchange/ReplyLimits.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>

class QJsonObject;
class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

// Signs the agent in to the maker's portal with the OAuth 2.0
// authorisation-code grant and PKCE (S256), and keeps the access token fresh.
//
// The user opens the address of authorizeWithBrowser, signs in and pastes the
// code the portal shows; requestAccessToken exchanges it. Every exchange or
// refresh that gets its reply is announced once through granted, with kind 0
// on success. A check timer refreshes the token once it is within five
// minutes of its expiry.
//
// Everything runs on the main thread. Replies are matched to the latest
// request by a cookie: a newer grant, exchange, refresh, revoke or hand-over
// of stored tokens makes older replies void, and a void reply changes nothing
// and announces nothing. The object may be deleted while a request is out.
// Tokens never reach a log line.
class PortalOAuth : public QObject
{
    Q_OBJECT
public:
    struct Settings {
        QUrl authorizationUrl;
        QUrl accessTokenUrl;
        QString clientId;
        QString redirectUrl;
        QString scope; // may be empty

        friend bool operator==(const Settings &, const Settings &) = default;
    };

    using Clock = std::function<QDateTime()>; // the current time, UTC

    // The check timer's interval after a token reply: its lifetime, at most
    // this long.
    static constexpr std::chrono::milliseconds defaultLongestCheckInterval{std::chrono::minutes(5)};
    // The check timer's interval for tokens kept from an earlier run.
    static constexpr std::chrono::milliseconds defaultRestoredCheckInterval{std::chrono::minutes(1)};
    // How long before its expiry a token is refreshed.
    static constexpr std::chrono::milliseconds refreshMargin{std::chrono::minutes(5)};

    // manager carries every request and must outlive this object. Its
    // transfer time-out ends a request that makes no progress; each request
    // also ends at its overall deadline, and a reply over its cap is not
    // read (five minutes and 1 MB unless set).
    PortalOAuth(QNetworkAccessManager *manager, Settings settings, QObject *parent = nullptr);

    Settings settings() const { return m_settings; }
    PortalSecrets secrets() const { return m_secrets; }

    // Adopts tokens kept from an earlier run. Without a refresh token there
    // is nothing to keep fresh: returns false and starts nothing. Otherwise
    // starts a refresh at once and checks the expiry every minute.
    bool setSecrets(const PortalSecrets &secrets);

    // Tests drive time and the limits through these.
    void setClock(Clock clock);
    void setReplyLimits(exchange::ReplyLimits limits) { m_replyLimits = limits; }
    void setCheckIntervals(std::chrono::milliseconds longest, std::chrono::milliseconds restored);
    bool isChecking() const;
    std::chrono::milliseconds checkInterval() const;

    // The S256 challenge of a code verifier: base64url of its SHA-256, no "=".
    static QString codeChallenge(const QString &verifier);

Q_SIGNALS:
    void authorizeWithBrowser(const QUrl &url);
    // A code was exchanged for tokens: a sign-in, perhaps to another account
    // than before (a refresh keeps the account). Comes right before the
    // granted signal that carries the tokens.
    void signedIn();
    void granted(const PortalSecrets &secrets, const TokenRequestError &error);
    void revoked();

public Q_SLOTS:
    // Starts a new sign-in: drops the tokens, makes a new code verifier and
    // state (from the system's secure source) and announces the
    // authorisation address.
    void grant();
    // Exchanges the pasted code; true when tokens were granted.
    QCoro::Task<bool> requestAccessToken(const QString &code);
    QCoro::Task<> refreshAccessToken();
    // Drops the tokens locally after one turn of the event loop. The portal
    // is not told.
    QCoro::Task<void> revoke();

private:
    enum class Reply { Applied, NotJson, NoAccessToken };

    // Reads a token reply into the held secrets, unless it carries no usable
    // access token, in which case nothing changes. keepRefreshToken keeps the
    // held refresh token when the reply has none (a portal that does not
    // rotate refresh tokens).
    Reply applyTokenReply(const QByteArray &body, const QDateTime &requestTime, bool keepRefreshToken,
                          QString *parseError);
    QCoro::Task<QNetworkReply *> post(const QJsonObject &body);
    // The tokens to report after a failed refresh: the held ones while they
    // are still valid, else none.
    PortalSecrets secretsStillValid() const;
    QDateTime now() const { return m_clock(); }
    void checkExpiry();

    QTimer *m_checkTimer;
    QPointer<QNetworkAccessManager> m_manager;
    Settings m_settings;
    QString m_state;
    QString m_codeVerifier;
    PortalSecrets m_secrets;
    qint64 m_cookie = 0;
    bool m_refreshInProgress = false;
    Clock m_clock;
    exchange::ReplyLimits m_replyLimits{exchange::defaultDeadline, exchange::tokenReplyCap};
    std::chrono::milliseconds m_longestCheckInterval = defaultLongestCheckInterval;
    std::chrono::milliseconds m_restoredCheckInterval = defaultRestoredCheckInterval;
};
