/*
 * Logs in to the server with a password that changes each UTC day, then uses the bearer token for
 * script and invoice polls and for bulk extractions into buffer files. A finished login sets the
 * token, the error, the token's date and the active state together, and becoming active starts the
 * API version query whose result the invoice poll passes on. An extraction sends a query, blocks
 * in waitForAnswer, writes the answer into a JSON array and calls finaliseBufferFile once its data
 * is complete. The address and token are shared with extraction threads through m_sharedMutex;
 * failed extraction requests post the deactivation back to the object's thread.
 */
#include "partners/z/ZApi.h"

#include "backend/settings/SettingsStore.h"
#include "backend/settings/StringCipher.h"
#include "network/exchange/BoundedAccessManager.h"
#include "network/exchange/BoundedReply.h"
#include "partners/z/ZApiSettings.h"
#include "partners/z/apiBuild.h"
#include "partners/z/getInvoicesJob.h"
#include "partners/z/getScriptsJob.h"
#include "partners/z/loginToken.h"
#include "partners/z/queryArray.h"
#include "partners/z/replyFinished.h"
#include "partners/z/traceReply.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QEventLoop>
#include <QHttpHeaders>
#include <QMetaEnum>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QNetworkRequestFactory>
#include <QPointer>
#include <QSettings>
#include <QStandardPaths>
#include <QTimeZone>

#include <algorithm>
#include <atomic>
#include <optional>

namespace {

// These paths start with a slash and are joined directly to the configured address, which is
// therefore expected without a trailing one.
const QString loginPath = QStringLiteral("/Api/Login/user");
const QString apiDescriptionPath = QStringLiteral("/swagger/v1/swagger.json");
const QString userName = QStringLiteral("Tolvane");
// The blank belongs to the prefix: m_token holds the complete Authorization value, so the senders
// add nothing to it.
const QString bearer = QStringLiteral("Bearer ");

// Numbers the logins of the whole process for their trace labels; it has no part in the login
// itself.
std::atomic<int> logins{0};

// Percent-encodes everything outside letters, digits and "-._~", so "a+b/c" becomes "a%2Bb%2Fc".
QString encoded(const QString &value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

// Gives the enumerator's name, for example "HostNotFoundError"; a value without a name gives an
// empty text.
QString errorName(QNetworkReply::NetworkError error)
{
    return QString::fromLatin1(QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error));
}

// Lets a data set choose its log level at run time, which the Qt macros cannot do by themselves.
// Levels other than debug and warning come out as info.
void logAt(QtMsgType type, const QString &text)
{
    switch (type) {
    case QtDebugMsg:
        qDebug().noquote() << text;
        break;
    case QtWarningMsg:
        qWarning().noquote() << text;
        break;
    default:
        qInfo().noquote() << text;
        break;
    }
}

// An invalid date prints as an empty text, so the label can be built before the window has been
// checked.
QString windowLabel(const char *name, const QDateTime &from, const QDateTime &to)
{
    return QString::fromLatin1(name) + u'(' + from.toString(Qt::TextDate) + QStringLiteral(", ")
         + to.toString(Qt::TextDate) + u')';
}

// These are the four white space characters that JSON allows around its values.
bool isSpace(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// Shortens the view without copying, so the result is valid only as long as the caller's bytes
// are.
QByteArrayView withoutTrailingSpace(QByteArrayView body)
{
    while (!body.isEmpty() && isSpace(body.back()))
        body.chop(1);
    return body;
}

// The size test comes first because front() and back() need a view that is not empty. Just the
// outer characters are looked at; the elements between them are not parsed.
bool framedAsArray(QByteArrayView answer)
{
    return answer.size() >= 2 && answer.front() == '[' && answer.back() == ']';
}

// An empty range counts as space too, so the insides of "[]" and "[ ]" are treated alike.
bool onlySpace(QByteArrayView bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), isSpace);
}

// Compared byte for byte. An answer such as "[ ]" does not match and goes on to the splicing code,
// which has to cope with an array that has no elements.
const QByteArray emptyAnswer = QByteArrayLiteral("[]");
const QString startLine = QStringLiteral("    START");
const QString completeLine = QStringLiteral("    COMPLETE");
const QString invalidFromLine = QStringLiteral("    FAILED: Invalid fromDate");

} // namespace

// One row of the paged Z Office data sets: the query, the file's word and
// the lines that set logs.
struct ZApi::PagedDataSet {
    // Opens the label of the set's log lines, followed by the window.
    const char *name;
    // A member function pointer, called on the extracting object with the window's two dates and
    // the network manager to send with.
    QNetworkReply *(ZApi::*query)(QDate, QDate, QNetworkAccessManager *);
    // Handed to finaliseBufferFile to tell it which data the file holds.
    QString fileType;
    // The level at which each answer's HTTP status is logged; without a value no status line is
    // written.
    std::optional<QtMsgType> responseCodeLevel;
    // Follows the label when labelled.
    QString errorText;
    // When false, the error text is logged alone, without the set's name and window.
    bool errorLabelled;
    QtMsgType errorLevel;
    // Follows the label; none when empty.
    QString emptyText;
    // Concerns the START line only; appendPage writes a COMPLETE line for each page in any case.
    bool logsStart;
};

