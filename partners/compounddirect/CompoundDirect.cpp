#include "partners/compounddirect/CompoundDirect.h"

#include "backend/settings/SettingsStore.h"
#include "backend/settings/StringCipher.h"
#include "integration/records/IntegrationItem.h"
#include "network/exchange/BoundedReply.h"
#include "partners/compounddirect/ScriptPage.h"

#include <QCoro/QCoroNetworkReply>
#include <QDebug>
#include <QEventLoop>
#include <QJsonDocument>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSettings>

#include <memory>
#include <utility>

namespace {

const QString bearerTokenKey = QStringLiteral("Integration/CompoundDirectApiBearerToken");
const QString apiUrlStringKey = QStringLiteral("Integration/CompoundDirectApiUrlString");
const QString domainNameKey = QStringLiteral("Integration/CompoundDirectDomainName");
const QString enabledKey = QStringLiteral("Integration/CompoundDirectEnabled");
const QString prescriptionsKey = QStringLiteral("Integration/CompoundDirectPrescriptionsEnabled");

const QString bearerPrefix = QStringLiteral("Bearer ");
const QString invalidDomainName =
    QStringLiteral("The domain name must be a single name of letters, digits and inner hyphens (at most 63 "
                   "characters), such as \"mypharmacy\"");

// Every time the partner sees: UTC with milliseconds and no zone designator.
QString partnerTime(const QDateTime &time)
{
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

// Logged the way the application logger writes: unquoted, at info level.
void write(const QString &line)
{
    qInfo().noquote() << line;
}

QString errorName(QNetworkReply::NetworkError error)
{
    return QString::fromLatin1(QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error));
}

// Replies go with the event loop, after whatever signal delivered them.
struct DeleteLater {
    void operator()(QObject *object) const { object->deleteLater(); }
};
using ReplyPtr = std::unique_ptr<QNetworkReply, DeleteLater>;

} // namespace

CompoundDirect::CompoundDirect(QObject *parent)
    : IntegrationApi(parent)
    , m_settings(tv::settings::open(this).release())
    , m_network(new QNetworkAccessManager(this))
{
}

CompoundDirect::~CompoundDirect()
{
    // A poll awaiting a page must end now: the network access manager takes
    // its reply with it, and a reply deleted unfinished never says finished.
    for (QNetworkReply *reply : m_network->findChildren<QNetworkReply *>())
        reply->abort();
}

void CompoundDirect::setTransport(Transport transport)
{
    m_transport = std::move(transport);
}

void CompoundDirect::loadSettings()
{
    // Earlier versions stored the whole Authorization value in the clear; an
    // enciphered value is hexadecimal and can never start like that.
    const QString storedBearer = m_settings->value(bearerTokenKey, QString()).toString();
    setBearerToken(storedBearer.startsWith(bearerPrefix) ? storedBearer : decryptString(storedBearer));
    setApiUrlString(m_settings->value(apiUrlStringKey, QString()).toString());
    setDomainName(m_settings->value(domainNameKey, QString()).toString());
    setEnabled(m_settings->value(enabledKey, false).toBool());
    setPrescriptionsEnabled(m_settings->value(prescriptionsKey, true).toBool());
    if (isEnabled())
        tryActivate();
}

bool CompoundDirect::testConnection()
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("startDate"), partnerTime(QDateTime::currentDateTimeUtc()));
    const ReplyPtr reply(sendGet(query));
    if (!reply) {
        qDebug().noquote() << "Script Error:" << invalidDomainName;
        return false;
    }
    if (!reply->isFinished()) {
        // The transfer time-out bounds this wait; events keep flowing.
        QEventLoop loop;
        connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (const QString breach = exchange::BoundedReply::breachTextOf(reply.get()); !breach.isEmpty()) {
        qDebug().noquote() << "Script Error:" << breach;
        return false;
    }
    if (reply->error() != QNetworkReply::NoError) {
        qDebug().noquote() << "Script Error:" << errorName(reply->error());
        return false;
    }
    return QJsonDocument::fromJson(reply->readAll()).object().contains(QStringLiteral("scripts"));
}

