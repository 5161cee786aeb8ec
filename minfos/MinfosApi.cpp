#include "minfos/MinfosApi.h"

#include "backend/settings/SettingsStore.h"
#include "integration/records/IntegrationInvoiceItem.h"
#include "integration/records/IntegrationItem.h"
#include "minfos/AsyncInvoiceRunner.h"
#include "minfos/AsyncScriptRunner.h"
#include "minfos/ServiceProvider.h"
#include "minfos/soap/Script.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QDate>
#include <QDebug>
#include <QPointer>
#include <QSettings>
#include <QUrl>

namespace {

const QString enabledKey = QStringLiteral("Integration/minfosEnabled");
const QString prescriptionsKey = QStringLiteral("Integration/MinfosApiPrescriptionsEnabled");
const QString invoicesKey = QStringLiteral("Integration/MinfosApiInvoicesEnabled");
const QString urlKey = QStringLiteral("Integration/minfosUrlString");
const QString prebuildKey = QStringLiteral("Integration/MinfosPrebuildCache");
const QString scriptBatchKey = QStringLiteral("Integration/minfosScriptBatch");
const QString pharmacyCodeKey = QStringLiteral("Integration/minfosPharmacyCode");
const QString invoiceBatchKey = QStringLiteral("Integration/minfosInvoiceBatch");

constexpr int defaultScriptBatch = 300;
const QString defaultPharmacyCode = QStringLiteral("001");
constexpr int defaultInvoiceBatch = 1;
// An invoice window that ends today starts this many days earlier (and the
// runner moves it as far again).
constexpr int invoiceLookBackDays = 3;

const QString startPrefix = QStringLiteral("MinfosApi::start    ");
const QString probePrefix = QStringLiteral("MinfosApi::doTestConnection    ");

void log(const QString &line)
{
    qInfo().noquote() << line;
}

// What the settings dialog shows of a probe Minfos did not answer, and the
// log with it: where it was asked and why it failed, as the SOAP client tells
// it (a closed port's refusal, the server's fault text), without any account
// in the address. The client's text may name the address too ("Error
// transferring <address> - server replied: ..." for an HTTP error without a
// SOAP body), account and password included: that account goes as well.
QString probeFailure(const QString &endPoint, const QString &cause)
{
    const QUrl url(endPoint);
    const QString address = url.toDisplayString(QUrl::RemoveUserInfo);
    QString why = cause.isEmpty() ? QStringLiteral("its reply held no GetScripts result") : cause;
    if (!url.userInfo().isEmpty()) {
        for (const QUrl::ComponentFormattingOption form : {QUrl::PrettyDecoded, QUrl::FullyEncoded, QUrl::FullyDecoded})
            why.remove(url.userInfo(form) + QLatin1Char('@'));
    }
    return QStringLiteral("Minfos did not answer at %1: %2").arg(address, why);
}

QString pollPrefix(const QString &name, const QDateTime &from, const QDateTime &to, int callId)
{
    return QStringLiteral("%1(%2, %3) callId %4    ").arg(name, from.toString(), to.toString(), QString::number(callId));
}

} // namespace

MinfosApi::MinfosApi(QObject *parent)
    : IntegrationApi(parent)
    , m_settings(tv::settings::open())
    , m_provider(std::make_shared<Minfos::ServiceProvider>(m_settings.get()))
{
    connect(m_provider.get(), &Minfos::ServiceProvider::soapError, this, [this] { setActive(false); });
    connect(m_provider.get(), &Minfos::ServiceProvider::productCacheDoneOK, this, &MinfosApi::onProductCacheDone);
}

MinfosApi::~MinfosApi() = default;

void MinfosApi::loadSettings()
{
    setEnabled(m_settings->value(enabledKey, false).toBool());
    setPrescriptionsEnabled(m_settings->value(prescriptionsKey, true).toBool());
    setInvoicesEnabled(m_settings->value(invoicesKey, true).toBool());
    start(m_settings->value(urlKey, QString()).toString());
}

void MinfosApi::start(const QString &urlString)
{
    log(startPrefix + QStringLiteral("START"));
    if (!isEnabled())
        return;
    setUrlString(urlString);
    if (m_provider->isBuilding())
        setActive(false);
    else
        setActive(doTestConnection());
    if (isActive())
        m_provider->buildProductCache(m_settings->value(prebuildKey, false).toBool());
    log(startPrefix + QStringLiteral("COMPLETE"));
}

bool MinfosApi::doTestConnection()
{
    log(probePrefix + QStringLiteral("START"));
    bool answered = false;
    {
        const auto service = m_provider->createScriptService();
        Script::ArrayOfint codes;
        codes.setInt({0});
        Script::GetScriptsRequest request;
        request.setScriptCodes(codes);
        Script::TNS__GetScripts parameters;
        parameters.setRequest(request);
        // Blocks until Minfos answers or the client's time-out ends the call;
        // a fault or a transport failure gives an answer without its result.
        answered = service->getScripts(parameters).hasValueForGetScriptsResult();
        setError(answered ? QString() : probeFailure(service->endPoint(), service->lastError()));
    }
    // The cause as the dialog shows it, without the address's account.
    log(probePrefix + (answered ? QStringLiteral("SUCCESS") : QStringLiteral("FAILURE: ") + error()));
    log(probePrefix + QStringLiteral("COMPLETE"));
    return answered;
}

bool MinfosApi::testConnection()
{
    return doTestConnection();
}

bool MinfosApi::tryActivate()
{
    const bool answered = doTestConnection();
    setActive(answered && !m_provider->isBuilding());
    return isActive();
}