// Only names the buffer files; opening them is left to the extractions. It also ties the version
// query to activation, so a login that succeeds needs no separate call for it.
ZApi::ZApi(QObject *parent)
    : IntegrationApi(parent)
    , m_settings(tv::settings::open(this).release())
    , m_network(new QNetworkAccessManager(this))
{
    // With the identifier "z" the first file becomes "z_initialBufferScript.json" in the
    // application's data folder. Called from a constructor, the virtual identifier() is this
    // class's own.
    const QString base = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + u'/' + identifier();
    const std::pair<QFile *, const char *> files[] = {
        {&m_scriptFile, "_initialBufferScript.json"},
        {&m_scriptGzipFile, "_initialBufferScript.gzip"},
        {&m_patientFile, "_initialBufferPatient.json"},
        {&m_patientGzipFile, "_initialBufferPatient.gzip"},
        {&m_ordersFile, "_initialBufferOrders.json"},
        {&m_ordersGzipFile, "_initialBufferOrders.gzip"},
        {&m_orderStocksFile, "_initialBufferOrderStocks.json"},
        {&m_orderStocksGzipFile, "_initialBufferOrderStocks.gzip"},
        {&m_receiptsFile, "_initialBufferReceipts.json"},
        {&m_receiptsGzipFile, "_initialBufferReceipts.gzip"},
        {&m_receiptItemsFile, "_initialBufferReceiptItems.json"},
        {&m_receiptItemsGzipFile, "_initialBufferReceiptItems.gzip"},
        {&m_nursingHomeFile, "_initialBufferNursingHome.json"},
        {&m_nursingHomeGzipFile, "_initialBufferNursingHome.gzip"},
        {&m_claimScriptsFile, "_initialBufferClaimScripts.json"},
        {&m_claimScriptsGzipFile, "_initialBufferClaimScripts.gzip"},
    };
    for (const auto &[file, suffix] : files)
        file->setFileName(base + QString::fromLatin1(suffix));
    // The signal also reports deactivation, hence the test. Until the query is answered,
    // getInvoices passes on whatever version was known before.
    connect(this, &IntegrationApi::activeChanged, this, [this] {
        if (isActive())
            checkApiVersion();
    });
}

ZApi::~ZApi() = default;

// Each value goes through its setter, so members, store and signals stay in step. A disabled
// integration stops after that: no timer is armed and no login sent.
void ZApi::loadSettings()
{
    // Has to run before the key is read: decryptString expects enciphered text, and an older store
    // may still hold the key in plain form.
    encipherLegacyValues();
    setAccessKey(decryptString(m_settings->value(ZApiSettings::accessKeyKey).toString()));
    setUrlString(m_settings->value(ZApiSettings::urlStringKey).toString());
    setEnabled(m_settings->value(ZApiSettings::enabledKey, false).toBool());
    setPrescriptionsEnabled(m_settings->value(ZApiSettings::prescriptionsEnabledKey, true).toBool());
    setInvoicesEnabled(m_settings->value(ZApiSettings::invoicesEnabledKey, true).toBool());
    if (!isEnabled())
        return;

    // Single shot, because the time to the next UTC midnight is worked out afresh for each run.
    m_refreshTimer.setSingleShot(true);
    // Settings may be loaded more than once; a second connection would send two logins at each
    // time-out.
    if (!m_refreshConnected) {
        connect(&m_refreshTimer, &QTimer::timeout, this, [this] { getAuthenticationToken(); });
        m_refreshConnected = true;
    }
    // The login arms the timer again when its reply is in. Arming it here covers the time until
    // then.
    startRefreshTokenTimer();
    // The task is let go: the login runs up to its first wait within this call and continues from
    // the event loop.
    getAuthenticationToken();
}

// The factory and the manager live in this coroutine's frame, so the raw pointers given to the job
// stay valid until it has finished. Address and token are those of the poll's start.
QCoro::Task<IntegrationApi::ScriptsResult> ZApi::getScripts(tip::GetScriptsArguments arguments)
{
    QNetworkRequestFactory factory = pollRequestFactory();
    const std::unique_ptr<QNetworkAccessManager> manager = pollNetworkAccessManager();
    co_return co_await zapi::getScriptsJob(arguments.from, arguments.to, &factory, manager.get());
}

// Works like getScripts, but also passes the API version, which is a null version while no
// description has been read.
QCoro::Task<IntegrationApi::InvoicesResult> ZApi::getInvoices(tip::GetInvoicesArguments arguments)
{
    QNetworkRequestFactory factory = pollRequestFactory();
    const std::unique_ptr<QNetworkAccessManager> manager = pollNetworkAccessManager();
    co_return co_await zapi::getInvoicesJob(arguments.from, arguments.to, m_apiVersion, &factory, manager.get());
}

// Sends nothing: it asks whether the latest finished login succeeded with today's UTC date. A
// token of 1 May therefore passes at 23:59:59 UTC and fails at 00:00:00, until the login of 2 May,
// due three seconds after midnight by default, has succeeded. A failed login leaves a null date,
// which matches no day.
bool ZApi::testConnection()
{
    return m_tokenDate == now().toUTC().date();
}

bool ZApi::tryActivate()
{
    // The login is normally still waiting for its reply when the next line runs, so the result
    // here rests on an earlier login. The new one calls setActive itself when it ends.
    getAuthenticationToken();
    setActive(isEnabled() && testConnection());
    return isActive();
}

// Logs only a real change of state. The comparison has to come before the base class call, which
// takes over the new value.
void ZApi::setActive(bool active)
{
    if (active && !isActive())
        qInfo().noquote() << activatedLine;
    else if (!active && isActive())
        qInfo().noquote() << deactivatedLine;
    IntegrationApi::setActive(active);
}

// Switching off stops the daily login and deactivates at once. Switching on only records the
// switch here; loadSettings, start or tryActivate sends the login.
void ZApi::setEnabled(bool enabled)
{
    m_settings->setValue(ZApiSettings::enabledKey, enabled);
    IntegrationApi::setEnabled(enabled);
    if (!enabled) {
        // A switched-off integration must not log in again by itself.
        m_refreshTimer.stop();
        // The base method is called below instead of this class's setActive, so the deactivation
        // line has to be logged here.
        if (isActive())
            qInfo().noquote() << deactivatedLine;
        IntegrationApi::setActive(false);
    }
}

