#pragma once

#include "frednxt/api/FredDispensePlusHttpRequestInput.h"
#include "frednxt/api/ServerConfiguration.h"
#include "frednxt/oauth/FredDispensePlusOauth.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

class QNetworkAccessManager;

namespace FredDispensePlus {

class FredDispensePlusHttpRequestWorker;

// The body the Fred API classes share: their configuration, server table,
// parameter styles and OAuth flows. Each API class is a QObject with its own
// signals over this.
class FredDispensePlusApiBase
{
public:
    void setBearerToken(const QString &token);

    QString getParamStylePrefix(const QString &style);
    QString getParamStyleSuffix(const QString &style);
    QString getParamStyleDelimiter(const QString &style, const QString &name, bool isExplode);

protected:
    FredDispensePlusApiBase(const QString &baseUrl, const QString &subscriptionKey, int timeOut);
    ~FredDispensePlusApiBase();

    // Every named operation gets the one server of baseUrl.
    void setUpServers(const QStringList &operations);
    // The URL of the server in use for an operation.
    QString serverUrl(const QString &operation) const;
    // tokenAvailable: re-sends the latest request with the selected flow's token.
    void resendWithToken();

    QString baseUrl;
    QString subscriptionKey;
    QMap<QString, int> serverIndices;
    QMap<QString, QList<ServerConfiguration>> serverConfigs;
    QString bearerToken;
    int timeOut = 0;
    QNetworkAccessManager *manager = nullptr;
    bool isResponseCompressionEnabled = false;
    bool isRequestCompressionEnabled = false;
    FredDispensePlusHttpRequestInput latestInput;
    FredDispensePlusHttpRequestWorker *latestWorker = nullptr;
    QStringList latestScope;
    OauthCode authFlow;
    OauthImplicit implicitFlow;
    OauthCredentials credentialFlow;
    OauthPassword passwordFlow;
    int oauthMethod = 0; // 0 none, 1 implicit, 2 authorization code, 3 client credentials, 4 password
};

} // namespace FredDispensePlus
