/*
 * Runs the portal sign-in as coroutines around one set of held tokens. grant makes the verifier
 * and announces the address; requestAccessToken and refreshAccessToken send JSON through post and
 * hand the body to applyTokenReply, which replaces the tokens and sets the check timer, whose
 * ticks lead through checkExpiry back to refreshAccessToken. grant has to run before a code is
 * exchanged, because the exchange sends the verifier made there. After its wait, a request first
 * checks that the object still exists and then that m_cookie has not moved on.
 */
#include "app/signin/PortalOAuth.h"

#include "network/exchange/BoundedReply.h"

#include <QCoreApplication>
#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroTimer>
#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QTimer>
#include <QUrlQuery>

#include <utility>

namespace {

Q_LOGGING_CATEGORY(lcPortalOAuth, "tv.portal.oauth")

// The tokens and their error travel through queued connections and QML by
// name, so they are known to the meta-type system before anything runs.
void registerSignInTypes()
{
    qRegisterMetaType<PortalSecrets>("PortalSecrets");
    qRegisterMetaType<TokenRequestError>("TokenRequestError");
}

// 28 bytes, one per 32-bit draw from the system's secure source, as 56
// lower-case hex digits. The verifier and the state guard a sign-in: a
// generator whose state can be guessed would give them away.
QString randomText()
{
    // The 56 digits lie within the 43 to 128 characters PKCE allows for a verifier; 21 bytes would
    // give 42 and be too short.
    QByteArray bytes(28, Qt::Uninitialized);
    for (char &byte : bytes)
        byte = char(QRandomGenerator::system()->generate() & 0xff);
    return QString::fromLatin1(bytes.toHex());
}

const QString formatInvalid = QStringLiteral("Server response format invalid");

} // namespace

Q_COREAPP_STARTUP_FUNCTION(registerSignInTypes)

PortalOAuth::PortalOAuth(QNetworkAccessManager *manager, Settings settings, QObject *parent)
    : QObject(parent)
    , m_checkTimer(new QTimer(this))
    , m_manager(manager)
    , m_settings(std::move(settings))
    , m_clock([] { return QDateTime::currentDateTimeUtc(); })
{
    connect(m_checkTimer, &QTimer::timeout, this, &PortalOAuth::checkExpiry);
}

void PortalOAuth::setClock(Clock clock)
{
    m_clock = clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTimeUtc(); });
}

void PortalOAuth::setCheckIntervals(std::chrono::milliseconds longest, std::chrono::milliseconds restored)
{
    m_longestCheckInterval = longest;
    m_restoredCheckInterval = restored;
}

bool PortalOAuth::isChecking() const
{
    return m_checkTimer->isActive();
}

std::chrono::milliseconds PortalOAuth::checkInterval() const
{
    return m_checkTimer->intervalAsDuration();
}

QString PortalOAuth::codeChallenge(const QString &verifier)
{
    // The hash covers the 56 characters sent later as code_verifier, not the 28 bytes behind them.
    // Its 32 bytes become 43 characters once the single trailing "=" is dropped.
    const QByteArray digest = QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

void PortalOAuth::grant()
{
    ++m_cookie;
    // A refresh that set the flag is void from here on; left set, the flag would turn away a new
    // refresh until that old reply came in.
    m_refreshInProgress = false;
    m_secrets = {};
    m_checkTimer->stop();

    // Both are new for every sign-in: a state seen once is worth nothing
    // for the next.
    m_codeVerifier = randomText();
    m_state = randomText();

    QUrlQuery query;
    query.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
    query.addQueryItem(QStringLiteral("client_id"), m_settings.clientId);
    query.addQueryItem(QStringLiteral("redirect_uri"), m_settings.redirectUrl);
    if (!m_settings.scope.isEmpty())
        query.addQueryItem(QStringLiteral("scope"), m_settings.scope);
    query.addQueryItem(QStringLiteral("state"), m_state);
    // Only the hash passes through the browser; the verifier itself goes straight to the token
    // address with the exchange.
    query.addQueryItem(QStringLiteral("code_challenge"), codeChallenge(m_codeVerifier));
    query.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));

    QUrl url = m_settings.authorizationUrl;
    url.setQuery(query);
    Q_EMIT authorizeWithBrowser(url);
}

