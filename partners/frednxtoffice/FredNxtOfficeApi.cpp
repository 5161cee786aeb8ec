/*
 * Fetches the orders of a window from the Fred cloud and turns them into invoice records, and
 * keeps the key and switches that decide whether the integration is active. getInvoices has
 * OrderInvoice group the order lines, then awaits the drug and supplier look-ups group by group;
 * sendGet puts the keys and limits on each request. The two caches outlive a poll, so a later
 * group or poll may need no look-up request. A failed request or unreadable answer ends the poll
 * without invoices, while an empty object from a look-up means "none" and leaves out only that
 * line or order.
 */
#include "partners/frednxtoffice/FredNxtOfficeApi.h"

#include "backend/settings/SettingsStore.h"
#include "backend/settings/StringCipher.h"
#include "frednxt/client/FredNxtSettings.h"
#include "network/exchange/BoundedReply.h"
#include "partners/frednxtoffice/OrderInvoice.h"

#include <QCoro/QCoroNetworkReply>
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QScopeGuard>
#include <QSettings>
#include <QUrl>
#include <QUrlQuery>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace {

const QString activated = QStringLiteral("Fred NXT Office API integration activated");
const QString deactivated = QStringLiteral("Fred NXT Office API deactivated");
const QString builtInHost = QStringLiteral("api.fredcloud.example");
const QString windowFormat = QStringLiteral("yyyy-MM-ddTHH:mm:ss");

// Replies are released with deleteLater however the coroutine leaves.
struct LaterDeleter {
    void operator()(QNetworkReply *reply) const { reply->deleteLater(); }
};
using ReplyPtr = std::unique_ptr<QNetworkReply, LaterDeleter>;

QString errorName(QNetworkReply::NetworkError error)
{
    // A value without a key in the enum gives an empty name; failureOf still reports a failure
    // then, because its callers test whether the optional is set, not its text.
    return QString::fromLatin1(QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error));
}

// Why a finished reply is not to be read: the limit it passed (a reply can
// finish whole and still be over its cap), or its error; none for a good one.
std::optional<QString> failureOf(const QNetworkReply *reply)
{
    // The limit is asked for before the error, so the log names the limit even where the reply
    // carries a network error as well.
    if (const QString breach = exchange::BoundedReply::breachTextOf(reply); !breach.isEmpty())
        return breach;
    if (reply->error() != QNetworkReply::NoError)
        return errorName(reply->error());
    return std::nullopt;
}

// A code from the Orders answer as one path segment. Everything that could
// end the segment or start a query or fragment is percent-encoded, so a code
// cannot reach another resource with the pharmacy's keys; the characters a
// segment may hold as they are stay as they are. "." and ".." would name
// another resource however they are written, and an empty code names the
// collection: none of them is sent.
std::optional<QString> pathSegment(const QString &code)
{
    if (code.isEmpty() || code == QLatin1String(".") || code == QLatin1String(".."))
        return std::nullopt;
    // For example "AB/12?" becomes "AB%2F12%3F", and a "%" in the code becomes "%25", so text that
    // already looks encoded is not taken for an escape.
    return QString::fromLatin1(QUrl::toPercentEncoding(code, QByteArrayLiteral("!$&'()*+,;=:@")));
}

