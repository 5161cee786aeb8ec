/*
 * Turns the stored settings into a running link to the service. setParameters fills the members
 * and the process-wide values, initialise copies them into a new login state, and authorise ties
 * that state's outcomes to this object's signals before it logs in. From initialise on, a timer
 * asks the service for wanted uploads whatever the login's outcome, and reply entries with a valid
 * range go out as requestUpload.
 */
#include "cloud/pyxora/IntegrationManager.h"

#include "backend/settings/SettingsStore.h"
#include "backend/settings/StringCipher.h"
#include "cloud/pyxora/ApiUpload.h"
#include "cloud/pyxora/General.h"
#include "cloud/pyxora/SharedState.h"

#include <QDebug>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <limits>

namespace PyxoraCloud {

namespace {
const QString encryptedKey = QStringLiteral("PyxoraCloud/encrypted");
const QString baseAddressKey = QStringLiteral("PyxoraCloud/baseAddress");
const QString locationKeyKey = QStringLiteral("PyxoraCloud/key");
const QString userKey = QStringLiteral("PyxoraCloud/user");
const QString timeoutKey = QStringLiteral("PyxoraCloud/timeout");
const QString passwordKey = QStringLiteral("PyxoraCloud/psswd");
const QString uploadCheckIntervalKey = QStringLiteral("PyxoraCloud/uploadCheckInterval");

constexpr int retryLimit = 2;

// A timer takes a 32-bit count: larger intervals are capped, not wrapped.
int timerCount(qint64 milliseconds)
{
    // Thirty days are 2592000000 ms, above the largest int, 2147483647, so the timer fires after
    // about 24.8 days; a bare cast would give a negative count.
    return int(std::min<qint64>(milliseconds, std::numeric_limits<int>::max()));
}
} // namespace

IntegrationManager::IntegrationManager()
    : QObject(nullptr)
    , uploadCheckTimer(new QTimer(this))
{
}

IntegrationManager::~IntegrationManager() = default;

void IntegrationManager::setParameters()
{
    qDebug() << "PyxoraCloud::IntegrationManager::setParameters";
    const auto settings = tv::settings::open();
    const bool encrypted = settings->value(encryptedKey, false).toBool();

    baseAddress = settings->value(baseAddressKey, defaultBaseAddress).toString();
    // The fallback given to value covers a missing entry; an address stored as an empty text needs
    // this second test.
    if (baseAddress.isEmpty())
        baseAddress = defaultBaseAddress;
    key = settings->value(locationKeyKey, QString()).toString();
    user = settings->value(userKey, QString()).toString();
    requestTimeout = settings->value(timeoutKey, quint64(3600000)).toULongLong();

    if (encrypted) {
        // The fallback is enciphered as well, because whichever text comes back goes through
        // decryptString.
        password = decryptString(settings->value(passwordKey, encryptString(QString())).toString());
    } else {
        // Written in the clear by the settings page: from now on it is
        // stored enciphered only.
        password = settings->value(passwordKey, QString()).toString();
        // The password is written before the flag: with the flag set first, a stop between the two
        // would leave clear text marked as enciphered, and the next start would try to decipher
        // it.
        settings->setValue(passwordKey, encryptString(password));
        settings->setValue(encryptedKey, true);
    }

    // A running timer keeps its old interval until it is next started, by a tick or by initialise.
    uploadCheckInterval = settings->value(uploadCheckIntervalKey, qint64(3600000)).toLongLong();
}

void IntegrationManager::initialise()
{
    // The state gets its own copies of these values, so a later setParameters reaches the login
    // only through another initialise. The new state also has no connections to this object until
    // authorise makes them.
    auto next = std::make_shared<General>(baseAddress, requestTimeoutMs(), version, retryLimit, refreshInterval);
    // The replaced state lives on while requests or wrappers hold it, but it
    // renews no token any more: the new state does that.
    if (sharedGeneral)
        sharedGeneral->retire();
    sharedGeneral = std::move(next);

    // The timer outlives the login states, so it is connected once; a second connection after a
    // repeated initialise would run the check twice at each time-out.
    if (!tickConnected) {
        connect(uploadCheckTimer, &QTimer::timeout, this, &IntegrationManager::uploadCheckTick);
        tickConnected = true;
    }
    uploadCheckTimer->start(timerCount(uploadCheckInterval));
}

void IntegrationManager::uploadCheckTick()
{
    checkCloudUploadRequirement();
    // Starting again counts the interval from now and picks up a value that setParameters has read
    // since the last start.
    uploadCheckTimer->start(timerCount(uploadCheckInterval));
}

void IntegrationManager::authorise()
{
    if (!sharedGeneral) {
        qDebug() << "PyxoraCloud::IntegrationManager::authorise" << "General API is not initialised";
        return;
    }
    PYXC_LoginRequest request;
    request.setName(user);
    request.setPassword(password);
    request.setKey(key);

    // Once per login state: a second authorise on the same state must not
    // report every outcome twice.
    General *general = sharedGeneral.get();
    // Qt recognises a duplicate connection only between member functions, not lambdas, which is
    // why the failure handler below is a method.
    const auto unique = Qt::UniqueConnection;
    // Slots run in the order they were connected: a login reports authorisationCompletedOK, then
    // initialisationCompletedOK. A failure likewise passes through onLoginFailed before
    // initialisationCompletedE.
    connect(general, &General::authorisationCompletedOK, this, &IntegrationManager::authorisationCompletedOK, unique);
    connect(general, &General::authorisationCompletedOK, this, &IntegrationManager::initialisationCompletedOK, unique);
    connect(general, &General::authorisationCompletedE, this, &IntegrationManager::onLoginFailed, unique);
    connect(general, &General::authorisationCompletedE, this, &IntegrationManager::initialisationCompletedE, unique);
    connect(general, &General::refreshCompletedE, this, &IntegrationManager::refreshCompletedE, unique);

    general->authorise(request);
}

void IntegrationManager::onLoginFailed(PYXC_HttpRequestWorker *, QNetworkReply::NetworkError,
                                       const QString &errorText)
{
    // A user name or password written into the address itself is dropped before it is shown. Both
    // texts then go into one arg call, so a percent sequence in the address is not taken for the
    // second placeholder.
    const QString address = QUrl(baseAddress).toDisplayString(QUrl::RemoveUserInfo);
    Q_EMIT authorisationCompletedE(QStringLiteral("Login to %1 failed: %2").arg(address, errorText));
}

void IntegrationManager::checkCloudUploadRequirement()
{
    // The timer keeps running without a key, so a key read by a later setParameters is used at the
    // next tick.
    if (key.isEmpty()) {
        qInfo() << " Location Key is missing- Not checking for latest upload";
        return;
    }
    // One wrapper serves one question, and either outcome below releases it. It goes through
    // deleteLater because the handler runs inside the wrapper's own signal.
    auto *upload = new ApiUpload(sharedGeneral);
    connect(upload, &ApiUpload::postGetLatestUploadSignalOK, this,
            [this, upload](const QList<PYXC_LastEtlQueue_inner> &summary) {
                for (const PYXC_LastEtlQueue_inner &entry : summary)
                    processLastUploadStatsResponse(entry);
                upload->deleteLater();
            });
    connect(upload, &ApiUpload::postGetLatestUploadSignalEFull, this,
            [upload](PYXC_HttpRequestWorker *, QNetworkReply::NetworkError, const QString &error_str) {
                qDebug() << "PyxoraCloud::IntegrationManager::checkCloudUploadRequirement::<lambda_2>::operator ()"
                         << " Unable to get last upload details:" << error_str;
                upload->deleteLater();
            });
    upload->postGetLatestUpload(1);
}

void IntegrationManager::processLastUploadStatsResponse(const PYXC_LastEtlQueue_inner &entry)
{
    if (!entry.is_update_request_Set() || !entry.is_update_request_Valid())
        return;
    const PYXC_LastEtlQueue_inner_update_request range = entry.getUpdateRequest();
    qInfo() << "PyxoraCloud::IntegrationManager::processLastUploadStatsResponse" << "Request upload of "
            << entry.getDataSource() << " From " << range.getFrom() << " To " << range.getTo();
    // A text with a zone is converted: 10:00Z becomes 12:00 on a machine two hours ahead of UTC. A
    // text without one is taken as local time already.
    const QDateTime toDate = QDateTime::fromString(range.getTo(), Qt::ISODateWithMs).toLocalTime();
    const QDateTime fromDate = QDateTime::fromString(range.getFrom(), Qt::ISODateWithMs).toLocalTime();
    Q_EMIT requestUpload(fromDate, toDate, entry.getDataSource(), entry.getInitialUpload(), entry.getToken());
}

} // namespace PyxoraCloud