QCoro::Task<IntegrationApi::ScriptsResult> CompoundDirect::getScripts(tip::GetScriptsArguments arguments)
{
    const QString logName = QStringLiteral("CompoundDirect::getScripts(%1, %2)")
                                .arg(arguments.from.toString(), arguments.to.toString());
    write(logName + QStringLiteral("    START"));
    if (!arguments.from.isValid()) {
        write(logName + QStringLiteral("    FAILED: Invalid fromDate"));
        co_return std::monostate{};
    }

    QUrlQuery query;
    query.addQueryItem(QStringLiteral("startDate"), partnerTime(arguments.from));
    // A window that ends today is left open at the partner's end; a part of
    // a window read in parts must end where it ends, or it would bring the
    // whole window again.
    if (arguments.to.isValid() && (arguments.part || arguments.to.toLocalTime().date() != QDate::currentDate()))
        query.addQueryItem(QStringLiteral("endDate"), partnerTime(arguments.to));
    query.addQueryItem(QStringLiteral("limit"), QStringLiteral("20"));

    const QPointer<CompoundDirect> self(this);
    QList<IntegrationItem *> items;
    // What earlier pages brought must not pass as the whole window: the
    // handler would move its mark past the pages never read.
    auto failed = [&items](const QString &reason) -> ScriptsResult {
        qWarning().noquote() << "Script Error:" << reason;
        qDeleteAll(items);
        items.clear();
        return tip::DeactivateResult{};
    };

    QString token;
    int continuations = 0;
    int requests = 0;
    const int tokensAllowed = m_transport.maxContinuations;
    while (continuations <= tokensAllowed) {
        if (!token.isEmpty()) {
            query.removeAllQueryItems(QStringLiteral("nextToken"));
            // The token is opaque: encoded in full, so that a "+" does not reach
            // the partner as a blank nor a "%" start an escape.
            query.addQueryItem(QStringLiteral("nextToken"), QString::fromLatin1(QUrl::toPercentEncoding(token)));
        }
        ReplyPtr reply(sendGet(query));
        if (!reply)
            co_return failed(invalidDomainName);
        ++requests;
        const QPointer<QNetworkReply> watched(reply.get());
        co_await qCoro(reply.get()).waitForFinished();
        if (!self || !watched) {
            // The integration went while the page was on its way, and its
            // network access manager took the reply with it: touch neither.
            if (!watched)
                (void)reply.release();
            qDeleteAll(items);
            co_return std::monostate{};
        }
        if (const QString breach = exchange::BoundedReply::breachTextOf(reply.get()); !breach.isEmpty())
            co_return failed(breach);
        if (reply->error() != QNetworkReply::NoError)
            co_return failed(errorName(reply->error()));
        const std::optional<ScriptPage> page = ScriptPage::read(reply->readAll());
        if (!page)
            co_return failed(QStringLiteral("the page is not a JSON object with a \"scripts\" array"));
        items += readScripts(page->object);
        token = page->nextToken;
        if (token.isEmpty())
            break;
        ++continuations;
    }
    const bool capped = continuations > tokensAllowed;
    if (capped)
        qWarning().noquote() << "Request maximum exceeded, ending request";
    qInfo().noquote() << QString::asprintf("Found %lld items in %d requests", static_cast<long long>(items.size()),
                                           requests);
    if (capped) {
        // The tenant still had pages of the window: passing what came as the
        // whole window would move the mark past the rest. The handler reads
        // the window again in parts; the tenant answered, so it stays active.
        qDeleteAll(items);
        co_return tip::SplitWindowResult{};
    }
    co_return tip::ScriptsCompleteResult{items};
}

QList<IntegrationItem *> CompoundDirect::readScripts(const QJsonObject &page)
{
    return ScriptPage::records(page);
}

IntegrationItem *CompoundDirect::toIntegrationItem(const QJsonObject &script)
{
    return ScriptPage::toIntegrationItem(script);
}

