/*
 * Picks the register backend from the settings or from a call by QML, and brings it up. Either way
 * ends in a reinitializeFor coroutine, which takes a new request number, stores the choice,
 * publishes the backend type and hands over to makeDB; that restarts the bus and checks the
 * backend's version. The cloud path first loads a profile and builds the portal sign-in from it,
 * with a timer repeating a load that failed. After an await the coroutines test a QPointer to this
 * object before touching members, and compare request numbers where a newer choice may have been
 * made.
 */
#include "app/Client.h"

#include "app/StartupTrace.h"
#include "app/signin/BackendProfileSource.h"
#include "app/signin/CloudAuthClient.h"
#include "app/signin/PortalOAuth.h"
#include "backend/db/BackendLog.h"
#include "backend/db/Db.h"
#include "backend/db/DbStatus.h"
#include "backend/db/rest/NetworkAccessManager.h"
#include "backend/db/rest/bearerToken.h"
#include "backend/settings/StringCipher.h"
#include "integration/handler/IntegrationHandler.h"
#include "network/NetworkManager.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTimer>

#include <utility>

namespace {

const QString localBackend = QStringLiteral("px.mssql");
const QString cloudBackend = QStringLiteral("px.restapi");

// The bus takes the bare token, the REST backend the one with its scheme: "Bearer abc" becomes
// "abc", and a token without the prefix passes unchanged.
QString withoutBearer(QString token)
{
    return token.remove(QStringLiteral("Bearer "));
}

} // namespace

Client::Client(QQmlEngine *engine, QObject *parent, IntegrationHandler::IntegrationSetUp integrationSetUp)
    : QObject(parent)
    , m_engine(engine)
{
    m_engine->rootContext()->setContextProperty(QStringLiteral("Client"), this);
    startupTrace(QStringLiteral("Client: set context property Client"));
    currentNetworkManager = std::make_unique<NetworkManager>(m_engine);
    startupTrace(QStringLiteral("Client: made NetworkManager"));
    // The handler publishes itself as "IntegrationHandler" and registers its
    // QML type (uncreatable: QML only reads its enumerations).
    currentIntegrationHandler = std::make_unique<IntegrationHandler>(m_engine, nullptr, integrationSetUp);
    startupTrace(QStringLiteral("Client: made IntegrationHandler"));
    db::currentDbStatus = std::make_unique<db::DbStatus>();
    startupTrace(QStringLiteral("Client: made backend status"));
    m_accessManager = new QNetworkAccessManager(this);
    m_accessManager->setTransferTimeout(QNetworkRequest::DefaultTransferTimeout);
    startupTrace(QStringLiteral("Client: made network access manager"));
    m_cloudAuth = new CloudAuthClient(this);
    startupTrace(QStringLiteral("Client: made cloud sign-in client"));
    connect(m_cloudAuth, &CloudAuthClient::receivedResponse, this,
            [this](const PortalSecretsGadget &secrets, int errorCode, const QString &) {
                onReceivedResponse(secrets, errorCode);
            });
    connect(m_cloudAuth, &CloudAuthClient::unlinked, this, &Client::onUnlinked);
    startupTrace(QStringLiteral("Client: connected sign-in handlers"));
    // The children go after the process-wide objects, when QObject deletes
    // them; by then this object takes no signals any more, hence no context.
    connect(m_accessManager, &QObject::destroyed, [] {
        startupTrace(QStringLiteral("Client: released network access manager"));
    });
    connect(m_cloudAuth, &QObject::destroyed, [] {
        startupTrace(QStringLiteral("Client: released cloud sign-in client"));
    });
}

// Releases the global objects by hand and in this order, the backend before its status object and
// the bus facade last. The access manager, the sign-in client and a retry timer are children,
// which QObject deletes only after this body has run.
Client::~Client()
{
    // unique_ptr::reset clears the pointer before deleting, so nothing being
    // torn down finds a half-deleted neighbour through it.
    db::currentDb.reset();
    startupTrace(QStringLiteral("Client: released backend"));
    db::currentDbStatus.reset();
    startupTrace(QStringLiteral("Client: released backend status"));
    currentIntegrationHandler.reset();
    startupTrace(QStringLiteral("Client: released IntegrationHandler"));
    // Left to the end of the process, the analytics link's timers would be
    // torn down with no thread of theirs left.
    PyxoraCloud::retireAnalyticsLink();
    startupTrace(QStringLiteral("Client: retired analytics service"));
    currentNetworkManager.reset();
    startupTrace(QStringLiteral("Client: released NetworkManager"));
    m_retryTimer.clear();
}

