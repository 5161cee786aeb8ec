#pragma once

#include "cloud/runtime/HttpRequestInput.h"
#include "cloud/runtime/OauthCode.h"
#include "cloud/runtime/OauthCredentials.h"
#include "cloud/runtime/OauthImplicit.h"
#include "cloud/runtime/OauthPassword.h"
#include "cloud/runtime/ServerConfiguration.h"
#include "network/exchange/ReplyLimits.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

class QNetworkAccessManager;
class QObject;

namespace restruntime {

class HttpRequestWorker;

// What every generated API class holds besides its operations and signals:
// the server configurations per operation, credentials, default headers,
// the settings handed to each worker, and the OAuth flows. An API class
// derives from QObject and from this.
class ApiConfiguration
{
public:
    // Appends a configuration to the operation's list; its position, or -1
    // when the operation has no list.
    int addServerConfiguration(const QString &operation, const QUrl &url, const QString &description = QString(),
                               const QMap<QString, ServerVariable> &variables = {});
    // Ignored unless the operation is known and the index is in its list.
    void setServerIndex(const QString &operation, int serverIndex);
    // Adds the configuration to every operation and selects it there.
    void setNewServerForAllOperations(const QUrl &url, const QString &description = QString(),
                                      const QMap<QString, ServerVariable> &variables = {});

    void setApiKey(const QString &apiKeyName, const QString &apiKey) { _apiKeys.insert(apiKeyName, apiKey); }
    void setBearerToken(const QString &token) { _bearerToken = token; }
    void setUsername(const QString &username) { _username = username; }
    void setPassword(const QString &password) { _password = password; }
    void setTimeOut(int timeOut) { _timeOut = timeOut; }
    // Handed to each worker: its overall deadline and the cap on its reply.
    void setDeadline(std::chrono::milliseconds deadline) { _deadline = deadline; }
    void setMaxResponseSize(qint64 bytes) { _maxResponseSize = bytes; }
    void setNetworkAccessManager(QNetworkAccessManager *manager) { _manager = manager; }
    void addHeaders(const QString &key, const QString &value) { _defaultHeaders.insert(key, value); }
    void enableRequestCompression() { _isRequestCompressionEnabled = true; }
    void enableResponseCompression() { _isResponseCompressionEnabled = true; }

    int serverIndex(const QString &operation) const { return _serverIndices.value(operation, -1); }
    QList<ServerConfiguration> serverConfigurations(const QString &operation) const { return _serverConfigs.value(operation); }
    QMap<QString, QString> defaultHeaders() const { return _defaultHeaders; }

protected:
    explicit ApiConfiguration(int timeOut);
    ~ApiConfiguration();

    // One configuration per operation, "/" without description, selected.
    void initializeServerConfigs(const QStringList &operations);
    // The selected configuration's URL (index 0 when none is selected).
    QString operationUrl(const QString &operation) const;
    // Hands the object's worker settings to a new worker.
    void configure(HttpRequestWorker *worker) const;
    // Calls allDone when the last worker among the API object's descendants
    // has been destroyed; a worker being destroyed no longer counts.
    static void watchWorker(QObject *api, HttpRequestWorker *worker, std::function<void()> allDone);
    // The tokenAvailable slot: re-sends the latest request with a token from
    // the chosen flow, or says why it cannot.
    void resendWithToken();

    QMap<QString, int> _serverIndices;
    QMap<QString, QList<ServerConfiguration>> _serverConfigs;
    QMap<QString, QString> _apiKeys;
    QString _bearerToken;
    QString _username;
    QString _password;
    int _timeOut = 0;
    std::chrono::milliseconds _deadline = exchange::defaultDeadline;
    qint64 _maxResponseSize = exchange::registerReplyCap;
    QNetworkAccessManager *_manager = nullptr;
    QMap<QString, QString> _defaultHeaders;
    bool _isResponseCompressionEnabled = false;
    bool _isRequestCompressionEnabled = false;
    HttpRequestInput _latestInput;
    HttpRequestWorker *_latestWorker = nullptr;
    QStringList _latestScope;
    OauthCode _authFlow;
    OauthImplicit _implicitFlow;
    OauthCredentials _credentialFlow;
    OauthPassword _passwordFlow;
    int _OauthMethod = 0; // 0 none, 1 implicit, 2 authorisation code, 3 client credentials, 4 password
};

} // namespace restruntime
