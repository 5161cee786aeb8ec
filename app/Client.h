#pragma once

#include "app/signin/BackendProfile.h"
#include "app/signin/CloudAuthClient.h"
#include "backend/db/DbStatus.h"
#include "backend/settings/PXSettings.h"
#include "backend/settings/PortalSecrets.h"
#include "backend/settings/PortalSecretsGadget.h"
#include "integration/handler/IntegrationHandler.h"

#include <QCoro/QCoroQmlTask>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <chrono>
#include <optional>

class PortalOAuth;
class QNetworkAccessManager;
class QQmlEngine;

// The controller between the window and the register backend; the context
// property "Client" of the engine. It makes the process-wide bus facade,
// integration handler and backend status object, chooses the register backend
// (the local SQL Server, "px.mssql", or the cloud API, "px.restapi"), loads
// the cloud's backend profile and builds the portal sign-in from it, and
// keeps the portal tokens where the cloud backend and the websocket find them.
//
// Main thread only; the work runs as coroutines. Re-initialisations never
// overlap in effect: each one supersedes those still running, which stop at
// their next await without touching the backend, the bus or the status, so
// what remains always belongs to the request made last.
class Client : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QStringList backendTypes READ backendTypes NOTIFY backendTypesChanged FINAL)
    Q_PROPERTY(CloudAuthClient *cloudAuth READ cloudAuth CONSTANT FINAL)
    Q_PROPERTY(db::DbStatus *database READ database NOTIFY databaseChanged)
    Q_PROPERTY(PXSettings *connectionSettings READ connectionSettings NOTIFY connectionSettingsChanged)

public:
    static constexpr std::chrono::milliseconds defaultRetryInterval{10000};
    static constexpr std::chrono::milliseconds defaultRefreshWait{3000};

    // With IntegrationSetUp::Later the partners are left to the caller's
    // setUpIntegrations() on the handler (or to the handler's first poll).
    explicit Client(QQmlEngine *engine, QObject *parent = nullptr,
                    IntegrationHandler::IntegrationSetUp integrationSetUp = IntegrationHandler::IntegrationSetUp::Now);
    ~Client() override;

    QStringList backendTypes() const { return m_backendTypes; }
    CloudAuthClient *cloudAuth() const { return m_cloudAuth; }
    db::DbStatus *database() const;
    PXSettings *connectionSettings() { return &m_settings; }

    // The start-up coroutine; main starts it and does not wait for it.
    QCoro::Task<void> initialise();

    // Empty when a profile is held (fetched at most once per process), else
    // the loader's error.
    QCoro::Task<QString> loadBackendProfileCo();
    QCoro::Task<QString> loadAndApplyBackendProfileCo();
    QCoro::Task<bool> makeDB(QString backendName);
    QCoro::Task<bool> reinitializeForSqlServerCo();
    QCoro::Task<void> reinitializeForRestCo(PortalSecrets secrets);
    // Behind reinitializeForRest(): the stored tokens, refreshed first.
    QCoro::Task<bool> reinitializeForRestRefreshedCo();
    void setBackendTypes(const QStringList &types);

    // The retry of the cloud start-up after a profile that could not be loaded.
    void startRetryTimer();
    QCoro::Task<void> onRetryTimeout();
    QCoro::Task<QString> retryBackendCo();

    QCoro::Task<void> storeGrantedSecrets(PortalSecrets secrets);

    Q_INVOKABLE QCoro::QmlTask loadAndApplyBackendProfile();
    Q_INVOKABLE QCoro::QmlTask reinitializeForSqlServer(const QString &ip, const QString &port);
    Q_INVOKABLE QCoro::QmlTask reinitializeForRest(const PortalSecretsGadget &secrets);
    Q_INVOKABLE QCoro::QmlTask reinitializeForRest();
    Q_INVOKABLE QVariantMap readLocalSqlDbConf() const;

    // Tests shorten the waits through these.
    void setRetryInterval(std::chrono::milliseconds interval) { m_retryInterval = interval; }
    void setRefreshWait(std::chrono::milliseconds wait) { m_refreshWait = wait; }
    PortalOAuth *portalOAuth() const { return m_portalOAuth; }
    QTimer *retryTimer() const { return m_retryTimer; }
    const px::BackendProfile &profile() const { return m_profile; }
    QNetworkAccessManager *accessManager() const { return m_accessManager; }

Q_SIGNALS:
    void backendTypesChanged();
    void databaseChanged();
    void connectionSettingsChanged();

private:
    // A new request; the ones before it are superseded.
    quint64 beginRequest() { return ++m_request; }
    bool isCurrent(quint64 request) const { return request == m_request; }
    void onReceivedResponse(const PortalSecretsGadget &secrets, int errorCode);
    void onUnlinked();

    QQmlEngine *m_engine;
    PXSettings m_settings;
    QNetworkAccessManager *m_accessManager = nullptr;
    PortalOAuth *m_portalOAuth = nullptr;
    CloudAuthClient *m_cloudAuth = nullptr;
    QStringList m_backendTypes;
    px::BackendProfile m_profile;
    QPointer<QTimer> m_retryTimer;
    quint64 m_request = 0;
    // The status the latest finished check left, put back when a superseded
    // backend's check ends after it.
    struct Status {
        int version = 0;
        bool authorized = false;
        QString message;
        QString detail;
    };
    std::optional<Status> m_settledStatus;
    std::chrono::milliseconds m_retryInterval = defaultRetryInterval;
    std::chrono::milliseconds m_refreshWait = defaultRefreshWait;
};