// An unchanged value touches neither the store nor the base class, so loading a default that
// already applies does not create the key.
void ZApi::setPrescriptionsEnabled(bool enabled)
{
    if (enabled == isPrescriptionsEnabled())
        return;
    m_settings->setValue(ZApiSettings::prescriptionsEnabledKey, enabled);
    IntegrationApi::setPrescriptionsEnabled(enabled);
}

// Follows the same rule as setPrescriptionsEnabled, with a key of its own.
void ZApi::setInvoicesEnabled(bool enabled)
{
    if (enabled == isInvoicesEnabled())
        return;
    m_settings->setValue(ZApiSettings::invoicesEnabledKey, enabled);
    IntegrationApi::setInvoicesEnabled(enabled);
}

// Also the prefix of the buffer file names, so another value would make the extractions use other
// files.
QString ZApi::identifier() const
{
    return QStringLiteral("z");
}

// Answers with the active state, not the switch: an enabled integration whose login failed reports
// false. Other message types are ignored.
void ZApi::receive(network::DataType type, QString)
{
    if (type == network::DataType::ZIsEnabled)
        send(network::DataType::ZEnabled, isActive());
}

// Returns a copy made under the lock, because extractions call this from their thread while the
// address may be changed.
QString ZApi::urlString() const
{
    const QMutexLocker lock(&m_sharedMutex);
    return m_urlString;
}

// Stores the key enciphered and keeps the plain text in memory for the daily password. It sends no
// login; start does that.
void ZApi::setAccessKey(const QString &accessKey)
{
    // Must precede the write. With the marker still unset, a later conversion would take the
    // enciphered key for plain text and encipher it a second time.
    encipherLegacyValues();
    m_settings->setValue(ZApiSettings::accessKeyKey, encryptString(accessKey));
    m_accessKey = accessKey;
    Q_EMIT accessKeyChanged();
}

// The lock's block ends before the signal, so a connected slot can call urlString() without
// meeting a mutex that is still held.
void ZApi::setUrlString(const QString &urlString)
{
    m_settings->setValue(ZApiSettings::urlStringKey, urlString);
    {
        const QMutexLocker lock(&m_sharedMutex);
        m_urlString = urlString;
    }
    Q_EMIT urlStringChanged();
}

// Both values are set before the login, which reads them from the members. While the integration
// is disabled they are only saved.
void ZApi::start(const QString &accessKey, const QString &urlString)
{
    setAccessKey(accessKey);
    setUrlString(urlString);
    if (isEnabled())
        getAuthenticationToken();
}

// Logs in for the current UTC day. Every reply that arrives while the object lives ends in the
// same steps: error text, token date, active state and, if enabled, the timer for the next day.
// The token is replaced only on success.
QCoro::Task<> ZApi::getAuthenticationToken()
{
    qDebug() << "ZApi::getAuthenticationToken";
    // The coroutine may resume after the object was destroyed, so this guard must be tested before
    // any member is touched again.
    const QPointer<ZApi> self(this);
    // Taken once, before sending: the token belongs to the day its password was made for, even
    // when the reply arrives after midnight.
    const QDate day = now().toUTC().date();

    // The password proves the access key for one UTC day: the hash of the
    // day and the key, then the constant this program shares with the server.
    const QByteArray hash = QCryptographicHash::hash(
        (day.toString(QStringLiteral("ddMMyyyy")) + m_accessKey).toUtf8(), QCryptographicHash::Sha256);
    // The hash enters as 64 upper-case hex digits, followed by the partner key. On 5 March 2024
    // the hashed text starts with "05032024", directly followed by the access key.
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
    // Two limits apply besides the transfer time-out: the deadline for the whole request, and
    // maxTokenBytes instead of the maxReplyBytes that the other requests get.
    exchange::BoundedReply::watch(reply, {m_timing.deadline, m_timing.maxTokenBytes});
    const QPointer<QNetworkReply> replyGuard(reply);

    // Everything below runs later, from the event loop. The switch may have changed meanwhile, so
    // isEnabled() is asked again.
    co_await zapi::replyFinished(reply);
    // The object went away with its manager and the reply.
    if (!self || !replyGuard)
        co_return;

    bool success = false;
    const QNetworkReply::NetworkError networkError = reply->error();
    // Tested before the network error, so that an answer beyond its limits is reported as that,
    // whatever error the reply carries.
    if (const QString breach = exchange::BoundedReply::breachTextOf(reply); !breach.isEmpty()) {
        setError(QStringLiteral("Invalid Response: ") + breach);
    } else if (networkError == QNetworkReply::NoError) {
        // An answer without network error may still hold no token; it then counts as a failed
        // login.
        if (const QString token = zapi::loginToken(reply->readAll()); !token.isEmpty()) {
            setToken(bearer + token);
            setError(QString());
            success = true;
        } else {
            setError(QStringLiteral("Invalid Response: the server sent no token"));
        }
    } else if (networkError == QNetworkReply::AuthenticationRequiredError) {
        // Qt reports HTTP status 401 with this error.
        setError(QStringLiteral("Invalid Access Key: ") + errorName(networkError));
    } else {
        // Takes in all remaining network errors, not only bad addresses: status 500 reads "Invalid
        // Url: InternalServerError", and the name at the end tells the cases apart.
        setError(QStringLiteral("Invalid Url: ") + errorName(networkError));
    }
    // A failure clears the date as well, so testConnection fails even if an earlier login of the
    // same day had succeeded.
    m_tokenDate = success ? day : QDate();
    // A login still under way when the integration was switched off leaves
    // it off, and does not bring back the daily login.
    setActive(success && isEnabled());
    // Armed after a failure too, which makes the next timed attempt the one after the coming UTC
    // midnight. There is no quicker retry.
    if (isEnabled())
        startRefreshTokenTimer();
    // Deletion waits for the event loop, since this code may be running from a signal of the reply
    // itself.
    reply->deleteLater();
}