bool CompoundDirect::tryActivate()
{
    setActive(testConnection());
    return isActive();
}

void CompoundDirect::setActive(bool active)
{
    if (active && !isActive())
        write(QStringLiteral("Compound Direct integration activated"));
    else if (!active && isActive())
        write(QStringLiteral("Compound Direct integration deactivated"));
    IntegrationApi::setActive(active);
}

void CompoundDirect::setEnabled(bool enabled)
{
    if (enabled == isEnabled())
        return;
    m_settings->setValue(enabledKey, enabled);
    IntegrationApi::setEnabled(enabled);
    if (!enabled)
        setActive(false);
}

QString CompoundDirect::identifier() const
{
    return QStringLiteral("compounddirect");
}

void CompoundDirect::start(const QString &apiKey, const QString &apiSecret, const QString &domainName)
{
    if (!isValidDomainName(domainName)) {
        setError(invalidDomainName);
        return;
    }
    setError(QString());
    setBearerToken(bearerPrefix + apiKey + QLatin1Char('|') + apiSecret);
    setDomainName(domainName);
    setApiUrlString(QStringLiteral("https://") + domainName + QLatin1Char('.') + QLatin1String(apiHost)
                    + QLatin1String(scriptPath));
    if (isEnabled())
        tryActivate();
}

QString CompoundDirect::getApiKey() const
{
    QString key = m_bearerToken.section(QLatin1Char('|'), 0, 0);
    if (key.startsWith(bearerPrefix))
        key.remove(0, bearerPrefix.size());
    return key;
}

QString CompoundDirect::getApiSecret() const
{
    const qsizetype bar = m_bearerToken.indexOf(QLatin1Char('|'));
    return bar < 0 ? QString() : m_bearerToken.mid(bar + 1);
}

bool CompoundDirect::isValidDomainName(const QString &domainName)
{
    // Anchored to the whole text: "$" alone would also match before a final
    // line break, and "tenant\n" would pass.
    static const QRegularExpression label(
        QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?")));
    return label.match(domainName).hasMatch();
}

void CompoundDirect::receive(network::DataType type, QString)
{
    if (type == network::DataType::CompoundDirectIsEnabled)
        send(network::DataType::CompoundDirectEnabled, isActive());
}

void CompoundDirect::setBearerToken(const QString &bearerToken)
{
    m_settings->setValue(bearerTokenKey, encryptString(bearerToken));
    m_bearerToken = bearerToken;
}

void CompoundDirect::setApiUrlString(const QString &apiUrlString)
{
    m_settings->setValue(apiUrlStringKey, apiUrlString);
    m_apiUrlString = apiUrlString;
}

void CompoundDirect::setDomainName(const QString &domainName)
{
    m_settings->setValue(domainNameKey, domainName);
    m_domainName = domainName;
}

void CompoundDirect::setError(const QString &error)
{
    if (error == m_error)
        return;
    m_error = error;
    Q_EMIT errorChanged();
}

QNetworkReply *CompoundDirect::sendGet(const QUrlQuery &query)
{
    // A domain stored by an earlier version was never checked; one that is
    // not a single label could carry the key to a host of someone else's.
    if (!isValidDomainName(m_domainName))
        return nullptr;
    QUrl url(m_apiUrlString);
    if (!m_transport.origin.isEmpty()) {
        url.setScheme(m_transport.origin.scheme());
        url.setHost(m_transport.origin.host());
        url.setPort(m_transport.origin.port());
    }
    url.setQuery(query);
    QNetworkRequest request(url);
    request.setRawHeader("accept", "application/json");
    request.setRawHeader("Authorization", m_bearerToken.toLocal8Bit());
    // Qt would repeat the Authorization header towards wherever a redirect
    // points; the key stays with the tenant.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setTransferTimeout(m_transport.transferTimeout);
    request.setSslConfiguration(m_transport.tls);
    QNetworkReply *reply = m_network->get(request);
    exchange::BoundedReply::watch(reply, {m_transport.deadline, m_transport.maxPageBytes});
    return reply;
}