// An order's code as the Orders answer gave it, for the log: a number or a
// text as such, anything else as its compact JSON.
QString codeText(const QJsonValue &code)
{
    if (code.isString())
        return code.toString();
    if (code.isDouble())
        return QString::number(code.toDouble(), 'g', 17);
    // A JSON document holds only an array or an object at its top, so the value is wrapped in an
    // array and the brackets are cut off again: null gives "[null]", then "null]", then "null".
    return QString::fromUtf8(QJsonDocument(QJsonArray{code}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

} // namespace

// The network manager is a child of this object and goes with it. The host and clock set here are
// defaults that setEndpoint and setClock replace.
FredNxtOfficeApi::FredNxtOfficeApi(QObject *parent)
    : IntegrationApi(parent)
    , m_settings(tv::settings::open(this).release())
    , m_network(new QNetworkAccessManager(this))
    , m_host(builtInHost)
    , m_clock([] { return QDateTime::currentDateTime(); })
{
}

FredNxtOfficeApi::~FredNxtOfficeApi() = default;

void FredNxtOfficeApi::start(const QString &apiKey)
{
    // The key is stored whether or not the integration is enabled; the switch only decides if it
    // becomes active. An empty key deactivates it here, unlike in loadSettings.
    setApiKey(apiKey);
    setActive(isEnabled() && !apiKey.isEmpty());
}

void FredNxtOfficeApi::setApiKey(const QString &apiKey)
{
    m_settings->setValue(apiKeyKey, encryptString(apiKey));
    // The mark goes with every store of the key, so loadSettings knows that the text must be
    // deciphered. Writing cipher text without it would make that text count as the key itself.
    m_settings->setValue(apiKeyEncipheredKey, true);
    m_apiKey = apiKey;
    Q_EMIT apiKeyChanged();
}

void FredNxtOfficeApi::loadSettings()
{
    const QString stored = m_settings->value(apiKeyKey, QString()).toString();
    // Going through setApiKey writes the key back enciphered and marked, which is how a key stored
    // in the clear is converted at its first load.
    setApiKey(m_settings->value(apiKeyEncipheredKey, false).toBool() ? decryptString(stored) : stored);
    // This also writes the invoices key, so the read that follows gets the enabled value back,
    // whatever was stored there before.
    setEnabled(m_settings->value(enabledKey, false).toBool());
    IntegrationApi::setInvoicesEnabled(m_settings->value(invoicesKey, false).toBool());
    setActive(isEnabled());
}

bool FredNxtOfficeApi::testConnection()
{
    return isEnabled() && !m_apiKey.isEmpty();
}

bool FredNxtOfficeApi::tryActivate()
{
    // The same condition as testConnection, applied to the flag: a call while disabled or without
    // a key switches an active integration off and returns false.
    setActive(isEnabled() && !m_apiKey.isEmpty());
    return isActive();
}

void FredNxtOfficeApi::setActive(bool active)
{
    // The old state is compared before the base class changes it, so only a real change is logged
    // and repeated calls stay quiet.
    if (active && !isActive())
        qInfo().noquote() << activated;
    else if (!active && isActive())
        qInfo().noquote() << deactivated;
    IntegrationApi::setActive(active);
}

void FredNxtOfficeApi::setEnabled(bool enabled)
{
    m_settings->setValue(enabledKey, enabled);
    IntegrationApi::setEnabled(enabled);
    m_settings->setValue(invoicesKey, enabled);
    IntegrationApi::setInvoicesEnabled(enabled);
    // Only switching off touches the active flag. After switching on, a call of start,
    // tryActivate, setActive or loadSettings is still needed.
    if (!enabled) {
        if (isActive())
            qInfo().noquote() << deactivated;
        IntegrationApi::setActive(false);
    }
}

QString FredNxtOfficeApi::identifier() const
{
    return QStringLiteral("fredNxtOffice");
}

void FredNxtOfficeApi::receive(network::DataType type, QString)
{
    // Other message types are ignored, and the message text plays no part in the answer.
    if (type == network::DataType::FredNxtOfficeIsEnabled)
        send(network::DataType::FredNxtOfficeEnabled, isActive());
}

void FredNxtOfficeApi::setEndpoint(const QString &scheme, const QString &host, int port)
{
    // url() reads these for every request, so a change counts from the next request on and leaves
    // those under way alone.
    m_scheme = scheme;
    m_host = host;
    m_port = port;
}

void FredNxtOfficeApi::setClock(Clock clock)
{
    // Calling an empty std::function throws, so an empty clock selects the system time instead.
    m_clock = clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTime(); });
}

void FredNxtOfficeApi::setCacheLifetimes(std::chrono::milliseconds drugs, std::chrono::milliseconds vendors)
{
    // Entries hold the time they were fetched, not the time they expire, so new lifetimes also
    // apply to answers already cached.
    m_drugCacheTtl = drugs;
    m_vendorCacheTtl = vendors;
}

void FredNxtOfficeApi::setTransferTimeout(std::chrono::milliseconds timeout)
{
    m_transferTimeout = timeout;
}

void FredNxtOfficeApi::setReplyLimits(std::chrono::milliseconds deadline, qint64 maxOrdersBytes, qint64 maxLookupBytes)
{
    // Handed over when a request is sent; replies already being watched keep the limits they
    // started with.
    m_deadline = deadline;
    m_maxOrdersBytes = maxOrdersBytes;
    m_maxLookupBytes = maxLookupBytes;
}

QUrl FredNxtOfficeApi::url(const QString &path) const
{
    QUrl url;
    url.setScheme(m_scheme);
    url.setHost(m_host);
    url.setPort(m_port);
    // Tolerant: the percent-encoded segments stay encoded.
    url.setPath(path, QUrl::TolerantMode);
    return url;
}