// Arms the single login that follows the next change of the UTC date. For example, at 20:00 on 5
// March in UTC-5 it is already 01:00 UTC on 6 March. The first target, 00:00 UTC on 6 March, lies
// an hour back, so the target becomes 00:00 UTC on 7 March, 23 hours ahead.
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
    // Whole seconds turned into milliseconds, plus the margin: 23 hours and the default 3000 ms
    // give 82,803,000.
    const int interval = int(current.secsTo(target) * 1000 + m_timing.refreshMargin.count());
    // Turns the interval into a time of day just so that the log line can print hours, minutes and
    // seconds.
    const QTime in = QTime(0, 0).addMSecs(interval);
    qDebug() << "ZApi::startRefreshTokenTimer"
             << QStringLiteral("Today's token will be refreshed in %1 hours %2 minutes and %3 seconds")
                    .arg(in.toString(QStringLiteral("hh")), in.toString(QStringLiteral("mm")),
                         in.toString(QStringLiteral("ss")));
    // Starting a running timer restarts it, so repeated calls leave one pending login and not
    // several.
    m_refreshTimer.start(interval);
}

// Fetches the API description and keeps the build found in it. The request carries no
// Authorization header. The object and its reply are guarded as in the login.
QCoro::Task<> ZApi::checkApiVersion()
{
    const QPointer<ZApi> self(this);
    QNetworkRequest request(QUrl(m_urlString + apiDescriptionPath, QUrl::TolerantMode));
    request.setTransferTimeout(m_timing.transferTimeout);
    QNetworkReply *reply = m_network->get(request);
    exchange::BoundedReply::watch(reply, {m_timing.deadline, m_timing.maxReplyBytes});
    const QPointer<QNetworkReply> replyGuard(reply);

    co_await zapi::replyFinished(reply);
    if (!self || !replyGuard)
        co_return;
    // A description past its limits reads as none, as a failed one does.
    if (exchange::BoundedReply::breachOf(reply)) {
        // Drops the version of an earlier query, so that invoice polls do not go on with a value
        // this query could not confirm.
        m_apiVersion = QVersionNumber();
        qWarning().noquote() << QStringLiteral("Z Software API version: ") + exchange::BoundedReply::breachTextOf(reply);
        reply->deleteLater();
        co_return;
    }

    // Takes effect with the next invoice poll; one already running was given its version at the
    // start.
    m_apiVersion = zapi::apiBuild(reply->readAll());
    qInfo().noquote() << QStringLiteral("Z Software API version - Build: ") + m_apiVersion.toString();
    reply->deleteLater();
}

// The common way out for all extraction queries. The caller owns the reply and gives it to
// waitForAnswer, which disposes of it.
QNetworkReply *ZApi::sendGetRequest(QString url, QUrlQuery query, QNetworkAccessManager *manager)
{
    QString token;
    {
        // The token is copied under the lock, because a login may replace it while an extraction
        // is building its request.
        const QMutexLocker lock(&m_sharedMutex);
        token = m_token;
    }
    QUrl target(url, QUrl::TolerantMode);
    target.setQuery(query.query());
    QNetworkRequest request(target);
    request.setTransferTimeout(m_timing.transferTimeout);
    request.setRawHeader("accept", "application/json");
    // The token already begins with "Bearer ".
    request.setRawHeader("Authorization", token.toLocal8Bit());
    // A network manager may be used only in the thread it lives in, so a caller on another thread
    // has to pass one of its own. Null selects the object's manager.
    QNetworkReply *reply = (manager ? manager : m_network)->get(request);
    exchange::BoundedReply::watch(reply, {m_timing.deadline, m_timing.maxReplyBytes});
    return reply;
}

// Fetches the patients with one request, without weekly windows. Only a complete array reaches
// finaliseBufferFile; each early return leaves the file unfinished.
void ZApi::extractPatientData(QDateTime from, QDateTime to, bool isInitialUpload,
                              QNetworkAccessManager *networkAccessManager, QString token)
{
    const QString label = QStringLiteral("ZApi::extractPatientData");
    // The removal serves the log line; resetBufferFile then prepares the file, whether or not
    // there was an old one.
    if (m_patientFile.exists() && m_patientFile.remove())
        qDebug().noquote() << label + QStringLiteral(" : Removed buffer file");
    if (!resetBufferFile(&m_patientFile))
        return;
    qInfo().noquote() << label + startLine;

    QUrlQuery query;
    // Only a later upload whose window ends today is narrowed to changes since its start. An
    // initial upload or a window ending in the past asks for all patients.
    if (to.date() == now().date() && !isInitialUpload)
        query.addQueryItem(QStringLiteral("FromLastModified"), zapi::queryDateTime(from));
    const QString url = urlString() + QStringLiteral("/Api/Client/DispenseInfo");
    qDebug().noquote() << label << url << query.toString();
    const Answer answer = waitForAnswer(sendGetRequest(url, query, networkAccessManager));
    // A failed request's body is no list of patients: nothing is handed on.
    if (answer.error != QNetworkReply::NoError) {
        deactivateAfterFailedRequest();
        qDebug().noquote() << "Patient api Error:" << answer.errorText();
        return;
    }
    // An empty list ends the extraction without finaliseBufferFile, unlike the windowed sets,
    // which finish their file even if each page was empty.
    if (answer.body == emptyAnswer) {
        qDebug().noquote() << "Patient Api returned empty";
        return;
    }
    if (!writeWholeAnswer(answer.body, &m_patientFile)) {
        deactivateAfterFailedRequest();
        qDebug().noquote() << "Patient api Error:" << errorName(QNetworkReply::UnknownContentError);
        return;
    }
    // The window's end goes along with the file, also when the query itself had no date filter.
    finaliseBufferFile(QStringLiteral("patient"), to, isInitialUpload, &m_patientFile, &m_patientGzipFile, token);
    qInfo().noquote() << label + completeLine;
}