QCoro::Task<QNetworkReply *> PortalOAuth::post(const QJsonObject &body)
{
    QNetworkRequest request(m_settings.accessTokenUrl);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // m_manager is not tested here, so both callers do so first. The finished reply is returned
    // whether it succeeded or not, and the caller has to delete it.
    QNetworkReply *reply = m_manager->post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    exchange::BoundedReply::watch(reply, m_replyLimits);
    co_return co_await reply;
}

QCoro::Task<bool> PortalOAuth::requestAccessToken(const QString &code)
{
    const QJsonObject body{
        {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
        {QStringLiteral("redirect_uri"), m_settings.redirectUrl},
        {QStringLiteral("client_id"), m_settings.clientId},
        {QStringLiteral("code_verifier"), m_codeVerifier},
        {QStringLiteral("code"), code},
    };
    // Taken before sending, so the time the request spends under way counts against the token's
    // lifetime and the expiry comes out early rather than late.
    const QDateTime requestTime = now();
    const qint64 cookie = ++m_cookie;
    if (!m_manager) {
        // Emitted before the first wait, so the caller is still inside this call when granted is
        // raised.
        Q_EMIT granted({}, {TokenRequestError::Transport, QStringLiteral("0 No network access")});
        co_return false;
    }

    const QPointer<PortalOAuth> self(this);
    QNetworkReply *reply = co_await post(body);
    // Scheduled first so that every way out below frees the reply; it stays readable until control
    // returns to the event loop.
    reply->deleteLater();
    if (!self || cookie != m_cookie)
        co_return false;

    if (reply->error() != QNetworkReply::NoError || exchange::BoundedReply::breachOf(reply)) {
        Q_EMIT granted({}, TokenRequestError::fromReply(reply));
        co_return false;
    }
    QString parseError;
    // Passing false matters: an exchange may be for another account, so a refresh token held from
    // before must not survive a reply that has none.
    if (applyTokenReply(reply->readAll(), requestTime, false, &parseError) != Reply::Applied) {
        Q_EMIT granted({}, {TokenRequestError::Server, formatInvalid});
        co_return false;
    }
    Q_EMIT signedIn();
    Q_EMIT granted(m_secrets, {});
    co_return true;
}

QCoro::Task<> PortalOAuth::refreshAccessToken()
{
    qCInfo(lcPortalOAuth) << "Refreshing access token";
    if (m_refreshInProgress) {
        qCWarning(lcPortalOAuth) << "Aborting - refresh in progress";
        co_return;
    }
    const QJsonObject body{
        {QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
        {QStringLiteral("redirect_uri"), m_settings.redirectUrl},
        {QStringLiteral("client_id"), m_settings.clientId},
        {QStringLiteral("code_verifier"), m_codeVerifier},
        {QStringLiteral("refresh_token"), m_secrets.refreshToken},
    };
    const QDateTime requestTime = now();
    // The check above has returned if a refresh was running, so wasInProgress is false here and
    // putting it back clears the flag.
    const bool wasInProgress = std::exchange(m_refreshInProgress, true);
    // For example, a refresh goes out with cookie 4, the user starts a new sign-in and grant makes
    // it 5: the reply to 4 is then dropped below.
    const qint64 cookie = ++m_cookie;
    if (!m_manager) {
        m_refreshInProgress = wasInProgress;
        co_return;
    }

    const QPointer<PortalOAuth> self(this);
    QNetworkReply *reply = co_await post(body);
    reply->deleteLater();
    if (!self)
        co_return;
    m_refreshInProgress = wasInProgress;
    if (cookie != m_cookie) {
        qCWarning(lcPortalOAuth) << "Aborting - unexpected cookie";
        co_return;
    }

    // A failed refresh of any kind keeps the held tokens, so the next tick
    // tries again; what the caller hears about is what is still usable.
    if (reply->error() != QNetworkReply::NoError || exchange::BoundedReply::breachOf(reply)) {
        const TokenRequestError error = TokenRequestError::fromReply(reply);
        qCWarning(lcPortalOAuth) << "Aborting - refresh failed" << error.message;
        // Once the access token has expired this reports no tokens, yet m_secrets keeps the
        // refresh token for the next try.
        Q_EMIT granted(secretsStillValid(), error);
        co_return;
    }
    QString parseError;
    switch (applyTokenReply(reply->readAll(), requestTime, true, &parseError)) {
    case Reply::NotJson:
        qCWarning(lcPortalOAuth) << "Aborting - refresh failed" << parseError;
        Q_EMIT granted(secretsStillValid(), {TokenRequestError::Server, parseError});
        break;
    case Reply::NoAccessToken:
        qCWarning(lcPortalOAuth) << "Aborting - refresh failed" << formatInvalid;
        Q_EMIT granted(secretsStillValid(), {TokenRequestError::Server, formatInvalid});
        break;
    case Reply::Applied:
        Q_EMIT granted(m_secrets, {});
        break;
    }
}

QCoro::Task<void> PortalOAuth::revoke()
{
    const QPointer<PortalOAuth> self(this);
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!self)
        co_return;
    ++m_cookie;
    m_refreshInProgress = false;
    m_secrets = {};
    m_checkTimer->stop();
    Q_EMIT revoked();
}

bool PortalOAuth::setSecrets(const PortalSecrets &secrets)
{
    ++m_cookie;
    m_refreshInProgress = false;
    // Kept even when the call returns false, so secrets() then still gives the access token.
    m_secrets = secrets;
    if (m_secrets.refreshToken.isEmpty()) {
        m_checkTimer->stop();
        return false;
    }
    m_checkTimer->start(m_restoredCheckInterval);
    // QCoro starts a task at once and lets it run on when the returned object is dropped. If the
    // refresh succeeds, applyTokenReply sets the timer anew in place of the interval above.
    refreshAccessToken();
    return true;
}

PortalOAuth::Reply PortalOAuth::applyTokenReply(const QByteArray &body, const QDateTime &requestTime,
                                                bool keepRefreshToken, QString *parseError)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError) {
        *parseError = error.errorString();
        return Reply::NotJson;
    }
    // A reply without a bearer token would leave the backend without a
    // credential while the sign-in looked fine.
    const QJsonObject reply = document.object();
    const QString accessToken = reply.value(QLatin1StringView("access_token")).toString();
    if (reply.value(QLatin1StringView("token_type")).toString() != QLatin1StringView("Bearer") || accessToken.isEmpty())
        return Reply::NoAccessToken;

    m_secrets.accessToken = QStringLiteral("Bearer ") + accessToken;
    // A missing or non-numeric lifetime reads as 0, which leaves the expiry unknown. With 3600 and
    // a request at 12:00:00 the expiry becomes 13:00:00.
    const qint64 expiresIn = reply.value(QLatin1StringView("expires_in")).toInteger(0);
    m_secrets.expiresAt = expiresIn > 0 ? requestTime.addSecs(expiresIn) : QDateTime();
    // A portal that does not rotate refresh tokens leaves the key out of a
    // refresh reply; the one held is still good.
    const QString refreshToken = reply.value(QLatin1StringView("refresh_token")).toString();
    if (!refreshToken.isEmpty() || !keepRefreshToken)
        m_secrets.refreshToken = refreshToken;

    if (expiresIn > 0) {
        using std::chrono::milliseconds;
        // With the default cap of 300 s, a lifetime of 3600 gives five-minute ticks and one of 120
        // a tick after 120 s. Comparing in seconds keeps a huge lifetime out of the multiplication
        // by 1000, which could overflow.
        const bool capped = expiresIn > m_longestCheckInterval.count() / 1000;
        m_checkTimer->start(capped ? m_longestCheckInterval : milliseconds(expiresIn * 1000));
    } else {
        m_checkTimer->stop();
    }
    return Reply::Applied;
}

PortalSecrets PortalOAuth::secretsStillValid() const
{
    // An unknown expiry counts as not valid, so a failed refresh then reports no tokens.
    if (m_secrets.expiresAt.isValid() && m_secrets.expiresAt > now())
        return m_secrets;
    return {};
}

void PortalOAuth::checkExpiry()
{
    qCInfo(lcPortalOAuth) << "Auto refreshing access token";
    if (!m_secrets.expiresAt.isValid()) {
        qCInfo(lcPortalOAuth) << "No refresh required. No expiry";
        return;
    }
    const QDateTime current = now();
    // A 3600 s token is due from 3300 s after its request, at the first tick past that point. For
    // a 120 s token this time lies before the request, so the first tick refreshes it.
    const QDateTime bufferTime = m_secrets.expiresAt.addMSecs(-refreshMargin.count());
    const bool required = current > bufferTime;
    qCDebug(lcPortalOAuth) << "Current datetime utc" << current << "Expires at" << m_secrets.expiresAt
                           << "Expires at buffer time" << bufferTime << "Refresh required" << required;
    if (required)
        refreshAccessToken();
}