db::DbStatus *Client::database() const
{
    return db::currentDbStatus.get();
}

QCoro::Task<void> Client::initialise()
{
    // Taken before the profile load, so that a backend chosen during the wait raises the counter
    // and the isCurrent test below fails.
    const quint64 request = beginRequest();
    const QString active = readActiveBackend(m_settings, localBackend);
    if (active == cloudBackend) {
        const PortalSecrets secrets = loadPortalSecrets(m_settings);
        QPointer<Client> self(this);
        const QString error = co_await loadAndApplyBackendProfileCo();
        if (!self)
            co_return;
        // A choice the user made meanwhile stands; neither a retry nor this
        // start-up may switch the backend back.
        if (isCurrent(request)) {
            if (m_portalOAuth && error.isEmpty())
                m_portalOAuth->setSecrets(secrets);
            else
                startRetryTimer();
            // Runs after a failed load too: it puts the cloud backend into m_backendTypes, which
            // retryBackendCo looks for before it initialises the backend again.
            co_await reinitializeForRestCo(secrets);
            if (!self)
                co_return;
        }
    } else if (active == localBackend) {
        QPointer<Client> self(this);
        co_await reinitializeForSqlServerCo();
        if (!self)
            co_return;
    }
    Q_EMIT databaseChanged();
}

QCoro::Task<QString> Client::loadBackendProfileCo()
{
    // A non-empty server group is the mark of a held profile, here and after the await.
    if (!m_profile.serverGroup.isEmpty())
        co_return QString();
    const px::BackendProfileSource source = px::BackendProfileSource::resolve(m_settings);
    QPointer<Client> self(this);
    auto loaded = co_await px::loadBackendProfile(m_accessManager, source.urls, source.serverGroup);
    if (!self)
        co_return QStringLiteral("Cancelled");
    if (!loaded)
        co_return loaded.error();
    // Two loads may run at once; the first profile held stays.
    if (m_profile.serverGroup.isEmpty()) {
        m_profile = std::move(*loaded);
        qDebug().noquote() << "Client::loadBackendProfileCo" << ": Backend Server Group:" << m_profile.serverGroup;
        qDebug().noquote() << "Client::loadBackendProfileCo" << ": Backend Profile ID:" << m_profile.profileId;
    }
    co_return QString();
}

QCoro::Task<QString> Client::loadAndApplyBackendProfileCo()
{
    QPointer<Client> self(this);
    const QString error = co_await loadBackendProfileCo();
    if (!self || !error.isEmpty())
        co_return error;
    if (!m_profile.oauth)
        co_return QStringLiteral("Invalid OAuth settings in Backend Profile ID: %1").arg(m_profile.profileId);

    const px::BackendProfile::OAuth &oauth = *m_profile.oauth;
    const PortalOAuth::Settings settings{QUrl(oauth.authorizationUrl), QUrl(oauth.accessTokenUrl), oauth.clientId,
                                         oauth.redirectUrl, oauth.scope};
    // An unchanged configuration keeps the existing sign-in object and the tokens set on it, so
    // calling this again with the held profile builds nothing new.
    if (!m_portalOAuth || m_portalOAuth->settings() != settings) {
        PortalOAuth *previous = std::exchange(m_portalOAuth, new PortalOAuth(m_accessManager, settings, this));
        // The postings go out with the new account's token from the grant
        // that follows on: its register is another one.
        connect(m_portalOAuth, &PortalOAuth::signedIn, this, [] { db::Db::accountChanged(); });
        // The sign-in client is moved to the new object before the previous one is scheduled for
        // deletion, so it is not left pointing at a deleted one.
        m_cloudAuth->setPortalOAuth(m_portalOAuth);
        if (previous)
            previous->deleteLater();
    }
    co_return QString();
}

