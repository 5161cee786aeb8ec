#include "partners/z/ZApi.h"

#include "backend/settings/SettingsStore.h"
#include "backend/settings/StringCipher.h"
#include "partners/z/ZApiSettings.h"
#include "partners/z/getInvoicesJob.h"
#include "partners/z/getScriptsJob.h"
#include "partners/z/replyFinished.h"
#include "partners/z/traceReply.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QHttpHeaders>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaEnum>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QNetworkRequestFactory>
#include <QPointer>
#include <QRegularExpression>
#include <QSettings>
#include <QTimeZone>

#include <atomic>

namespace {

const QString loginPath = QStringLiteral("/Api/Login/user");
const QString apiDescriptionPath = QStringLiteral("/swagger/v1/swagger.json");
const QString userName = QStringLiteral("Tolvane");
const QString bearer = QStringLiteral("Bearer ");

std::atomic<int> logins{0};

QString encoded(const QString &value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

QString errorName(QNetworkReply::NetworkError error)
{
    return QString::fromLatin1(QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error));
}

} // namespace

ZApi::ZApi(QObject *parent)
    : IntegrationApi(parent)
    , m_settings(tv::settings::open(this).release())
    , m_network(new QNetworkAccessManager(this))
{
    connect(this, &IntegrationApi::activeChanged, this, [this] {
        if (isActive())
            checkApiVersion();
    });
}

ZApi::~ZApi() = default;

void ZApi::loadSettings()
{
    encipherLegacyValues();
    setAccessKey(decryptString(m_settings->value(ZApiSettings::accessKeyKey).toString()));
    setUrlString(m_settings->value(ZApiSettings::urlStringKey).toString());
    setEnabled(m_settings->value(ZApiSettings::enabledKey, false).toBool());
    setPrescriptionsEnabled(m_settings->value(ZApiSettings::prescriptionsEnabledKey, true).toBool());
    setInvoicesEnabled(m_settings->value(ZApiSettings::invoicesEnabledKey, true).toBool());
    if (!isEnabled())
        return;

    m_refreshTimer.setSingleShot(true);
    if (!m_refreshConnected) {
        connect(&m_refreshTimer, &QTimer::timeout, this, [this] { getAuthenticationToken(); });
        m_refreshConnected = true;
    }
    startRefreshTokenTimer();
    getAuthenticationToken();
}

QCoro::Task<IntegrationApi::ScriptsResult> ZApi::getScripts(tip::GetScriptsArguments arguments)
{
    QNetworkRequestFactory factory = pollRequestFactory();
    const std::unique_ptr<QNetworkAccessManager> manager = pollNetworkAccessManager();
    co_return co_await zapi::getScriptsJob(arguments.from, arguments.to, &factory, manager.get());
}

QCoro::Task<IntegrationApi::InvoicesResult> ZApi::getInvoices(tip::GetInvoicesArguments arguments)
{
    QNetworkRequestFactory factory = pollRequestFactory();
    const std::unique_ptr<QNetworkAccessManager> manager = pollNetworkAccessManager();
    co_return co_await zapi::getInvoicesJob(arguments.from, arguments.to, m_apiVersion, &factory, manager.get());
}

bool ZApi::testConnection()
{
    return m_tokenDate == now().toUTC().date();
}

bool ZApi::tryActivate()
{
    getAuthenticationToken();
    setActive(isEnabled() && testConnection());
    return isActive();
}

void ZApi::setActive(bool active)
{
    if (active && !isActive())
        qInfo().noquote() << activatedLine;
    else if (!active && isActive())
        qInfo().noquote() << deactivatedLine;
    IntegrationApi::setActive(active);
}

void ZApi::setEnabled(bool enabled)
{
    m_settings->setValue(ZApiSettings::enabledKey, enabled);
    IntegrationApi::setEnabled(enabled);
    if (!enabled) {
        // A switched-off integration must not log in again by itself.
        m_refreshTimer.stop();
        if (isActive())
            qInfo().noquote() << deactivatedLine;
        IntegrationApi::setActive(false);
    }
}

void ZApi::setPrescriptionsEnabled(bool enabled)
{
    if (enabled == isPrescriptionsEnabled())
        return;
    m_settings->setValue(ZApiSettings::prescriptionsEnabledKey, enabled);
    IntegrationApi::setPrescriptionsEnabled(enabled);
}

