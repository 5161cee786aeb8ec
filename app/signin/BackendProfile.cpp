/*
 * Fetches a JSON document of backend profiles, picks one by server group and refuses it if a
 * checked address is unsafe. loadBackendProfile walks the addresses and hands each to
 * fetchBackendProfile, which passes the body to selectBackendProfile and the profile found to
 * unsafeProfileAddress. Failures travel as texts in std::expected, so a refused profile counts
 * like a failed transfer and the next address is tried.
 */
#include "app/signin/BackendProfile.h"

#include "network/exchange/BoundedReply.h"

#include <QCoro/QCoroNetworkReply>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace px {

namespace {

bool isThisComputer(const QString &host)
{
    return host.compare(QLatin1StringView("localhost"), Qt::CaseInsensitive) == 0
           || QHostAddress(host).isLoopback();
}

// Empty when `address` may be used; otherwise why not.
QString checkAddress(const QString &key, const QString &address, QLatin1StringView secure, QLatin1StringView plain)
{
    if (address.isEmpty())
        return {};
    // Read as its users read it.
    const QUrl url(address);
    const QString scheme = url.scheme().toLower();
    if (url.isValid() && !url.host().isEmpty()
        && (scheme == secure || (scheme == plain && isThisComputer(url.host()))))
        return {};
    return QStringLiteral("Unsafe backend profile: %1 \"%2\" is refused: only %3 addresses, or %4 to this computer")
        .arg(key, address, secure, plain);
}

} // namespace

BackendProfile BackendProfile::fromJson(const QJsonObject &profile)
{
    // toString() gives the empty text for a missing key and for any value
    // that is not a string (a numeric id, null, ...).
    auto text = [&profile](QLatin1StringView key) { return profile.value(key).toString(); };

    BackendProfile result;
    result.serverGroup = text(QLatin1StringView("serverGroup"));
    result.profileId = text(QLatin1StringView("profileId"));
    result.applicationGatewayUrl = text(QLatin1StringView("applicationGatewayUrl"));

    // Joined as published: a gateway ending in "/" gives "//", which the
    // services have always been addressed with.
    QString apiGateway = text(QLatin1StringView("apiGatewayUrl"));
    if (apiGateway.isEmpty())
        apiGateway = result.applicationGatewayUrl + QLatin1StringView("/api");
    result.apiGatewayV1Url = text(QLatin1StringView("apiGatewayV1Url"));
    if (result.apiGatewayV1Url.isEmpty())
        result.apiGatewayV1Url = apiGateway + QLatin1StringView("/v1");

    result.integrationRpcUrl = text(QLatin1StringView("integrationRpcUrl"));
    result.portalUrl = text(QLatin1StringView("portalUrl"));
    result.branticUrl = text(QLatin1StringView("branticUrl"));

    // Anything but an object leaves oauth unset, and unsafeProfileAddress then skips both sign-in
    // addresses.
    if (const QJsonValue oauth = profile.value(QLatin1StringView("oauth")); oauth.isObject()) {
        const QJsonObject o = oauth.toObject();
        auto field = [&o](QLatin1StringView key) { return o.value(key).toString(); };
        result.oauth = OAuth{field(QLatin1StringView("accessTokenUrl")), field(QLatin1StringView("authorizationUrl")),
                             field(QLatin1StringView("clientId")), field(QLatin1StringView("redirectUrl")),
                             field(QLatin1StringView("scope"))};
    }
    return result;
}

std::expected<BackendProfile, QString> selectBackendProfile(const QByteArray &document, const QString &serverGroup)
{
    QJsonParseError error{};
    const QJsonDocument json = QJsonDocument::fromJson(document, &error);
    if (error.error != QJsonParseError::NoError || !json.isObject())
        return std::unexpected(QStringLiteral("Invalid JSON"));

    // A missing or mistyped "backendProfiles" becomes an empty array, so it ends as "ServerGroup
    // not found", not as "Invalid JSON".
    const QJsonArray profiles = json.object().value(QLatin1StringView("backendProfiles")).toArray();
    for (const QJsonValue &entry : profiles) {
        const QJsonObject profile = entry.toObject();
        // An entry without a text for its group reads as the empty group, which matches only when
        // serverGroup is empty itself.
        if (profile.value(QLatin1StringView("serverGroup")).toString().compare(serverGroup, Qt::CaseInsensitive) == 0)
            return BackendProfile::fromJson(profile);
    }
    return std::unexpected(QStringLiteral("ServerGroup not found"));
}

QString unsafeProfileAddress(const BackendProfile &profile)
{
    const QLatin1StringView https("https"), http("http");
    // The order here decides which address is named when several are unsafe; the websocket comes
    // last because it is checked against wss and ws.
    QList<std::pair<QString, QString>> addresses{{QStringLiteral("apiGatewayV1Url"), profile.apiGatewayV1Url},
                                                 {QStringLiteral("branticUrl"), profile.branticUrl}};
    if (profile.oauth) {
        addresses.append({QStringLiteral("oauth.accessTokenUrl"), profile.oauth->accessTokenUrl});
        addresses.append({QStringLiteral("oauth.authorizationUrl"), profile.oauth->authorizationUrl});
    }
    for (const auto &[key, address] : std::as_const(addresses)) {
        if (QString error = checkAddress(key, address, https, http); !error.isEmpty())
            return error;
    }
    return checkAddress(QStringLiteral("integrationRpcUrl"), profile.integrationRpcUrl, QLatin1StringView("wss"),
                        QLatin1StringView("ws"));
}

// The arguments other than manager are held by value in the coroutine's frame, so they stay valid
// across co_await. The manager is only pointed to and must outlive the request.
QCoro::Task<std::expected<BackendProfile, QString>> fetchBackendProfile(QNetworkAccessManager *manager, QUrl url,
                                                                        QString serverGroup, exchange::ReplyLimits limits)
{
    QNetworkReply *request = manager->get(QNetworkRequest(url));
    exchange::BoundedReply::watch(request, limits);
    QNetworkReply *reply = co_await request;
    // Deletion waits for the event loop, so the reply can still be read below, and every co_return
    // is covered.
    reply->deleteLater();
    // Asked before error(), so that a passed limit is reported by its own text rather than by
    // Qt's.
    if (const QString breach = exchange::BoundedReply::breachTextOf(reply); !breach.isEmpty())
        co_return std::unexpected(QStringLiteral("Network error: ") + breach);
    if (reply->error() != QNetworkReply::NoError)
        co_return std::unexpected(QStringLiteral("Network error: ") + reply->errorString());
    auto profile = selectBackendProfile(reply->readAll(), serverGroup);
    // The profile chooses where the tokens go and what the browser opens.
    if (profile) {
        if (QString error = unsafeProfileAddress(*profile); !error.isEmpty())
            co_return std::unexpected(error);
    }
    co_return profile;
}

QCoro::Task<std::expected<BackendProfile, QString>> loadBackendProfile(QNetworkAccessManager *manager, QList<QUrl> urls,
                                                                       QString serverGroup, exchange::ReplyLimits limits)
{
    QString lastError;
    for (const QUrl &url : urls) {
        auto profile = co_await fetchBackendProfile(manager, url, serverGroup, limits);
        if (profile)
            co_return profile;
        // Any failure moves on to the next address, even a document that was read but lacks the
        // group; only the latest error is kept.
        lastError = profile.error();
    }
    // Still empty only when urls was empty, as each failed fetch gives a text.
    if (lastError.isEmpty())
        lastError = QStringLiteral("No backend URLs provided for server group '%1'.").arg(serverGroup);
    co_return std::unexpected(lastError);
}

} // namespace px