// Returns true only when the check authorised the backend and no newer request came meanwhile. The
// caller must have stored the active backend and set m_backendTypes first: the address test reads
// the one, the choice of bus mode the other.
QCoro::Task<bool> Client::makeDB(QString backendName)
{
    // Read, not raised: the re-initialisations begin their request and reach this line without
    // suspending, so the number is theirs.
    const quint64 request = m_request;
    if (readActiveBackend(m_settings, localBackend) == localBackend && m_settings.ip().isEmpty()) {
        const QString message = QStringLiteral("Invalid SQL connection settings detected. IP: %1 Port: %2")
                                    .arg(m_settings.ip(), m_settings.port());
        db::currentDbStatus->set(-1, false, message);
        m_settledStatus = Status{-1, false, message, {}};
        qCCritical(lcBackend).noquote() << "makeDB" << message;
        co_return false;
    }

    // Empty while this check runs, so a superseded check that ends first finds nothing to put back
    // and this one's result overwrites its answer.
    m_settledStatus.reset();
    db::currentDbStatus->reset();
    db::Db::makeDB(backendName);
    NetworkManager *bus = currentNetworkManager.get();
    bus->stopNetworking();
    if (m_backendTypes.contains(localBackend))
        bus->startNetworking(1, QUrl(), QString());
    else if (m_backendTypes.contains(cloudBackend))
        bus->startNetworking(2, QUrl(m_profile.integrationRpcUrl), withoutBearer(db::rest::bearerToken));

    QPointer<Client> self(this);
    db::DbStatus *status = db::currentDbStatus.get();
    const bool authorized = co_await status->checkVersionCo();
    if (!self)
        co_return false;
    // Example: request 1 waits for its check, request 2 starts, finishes and settles its status.
    // When 1 ends, the shared status object has taken its answer, so the values settled by 2 are
    // written back and 1 reports false.
    if (!isCurrent(request)) {
        // A replaced backend's late answer must not stand for the new one.
        if (m_settledStatus)
            status->set(m_settledStatus->version, m_settledStatus->authorized, m_settledStatus->message,
                        m_settledStatus->detail);
        co_return false;
    }
    m_settledStatus = Status{status->dbVersion(), status->dbAuthorized(), status->dbAuthorizationMessage(),
                             status->dbAuthorizationDetail()};
    co_return authorized;
}

QCoro::Task<bool> Client::reinitializeForSqlServerCo()
{
    beginRequest();
    writeActiveBackend(m_settings, localBackend);
    setBackendTypes({localBackend});
    co_return co_await makeDB(QStringLiteral("mssql"));
}

// The secrets come by value because the coroutine may outlive the caller's copy. The gateway
// address and the bearer token are set before makeDB, which creates the backend and passes the
// token on to the bus.
QCoro::Task<void> Client::reinitializeForRestCo(PortalSecrets secrets)
{
    beginRequest();
    writeActiveBackend(m_settings, cloudBackend);
    savePortalSecrets(m_settings, secrets);
    setBackendTypes({cloudBackend});
    db::rest::NetworkAccessManager::initialise(m_profile.apiGatewayV1Url);
    db::rest::bearerToken = secrets.accessToken;
    co_await makeDB(QStringLiteral("restapi"));
}

void Client::setBackendTypes(const QStringList &types)
{
    if (types == m_backendTypes)
        return;
    m_backendTypes = types;
    Q_EMIT backendTypesChanged();
}

// At most one timer exists; a second call restarts it. Being single-shot, it is started again only
// once an attempt has failed, so attempts do not overlap: with the default 10000 ms and a load
// that takes 4 s, they begin about 14 s apart.
void Client::startRetryTimer()
{
    if (m_retryTimer) {
        m_retryTimer->start(m_retryInterval);
        return;
    }
    auto *timer = new QTimer(this);
    m_retryTimer = timer;
    timer->setInterval(m_retryInterval);
    timer->setSingleShot(true);
    // Dropping the returned task does not cancel the coroutine; it runs on by itself.
    connect(timer, &QTimer::timeout, this, [this] { static_cast<void>(onRetryTimeout()); });
    timer->start();
}

