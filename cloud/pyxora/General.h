#pragma once

#include "cloud/pyxora/Client.h"
#include "cloud/pyxora/PYXC_HttpRequestWorker.h"
#include "cloud/pyxora/PYXC_LoginRequest.h"

#include <QNetworkReply>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

class QTimer;

namespace PyxoraCloud {

// The one login state of the analytics link: the credentials, the access
// token, the protocol version and the retry limit of the request wrappers.
// It logs in and out and renews the token on its refresh timer, which runs
// from construction until a successful log-out or until the state is
// retired. Every request it makes runs as a job at the head of the link's
// serial queue, so a log-in queued after a rejected request runs before that
// request's repeat.
//
// Jobs and reply handlers keep the state alive (it is meant to be owned by a
// std::shared_ptr) until their request has completed, so a state replaced
// while its own jobs wait or run is released only after them.
// Main thread only.
class General : public QObject, public Client, public std::enable_shared_from_this<General>
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds defaultRefreshInterval{600000};

    General(const QString &baseUrl, int timeout, const QString &version, int maxRetries,
            std::chrono::milliseconds refreshInterval = defaultRefreshInterval);
    ~General() override;

    // Takes the request as the new credentials when its name is marked set
    // (a default-constructed request keeps the stored ones), then queues a
    // log-in, or says that a value is missing.
    void authorise(const PYXC_LoginRequest &request) override;
    void unauthorise() override;
    void refresh();

    // No more refreshes: the state has been replaced by a newer one.
    void retire();

    QString getBaseUrl() const { return baseUrl; }
    QString getVersion() const { return version; }
    int getTimeout() const { return timeout; }
    int getMaxRetries() const { return maxRetries; }
    PYXC_LoginRequest getCredentials() const { return credentials; }
    QString getToken() const { return token; }
    std::chrono::milliseconds getRefreshInterval() const { return std::chrono::milliseconds(refreshInterval); }
    bool isRefreshActive() const;

Q_SIGNALS:
    void authorisationCompletedOK(QString token);
    void authorisationCompletedE(PyxoraCloud::PYXC_HttpRequestWorker *worker, QNetworkReply::NetworkError error_type,
                                 QString error_str);
    void unauthorisationCompletedOK();
    void unauthorisationCompletedE(PyxoraCloud::PYXC_HttpRequestWorker *worker, QNetworkReply::NetworkError error_type,
                                   QString error_str);
    void refreshCompletedOK();
    void refreshCompletedE(PyxoraCloud::PYXC_HttpRequestWorker *worker, QNetworkReply::NetworkError error_type,
                           QString error_str);

private:
    enum class Job { Login, Refresh, Logout };
    static const char *tagOf(Job kind);
    std::function<void()> job(Job kind);
    void run(Job kind);
    // A login or refresh reply: the new token, or a failure when it holds none.
    bool takeToken(Job kind, PYXC_HttpRequestWorker *worker, const QString &newToken);

    QString baseUrl;
    QString version;
    int timeout = 0;
    int maxRetries = 0;
    PYXC_LoginRequest credentials;
    QString token;
    QTimer *refreshTimer = nullptr;
    int refreshInterval = 0;
};

} // namespace PyxoraCloud
