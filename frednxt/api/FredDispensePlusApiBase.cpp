/*
 * Keeps what the operations of one client share: the server list of each operation, the text
 * pieces for URL parameters, and the latest request with its worker, so that it can be sent again.
 * setUpServers has to register an operation before serverUrl can give its address. When a token is
 * wanted, resendWithToken picks the flow by oauthMethod, adds the token to the kept request and
 * executes it.
 */
#include "frednxt/api/FredDispensePlusApiBase.h"

#include "frednxt/api/FredDispensePlusHttpRequestWorker.h"

#include <QDebug>

namespace FredDispensePlus {

FredDispensePlusApiBase::FredDispensePlusApiBase(const QString &baseUrl, const QString &subscriptionKey, int timeOut)
    : baseUrl(baseUrl)
    , subscriptionKey(subscriptionKey)
    , timeOut(timeOut)
{
}

FredDispensePlusApiBase::~FredDispensePlusApiBase() = default;

void FredDispensePlusApiBase::setBearerToken(const QString &token)
{
    bearerToken = token;
}

// With the suffix, this frames a parameter's name: form gives &id= and matrix gives ;id=. An
// unlisted style gets the word "none", because empty text is already the answer for simple.
QString FredDispensePlusApiBase::getParamStylePrefix(const QString &style)
{
    if (style == u"matrix")
        return QStringLiteral(";");
    if (style == u"label")
        return QStringLiteral(".");
    if (style == u"form" || style == u"spaceDelimited" || style == u"pipeDelimited")
        return QStringLiteral("&");
    if (style == u"simple")
        return QString();
    return QStringLiteral("none");
}

QString FredDispensePlusApiBase::getParamStyleSuffix(const QString &style)
{
    if (style == u"matrix" || style == u"form" || style == u"spaceDelimited" || style == u"pipeDelimited")
        return QStringLiteral("=");
    if (style == u"label" || style == u"simple")
        return QString();
    return QStringLiteral("none");
}

// Stands between the values of a list. For form, exploding repeats the name, so 1 and 2 under id
// join as 1&id=2; otherwise they join as 1,2.
QString FredDispensePlusApiBase::getParamStyleDelimiter(const QString &style, const QString &name, bool isExplode)
{
    if (style == u"matrix")
        return isExplode ? QStringLiteral(";") + name + QStringLiteral("=") : QStringLiteral(",");
    if (style == u"label")
        return isExplode ? QStringLiteral(".") : QStringLiteral(",");
    if (style == u"form")
        return isExplode ? QStringLiteral("&") + name + QStringLiteral("=") : QStringLiteral(",");
    // The comma holds for both settings of isExplode.
    if (style == u"simple")
        return QStringLiteral(",");
    if (style == u"spaceDelimited")
        return isExplode ? QStringLiteral("&") + name + QStringLiteral("=") : QStringLiteral(" ");
    if (style == u"pipeDelimited")
        return isExplode ? QStringLiteral("&") + name + QStringLiteral("=") : QStringLiteral("|");
    if (style == u"deepObject")
        return isExplode ? QStringLiteral("&") : QStringLiteral("none");
    return QStringLiteral("none");
}

void FredDispensePlusApiBase::setUpServers(const QStringList &operations)
{
    // baseUrl is read at this point; changing it later does not alter the lists already stored.
    const QList<ServerConfiguration> servers{
        ServerConfiguration(QUrl(baseUrl, QUrl::TolerantMode), QStringLiteral("No description provided"))};
    qDebug() << "initialized";
    for (const QString &operation : operations) {
        serverConfigs.insert(operation, servers);
        serverIndices.insert(operation, 0);
    }
}

QString FredDispensePlusApiBase::serverUrl(const QString &operation) const
{
    // value() falls back to a default-constructed entry for an unknown operation instead of
    // failing on the lookup.
    return serverConfigs.value(operation).value(serverIndices.value(operation, 0)).URL();
}

void FredDispensePlusApiBase::resendWithToken()
{
    OauthBase *flow = nullptr;
    switch (oauthMethod) {
    case 1:
        flow = &implicitFlow;
        break;
    case 2:
        flow = &authFlow;
        break;
    case 3:
        flow = &credentialFlow;
        break;
    case 4:
        flow = &passwordFlow;
        break;
    default:
        qDebug() << "No Oauth method set!";
        return;
    }
    // The joined text is the key for both getToken and removeToken, so the order of the scopes
    // matters.
    const QString scope = latestScope.join(QLatin1Char(' '));
    const OauthToken token = flow->getToken(scope);
    // Going on takes both a valid token and a worker to send through; otherwise nothing is sent
    // and the flow's token for this scope is removed.
    if (!token.isValid() || !latestWorker) {
        flow->removeToken(scope);
        qDebug() << "Could not retrieve a valid token";
        return;
    }
    // The header goes into the kept request, whose address execute receives, so it must be in
    // place before that call.
    latestInput.headers.insert(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token.getToken());
    latestWorker->execute(&latestInput);
}

} // namespace FredDispensePlus