// Walks the window in steps of seven days and splices each page into one array. One failed or
// malformed page ends the whole run, so a finished file covers all windows.
void ZApi::extractScriptData(QDateTime from, QDateTime to, bool isInitialUpload,
                             QNetworkAccessManager *networkAccessManager, QString token)
{
    const QString label = windowLabel("ZApi::extractScriptData", from, to);
    resetBufferFile(&m_scriptFile);
    if (!from.isValid()) {
        qInfo().noquote() << label + invalidFromLine;
        return;
    }
    // A short window up to today asks for what changed since its start.
    const bool useLastModified = to.date() == now().date() && from.daysTo(to) < 7;
    // This line shows the choice made from the dates alone; an initial upload still queries by
    // dispensing date when it says true.
    qInfo().noquote() << label + QStringLiteral("    START : Using LastModified: ")
                             + (useLastModified ? QStringLiteral("true") : QStringLiteral("false"));
    const QString url = urlString() + QStringLiteral("/Api/Script/Query");
    // From 1 May 00:00 to 18 May 12:00 this asks for 1 to 8 May, 8 to 15 May and 15 to 18 May
    // 12:00. A start at or after the end sends no request and goes straight to finishing the file.
    for (QDateTime cursor = from; cursor < to; cursor = cursor.addDays(7)) {
        const QDateTime windowEnd = std::min(cursor.addDays(7), to);
        QUrlQuery query;
        // This query has a start but no end. It is sent once, because a window of less than seven
        // days fits into a single pass of the loop.
        if (useLastModified && !isInitialUpload) {
            query.addQueryItem(QStringLiteral("FromLastModified"), zapi::queryDateTime(cursor));
        } else {
            query.addQueryItem(QStringLiteral("DispensedDateFrom"), zapi::queryDateTime(cursor));
            query.addQueryItem(QStringLiteral("DispensedDateTo"), zapi::queryDateTime(windowEnd));
        }
        qInfo().noquote() << "ZApi::extractScriptData" << url << query.toString();
        const Answer answer = waitForAnswer(sendGetRequest(url, query, networkAccessManager));
        // A failed request's body is no page of scripts: the file stays
        // unfinished rather than hand on a failure as data.
        if (answer.error != QNetworkReply::NoError) {
            deactivateAfterFailedRequest();
            qInfo().noquote() << "Script Error:" << answer.errorText();
            return;
        }
        // A week without scripts is normal, so the loop moves on to the next window.
        if (answer.body == emptyAnswer)
            continue;
        // The page is checked before anything of it is written, so the file then holds only the
        // pages before it.
        if (appendPage(label, answer.body, cursor, windowEnd, &m_scriptFile) == PageOutcome::NotAnArray) {
            deactivateAfterFailedRequest();
            qInfo().noquote() << "Script Error:" << errorName(QNetworkReply::UnknownContentError);
            return;
        }
    }
    finaliseBufferFile(QStringLiteral("script"), to, isInitialUpload, &m_scriptFile, &m_scriptGzipFile, token);
}

// Runs the data sets one after another with the same manager and token. A set that fails ends by
// itself, and the following ones still run, since the deactivation is only queued.
void ZApi::extractPosData(QDateTime from, QDateTime to, bool isInitialUpload,
                          QNetworkAccessManager *networkAccessManager, QString token)
{
    // Each data set is started and let go; none suspends, so each has
    // finished before the next starts.
    qInfo().noquote() << "Extracting Z Office Orders";
    extractOrdersDataCo(from, to, isInitialUpload, networkAccessManager, token);
    qInfo().noquote() << "Extracting Z Office Order Stocks";
    extractOrderStocksDataCo(from, to, isInitialUpload, networkAccessManager, token);
    qInfo().noquote() << "Extracting Z Office Nursing Homes";
    // Nursing homes have no date filter, so the window is not passed.
    extractNursingHomeDataCo(isInitialUpload, networkAccessManager, token);
    qInfo().noquote() << "Extracting Z Office Reciept Items";
    extractReceiptItemsDataCo(from, to, isInitialUpload, networkAccessManager, token);
    qInfo().noquote() << "Extracting Z Office Reciepts";
    extractReceiptsDataCo(from, to, isInitialUpload, networkAccessManager, token);
    qInfo().noquote() << "Extracting Z Office Claim Scripts";
    extractClaimScriptsDataCo(from, to, isInitialUpload, networkAccessManager, token);
}

// Describes its data set in a table row and leaves the work to extractPages, as the other windowed
// sets do. The row is static, so it is built once and shared by later runs.
QCoro::Task<> ZApi::extractOrdersDataCo(QDateTime from, QDateTime to, bool isInitialUpload,
                                        QNetworkAccessManager *networkAccessManager, QString token)
{
    static const PagedDataSet orders{"ZApi::extractOrdersDataCo",
                                     &ZApi::queryOrders,
                                     QStringLiteral("orders"),
                                     QtDebugMsg,
                                     QStringLiteral(" : Order API Error:"),
                                     true,
                                     QtDebugMsg,
                                     QStringLiteral(" : Order API returned empty"),
                                     false};
    extractPages(orders, &m_ordersFile, &m_ordersGzipFile, from, to, isInitialUpload, networkAccessManager, token);
    co_return;
}