void ZApi::setInvoicesEnabled(bool enabled)
{
    if (enabled == isInvoicesEnabled())
        return;
    m_settings->setValue(ZApiSettings::invoicesEnabledKey, enabled);
    IntegrationApi::setInvoicesEnabled(enabled);
}

QString ZApi::identifier() const
{
    return QStringLiteral("z");
}

void ZApi::receive(network::DataType type, QString)
{
    if (type == network::DataType::ZIsEnabled)
        send(network::DataType::ZEnabled, isActive());
}

QString ZApi::urlString() const
{
    const QMutexLocker lock(&m_sharedMutex);
    return m_urlString;
}

void ZApi::setAccessKey(const QString &accessKey)
{
    encipherLegacyValues();
    m_settings->setValue(ZApiSettings::accessKeyKey, encryptString(accessKey));
    m_accessKey = accessKey;
    Q_EMIT accessKeyChanged();
}

void ZApi::setUrlString(const QString &urlString)
{
    m_settings->setValue(ZApiSettings::urlStringKey, urlString);
    {
        const QMutexLocker lock(&m_sharedMutex);
        m_urlString = urlString;
    }
    Q_EMIT urlStringChanged();
}

void ZApi::start(const QString &accessKey, const QString &urlString)
{
    setAccessKey(accessKey);
    setUrlString(urlString);
    if (isEnabled())
        getAuthenticationToken();
}

QCoro::Task<> ZApi::getAuthenticationToken()
{
    qDebug() << "ZApi::getAuthenticationToken";
    const QPointer<ZApi> self(this);
    const QDate day = now().toUTC().date();

    // The password proves the access key for one UTC day: the hash of the
    // day and the key, then the constant this program shares with the server.
    const QByteArray hash = QCryptographicHash::hash(
        (day.toString(QStringLiteral("ddMMyyyy")) + m_accessKey).toUtf8(), QCryptographicHash::Sha256);
    const QString password =
        QString::fromLatin1(hash.toHex()).toUpper() + ZApiSettings::partnerKey(*m_settings);

    QUrl url(m_urlString + loginPath, QUrl::TolerantMode);
    QUrlQuery query;
    // Encoded up front: the constant may hold "+" and "/", which the server
    // would otherwise read as a blank and a separator.
    query.addQueryItem(QStringLiteral("Username"), encoded(userName));
    query.addQueryItem(QStringLiteral("Password"), encoded(password));
    url.setQuery(query.query(), QUrl::TolerantMode);

    QNetworkRequest request(url);
    request.setTransferTimeout(m_timing.transferTimeout);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.setRawHeader("accept", "application/json");
    QNetworkReply *reply = traceReply(m_network->post(request, QByteArray()),
                                      QStringLiteral("getAuthenticationToken #%1:").arg(++logins));
    const QPointer<QNetworkReply> replyGuard(reply);

    co_await zapi::replyFinished(reply);
    // The object went away with its manager and the reply.
    if (!self || !replyGuard)
        co_return;

    bool success = false;
    const QNetworkReply::NetworkError networkError = reply->error();
    if (networkError == QNetworkReply::NoError) {
        const QJsonDocument answer = QJsonDocument::fromJson(reply->readAll());
        const QJsonValue token = answer.object().value(QStringLiteral("token"));
        // Without a token every later request would go out as "Bearer "
        // alone: that is no login.
        if (answer.isObject() && token.isString() && !token.toString().isEmpty()) {
            setToken(bearer + token.toString());
            setError(QString());
            success = true;
        } else {
            setError(QStringLiteral("Invalid Response: the server sent no token"));
        }
    } else if (networkError == QNetworkReply::AuthenticationRequiredError) {
        setError(QStringLiteral("Invalid Access Key: ") + errorName(networkError));
    } else {
        setError(QStringLiteral("Invalid Url: ") + errorName(networkError));
    }
    m_tokenDate = success ? day : QDate();
    // A login still under way when the integration was switched off leaves
    // it off, and does not bring back the daily login.
    setActive(success && isEnabled());
    if (isEnabled())
        startRefreshTokenTimer();
    reply->deleteLater();
}

