/*
 * Keeps a list of server configurations per operation with the index selected in it, a pair that
 * operationUrl turns into a request address. initializeServerConfigs has to run first, because the
 * adding and selecting methods pass over operations it has not entered. For requests, configure
 * and watchWorker act on one worker at a time, and resendWithToken repeats the latest input with a
 * new token header.
 */
#include "cloud/runtime/ApiConfiguration.h"

#include "cloud/runtime/HttpRequestWorker.h"

#include <QDebug>

namespace restruntime {

ApiConfiguration::ApiConfiguration(int timeOut)
    : _timeOut(timeOut)
{
}

ApiConfiguration::~ApiConfiguration() = default;

void ApiConfiguration::initializeServerConfigs(const QStringList &operations)
{
    const QList<ServerConfiguration> defaults{
        ServerConfiguration(QUrl(QStringLiteral("/"), QUrl::TolerantMode), QStringLiteral("No description provided"), {})};
    for (const QString &operation : operations) {
        // insert replaces, so a second call drops configurations added since and goes back to
        // index 0.
        _serverConfigs.insert(operation, defaults);
        _serverIndices.insert(operation, 0);
    }
}

int ApiConfiguration::addServerConfiguration(const QString &operation, const QUrl &url, const QString &description,
                                             const QMap<QString, ServerVariable> &variables)
{
    const auto it = _serverConfigs.find(operation);
    if (it == _serverConfigs.end())
        return -1;
    it->append(ServerConfiguration(url, description, variables));
    // With only the default present, the first addition returns 1.
    return int(it->size()) - 1;
}

void ApiConfiguration::setServerIndex(const QString &operation, int serverIndex)
{
    if (_serverIndices.contains(operation) && serverIndex >= 0 && serverIndex < _serverConfigs.value(operation).size())
        _serverIndices.insert(operation, serverIndex);
}

void ApiConfiguration::setNewServerForAllOperations(const QUrl &url, const QString &description,
                                                    const QMap<QString, ServerVariable> &variables)
{
    const QStringList operations = _serverIndices.keys();
    // Lists can differ in length, so the new position is taken per operation: 1 in one, 2 in
    // another.
    for (const QString &operation : operations)
        setServerIndex(operation, addServerConfiguration(operation, url, description, variables));
}

QString ApiConfiguration::operationUrl(const QString &operation) const
{
    return _serverConfigs.value(operation).value(_serverIndices.value(operation, 0)).URL();
}

void ApiConfiguration::configure(HttpRequestWorker *worker) const
{
    // With _timeOut at 0 the worker starts no time-out timer and leaves that bound to the
    // deadline.
    worker->setTimeOut(_timeOut);
    worker->setDeadline(_deadline);
    worker->setMaxResponseSize(_maxResponseSize);
    worker->setResponseCompressionEnabled(_isResponseCompressionEnabled);
    worker->setRequestCompressionEnabled(_isRequestCompressionEnabled);
}

void ApiConfiguration::watchWorker(QObject *api, HttpRequestWorker *worker, std::function<void()> allDone)
{
    // destroyed comes while the worker is still its parent's child, so it is excluded by address:
    // of two workers, the first to go finds the other and returns, the second calls allDone. With
    // api as context, the connection ends when api does.
    QObject::connect(worker, &QObject::destroyed, api, [api, allDone = std::move(allDone)](QObject *dying) {
        const auto workers = api->findChildren<HttpRequestWorker *>();
        for (const HttpRequestWorker *other : workers)
            if (other != dying)
                return;
        allDone();
    });
}

void ApiConfiguration::resendWithToken()
{
    OauthBase *flow = nullptr;
    switch (_OauthMethod) {
    case 1:
        flow = &_implicitFlow;
        break;
    case 2:
        flow = &_authFlow;
        break;
    case 3:
        flow = &_credentialFlow;
        break;
    case 4:
        flow = &_passwordFlow;
        break;
    default:
        qDebug() << "No Oauth method set!";
        return;
    }
    // Scopes "read" and "write" go to getToken and removeToken alike as "read write".
    const QString scope = _latestScope.join(QLatin1Char(' '));
    const OauthToken token = flow->getToken(scope);
    if (token.isValid() && _latestWorker) {
        _latestInput.headers.insert(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token.getToken());
        _latestWorker->execute(&_latestInput);
    } else {
        flow->removeToken(scope);
        qDebug() << "Could not retrieve a valid token";
    }
}

} // namespace restruntime