QCoro::Task<> ZApi::extractOrderStocksDataCo(QDateTime from, QDateTime to, bool isInitialUpload,
                                             QNetworkAccessManager *networkAccessManager, QString token)
{
    // This set logs neither a status line nor empty pages, and its error text stands without the
    // window.
    static const PagedDataSet orderStocks{"ZApi::extractOrderStocksDataCo",
                                          &ZApi::queryOrderStocks,
                                          QStringLiteral("orderstocks"),
                                          std::nullopt,
                                          QStringLiteral("Order Stock Error:"),
                                          false,
                                          QtInfoMsg,
                                          QString(),
                                          false};
    extractPages(orderStocks, &m_orderStocksFile, &m_orderStocksGzipFile, from, to, isInitialUpload,
                 networkAccessManager, token);
    co_return;
}

// Fetches the whole list with one request and keeps it only if it is a complete array, in the
// manner of extractPatientData.
QCoro::Task<> ZApi::extractNursingHomeDataCo(bool isInitialUpload, QNetworkAccessManager *networkAccessManager,
                                             QString token)
{
    const QString label = QStringLiteral("ZApi::extractNursingHomeDataCo");
    if (m_nursingHomeFile.exists() && m_nursingHomeFile.remove())
        qDebug().noquote() << label + QStringLiteral(" : Removed buffer file");
    // Without a usable buffer file no request is sent.
    if (!resetBufferFile(&m_nursingHomeFile)) {
        qDebug().noquote() << label + QStringLiteral(" : Error opening buffer file");
        co_return;
    }
    qInfo().noquote() << label + startLine;
    const Answer answer = waitForAnswer(queryNursingHomes(networkAccessManager));
    qDebug().noquote() << "Response Code:" << answer.status;
    const QString errorLine = label + QStringLiteral(" : Nursing Home API Error:");
    if (answer.error != QNetworkReply::NoError) {
        deactivateAfterFailedRequest();
        qDebug().noquote() << errorLine << answer.errorText();
        co_return;
    }
    // Nothing is finished for an empty list, so finaliseBufferFile is not reached.
    if (answer.body == emptyAnswer) {
        qDebug().noquote() << label + QStringLiteral(" : Nursing Home API returned empty");
        co_return;
    }
    if (!writeWholeAnswer(answer.body, &m_nursingHomeFile)) {
        deactivateAfterFailedRequest();
        qDebug().noquote() << errorLine << errorName(QNetworkReply::UnknownContentError);
        co_return;
    }
    qDebug().noquote() << label + QStringLiteral(" : Response written to ") + m_nursingHomeFile.fileName();
    qInfo().noquote() << label + completeLine;
    // The set has no window: it is dated when it was read.
    finaliseBufferFile(QStringLiteral("nursingHome"), now(), isInitialUpload, &m_nursingHomeFile,
                       &m_nursingHomeGzipFile, token);
}

QCoro::Task<> ZApi::extractReceiptItemsDataCo(QDateTime from, QDateTime to, bool isInitialUpload,
                                              QNetworkAccessManager *networkAccessManager, QString token)
{
    // The one set that logs a START line, and the one whose errors are logged as warnings.
    static const PagedDataSet receiptItems{"ZApi::extractReceiptItemsDataCo",
                                           &ZApi::queryReceiptItems,
                                           QStringLiteral("receiptitems"),
                                           QtInfoMsg,
                                           QStringLiteral(" : Receipt Items API Error:"),
                                           true,
                                           QtWarningMsg,
                                           QStringLiteral(" : Receipt Items API returned empty"),
                                           true};
    extractPages(receiptItems, &m_receiptItemsFile, &m_receiptItemsGzipFile, from, to, isInitialUpload,
                 networkAccessManager, token);
    co_return;
}

QCoro::Task<> ZApi::extractReceiptsDataCo(QDateTime from, QDateTime to, bool isInitialUpload,
                                          QNetworkAccessManager *networkAccessManager, QString token)
{
    // The missing empty text means that weeks without receipts pass without a log line of their
    // own.
    static const PagedDataSet receipts{"ZApi::extractReceiptsDataCo",
                                       &ZApi::queryReceipts,
                                       QStringLiteral("receipts"),
                                       QtDebugMsg,
                                       QStringLiteral(" : Receipts API Error:"),
                                       true,
                                       QtInfoMsg,
                                       QString(),
                                       false};
    extractPages(receipts, &m_receiptsFile, &m_receiptsGzipFile, from, to, isInitialUpload, networkAccessManager,
                 token);
    co_return;
}

QCoro::Task<> ZApi::extractClaimScriptsDataCo(QDateTime from, QDateTime to, bool isInitialUpload,
                                              QNetworkAccessManager *networkAccessManager, QString token)
{
    // Status, errors and empty pages of this set all go to the debug level.
    static const PagedDataSet claimScripts{"ZApi::extractClaimScriptsDataCo",
                                           &ZApi::queryClaimScripts,
                                           QStringLiteral("claimscripts"),
                                           QtDebugMsg,
                                           QStringLiteral(" : Claim Scripts API Error:"),
                                           true,
                                           QtDebugMsg,
                                           QStringLiteral(" : Claim Scripts API returned empty"),
                                           false};
    extractPages(claimScripts, &m_claimScriptsFile, &m_claimScriptsGzipFile, from, to, isInitialUpload,
                 networkAccessManager, token);
    co_return;
}

// Selects by the date an order was transmitted, not by the date it was received.
QNetworkReply *ZApi::queryOrders(QDate from, QDate to, QNetworkAccessManager *networkAccessManager)
{
    return queryWindow(QStringLiteral("/Api/Order/Query"), QStringLiteral("TransmittedDateFrom"),
                       QStringLiteral("TransmittedDateTo"), from, to, networkAccessManager);
}

// Uses the same date keys as queryOrders, so orders and their lines are asked for over the same
// windows.
QNetworkReply *ZApi::queryOrderStocks(QDate from, QDate to, QNetworkAccessManager *networkAccessManager)
{
    return queryWindow(QStringLiteral("/Api/Order/Stocks"), QStringLiteral("TransmittedDateFrom"),
                       QStringLiteral("TransmittedDateTo"), from, to, networkAccessManager);
}