void ZApi::startRefreshTokenTimer()
{
    const QDateTime current = now().toLocalTime();
    // 00:00 UTC of the day after the local date: the next UTC midnight while
    // the local date is the UTC date.
    QDateTime target(current.date().addDays(1), QTime(0, 0), QTimeZone::UTC);
    // West of UTC late in the evening the UTC date is already a day ahead and
    // that midnight has passed; a negative interval would stop the daily
    // login for good.
    if (target < current)
        target = QDateTime(current.toUTC().date().addDays(1), QTime(0, 0), QTimeZone::UTC);
    const int interval = int(current.secsTo(target) * 1000 + m_timing.refreshMargin.count());
    const QTime in = QTime(0, 0).addMSecs(interval);
    qDebug() << "ZApi::startRefreshTokenTimer"
             << QStringLiteral("Today's token will be refreshed in %1 hours %2 minutes and %3 seconds")
                    .arg(in.toString(QStringLiteral("hh")), in.toString(QStringLiteral("mm")),
                         in.toString(QStringLiteral("ss")));
    m_refreshTimer.start(interval);
}

QCoro::Task<> ZApi::checkApiVersion()
{
    const QPointer<ZApi> self(this);
    QNetworkRequest request(QUrl(m_urlString + apiDescriptionPath, QUrl::TolerantMode));
    request.setTransferTimeout(m_timing.transferTimeout);
    QNetworkReply *reply = m_network->get(request);
    const QPointer<QNetworkReply> replyGuard(reply);

    co_await zapi::replyFinished(reply);
    if (!self || !replyGuard)
        co_return;

    // The build is the first run of digits and points in the description,
    // for example "Build 1.0.201 (release)". Whatever fails reads as none.
    static const QRegularExpression build(QStringLiteral("[0-9][0-9.]*"));
    const QString description = QJsonDocument::fromJson(reply->readAll())
                                    .object()
                                    .value(QStringLiteral("info"))
                                    .toObject()
                                    .value(QStringLiteral("description"))
                                    .toString();
    m_apiVersion = QVersionNumber::fromString(build.match(description).captured());
    qInfo().noquote() << QStringLiteral("Z Software API version - Build: ") + m_apiVersion.toString();
    reply->deleteLater();
}

QNetworkReply *ZApi::sendGetRequest(QString url, QUrlQuery query, QNetworkAccessManager *manager)
{
    QString token;
    {
        const QMutexLocker lock(&m_sharedMutex);
        token = m_token;
    }
    QUrl target(url, QUrl::TolerantMode);
    target.setQuery(query.query());
    QNetworkRequest request(target);
    request.setTransferTimeout(m_timing.transferTimeout);
    request.setRawHeader("accept", "application/json");
    request.setRawHeader("Authorization", token.toLocal8Bit());
    return (manager ? manager : m_network)->get(request);
}

void ZApi::setClock(std::function<QDateTime()> clock)
{
    m_clock = std::move(clock);
}

QDateTime ZApi::now() const
{
    return m_clock ? m_clock() : QDateTime::currentDateTime();
}

void ZApi::setError(const QString &error)
{
    m_error = error;
    Q_EMIT errorChanged();
}

void ZApi::setToken(const QString &token)
{
    {
        const QMutexLocker lock(&m_sharedMutex);
        m_token = token;
    }
    encipherLegacyValues();
    m_settings->setValue(ZApiSettings::authenticationTokenKey, encryptString(token));
}

void ZApi::encipherLegacyValues()
{
    if (m_settings->value(ZApiSettings::encipheredKey, false).toBool())
        return;
    for (const QString &key : {ZApiSettings::accessKeyKey, ZApiSettings::authenticationTokenKey}) {
        if (m_settings->contains(key))
            m_settings->setValue(key, encryptString(m_settings->value(key).toString()));
    }
    m_settings->setValue(ZApiSettings::encipheredKey, true);
}

QNetworkRequestFactory ZApi::pollRequestFactory() const
{
    QNetworkRequestFactory factory(QUrl(m_urlString, QUrl::TolerantMode));
    QHttpHeaders headers;
    headers.append(QHttpHeaders::WellKnownHeader::Accept, "application/json");
    // The whole value: QNetworkRequestFactory::setBearerToken would put a
    // second "Bearer " in front.
    headers.append(QHttpHeaders::WellKnownHeader::Authorization, m_token.toLocal8Bit());
    factory.setCommonHeaders(headers);
    return factory;
}

std::unique_ptr<QNetworkAccessManager> ZApi::pollNetworkAccessManager() const
{
    auto manager = std::make_unique<QNetworkAccessManager>();
    manager->setTransferTimeout(m_timing.transferTimeout);
    return manager;
}