QCoro::Task<IntegrationApi::ScriptsResult> MinfosApi::getScripts(tip::GetScriptsArguments arguments)
{
    const int callId = m_scriptCalls.fetch_add(1);
    const QString prefix = pollPrefix(QStringLiteral("MinfosApi::getScripts"), arguments.from, arguments.to, callId);
    log(prefix + QStringLiteral("START"));
    // Held by the poll until its runner has ended (see the class comment).
    const std::shared_ptr<QSettings> settings = m_settings;
    const std::shared_ptr<Minfos::ServiceProvider> provider = m_provider;
    const QPointer<MinfosApi> self(this);
    const QVariantList read = co_await provider->settings({{scriptBatchKey, defaultScriptBatch}});
    if (!self)
        co_return std::monostate{};
    Minfos::AsyncScriptRunner runner(provider.get(), read.value(0).toInt());
    runner.getScripts(arguments.from, arguments.to, callId);
    // The runner always reports once, from the event loop; each of its SOAP
    // calls is bounded by the client time-out.
    auto [prescriptions, ok] = co_await qCoro(&runner, &Minfos::AsyncScriptRunner::getScriptsComplete);

    if (!self) {
        qDeleteAll(prescriptions);
        co_return std::monostate{};
    }
    log(prefix + QStringLiteral("COMPLETE"));
    if (ok)
        co_return tip::ScriptsCompleteResult{prescriptions, runner.missing()};
    qDeleteAll(prescriptions);
    co_return tip::DeactivateResult{};
}

QCoro::Task<IntegrationApi::InvoicesResult> MinfosApi::getInvoices(tip::GetInvoicesArguments arguments)
{
    const int callId = m_invoiceCalls.fetch_add(1);
    const QString prefix = pollPrefix(QStringLiteral("MinfosApi::getInvoices"), arguments.from, arguments.to, callId);
    log(prefix + QStringLiteral("START"));
    if (!arguments.from.isValid()) {
        log(prefix + QStringLiteral("FAILED: Invalid fromDate"));
        log(prefix + QStringLiteral("COMPLETE"));
        co_return std::monostate{};
    }
    QDateTime from = arguments.from;
    if (arguments.to.date() == QDate::currentDate())
        from = from.addDays(-invoiceLookBackDays);
    const std::shared_ptr<QSettings> settings = m_settings;
    const std::shared_ptr<Minfos::ServiceProvider> provider = m_provider;
    const QPointer<MinfosApi> self(this);
    const QVariantList read =
        co_await provider->settings({{pharmacyCodeKey, defaultPharmacyCode}, {invoiceBatchKey, defaultInvoiceBatch}});
    if (!self)
        co_return std::monostate{};
    Minfos::AsyncInvoiceRunner runner(provider.get(), read.value(0).toString(), read.value(1).toInt());
    runner.getInvoices(from, arguments.to, callId);
    auto [invoices, ok] = co_await qCoro(&runner, &Minfos::AsyncInvoiceRunner::getInvoicesComplete);

    if (!self) {
        qDeleteAll(invoices);
        co_return std::monostate{};
    }
    log(prefix + QStringLiteral("COMPLETE"));
    if (ok)
        co_return tip::InvoicesCompleteResult{invoices};
    qDeleteAll(invoices);
    // Minfos answered: the integration stays active. A window with more
    // orders than one read carries is read again in parts.
    if (runner.windowOverCap())
        co_return tip::SplitWindowResult{};
    if (runner.readCapped())
        co_return std::monostate{};
    co_return tip::DeactivateResult{};
}

void MinfosApi::setActive(bool active)
{
    if (active && !isActive())
        log(QStringLiteral("Minfos integration activated"));
    else if (!active && isActive())
        log(QStringLiteral("Minfos integration deactivated"));
    IntegrationApi::setActive(active);
}

void MinfosApi::setEnabled(bool enabled)
{
    m_settings->setValue(enabledKey, enabled);
    IntegrationApi::setEnabled(enabled);
    if (!enabled)
        setActive(false);
}

void MinfosApi::setPrescriptionsEnabled(bool enabled)
{
    if (enabled == isPrescriptionsEnabled())
        return;
    m_settings->setValue(prescriptionsKey, enabled);
    IntegrationApi::setPrescriptionsEnabled(enabled);
}

void MinfosApi::setInvoicesEnabled(bool enabled)
{
    if (enabled == isInvoicesEnabled())
        return;
    m_settings->setValue(invoicesKey, enabled);
    IntegrationApi::setInvoicesEnabled(enabled);
}

void MinfosApi::setError(const QString &error)
{
    if (error == m_error)
        return;
    m_error = error;
    Q_EMIT errorChanged();
}

void MinfosApi::setUrlString(const QString &urlString)
{
    m_settings->setValue(urlKey, urlString);
    m_urlString = urlString;
    m_provider->setBaseUrl(urlString);
    Q_EMIT urlStringChanged();
}

void MinfosApi::onProductCacheDone(bool ok)
{
    // The end of any product batch chain reports here, a poll's own fetch
    // included: that must not switch on an integration the user switched
    // off, which the handler would then poll.
    if (isEnabled())
        setActive(ok);
}

QString MinfosApi::identifier() const
{
    return QStringLiteral("minfos");
}

void MinfosApi::receive(network::DataType type, QString)
{
    if (type == network::DataType::MinfosIsEnabled)
        send(network::DataType::MinfosEnabled, isActive());
}