// Sends no query items, so each run asks for the full list.
QNetworkReply *ZApi::queryNursingHomes(QNetworkAccessManager *networkAccessManager)
{
    const QString base = urlString();
    const QString path = QStringLiteral("/Api/NursingHome/Query");
    qInfo().noquote().nospace() << "Sending query to: " << base << path << "?";
    return sendGetRequest(base + path, QUrlQuery(), networkAccessManager);
}

// Shares its date keys with queryReceipts, which keeps items and receipts on the same windows.
QNetworkReply *ZApi::queryReceiptItems(QDate from, QDate to, QNetworkAccessManager *networkAccessManager)
{
    return queryWindow(QStringLiteral("/Api/Receipt/ReceiptItems"), QStringLiteral("ReceiptDateFrom"),
                       QStringLiteral("ReceiptDateTo"), from, to, networkAccessManager);
}

QNetworkReply *ZApi::queryReceipts(QDate from, QDate to, QNetworkAccessManager *networkAccessManager)
{
    return queryWindow(QStringLiteral("/Api/Receipt/Query"), QStringLiteral("ReceiptDateFrom"),
                       QStringLiteral("ReceiptDateTo"), from, to, networkAccessManager);
}

// Selects by dispensing date, under the same keys as the dated script query.
QNetworkReply *ZApi::queryClaimScripts(QDate from, QDate to, QNetworkAccessManager *networkAccessManager)
{
    return queryWindow(QStringLiteral("/Api/Claim/GetScripts"), QStringLiteral("DispensedDateFrom"),
                       QStringLiteral("DispensedDateTo"), from, to, networkAccessManager);
}

// Sends a query for a range of dates; the callers differ only in the path and in the names of the
// two keys.
QNetworkReply *ZApi::queryWindow(const QString &path, const QString &fromKey, const QString &toKey, QDate from,
                                 QDate to, QNetworkAccessManager *manager)
{
    QUrlQuery query;
    // Only the date is sent: a window starting on 1 May 2024 at 15:30 asks from "2024-05-01", so
    // the whole day is requested.
    query.addQueryItem(fromKey, from.toString(QStringLiteral("yyyy-MM-dd")));
    query.addQueryItem(toKey, to.toString(QStringLiteral("yyyy-MM-dd")));
    // Read once, so the logged address is the one requested even if the setting changes in
    // between.
    const QString base = urlString();
    qInfo().noquote().nospace() << "Sending query to: " << base << path << "?" << query.toString();
    return sendGetRequest(base + path, query, manager);
}

// Runs one windowed data set from reset to finished file, following its table row for the query
// and the log lines. As with the scripts, finaliseBufferFile is reached only when no window
// failed; empty windows do not count as failures.
void ZApi::extractPages(const PagedDataSet &set, QFile *jsonFile, QFile *gzipFile, const QDateTime &from,
                        const QDateTime &to, bool isInitialUpload, QNetworkAccessManager *networkAccessManager,
                        const QString &token)
{
    const QString label = windowLabel(set.name, from, to);
    resetBufferFile(jsonFile);
    if (set.logsStart)
        qInfo().noquote() << label + startLine;
    if (!from.isValid()) {
        qInfo().noquote() << label + invalidFromLine;
        return;
    }
    // Built once before the loop, as both kinds of failure below log the same head.
    const QString errorHead = set.errorLabelled ? label + set.errorText : set.errorText;
    // Consecutive windows share their boundary date: the server is asked
    // for dates only.
    for (QDateTime cursor = from; cursor < to; cursor = cursor.addDays(7)) {
        // The last window is cut to the end: 1 to 10 May gives 1 to 8 May and 8 to 10 May, with 8
        // May in both.
        const QDateTime windowEnd = std::min(cursor.addDays(7), to);
        const Answer answer = waitForAnswer((this->*set.query)(cursor.date(), windowEnd.date(), networkAccessManager));
        // Logged before the error test, so a failed request shows its status too; 0 means that no
        // HTTP answer came.
        if (set.responseCodeLevel)
            logAt(*set.responseCodeLevel, QStringLiteral("Response Code: ") + QString::number(answer.status));
        if (answer.error != QNetworkReply::NoError) {
            deactivateAfterFailedRequest();
            logAt(set.errorLevel, errorHead + u' ' + answer.errorText());
            return;
        }
        // Empty pages are logged at debug level, whatever level the row sets for errors.
        if (answer.body == emptyAnswer) {
            if (!set.emptyText.isEmpty())
                qDebug().noquote() << label + set.emptyText;
            continue;
        }
        // Covers an answer that arrived without a network error but is something else than an
        // array, such as an error page or a JSON object.
        if (appendPage(label, answer.body, cursor, windowEnd, jsonFile) == PageOutcome::NotAnArray) {
            deactivateAfterFailedRequest();
            logAt(set.errorLevel, errorHead + u' ' + errorName(QNetworkReply::UnknownContentError));
            return;
        }
    }
    finaliseBufferFile(set.fileType, to, isInitialUpload, jsonFile, gzipFile, token);
}

