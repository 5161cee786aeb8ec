#pragma once

#include "cloud/pyxora/PYXC_HttpRequestWorker.h"
#include "cloud/pyxora/PYXC_LoginRequest.h"
#include "cloud/pyxora/PYXC_LoginResponse.h"
#include "cloud/runtime/ApiConfiguration.h"

#include <QNetworkReply>
#include <QObject>
#include <QString>

namespace PyxoraCloud {

using restruntime::ServerConfiguration;
using restruntime::ServerVariable;

// The analytics service's log-in, token renewal and log-out, and the
// question whether the account has data analytics. Each operation POSTs to
// the operation's server followed by its path and returns at once; the reply
// comes back through the operation's signals - two on success (Signal,
// SignalFull), four on failure (E, EFull, Error, ErrorFull) - and
// allPendingRequestsCompleted follows once the last worker is gone.
//
// Authorisation is the API key "authorization", whose whole value the caller
// supplies ("Bearer " and the token): every operation but login copies it
// into the default headers, where it stays for later requests of the same
// object, login included. The bearer-token member plays no part here.
// Lives on the thread that made it; the workers are its children.
class PYXC_AuthenticationApi : public QObject, public restruntime::ApiConfiguration
{
    Q_OBJECT
public:
    Q_INVOKABLE explicit PYXC_AuthenticationApi(int timeOut = 0);
    ~PYXC_AuthenticationApi() override;

    void initializeServerConfigs();

    virtual void login(const PyxoraCloud::PYXC_LoginRequest &pyxc_login_request);
    virtual void logout();
    virtual void postHasDataAnalytics();
    virtual void refresh();

Q_SIGNALS:
    void loginSignal(PyxoraCloud::PYXC_LoginResponse summary);
    void logoutSignal(QString summary);
    void postHasDataAnalyticsSignal(bool summary);
    void refreshSignal(PyxoraCloud::PYXC_LoginResponse summary);

    void loginSignalFull(PyxoraCloud::PYXC_HttpRequestWorker *worker, PyxoraCloud::PYXC_LoginResponse summary);
    void logoutSignalFull(PyxoraCloud::PYXC_HttpRequestWorker *worker, QString summary);
    void postHasDataAnalyticsSignalFull(PyxoraCloud::PYXC_HttpRequestWorker *worker, bool summary);
    void refreshSignalFull(PyxoraCloud::PYXC_HttpRequestWorker *worker, PyxoraCloud::PYXC_LoginResponse summary);

    void loginSignalE(PyxoraCloud::PYXC_LoginResponse summary, QNetworkReply::NetworkError error_type, QString error_str);
    void loginSignalError(PyxoraCloud::PYXC_LoginResponse summary, QNetworkReply::NetworkError error_type,
                          QString error_str);
    void logoutSignalE(QString summary, QNetworkReply::NetworkError error_type, QString error_str);
    void logoutSignalError(QString summary, QNetworkReply::NetworkError error_type, QString error_str);
    void postHasDataAnalyticsSignalE(bool summary, QNetworkReply::NetworkError error_type, QString error_str);
    void postHasDataAnalyticsSignalError(bool summary, QNetworkReply::NetworkError error_type, QString error_str);
    void refreshSignalE(PyxoraCloud::PYXC_LoginResponse summary, QNetworkReply::NetworkError error_type,
                        QString error_str);
    void refreshSignalError(PyxoraCloud::PYXC_LoginResponse summary, QNetworkReply::NetworkError error_type,
                            QString error_str);

    void loginSignalEFull(PyxoraCloud::PYXC_HttpRequestWorker *worker, QNetworkReply::NetworkError error_type,
                          QString error_str);
    void loginSignalErrorFull(PyxoraCloud::PYXC_HttpRequestWorker *worker, QNetworkReply::NetworkError error_type,
                              QString error_str);
    void logoutSignalEFull(PyxoraCloud::PYXC_HttpRequestWorker *worker, QNetworkReply::NetworkError error_type,
                           QString error_str);
    void logoutSignalErrorFull(PyxoraCloud::PYXC_HttpRequestWorker *worker, QNetworkReply::NetworkError error_type,
                               QString error_str);
    void postHasDataAnalyticsSignalEFull(PyxoraCloud::PYXC_HttpRequestWorker *worker,
                                         QNetworkReply::NetworkError error_type, QString error_str);
    void postHasDataAnalyticsSignalErrorFull(PyxoraCloud::PYXC_HttpRequestWorker *worker,
                                             QNetworkReply::NetworkError error_type, QString error_str);
    void refreshSignalEFull(PyxoraCloud::PYXC_HttpRequestWorker *worker, QNetworkReply::NetworkError error_type,
                            QString error_str);
    void refreshSignalErrorFull(PyxoraCloud::PYXC_HttpRequestWorker *worker, QNetworkReply::NetworkError error_type,
                                QString error_str);

    void abortRequestsSignal();
    void allPendingRequestsCompleted();

public Q_SLOTS:
    void tokenAvailable();

private:
    using Callback = void (PYXC_AuthenticationApi::*)(restruntime::HttpRequestWorker *);

    // Starts one POST to the operation's server followed by the path, with
    // the body (when not empty) as JSON.
    void post(const QString &operation, const QString &path, const QByteArray &body, bool secured, Callback callback);
    void loginCallback(restruntime::HttpRequestWorker *worker);
    void logoutCallback(restruntime::HttpRequestWorker *worker);
    void postHasDataAnalyticsCallback(restruntime::HttpRequestWorker *worker);
    void refreshCallback(restruntime::HttpRequestWorker *worker);
};

} // namespace PyxoraCloud