QCoro::Task<void> Client::onRetryTimeout()
{
    if (!m_retryTimer)
        co_return;
    QPointer<Client> self(this);
    const QString error = co_await retryBackendCo();
    if (!self || !m_retryTimer)
        co_return;
    if (error.isEmpty()) {
        // With a profile already held the attempt can finish without suspending, still inside the
        // timer's own timeout signal, so the timer must not be deleted directly.
        m_retryTimer->deleteLater();
        m_retryTimer.clear();
    } else {
        m_retryTimer->start();
    }
}

// An empty result means that the profile was loaded and applied, which ends the retries; whether
// the backend then authorised is not reported here. The tokens are read after the load, so any
// stored during the wait are used.
QCoro::Task<QString> Client::retryBackendCo()
{
    QPointer<Client> self(this);
    const QString error = co_await loadAndApplyBackendProfileCo();
    if (!self || !error.isEmpty())
        co_return error;
    const PortalSecrets secrets = loadPortalSecrets(m_settings);
    if (m_portalOAuth)
        m_portalOAuth->setSecrets(secrets);
    // Only the cloud backend still waits for its addresses; one the user
    // switched to meanwhile stays.
    if (m_backendTypes.contains(cloudBackend))
        co_await reinitializeForRestCo(secrets);
    co_return QString();
}

// Replaces the token in a running backend, the settings and the bus without a new request, so
// neither the backend nor its status is rebuilt.
QCoro::Task<void> Client::storeGrantedSecrets(PortalSecrets secrets)
{
    db::rest::bearerToken = secrets.accessToken;
    savePortalSecrets(m_settings, secrets);
    if (currentNetworkManager)
        currentNetworkManager->setAccessToken(withoutBearer(secrets.accessToken));
    co_return;
}

QCoro::QmlTask Client::loadAndApplyBackendProfile()
{
    return loadAndApplyBackendProfileCo();
}

QCoro::QmlTask Client::reinitializeForSqlServer(const QString &ip, const QString &port)
{
    // Both values are stored before the task begins, since makeDB refuses a local backend whose
    // stored address is empty. Written through setValue, they need their change signals emitted by
    // hand.
    m_settings.setValue(QStringLiteral("ip"), encryptString(ip));
    Q_EMIT m_settings.ipChanged();
    m_settings.setValue(QStringLiteral("port"), encryptString(port));
    Q_EMIT m_settings.portChanged();
    return reinitializeForSqlServerCo();
}

QCoro::QmlTask Client::reinitializeForRest(const PortalSecretsGadget &secrets)
{
    return reinitializeForRestCo(fromGadget(secrets));
}

QCoro::QmlTask Client::reinitializeForRest()
{
    return reinitializeForRestRefreshedCo();
}

// Returns false, leaving the backend as it is, when there is no sign-in object, the stored tokens
// are not accepted, no grant arrives within m_refreshWait (3000 ms by default) or the grant
// carries an error. True means the re-initialisation ran, not that the backend authorised.
QCoro::Task<bool> Client::reinitializeForRestRefreshedCo()
{
    const quint64 request = beginRequest();
    QPointer<PortalOAuth> oauth = m_portalOAuth;
    if (!oauth || !oauth->setSecrets(loadPortalSecrets(m_settings)))
        co_return false;
    QPointer<Client> self(this);
    const auto granted = co_await qCoro(oauth.get(), &PortalOAuth::granted, m_refreshWait);
    if (!self || !granted)
        co_return false;
    const auto &[secrets, error] = *granted;
    if (error.kind != 0)
        co_return false;
    // Must come before reinitializeForRestCo, which raises the counter itself and would otherwise
    // override a backend chosen during the wait.
    if (!isCurrent(request))
        co_return false;
    co_await reinitializeForRestCo(secrets);
    co_return true;
}

QVariantMap Client::readLocalSqlDbConf() const
{
    const auto [ip, port] = readLocalSqlAddress(m_settings);
    return {{QStringLiteral("ip"), ip}, {QStringLiteral("port"), port}};
}

void Client::onReceivedResponse(const PortalSecretsGadget &secrets, int errorCode)
{
    // A failed answer is ignored, so the tokens held so far stay in use.
    if (errorCode == 0)
        static_cast<void>(storeGrantedSecrets(fromGadget(secrets)));
}

void Client::onUnlinked()
{
    clearPortalSecrets(m_settings);
}
