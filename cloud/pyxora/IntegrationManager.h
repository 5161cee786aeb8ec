#pragma once

#include "cloud/pyxora/PYXC_HttpRequestWorker.h"
#include "cloud/pyxora/PYXC_LastEtlQueue_inner.h"

#include <QDateTime>
#include <QNetworkReply>
#include <QObject>
#include <QString>

#include <chrono>

class QTimer;

namespace PyxoraCloud {

// The link to the cloud analytics service. It reads the "PyxoraCloud"
// settings, builds the process-wide login state and logs in, and on a timer
// asks the service which analytics uploads it wants: each wanted upload
// becomes one requestUpload. The integration handler answers that signal and
// sends the finished file through an ApiUpload of its own.
//
// The handler calls setParameters, initialise and authorise, in this order,
// at start-up and again (authorise when it wants a log-in) after the user
// changed the settings. Main thread only.
class IntegrationManager : public QObject
{
    Q_OBJECT
public:
    // The service the link talks to unless the settings name another.
    static inline const QString defaultBaseAddress = QStringLiteral("https://analytics.pyxora.cloud");

    IntegrationManager();
    ~IntegrationManager() override;

    // Reads the settings into the link and the process-wide values; a
    // password still stored in the clear is enciphered in place.
    void setParameters();
    // Replaces the login state (the old one stops refreshing) and restarts
    // the upload check, whose first run comes one interval from now.
    void initialise();
    // Relays the login state's outcomes and logs in with the stored user,
    // password and location key.
    void authorise();
    // Asks the service once, now, which uploads it wants.
    void checkCloudUploadRequirement();
    // One wanted upload: a requestUpload when the entry holds a date range
    // object, else nothing.
    void processLastUploadStatsResponse(const PyxoraCloud::PYXC_LastEtlQueue_inner &entry);

    // How often each new login state renews its token; ten minutes unless a
    // test asks for less.
    void setRefreshInterval(std::chrono::milliseconds interval) { refreshInterval = interval; }

    QString getKey() const { return key; }
    QString getUser() const { return user; }
    qint64 getUploadCheckInterval() const { return uploadCheckInterval; }
    // The timer of the upload check.
    const QTimer *getUploadCheckTimer() const { return uploadCheckTimer; }

Q_SIGNALS:
    void authorisationCompletedOK();
    // Why the login failed, for the user: the service's address and the
    // request's error text (never the credentials).
    void authorisationCompletedE(QString failure);
    void unauthorisationCompletedOK();
    void unauthorisationCompletedE();
    void initialisationCompletedOK();
    void initialisationCompletedE();
    void refreshCompletedOK();
    void refreshCompletedE();
    void requestUpload(QDateTime fromDate, QDateTime toDate, QString integrationEndpoint, bool isInitialUpload,
                       QString token);

private:
    void uploadCheckTick();
    void onLoginFailed(PyxoraCloud::PYXC_HttpRequestWorker *worker, QNetworkReply::NetworkError errorType,
                       const QString &errorText);

    QString version = QStringLiteral("1.1");
    QString key;
    QString user;
    QString password;
    QTimer *uploadCheckTimer = nullptr;
    qint64 uploadCheckInterval = 3600000;
    bool tickConnected = false;
    std::chrono::milliseconds refreshInterval{600000};
};

} // namespace PyxoraCloud