QNetworkReply *FredNxtOfficeApi::sendGet(const QUrl &url, qint64 maxBytes)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader(QByteArrayLiteral("Accept"), QByteArrayLiteral("*/*"));
    request.setRawHeader(QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-cache"));
    // The subscription key is read each time, so a changed setting counts
    // from the next request on.
    request.setRawHeader(QByteArrayLiteral("Ocp-Apim-Subscription-Key"),
                         FredDispensePlus::FredNxtSettings::subscriptionKey().toUtf8());
    request.setRawHeader(QByteArrayLiteral("FredApiKey"), m_apiKey.toUtf8());
    // Without it a partner that accepts the connection and never answers
    // would hold the poll for good.
    request.setTransferTimeout(m_transferTimeout);
    // The transfer timeout starts again whenever bytes move, so a slow trickle could go on past
    // it; the deadline and the size cap bound the whole reply. The watch is attached before
    // control returns to the event loop.
    QNetworkReply *reply = m_network->get(request);
    exchange::BoundedReply::watch(reply, {m_deadline, maxBytes});
    return reply;
}

// Only whole days are asked for, in local time: a window from 5 March 14:00 to 6 March 09:00 asks
// from 5 March 00:00:00 to 6 March 23:59:59. An invalid date leaves its bound out, and with
// neither bound the URL has no query.
QNetworkReply *FredNxtOfficeApi::requestOrders(QDate fromDate, QDate toDate)
{
    QUrlQuery query;
    if (fromDate.isValid())
        query.addQueryItem(QStringLiteral("fromDate"), fromDate.startOfDay().toString(windowFormat));
    if (toDate.isValid())
        query.addQueryItem(QStringLiteral("toDate"), toDate.endOfDay().toString(windowFormat));
    QUrl target = url(ordersPath);
    if (!query.isEmpty())
        target.setQuery(query);
    return sendGet(target, m_maxOrdersBytes);
}

bool FredNxtOfficeApi::isFresh(const CacheEntry &entry, std::chrono::milliseconds lifetime) const
{
    // An entry is stale at the very moment its lifetime ends: with the default of 24 hours, one
    // fetched at 10:00 is last used just before 10:00 the next day. A lifetime of zero makes an
    // entry stale at once.
    return entry.fetched.addDuration(lifetime) > m_clock();
}

// The barcodes are taken by value because the coroutine is suspended while replies are awaited,
// and a reference could outlive the caller's list. OrderInvoice lists each barcode once, so a
// group causes no double request.
QCoro::Task<std::expected<FredNxtOfficeApi::Drugs, QString>> FredNxtOfficeApi::lookupDrugs(QList<QString> barcodes)
{
    Drugs answer;
    std::vector<std::pair<QString, ReplyPtr>> pending;
    for (const QString &barcode : std::as_const(barcodes)) {
        // The iterator is used up before the first await. It must not be kept across one, since
        // another poll may change the cache meanwhile.
        if (const auto cached = m_drugCache.constFind(barcode);
            cached != m_drugCache.constEnd() && isFresh(*cached, m_drugCacheTtl)) {
            answer.insert(barcode, cached->object);
            continue;
        }
        const auto segment = pathSegment(barcode);
        if (!segment) {
            qWarning().noquote() << "FredNxtOfficeApi: barcode refused as a path segment:" << barcode;
            // A refused code counts as an unknown drug, which costs the invoice this line but does
            // not fail the poll.
            answer.insert(barcode, QJsonObject());
            continue;
        }
        // The request starts here and is awaited only in the second loop, so the look-ups of one
        // group overlap instead of adding up their waiting times.
        pending.emplace_back(barcode, ReplyPtr(sendGet(url(drugsPath + *segment), m_maxLookupBytes)));
    }

    // Every reply is awaited, also after a failure, so none is left running.
    QString failure;
    for (auto &[barcode, reply] : pending) {
        co_await reply.get();
        if (const auto why = failureOf(reply.get())) {
            // The first failure is the one reported. The added barcode keeps the text from being
            // empty, which the check after the loop relies on.
            if (failure.isEmpty())
                failure = *why + QStringLiteral(" (barcode ") + barcode + QLatin1Char(')');
            continue;
        }
        const std::optional<QJsonObject> drug = OrderInvoice::readDrug(reply->readAll());
        if (!drug) {
            if (failure.isEmpty())
                failure = QStringLiteral("Invalid JSON format (barcode ") + barcode + QLatin1Char(')');
            continue;
        }
        // An answer is kept even when another barcode of the group fails, so the next poll need
        // not ask for it again while it is fresh. An empty object is kept too, as "no such drug".
        m_drugCache.insert(barcode, CacheEntry{*drug, m_clock()});
        answer.insert(barcode, *drug);
    }
    if (!failure.isEmpty())
        co_return std::unexpected(failure);
    co_return answer;
}