// Adds one page's elements to the open array in the file. NotAnArray means that nothing was
// written; a page without elements also counts as appended.
ZApi::PageOutcome ZApi::appendPage(const QString &label, QByteArrayView body, const QDateTime &cursor,
                                   const QDateTime &windowEnd, QFile *jsonFile)
{
    // The page's elements are spliced into the file's array unread, so
    // anything but a whole array would break the file; only white space may
    // follow its "]". A body of one byte or none holds no element.
    const QByteArrayView answer = withoutTrailingSpace(body);
    if (answer.size() >= 2 && !framedAsArray(answer))
        return PageOutcome::NotAnArray;
    qInfo().noquote() << label + QStringLiteral(" Found  Page ") + cursor.toString(Qt::TextDate)
                             + QStringLiteral(" for until ") + windowEnd.toString(Qt::TextDate);
    if (answer.size() >= 2) {
        const QByteArrayView elements = answer.sliced(1, answer.size() - 2);
        // Skipping an array of mere white space keeps a comma without an element before it out of
        // the file.
        if (!onlySpace(elements)) {
            appendBytesToBufferFile(elements, jsonFile);
            // Each page leaves a comma for the next one to follow: the pages [1,2] and [3] make
            // "[1,2,3," in the file before finaliseBufferFile closes it.
            appendBytesToBufferFile(",", jsonFile);
        }
    }
    qInfo().noquote() << label + completeLine;
    return PageOutcome::Appended;
}

// Writes an answer that is the entire data set. It is stricter than appendPage: an empty body is
// refused as well, and false means that nothing was written. The answer [7] followed by a line
// break adds "7]" to the file.
bool ZApi::writeWholeAnswer(QByteArrayView body, QFile *jsonFile)
{
    // The white space must go before writing, because the closing bracket has to be the last byte
    // in the file.
    const QByteArrayView answer = withoutTrailingSpace(body);
    if (!framedAsArray(answer))
        return false;
    // The reset wrote the "["; finaliseBufferFile puts its "]" on the
    // answer's own.
    appendBytesToBufferFile(answer.sliced(1), jsonFile);
    return true;
}

// Turns an asynchronous reply into a blocking call and takes over the reply. The result holds its
// own copy of the body, so it can be used after the reply is gone.
ZApi::Answer ZApi::waitForAnswer(QNetworkReply *reply)
{
    // The extraction runs on a pool thread that has no event loop of its
    // own; the request's transfer time-out bounds this one.
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A reply that has already finished will not send the signal again, and the loop would then
    // wait without end.
    if (!reply->isFinished())
        loop.exec();
    Answer answer;
    // Reads 0 when the request failed before any HTTP answer arrived.
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.error = reply->error();
    // A reply past its limits is not read, also when it came whole.
    if (const auto breach = exchange::BoundedReply::breachOf(reply)) {
        // A breach is turned into a network error, so callers need to test just the error field to
        // catch it. The body stays empty.
        answer.error = *breach == exchange::BoundedReply::Breach::Deadline ? QNetworkReply::TimeoutError
                                                                            : QNetworkReply::UnknownContentError;
        answer.breach = exchange::BoundedReply::breachTextOf(reply);
    } else {
        // The body of a failed request is read as well; callers test the error before they use it.
        answer.body = reply->readAll();
    }
    reply->deleteLater();
    return answer;
}

// Prefers the text of a breached limit, which says more than the error code that stands in for it.
QString ZApi::Answer::errorText() const
{
    return breach.isEmpty() ? errorName(error) : breach;
}

// Extractions run outside the object's thread, so the change of state is queued to that thread and
// dropped if the object is destroyed first. The daily timer keeps running, so a later login can
// activate the integration again.
void ZApi::deactivateAfterFailedRequest()
{
    QMetaObject::invokeMethod(this, [this] { setActive(false); }, Qt::QueuedConnection);
}

// Replaces the time source behind the password's day, the refresh timer and the extraction
// windows; an empty function brings back the system clock. now() reads it without a lock, so it
// has to be set before other threads start work.
void ZApi::setClock(std::function<QDateTime()> clock)
{
    m_clock = std::move(clock);
}

// The system clock gives local time. The login converts to UTC, while the extractions compare the
// local date with the window's end.
QDateTime ZApi::now() const
{
    return m_clock ? m_clock() : QDateTime::currentDateTime();
}

// An empty text means no error. The signal is sent even if the text is unchanged.
void ZApi::setError(const QString &error)
{
    m_error = error;
    Q_EMIT errorChanged();
}

// Publishes the token for later requests and stores it enciphered. The lock covers only the
// member, not the slower write to the settings.
void ZApi::setToken(const QString &token)
{
    {
        const QMutexLocker lock(&m_sharedMutex);
        m_token = token;
    }
    // Needed before the write for the same reason as in setAccessKey: a token stored first would
    // be enciphered twice.
    encipherLegacyValues();
    m_settings->setValue(ZApiSettings::authenticationTokenKey, encryptString(token));
}

// Converts plain values of an older store exactly once. The setters that write enciphered values
// call it first, as does loadSettings before it decrypts.
void ZApi::encipherLegacyValues()
{
    // The marker is the only sign that the values are converted; nothing in the values themselves
    // is examined.
    if (m_settings->value(ZApiSettings::encipheredKey, false).toBool())
        return;
    for (const QString &key : {ZApiSettings::accessKeyKey, ZApiSettings::authenticationTokenKey}) {
        // An absent key stays absent instead of becoming an enciphered empty text.
        if (m_settings->contains(key))
            m_settings->setValue(key, encryptString(m_settings->value(key).toString()));
    }
    // Set even if there was nothing to convert, so that a new store counts as enciphered from its
    // first write.
    m_settings->setValue(ZApiSettings::encipheredKey, true);
}

// Takes a snapshot of address and token for one poll: requests made from this factory keep these
// headers, even if a login replaces the token meanwhile.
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

// Gives a poll a manager of its own, owned by the caller. The jobs create their requests
// themselves, so the limits sit in the manager here, whereas sendGetRequest attaches them to each
// reply.
std::unique_ptr<QNetworkAccessManager> ZApi::pollNetworkAccessManager() const
{
    auto manager = std::make_unique<exchange::BoundedAccessManager>(
        exchange::ReplyLimits{m_timing.deadline, m_timing.maxReplyBytes});
    manager->setTransferTimeout(m_timing.transferTimeout);
    return manager;
}