QCoro::Task<std::expected<QJsonObject, QString>> FredNxtOfficeApi::lookupVendor(QString code)
{
    if (const auto cached = m_vendorCache.constFind(code);
        cached != m_vendorCache.constEnd() && isFresh(*cached, m_vendorCacheTtl))
        co_return cached->object;
    const auto segment = pathSegment(code);
    if (!segment) {
        qWarning().noquote() << "FredNxtOfficeApi: supplier code refused as a path segment:" << code;
        // An order without a supplier code ends up here as well; getInvoices then skips it as one
        // with an unknown supplier.
        co_return QJsonObject();
    }
    const ReplyPtr reply(sendGet(url(vendorsPath + *segment), m_maxLookupBytes));
    co_await reply.get();
    if (const auto why = failureOf(reply.get()))
        co_return std::unexpected(*why + QStringLiteral(" (supplier ") + code + QLatin1Char(')'));
    const std::optional<QJsonObject> vendor = OrderInvoice::readVendor(reply->readAll());
    if (!vendor)
        co_return std::unexpected(QStringLiteral("Invalid JSON format (supplier ") + code + QLatin1Char(')'));
    // An empty object, for a code without a supplier, is cached like a found one, so an unknown
    // code is not asked for again until the entry is stale.
    m_vendorCache.insert(code, CacheEntry{*vendor, m_clock()});
    co_return *vendor;
}

// Failure gives a DeactivateResult, while a window without orders gives a complete result with an
// empty list, so the two stay distinct. This object must outlive a running poll, which uses its
// members after each await.
QCoro::Task<IntegrationApi::InvoicesResult> FredNxtOfficeApi::getInvoices(tip::GetInvoicesArguments arguments)
{
    const QString logName = QStringLiteral("%1(%2, %3)")
                                .arg(QStringLiteral("FredNxtOfficeApi::getInvoices"), arguments.from.toString(),
                                     arguments.to.toString());
    qInfo().noquote() << logName + QStringLiteral("    START");

    const ReplyPtr orders(requestOrders(arguments.from.date(), arguments.to.date()));
    co_await orders.get();
    // From here on every way out says so.
    const auto complete = qScopeGuard([&logName] { qInfo().noquote() << logName + QStringLiteral("    COMPLETE"); });

    if (const auto why = failureOf(orders.get())) {
        qWarning().noquote() << logName << "Order Error:" << *why;
        co_return tip::DeactivateResult{};
    }
    const std::optional<QJsonArray> orderLines = OrderInvoice::readOrders(orders->readAll());
    if (!orderLines) {
        qWarning().noquote() << logName << "Order Error: Invalid JSON format";
        co_return tip::DeactivateResult{};
    }

    const QList<OrderInvoice> groups = OrderInvoice::group(*orderLines);
    qInfo().noquote() << logName << "    Found" << groups.size() << "Order(s)";

    // The records are plain pointers. They belong to this poll until the result is returned, and
    // then to whoever receives it.
    tip::InvoicesCompleteResult result;
    // Invoices made before a failed look-up are not handed over.
    auto failed = [&result](const QString &logName, const char *what, const QString &reason) {
        qWarning().noquote() << logName << what << reason;
        qDeleteAll(result.invoices);
        result.invoices.clear();
        return tip::DeactivateResult{};
    };
    // An order that makes no invoice is left out by rule, never in silence:
    // the log names it and why.
    auto skipped = [&logName](const OrderInvoice &invoice, const QString &reason) {
        qInfo().noquote() << logName + QStringLiteral("    Order skipped: invoice %1, order %2: %3")
                                           .arg(codeText(invoice.invoiceCode), codeText(invoice.orderCode), reason);
    };
    for (const OrderInvoice &invoice : groups) {
        // Groups are handled one after the other, so a barcode or supplier fetched for one group
        // is already cached for the next. Drugs come first: an order without a known drug is
        // skipped before it costs a supplier request.
        const auto drugs = co_await lookupDrugs(invoice.barcodes);
        if (!drugs)
            co_return failed(logName, "Drug Error:", drugs.error());
        const QList<IntegrationInvoiceLine> lines = invoice.lines(*drugs);
        if (lines.isEmpty()) {
            skipped(invoice, invoice.barcodes.isEmpty()
                                 ? QStringLiteral("no line has a barcode")
                                 : QStringLiteral("no line's barcode is a drug the Fred cloud knows (%1)")
                                       .arg(invoice.barcodes.join(QStringLiteral(", "))));
            continue;
        }

        const auto vendor = co_await lookupVendor(invoice.supplierCode);
        if (!vendor)
            co_return failed(logName, "Vendor Error:", vendor.error());
        // Both an empty answer from the cloud and a code refused as a path segment arrive here as
        // an empty object.
        if (vendor->isEmpty()) {
            skipped(invoice, QStringLiteral("the Fred cloud knows no supplier of code \"%1\"").arg(invoice.supplierCode));
            continue;
        }
        result.invoices.append(invoice.record(lines, *vendor));
    }
    co_return result;
}
