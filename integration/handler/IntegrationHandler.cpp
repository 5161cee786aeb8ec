#include "integration/handler/IntegrationHandler.h"
#include "integration/handler/ConfirmedRecords.h"
#include "integration/handler/MissingItemBook.h"
#include "integration/handler/PollLog.h"
#include "integration/handler/handOver.h"
#include "integration/handler/readIntegration.h"

#include "backend/compress/compressFile.h"
#include "backend/db/Db.h"
#include "backend/db/DbStatus.h"
#include "backend/settings/SettingsStore.h"
#include "backend/settings/SettingsWriter.h"
#include "backend/settings/StringCipher.h"
#include "cloud/pyxora/ApiUpload.h"
#include "cloud/pyxora/General.h"
#include "cloud/pyxora/IntegrationManager.h"
#include "cloud/pyxora/SharedState.h"
#include "frednxt/models/FredDispensePlusTPI_Integration_Api_V1_1_Models_Patient.h"
#include "frednxt/models/FredDispensePlusTPI_Integration_Api_V1_2_Models_Script.h"
#include "integration/records/IntegrationInvoiceItem.h"
#include "integration/records/IntegrationItem.h"
#include "minfos/MinfosApi.h"
#include "network/Manager.h"
#include "partners/compounddirect/CompoundDirect.h"
#include "partners/corumclear/CorumClearApi.h"
#include "partners/corumlots/CorumLotsApi.h"
#include "partners/fred/FredApi.h"
#include "partners/frednxt/FredNxtApi.h"
#include "partners/frednxtoffice/FredNxtOfficeApi.h"
#include "partners/fredoffice/FredOfficeApi.h"
#include "partners/posworks/PosWorksApi.h"
#include "partners/posworksstandalone/PosWorksStandalone.h"
#include "partners/pyxora/PyxoraApi.h"
#include "partners/rxone/RxOneApi.h"
#include "partners/z/ZApi.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QDeadlineTimer>
#include <QDebug>
#include <QFile>
#include <QFutureWatcher>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QQmlContext>
#include <QQmlEngine>
#include <QScopeGuard>
#include <QSettings>
#include <QThreadPool>
#include <QTimer>
#include <QWaitCondition>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <exception>
#include <type_traits>

using polllog::logLine;
using polllog::pollName;

namespace {

const QString prescriptionPollDelayKey = QStringLiteral("Integration/prescriptionPollDelayMillisec");
const QString invoicePollDelayKey = QStringLiteral("Integration/invoicePollDelayMillisec");
const QString prescriptionLastUpdateKey = QStringLiteral("Integration/prescriptionLastUpdate");
const QString invoiceLastUpdateKey = QStringLiteral("Integration/invoiceLastUpdate");
const QString epochDateKey = QStringLiteral("Integration/epochDate");
const QString prescriptionBufferKey = QStringLiteral("Integration/prescriptionBufferMillisec");
const QString invoiceBufferKey = QStringLiteral("Integration/invoiceBufferMillisec");
const QString missingItemBoundKey = QStringLiteral("Integration/missingItemBoundMillisec");

const QString cloudServerKey = QStringLiteral("PyxoraCloud/baseAddress");
const QString cloudKeyKey = QStringLiteral("PyxoraCloud/key");
const QString cloudUserKey = QStringLiteral("PyxoraCloud/user");
const QString cloudPasswordKey = QStringLiteral("PyxoraCloud/psswd");
const QString cloudEncryptedKey = QStringLiteral("PyxoraCloud/encrypted");
const QString cloudFrequencyKey = QStringLiteral("PyxoraCloud/updateFrequencyDays");

const QString pyxoraIdentifier = QStringLiteral("pyxora");

// Lets the events that are waiting run before the caller goes on.
QCoro::Task<> yieldToEvents()
{
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
}

QString compact(const QJsonArray &news, const QJsonArray &modified, const QJsonArray &deleted)
{
    const QJsonObject outcome{{QStringLiteral("new"), news},
                              {QStringLiteral("modified"), modified},
                              {QStringLiteral("deleted"), deleted}};
    return QString::fromUtf8(QJsonDocument(outcome).toJson(QJsonDocument::Compact));
}

// The outcome of a window of ten thousand records is a long text: it is
// written off the main thread, on the handler's own thread for it, and its
// sending, which logs it whole, gets a turn of the event loop of its own.
QCoro::Task<QString> compactOn(QThreadPool *thread, QJsonArray news, QJsonArray modified, QJsonArray deleted)
{
    co_return co_await QtConcurrent::run(thread, [news = std::move(news), modified = std::move(modified),
                                                  deleted = std::move(deleted)] {
        return compact(news, modified, deleted);
    });
}

// The earlier of two moments, an invalid one counting as none.
QDateTime earlier(const QDateTime &a, const QDateTime &b)
{
    return !a.isValid() || (b.isValid() && b < a) ? b : a;
}

// Halvings of the window's time one poll makes: a window past a cap after an
// outage goes in parts small enough to be read whole, and what one poll does
// not reach the next one does, from the mark. Each halving costs one read up
// to the cap, so a partner that answers every part as too large (a token
// chain without end) costs a poll this many reads.
constexpr int maximumSplits = 16;
// Where the polls split a window is kept for the polls after them, as long
// as their windows reach back to it: a few for every burst of records.
constexpr qsizetype maximumKnownSplits = 4 * maximumSplits;

// The analytics extractions: two threads, so that two partners'
// extractions (a dispensing system's and a point-of-sale system's) run side
// by side as the global pool of a two-processor PC ran them; a third waits
// its turn. Extractions mostly wait for their partner, not for a processor.
// Never destroyed, like the partners' poll threads: a job held by a partner
// server that stopped answering must not hold up the program's exit.
QThreadPool *extractionThreads()
{
    static QThreadPool *const threads = [] {
        auto *made = new QThreadPool;
        made->setMaxThreadCount(2);
        made->setObjectName(QStringLiteral("Analytics extractions"));
        return made;
    }();
    return threads;
}

// How long the handler, going, waits for an extraction's hook at work. A
// hook woken by IntegrationApi::stopExtractions ends well within it; one
// that is not is inside a partner's driver or a request of its own, which
// ends by its own time-out, or, on a partner server that stopped answering,
// never: the program does not wait for that.
constexpr std::chrono::seconds extractionGrace{5};

QString identifiersOf(const QList<std::pair<QString, QPointer<IntegrationApi>>> &integrations)
{
    QStringList names;
    for (const auto &[identifier, integration] : integrations)
        names << identifier;
    return names.join(QStringLiteral(", "));
}

} // namespace

namespace PyxoraCloud {
std::unique_ptr<IntegrationManager> currentIntegrationManager;

void retireAnalyticsLink()
{
    currentIntegrationManager.reset();
    if (sharedGeneral)
        sharedGeneral->retire();
    sharedGeneral.reset();
}
} // namespace PyxoraCloud

std::unique_ptr<IntegrationHandler> currentIntegrationHandler;

// The handler going sets `stopping` under the lock. From then on no job
// starts a hook or reports through the handler (they report under the same
// lock, so none is halfway through one either), and the handler leaves the
// integrations still in a hook to their jobs.
struct IntegrationHandler::ExtractionRuns {
    QMutex mutex;
    QWaitCondition hookEnded;
    bool stopping = false;
    // The integrations a job is in a hook of.
    QList<IntegrationApi *> inHook;
};

IntegrationHandler::IntegrationHandler(QQmlEngine *engine, QObject *parent, IntegrationSetUp setUp)
    : IntegrationHandler(engine, parent, Setup{}, setUp)
{
}

IntegrationHandler::IntegrationHandler(QQmlEngine *engine, QObject *parent, Setup setup)
    : IntegrationHandler(engine, parent, std::move(setup), IntegrationSetUp::Now)
{
}

IntegrationHandler::IntegrationHandler(QQmlEngine *engine, QObject *parent, Setup setup, IntegrationSetUp setUp)
    : QObject(parent)
    , m_setup(std::move(setup))
    , m_extractionRuns(std::make_shared<ExtractionRuns>())
{
    if (engine)
        engine->rootContext()->setContextProperty(QStringLiteral("IntegrationHandler"), this);
    static const int qmlType = qmlRegisterUncreatableType<IntegrationHandler>(
        "packages", 1, 0, "IntegrationHandlerType", QStringLiteral("IntegrationHandler is made by the program"));
    Q_UNUSED(qmlType);

    m_outcomeThread.setMaxThreadCount(1);
    m_outcomeThread.setObjectName(QStringLiteral("Poll outcomes"));
    m_compressionThread.setMaxThreadCount(1);
    m_compressionThread.setObjectName(QStringLiteral("Analytics compression"));
    m_settings = tv::settings::open(this).release();
    m_markWriter = std::make_unique<tv::settings::SettingsWriter>();
    m_missingItems = new MissingItemBook(MissingItemBook::defaultBound, {}, this);
    m_confirmedScripts = std::make_unique<ConfirmedRecords>();
    m_confirmedInvoices = std::make_unique<ConfirmedRecords>();
    loadPollingSettings();
    // Whatever the polls wait for or gave up shows with its partner.
    connect(m_missingItems, &MissingItemBook::causeChanged, this, [this](const QString &identifier) {
        if (const QPointer<IntegrationApi> integration = m_integrations.value(identifier))
            integration->setMissingRecords(m_missingItems->cause(identifier));
    });

    const QList<Published> made = m_setup.makeIntegrations ? m_setup.makeIntegrations(this) : makePartners();
    for (const auto &[contextName, integration] : made)
        addIntegration(engine, contextName, integration);

    PyxoraCloud::currentIntegrationManager = std::make_unique<PyxoraCloud::IntegrationManager>();

    qRegisterMetaType<IntegrationHandler::FileTransferStatus>("FileTransferStatus");
    qRegisterMetaType<QList<FredDispensePlus::FredDispensePlusTPI_Integration_Api_V1_1_Models_Patient>>(
        "FredDispensePlusTPI_Integration_Api_V1_1_Models_Patient");
    qRegisterMetaType<QList<FredDispensePlus::FredDispensePlusTPI_Integration_Api_V1_2_Models_Script>>(
        "FredDispensePlusTPI_Integration_Api_V1_2_Models_Script");

    if (setUp == IntegrationSetUp::Now)
        setUpIntegrations();

    m_prescriptionTimer = new QTimer(this);
    m_prescriptionTimer->setObjectName(QStringLiteral("prescriptionTimer"));
    m_invoiceTimer = new QTimer(this);
    m_invoiceTimer->setObjectName(QStringLiteral("invoiceTimer"));
    connect(m_prescriptionTimer, &QTimer::timeout, this, &IntegrationHandler::pollPrescriptionsSlot);
    connect(m_invoiceTimer, &QTimer::timeout, this, &IntegrationHandler::pollInvoicesSlot);
    if (network::currentManager) {
        connect(network::currentManager.get(), &network::Manager::connectionsCountChanged, this,
                &IntegrationHandler::updatePollingTimersSlot);
    }
    updatePollingTimersSlot();

    PyxoraCloud::IntegrationManager *link = PyxoraCloud::currentIntegrationManager.get();
    connect(link, &PyxoraCloud::IntegrationManager::requestUpload, this, &IntegrationHandler::onUploadRequested);
    connect(this, &IntegrationHandler::zipCompleted, this, &IntegrationHandler::onZipCompleted);
    link->setParameters();
    link->initialise();
    link->authorise();
}

void IntegrationHandler::setUpIntegrations()
{
    if (m_integrationsSetUp)
        return;
    m_integrationsSetUp = true;
    const QPointer<IntegrationHandler> self(this);
    // A copy: a connection test that waits in an event loop lets other
    // work run meanwhile.
    const auto integrations = m_integrations;
    for (const QPointer<IntegrationApi> &integration : integrations) {
        if (!integration)
            continue;
        integration->loadSettings();
        if (!integration)
            continue;
        connect(integration.data(), &IntegrationApi::dataExtractionComplete, this, &IntegrationHandler::zipFile);
        connect(integration.data(), &IntegrationApi::dataExtractionFailed, this,
                [this](const QString &fileName, const QString &fileType, const QString &dispensingName) {
                    logLine(QStringLiteral("IntegrationHandler::zipFile    Buffer file not finished, nothing to upload: ")
                          + fileName);
                    Q_EMIT fileTransferStatusUpdate(ExtractionError, dispensingName, fileType);
                });
    }
    if (self)
        m_integrationsReady = true;
}

IntegrationHandler::~IntegrationHandler()
{
    ExtractionRuns &runs = *m_extractionRuns;
    {
        const QMutexLocker lock(&runs.mutex);
        runs.stopping = true;
    }
    const auto integrations = m_integrations;
    // A Fred NXT hook waits for requests this thread makes, which it no
    // longer does.
    for (const QPointer<IntegrationApi> &integration : integrations) {
        if (integration)
            integration->stopExtractions();
    }
    QList<IntegrationApi *> leftInHook;
    {
        QMutexLocker lock(&runs.mutex);
        const QDeadlineTimer deadline(extractionGrace);
        while (!runs.inHook.isEmpty() && runs.hookEnded.wait(&runs.mutex, deadline)) {
        }
        leftInHook = runs.inHook;
    }
    // Their hooks still work on them: they go once the hooks are back
    // (runExtraction), not with the handler.
    for (IntegrationApi *integration : std::as_const(leftInHook)) {
        logLine(QStringLiteral("IntegrationHandler::~IntegrationHandler    The extraction of %1 is still at work; "
                               "its integration stays until it ends")
                    .arg(integration->identifier()));
        integration->setParent(nullptr);
    }
    for (const QPointer<IntegrationApi> &integration : integrations) {
        if (!leftInHook.contains(integration.data()))
            delete integration.data();
    }
    delete m_prescriptionTimer;
    delete m_invoiceTimer;
}

QList<IntegrationHandler::Published> IntegrationHandler::makePartners()
{
    auto *fred = new FredApi(this);
    QList<Published> made;
    made.append({QStringLiteral("CorumClearApi"), new CorumClearApi(this)});
    made.append({QStringLiteral("CorumLotsApi"), new CorumLotsApi(this)});
    made.append({QStringLiteral("FredApi"), fred});
    made.append({QStringLiteral("FredNxtApi"), new FredNxtApi(this)});
    made.append({QStringLiteral("FredOfficeApi"), new FredOfficeApi(fred, this)});
    made.append({QStringLiteral("MinfosApi"), new MinfosApi(this)});
    made.append({QStringLiteral("PosWorksApi"), new PosWorksApi(this)});
    made.append({QStringLiteral("RxOneApi"), new RxOneApi(this)});
    made.append({QStringLiteral("FredNxtOfficeApi"), new FredNxtOfficeApi(this)});
    made.append({QStringLiteral("ZApi"), new ZApi(this)});
    made.append({QStringLiteral("PosWorksStandaloneApi"), new PosWorksStandalone(fred, this)});
    made.append({QStringLiteral("CompoundDirectApi"), new CompoundDirect(this)});
    made.append({QStringLiteral("PyxoraApi"), new PyxoraApi(this)});
    return made;
}

void IntegrationHandler::addIntegration(QQmlEngine *engine, const QString &contextName, IntegrationApi *integration)
{
    const QString identifier = integration->identifier();
    if (m_integrations.contains(identifier))
        qInfo().noquote() << QStringLiteral("Error setting: ") + identifier;
    else
        m_integrations.insert(identifier, integration);
    if (engine)
        engine->rootContext()->setContextProperty(contextName, integration);
}

void IntegrationHandler::loadPollingSettings()
{
    // The least delay a stored setting may ask for; one set later through
    // the property is taken as it is.
    constexpr qint64 minimum = 60000;
    const auto loadDelay = [&](const QString &key, qint64 fallback) {
        if (!m_settings->contains(key)) {
            m_settings->setValue(key, fallback);
            return fallback;
        }
        const qint64 stored = m_settings->value(key).toInt();
        if (stored < minimum) {
            m_settings->setValue(key, minimum);
            return minimum;
        }
        return stored;
    };
    m_prescriptionPollDelayMillisec = loadDelay(prescriptionPollDelayKey, 120000);
    m_invoicePollDelayMillisec = loadDelay(invoicePollDelayKey, 900000);

    const QDateTime now = QDateTime::currentDateTime();
    const auto loadMark = [&](const QString &key, QDateTime &mark) {
        if (m_settings->contains(key)) {
            mark = m_settings->value(key).toDateTime();
        } else {
            mark = now;
            m_markWriter->setValue(key, now);
        }
    };
    loadMark(prescriptionLastUpdateKey, m_prescriptionMark);
    loadMark(invoiceLastUpdateKey, m_invoiceMark);

    m_epochDate = m_settings->value(epochDateKey, QDateTime()).toDateTime();
    m_prescriptionBufferMillisec = m_settings->value(prescriptionBufferKey, 0).toInt();
    m_invoiceBufferMillisec = m_settings->value(invoiceBufferKey, 0).toInt();
    if (!m_settings->contains(missingItemBoundKey))
        m_settings->setValue(missingItemBoundKey, qint64(MissingItemBook::defaultBound.count()));
    const auto bound = MissingItemBook::boundFrom(m_settings->value(missingItemBoundKey));
    if (!bound)
        qWarning().noquote() << QStringLiteral("IntegrationHandler::loadPollingSettings    %1: %2; the default of %3 "
                                               "milliseconds is used")
                                    .arg(missingItemBoundKey, bound.error())
                                    .arg(MissingItemBook::defaultBound.count());
    m_missingItems->setBound(bound.value_or(MissingItemBook::defaultBound));
    markReach(true);
    markReach(false);
}

int IntegrationHandler::connectionsCount() const
{
    if (m_setup.connectionsCount)
        return m_setup.connectionsCount();
    return network::currentManager ? network::currentManager->connectionsCount() : 0;
}

std::chrono::milliseconds IntegrationHandler::prescriptionPeriod() const
{
    return m_hasConnections ? std::chrono::milliseconds(m_prescriptionPollDelayMillisec)
                            : m_setup.idlePrescriptionPeriod;
}

std::chrono::milliseconds IntegrationHandler::invoicePeriod() const
{
    return m_hasConnections ? std::chrono::milliseconds(m_invoicePollDelayMillisec) : m_setup.idleInvoicePeriod;
}

void IntegrationHandler::updatePollingTimersSlot()
{
    m_hasConnections = connectionsCount() > 0;
    m_prescriptionTimer->start(prescriptionPeriod());
    m_invoiceTimer->start(invoicePeriod());
}

// A tick while a poll of its kind still runs starts nothing: the running
// poll's window already reaches back to the mark, and a second one would
// post the same records again while the first still waits for the register.
void IntegrationHandler::pollPrescriptionsSlot()
{
    m_prescriptionTimer->stop();
    if (m_scriptPolls.busy())
        logLine(QStringLiteral("IntegrationHandler::pollPrescriptionsSlot    A script poll is still running; this tick starts none"));
    else
        pollPrescriptions(prescriptionLastUpdate(), QDateTime::currentDateTime(), false);
    m_prescriptionTimer->start(prescriptionPeriod());
}

void IntegrationHandler::pollInvoicesSlot()
{
    m_invoiceTimer->stop();
    if (m_invoicePolls.busy())
        logLine(QStringLiteral("IntegrationHandler::pollInvoicesSlot    An invoice poll is still running; this tick starts none"));
    else
        pollInvoices(invoiceLastUpdate(), QDateTime::currentDateTime(), false);
    m_invoiceTimer->start(invoicePeriod());
}

void IntegrationHandler::pollEnded(bool scripts)
{
    PollLane &polls = lane(scripts);
    --polls.running;
    if (polls.running == 0 && polls.waiting) {
        // Started from the event loop, once the poll that ended is gone.
        QMetaObject::invokeMethod(this, [this, scripts] { startWaitingPoll(scripts); }, Qt::QueuedConnection);
    }
}

void IntegrationHandler::startWaitingPoll(bool scripts)
{
    PollLane &polls = lane(scripts);
    // A poll started meanwhile takes the request with it when it ends.
    if (polls.running > 0 || !polls.waiting)
        return;
    pollForTerminal(scripts, *std::exchange(polls.waiting, std::nullopt));
}

void IntegrationHandler::pollForTerminal(bool scripts, const PollRequest &request)
{
    constexpr MissingItemBook::Read other = MissingItemBook::Read::Other;
    if (scripts)
        pollRecords<IntegrationItem>(request.from, request.to, request.ignoreRemoved, other);
    else
        pollRecords<IntegrationInvoiceItem>(request.from, request.to, request.ignoreRemoved, other);
}

void IntegrationHandler::setPrescriptionPollDelayMillisec(int delay)
{
    m_prescriptionPollDelayMillisec = delay;
    m_settings->setValue(prescriptionPollDelayKey, delay);
    Q_EMIT prescriptionPollDelayMillisecChanged();
    m_prescriptionTimer->start(std::chrono::milliseconds(delay));
}

void IntegrationHandler::setInvoicePollDelayMillisec(int delay)
{
    m_invoicePollDelayMillisec = delay;
    m_settings->setValue(invoicePollDelayKey, delay);
    Q_EMIT invoicePollDelayMillisecChanged();
    m_invoiceTimer->start(std::chrono::milliseconds(delay));
}

void IntegrationHandler::setEpochDate(const QDateTime &date)
{
    m_epochDate = date;
    m_settings->setValue(epochDateKey, date);
    Q_EMIT epochDateChanged();
}

void IntegrationHandler::setPrescriptionBufferMillisec(int buffer)
{
    if (buffer == m_prescriptionBufferMillisec)
        return;
    m_prescriptionBufferMillisec = buffer;
    m_settings->setValue(prescriptionBufferKey, buffer);
    markReach(true);
    Q_EMIT prescriptionBufferMillisecChanged();
}

void IntegrationHandler::setInvoiceBufferMillisec(int buffer)
{
    if (buffer == m_invoiceBufferMillisec)
        return;
    m_invoiceBufferMillisec = buffer;
    m_settings->setValue(invoiceBufferKey, buffer);
    markReach(false);
    Q_EMIT invoiceBufferMillisecChanged();
}

QDateTime IntegrationHandler::prescriptionLastUpdate() const
{
    return m_prescriptionMark;
}

QDateTime IntegrationHandler::invoiceLastUpdate() const
{
    return m_invoiceMark;
}

void IntegrationHandler::setPrescriptionLastUpdate(const QDateTime &dateTime)
{
    m_prescriptionMark = dateTime;
    m_markWriter->setValue(prescriptionLastUpdateKey, dateTime);
    markReach(true);
}

void IntegrationHandler::setInvoiceLastUpdate(const QDateTime &dateTime)
{
    m_invoiceMark = dateTime;
    m_markWriter->setValue(invoiceLastUpdateKey, dateTime);
    markReach(false);
}

QDateTime IntegrationHandler::pollsFrom(bool scripts) const
{
    const QDateTime mark = scripts ? m_prescriptionMark : m_invoiceMark;
    return mark.addMSecs(-(scripts ? m_prescriptionBufferMillisec : m_invoiceBufferMillisec));
}

void IntegrationHandler::markReach(bool scripts)
{
    // What was missed only before the polls' reach need not be named again:
    // the next read without it ends it. What only reads before it returned,
    // the polls will not read again.
    m_missingItems->markMoved(scripts ? MissingItemBook::Kind::Scripts : MissingItemBook::Kind::Invoices,
                              pollsFrom(scripts));
}

void IntegrationHandler::advanceLastUpdate(bool scripts, const QDateTime &windowStart, const QDateTime &windowEnd,
                                           const QDateTime &pollStart)
{
    const QDateTime mark = scripts ? m_prescriptionMark : m_invoiceMark;
    // A window that starts after the mark leaves a gap between them that
    // nobody fetched: the next poll must still start at the mark.
    if (mark.isValid() && windowStart.isValid() && windowStart > mark)
        return;
    // An older window asked for by a terminal ends before the poll began;
    // everything after its end is still to be fetched.
    const QDateTime reached = windowEnd.isValid() && windowEnd < pollStart ? windowEnd : pollStart;
    if (mark.isValid() && reached <= mark)
        return;
    if (scripts)
        setPrescriptionLastUpdate(reached);
    else
        setInvoiceLastUpdate(reached);
    // What only reads before the next poll's reach returned, the next polls
    // will not read again.
    const QDateTime readsFrom = pollsFrom(scripts);
    confirmed(scripts).forgetBefore(readsFrom);
    QList<QDateTime> &splits = scripts ? m_scriptSplits : m_invoiceSplits;
    splits.erase(splits.begin(), std::upper_bound(splits.begin(), splits.end(), readsFrom));
}

ConfirmedRecords &IntegrationHandler::confirmed(bool scripts)
{
    return scripts ? *m_confirmedScripts : *m_confirmedInvoices;
}

QCoro::Task<> IntegrationHandler::pollPrescriptions(QDateTime from, QDateTime to, bool ignoreRemoved)
{
    return pollRecords<IntegrationItem>(std::move(from), std::move(to), ignoreRemoved, MissingItemBook::Read::Poll);
}

QCoro::Task<> IntegrationHandler::pollInvoices(QDateTime from, QDateTime to, bool ignoreRemoved)
{
    return pollRecords<IntegrationInvoiceItem>(std::move(from), std::move(to), ignoreRemoved,
                                               MissingItemBook::Read::Poll);
}

// Scripts and invoices are polled alike; only the switch, the partner call,
// the hand-off and the stored mark differ.
template <typename Item>
QCoro::Task<> IntegrationHandler::pollRecords(QDateTime from, QDateTime to, bool ignoreRemoved,
                                              MissingItemBook::Read read)
{
    constexpr bool scripts = std::is_same_v<Item, IntegrationItem>;
    // An integration that has not read its settings counts as switched off:
    // the poll would pass it by and still move the mark past its records.
    setUpIntegrations();
    if (!m_integrationsReady) {
        // Asked while the set-up waits on a partner in an event loop of its
        // own: the mark stays, and the next poll covers the window.
        logLine(QStringLiteral("IntegrationHandler::pollRecords    Not polled: the integrations are still being set up"));
        co_return;
    }
    const QPointer<IntegrationHandler> self(this);
    ++lane(scripts).running;
    // On every way out; a handler that went took its lanes with it.
    const auto ended = qScopeGuard([self] {
        if (self)
            self->pollEnded(scripts);
    });
    const QDateTime started = QDateTime::currentDateTime();
    from = from.addMSecs(-(scripts ? m_prescriptionBufferMillisec : m_invoiceBufferMillisec));

    // The integrations there when the poll starts: one that goes before it
    // is read leaves its records of the window unread.
    Integrations polled;
    for (auto it = m_integrations.cbegin(); it != m_integrations.cend(); ++it)
        if (it.value())
            polled.append({it.key(), it.value()});

    QList<Item *> items;
    // The integrations whose records those are.
    QStringList readers;
    // A partner failed: nothing of it was read.
    bool failed = false;
    // Records partners named may still come: what came goes, but the mark
    // stays before where they may lie.
    QDateTime holdAt;
    Integrations overCap;
    for (const auto &[identifier, integration] : std::as_const(polled)) {
        Reading<Item> reading = co_await readIntegration<Item>(identifier, integration, {from, to}, read, m_missingItems);
        if (!self) {
            qDeleteAll(reading.items);
            qDeleteAll(items);
            co_return;
        }
        if (reading.delivers()) {
            items.append(reading.items);
            readers << identifier;
        }
        switch (reading.outcome) {
        case Reading<Item>::Waiting:
            holdAt = earlier(holdAt, reading.waitsFrom);
            break;
        case Reading<Item>::OverCap:
            overCap.append({identifier, integration});
            break;
        case Reading<Item>::Failed:
            failed = true;
            break;
        case Reading<Item>::Whole:
        case Reading<Item>::Skipped:
            break;
        }
    }

    const bool handedOver = co_await deliver(std::move(items), ignoreRemoved, {from, to}, readers);
    if (!self)
        co_return;
    if (!overCap.isEmpty()) {
        // A register that failed the hand-off likely fails the parts too.
        // While a partner fails, the parts are read all the same: what the
        // register has of them does not go again at the next poll, and the
        // pharmacy's records are not to wait for another partner; but the
        // mark cannot move over them.
        if (handedOver)
            co_await readInParts<Item>(std::move(overCap), from, to, ignoreRemoved, started, failed ? from : holdAt);
        else
            logLine(pollName<Item>() + QStringLiteral("    %1 holds more in %2 to %3 than one read may carry: read in parts once the "
                                     "register takes the rest of the poll")
                          .arg(identifiersOf(overCap), from.toString(Qt::ISODateWithMs), to.toString(Qt::ISODateWithMs)));
        co_return;
    }
    if (!failed && handedOver)
        advanceLastUpdate(scripts, from, earlier(to, holdAt), started);
}

template <typename Item>
QCoro::Task<bool> IntegrationHandler::deliver(QList<Item *> items, bool ignoreRemoved, MissingItemBook::Window window,
                                              QStringList readers)
{
    constexpr bool scripts = std::is_same_v<Item, IntegrationItem>;
    constexpr MissingItemBook::Kind kind = scripts ? MissingItemBook::Kind::Scripts : MissingItemBook::Kind::Invoices;
    const QPointer<IntegrationHandler> self(this);
    if (!items.isEmpty()) {
        QSet<QString> held;
        const bool handedOver = co_await updateRecords(std::move(items), ignoreRemoved, std::optional(window), &held);
        if (!self)
            co_return false;
        if (!handedOver) {
            // What stayed back, and what went in the batches the register
            // took before one failed, it has as it was read: no later read
            // that leaves it out need hold the mark for it.
            for (const QString &reader : std::as_const(readers))
                m_missingItems->registerHolds(reader, kind, window, held);
            co_return false;
        }
    }
    for (const QString &reader : std::as_const(readers))
        m_missingItems->reachedRegister(reader, kind, window);
    co_return true;
}

template <typename Item>
QCoro::Task<> IntegrationHandler::readInParts(Integrations integrations, QDateTime from, QDateTime to,
                                              bool ignoreRemoved, QDateTime started, QDateTime holdAt)
{
    constexpr bool scripts = std::is_same_v<Item, IntegrationItem>;
    const QString name = pollName<Item>();
    const QPointer<IntegrationHandler> self(this);
    struct Part {
        QDateTime from;
        QDateTime to;
    };
    // The parts still to read, the next one last.
    QList<Part> parts;
    int splits = 0;
    QList<QDateTime> &known = scripts ? m_scriptSplits : m_invoiceSplits;
    const auto split = [&](const Part &part, const Integrations &tooLarge) {
        const QString window = QStringLiteral("%1 to %2").arg(part.from.toString(Qt::ISODateWithMs),
                                                               part.to.toString(Qt::ISODateWithMs));
        const qint64 length = part.from.msecsTo(part.to);
        if (length < 2) {
            logLine(name + QStringLiteral("    FAILED: %1 holds more in %2 than one read may carry, and the window "
                                          "cannot be split further")
                               .arg(identifiersOf(tooLarge), window));
            return false;
        }
        if (splits == maximumSplits) {
            logLine(name + QStringLiteral("    FAILED: %1 holds more in %2 than one read may carry; this poll has split "
                                          "its window %3 times, the next one reads on from the mark")
                               .arg(identifiersOf(tooLarge), window)
                               .arg(maximumSplits));
            return false;
        }
        ++splits;
        const QDateTime middle = part.from.addMSecs(length / 2);
        logLine(name + QStringLiteral("    %1 holds more in %2 than one read may carry: read in two parts, split at %3")
                           .arg(identifiersOf(tooLarge), window, middle.toString(Qt::ISODateWithMs)));
        parts.append({middle, part.to});
        parts.append({part.from, middle});
        if (known.size() < maximumKnownSplits)
            known.insert(std::lower_bound(known.begin(), known.end(), middle), middle);
        return true;
    };
    // Where earlier polls split the window: while the mark is held, every
    // poll reads the same window again, and halving it anew from its start
    // would spend the poll's halvings, and a read up to the cap each, on
    // what the last poll found already. A fault in one of those reads would
    // leave a part with a burst of records behind it unread poll after poll.
    QList<QDateTime> inside;
    for (const QDateTime &point : std::as_const(known))
        if (from < point && point < to)
            inside.append(point);
    if (inside.isEmpty()) {
        if (!split({from, to}, integrations))
            co_return;
    } else {
        logLine(name + QStringLiteral("    %1 holds more in %2 to %3 than one read may carry: read in %4 parts, split "
                                      "where earlier polls split it")
                           .arg(identifiersOf(integrations), from.toString(Qt::ISODateWithMs),
                                to.toString(Qt::ISODateWithMs))
                           .arg(inside.size() + 1));
        parts.append({inside.constLast(), to});
        for (qsizetype i = inside.size() - 1; i > 0; --i)
            parts.append({inside.at(i - 1), inside.at(i)});
        parts.append({from, inside.constFirst()});
    }
    const MissingItemBook::Kind kind = scripts ? MissingItemBook::Kind::Scripts : MissingItemBook::Kind::Invoices;
    // What the parts handed over wait for, by partner. A later part may bring
    // a record an earlier one named and did not return, so where those still
    // hold the mark is asked of the book before each move.
    QHash<QString, QSet<QString>> waiting;
    while (!parts.isEmpty()) {
        const Part part = parts.takeLast();
        QList<Item *> items;
        QStringList readers;
        QHash<QString, QSet<QString>> partWaits;
        bool failed = false;
        Integrations tooLarge;
        for (const auto &[identifier, integration] : std::as_const(integrations)) {
            Reading<Item> reading =
                co_await readIntegration<Item>(identifier, integration, {part.from, part.to},
                                               MissingItemBook::Read::Part, m_missingItems);
            if (!self) {
                qDeleteAll(reading.items);
                qDeleteAll(items);
                co_return;
            }
            if (reading.delivers()) {
                items.append(reading.items);
                readers << identifier;
            }
            if (reading.outcome == Reading<Item>::Waiting)
                partWaits[identifier].unite(reading.waitsFor);
            else if (reading.outcome == Reading<Item>::OverCap)
                tooLarge.append({identifier, integration});
            else if (reading.outcome == Reading<Item>::Failed)
                failed = true;
        }
        // A part dropped before its hand-off is read again, at once in
        // smaller parts or by the next poll: what it waited for does not
        // hold the mark, as those reads name it again where it lies, and
        // what it returned the book holds as a read the register did not
        // take.
        if (!tooLarge.isEmpty() && !failed) {
            // What came of the part goes again with its halves.
            qDeleteAll(items);
            if (!split(part, tooLarge))
                co_return;
            continue;
        }
        if (failed) {
            // What came of a part a partner failed goes again with the next
            // poll, which reads it again from the mark, held before it. The
            // parts after it are read and handed over all the same: a fault
            // (a page that timed out, a call refused once) costs the next
            // poll this part, not every record after it for as long as
            // faults keep coming.
            qDeleteAll(items);
            holdAt = earlier(holdAt, part.from);
            continue;
        }
        const bool handedOver = co_await deliver(std::move(items), ignoreRemoved, {part.from, part.to}, readers);
        if (!self || !handedOver)
            co_return;
        for (auto it = partWaits.cbegin(); it != partWaits.cend(); ++it)
            waiting[it.key()].unite(it.value());
        // The parts go in order, so the mark moves over each one read whole,
        // and the next poll starts where the first part that failed began.
        // A record still waited for, or a partner that failed the poll or an
        // earlier part, holds it; the parts after it are read and handed
        // over all the same. Every part before this one was handed over or
        // holds the mark before it, so the parts read so far reach back to
        // the window's start.
        QDateTime hold = holdAt;
        for (auto it = waiting.cbegin(); it != waiting.cend(); ++it)
            hold = earlier(hold, m_missingItems->holdsFrom(it.key(), kind, it.value()));
        advanceLastUpdate(scripts, from, earlier(part.to, hold), started);
    }
}

template <typename Item>
QCoro::Task<bool> IntegrationHandler::updateRecords(QList<Item *> items, bool ignoreRemoved,
                                                   std::optional<MissingItemBook::Window> read,
                                                   QSet<QString> *held)
{
    constexpr bool scripts = std::is_same_v<Item, IntegrationItem>;
    const network::DataType outcome = scripts ? network::DataType::PrescriptionUpdate : network::DataType::InvoiceUpdate;
    HandOff handOff{
        .name = scripts ? QStringLiteral("IntegrationHandler::updatePrescriptions")
                        : QStringLiteral("IntegrationHandler::updateInvoices"),
        .what = scripts ? QStringLiteral("prescriptions") : QStringLiteral("invoices"),
        .ignoreRemoved = ignoreRemoved,
        .epoch = m_epochDate.isValid() ? m_epochDate.date() : QDate(),
        .book = &confirmed(scripts),
        .keepBack = read.has_value(),
        .window = read.value_or(MissingItemBook::Window{}),
        .held = held,
        .announce = [this, outcome](QJsonArray news, QJsonArray modified, QJsonArray deleted) {
            return sendOutcome(outcome, std::move(news), std::move(modified), std::move(deleted));
        },
        .owner = this,
    };
    return handOver(std::move(items), std::move(handOff));
}

QCoro::Task<bool> IntegrationHandler::updatePrescriptions(QList<IntegrationItem *> items, bool ignoreRemoved)
{
    return updateRecords(std::move(items), ignoreRemoved, std::nullopt);
}

QCoro::Task<bool> IntegrationHandler::updateInvoices(QList<IntegrationInvoiceItem *> items, bool ignoreRemoved)
{
    return updateRecords(std::move(items), ignoreRemoved, std::nullopt);
}

QCoro::Task<bool> IntegrationHandler::sendOutcome(network::DataType type, QJsonArray news, QJsonArray modified,
                                                  QJsonArray deleted)
{
    const QPointer<IntegrationHandler> self(this);
    const QString outcome =
        co_await compactOn(&m_outcomeThread, std::move(news), std::move(modified), std::move(deleted));
    if (!self)
        co_return false;
    send(type, outcome);
    // The records go in a turn of their own.
    co_await yieldToEvents();
    co_return !self.isNull();
}

void IntegrationHandler::receive(network::DataType type, QString message)
{
    switch (type) {
    case network::DataType::PollPrescriptions:
    case network::DataType::PollInvoices: {
        const QStringList parts = message.split(u'|');
        if (parts.size() < 3) {
            qInfo().noquote() << "IntegrationHandler::receive" << "Poll request ignored, it needs a start, an end and a"
                              << "flag:" << message;
            return;
        }
        const bool scripts = type == network::DataType::PollPrescriptions;
        const QDateTime start = QDateTime::fromString(parts.at(0), Qt::TextDate);
        const QDateTime end = QDateTime::fromString(parts.at(1), Qt::TextDate);
        const bool ignoreRemoved = parts.at(2) == QLatin1String("true");
        const QDateTime to = end.isValid() ? end : QDateTime::currentDateTime();
        const QDateTime from = start.isValid() ? start : scripts ? prescriptionLastUpdate() : invoiceLastUpdate();
        PollLane &polls = lane(scripts);
        if (polls.busy()) {
            // One request waits behind the running poll; a later one widens
            // its window to cover both and brings its own flag.
            PollRequest &waiting = polls.waiting ? *polls.waiting : polls.waiting.emplace(PollRequest{from, to, ignoreRemoved});
            waiting.from = std::min(waiting.from, from);
            waiting.to = std::max(waiting.to, to);
            waiting.ignoreRemoved = ignoreRemoved;
            qInfo().noquote() << QStringLiteral("IntegrationHandler::receive    %1 poll is still running; the request "
                                                "waits for it: %2 to %3")
                                     .arg(scripts ? QStringLiteral("A script") : QStringLiteral("An invoice"),
                                          waiting.from.toString(), waiting.to.toString());
            return;
        }
        pollForTerminal(scripts, {from, to, ignoreRemoved});
        return;
    }
    case network::DataType::IntegrationStatusRequest: {
        setUpIntegrations();
        const db::DbStatus *status = db::currentDbStatus.get();
        if (!status || !status->dbAuthorized()) {
            send(network::DataType::IntegrationStatusResponse,
                 QStringLiteral("false|%1").arg(status ? status->dbAuthorizationMessage() : QString()));
            return;
        }
        for (const QPointer<IntegrationApi> &integration : std::as_const(m_integrations)) {
            if (integration && integration->isActive()) {
                send(network::DataType::IntegrationStatusResponse, QStringLiteral("true|Tolvane Integration is active"));
                return;
            }
        }
        send(network::DataType::IntegrationStatusResponse,
             QStringLiteral("false|Tolvane Integration cannot connect to any integration partners."));
        return;
    }
    default:
        return;
    }
}

QString IntegrationHandler::cloudServer() const
{
    return m_settings->value(cloudServerKey, QString()).toString();
}

QString IntegrationHandler::cloudLocationKey() const
{
    return m_settings->value(cloudKeyKey, QString()).toString();
}

QString IntegrationHandler::cloudUsername() const
{
    return m_settings->value(cloudUserKey, QString()).toString();
}

QString IntegrationHandler::cloudPassword() const
{
    if (m_settings->value(cloudEncryptedKey, false).toBool())
        return decryptString(m_settings->value(cloudPasswordKey, encryptString(QString())).toString());
    return m_settings->value(cloudPasswordKey, QString()).toString();
}

int IntegrationHandler::cloudUploadFrequencyDays() const
{
    return m_settings->value(cloudFrequencyKey, 7).toInt();
}

void IntegrationHandler::setCloudLocationKey(const QString &key)
{
    m_settings->setValue(cloudKeyKey, key);
    Q_EMIT cloudLocationKeyChanged();
}

void IntegrationHandler::setCloudUsername(const QString &user)
{
    m_settings->setValue(cloudUserKey, user);
    Q_EMIT cloudUsernameChanged();
}

void IntegrationHandler::setCloudPassword(const QString &password)
{
    // Never in the clear, not even until the cloud link re-reads it.
    m_settings->setValue(cloudPasswordKey, encryptString(password));
    m_settings->setValue(cloudEncryptedKey, true);
    Q_EMIT cloudPasswordChanged();
}

void IntegrationHandler::setCloudLoginError(const QString &failure)
{
    if (failure == m_cloudLoginError)
        return;
    m_cloudLoginError = failure;
    Q_EMIT cloudLoginErrorChanged();
}

void IntegrationHandler::setCloudParameters(const QString &cloudServer, const QString &cloudLocationKey,
                                            const QString &cloudUsername, const QString &cloudPassword,
                                            int cloudUploadFrequencyDays)
{
    m_settings->setValue(cloudServerKey, cloudServer);
    Q_EMIT cloudServerChanged();
    setCloudLocationKey(cloudLocationKey);
    setCloudUsername(cloudUsername);
    setCloudPassword(cloudPassword);
    m_settings->setValue(cloudFrequencyKey, cloudUploadFrequencyDays);
    Q_EMIT cloudUploadFrequencyDaysChanged();

    PyxoraCloud::IntegrationManager *link = PyxoraCloud::currentIntegrationManager.get();
    if (!link)
        return;
    link->setParameters();
    link->initialise();
    if (!m_cloudOutcomeConnected) {
        connect(link, &PyxoraCloud::IntegrationManager::authorisationCompletedOK, this, [this] {
            setCloudLoginError(QString());
            m_isCloudActive = true;
            Q_EMIT isCloudActiveChanged();
        });
        connect(link, &PyxoraCloud::IntegrationManager::authorisationCompletedE, this, [this](const QString &failure) {
            setCloudLoginError(failure);
            m_isCloudActive = false;
            Q_EMIT isCloudActiveChanged();
        });
        m_cloudOutcomeConnected = true;
    }
    link->authorise();
}

void IntegrationHandler::setCloudParameters(const QString &cloudLocationKey, const QString &cloudUsername,
                                            const QString &cloudPassword)
{
    setCloudLocationKey(cloudLocationKey);
    setCloudUsername(cloudUsername);
    setCloudPassword(cloudPassword);
    if (PyxoraCloud::IntegrationManager *link = PyxoraCloud::currentIntegrationManager.get()) {
        link->setParameters();
        link->initialise();
    }
}

void IntegrationHandler::initiateManualUpload()
{
    if (PyxoraCloud::IntegrationManager *link = PyxoraCloud::currentIntegrationManager.get())
        link->checkCloudUploadRequirement();
}

void IntegrationHandler::onUploadRequested(const QDateTime &from, const QDateTime &to,
                                           const QString &integrationEndpoint, bool isInitialUpload,
                                           const QString &token)
{
    // The upload token stays out of the log.
    qInfo() << "Recieved request to upload: From-" << from << " To-" << to << " For-" << integrationEndpoint
            << " IsInitialUpload-" << isInitialUpload;
    extractAnalyticsData(integrationEndpoint, from, to, isInitialUpload, token);
}

void IntegrationHandler::extractAnalyticsData(const QString &integrationEndpoint, const QDateTime &from,
                                              const QDateTime &to, bool isInitialUpload, const QString &token)
{
    setUpIntegrations();
    const QMutexLocker lock(&m_mutex);
    const QPointer<IntegrationApi> integration = m_integrations.value(integrationEndpoint);
    const QString name = QStringLiteral("IntegrationHandler::extractAnalyticsData");

    if (integrationEndpoint == pyxoraIdentifier) {
        qInfo() << "Recieved request to upload: From-" << from << " To-" << to << " For-" << integrationEndpoint
                << " IsInitialUpload-" << isInitialUpload;
        auto *pyxora = qobject_cast<PyxoraApi *>(integration.data());
        if (!pyxora)
            return;
        if (pyxora->isExtracting() || m_extractions.value(integrationEndpoint).busy()) {
            logLine(name + QStringLiteral("    Refused: the previous extraction of ") + integrationEndpoint
                  + QStringLiteral(" is still running"));
            return;
        }
        // The register backend is the data source here: without one that
        // accepts this agent there is nothing to extract from.
        const db::DbStatus *status = db::currentDbStatus.get();
        if (!db::currentDb || !status || !status->dbAuthorized()) {
            logLine(name + QStringLiteral("    FAILED: the register backend is not available"));
            Q_EMIT fileTransferStatusUpdate(ExtractionError, integrationEndpoint, QString());
            return;
        }
        pyxora->processUploadRequest(from, to, isInitialUpload, token);
        return;
    }

    if (!integration || !integration->isActive())
        return;
    if (m_extractions.value(integrationEndpoint).busy()) {
        logLine(name + QStringLiteral("    Refused: the previous extraction of ") + integrationEndpoint
              + QStringLiteral(" is still running"));
        return;
    }
    m_extractions[integrationEndpoint].extracting = true;
    runExtraction(integration, integrationEndpoint, from, to, isInitialUpload, token);
}

QCoro::Task<> IntegrationHandler::runExtraction(QPointer<IntegrationApi> integration, QString identifier,
                                                QDateTime from, QDateTime to, bool isInitialUpload, QString token)
{
    const QPointer<IntegrationHandler> self(this);
    IntegrationApi *target = integration.data();
    const std::shared_ptr<ExtractionRuns> runs = m_extractionRuns;
    using Hook = void (IntegrationApi::*)(QDateTime, QDateTime, bool, QNetworkAccessManager *, QString);
    struct Step {
        QString fileType;
        Hook hook;
    };
    const QList<Step> steps{{QStringLiteral("patient"), &IntegrationApi::extractPatientData},
                            {QStringLiteral("script"), &IntegrationApi::extractScriptData},
                            {QStringLiteral("pos"), &IntegrationApi::extractPosData}};

    // The handler only under the lock, and only before it goes.
    co_await QtConcurrent::run(extractionThreads(), [handler = this, target, runs, steps, identifier, from, to,
                                                     isInitialUpload, token] {
        // The hooks' network access goes through a manager of this thread.
        QNetworkAccessManager manager;
        for (const Step &step : steps) {
            {
                const QMutexLocker lock(&runs->mutex);
                if (runs->stopping)
                    return;
                runs->inHook.append(target);
                Q_EMIT handler->fileTransferStatusUpdate(ExtractionProcessing, identifier, step.fileType);
            }
            bool failed = false;
            try {
                (target->*step.hook)(from, to, isInitialUpload, &manager, token);
            } catch (const std::exception &error) {
                qWarning().noquote() << "IntegrationHandler::extractAnalyticsData" << identifier << step.fileType
                                     << "extraction failed:" << error.what();
                failed = true;
            } catch (...) {
                qWarning().noquote() << "IntegrationHandler::extractAnalyticsData" << identifier << step.fileType
                                     << "extraction failed";
                failed = true;
            }
            const QMutexLocker lock(&runs->mutex);
            runs->inHook.removeOne(target);
            runs->hookEnded.wakeAll();
            if (failed && !runs->stopping)
                Q_EMIT handler->fileTransferStatusUpdate(ExtractionError, identifier, step.fileType);
        }
    });
    if (!self) {
        // Still there after the handler went: it was left to this job's
        // hook, which is back now.
        delete integration.data();
        co_return;
    }
    ExtractionState &state = m_extractions[identifier];
    state.extracting = false;
    if (!state.busy())
        m_extractions.remove(identifier);
}

bool IntegrationHandler::waitForAnalyticsThreads(std::chrono::milliseconds timeout)
{
    const QDeadlineTimer deadline(timeout);
    return extractionThreads()->waitForDone(deadline) && m_compressionThread.waitForDone(deadline);
}

void IntegrationHandler::zipFile(QString fileName, QString fileNameZip, QDateTime dateTime, bool isInitialUpload,
                                 QString fileType, QString dispensingName, QString token)
{
    ++m_extractions[dispensingName].filesInFlight;
    auto *watcher = new QFutureWatcher<int>(this);
    connect(watcher, &QFutureWatcher<int>::finished, this,
            [this, watcher, fileName, fileNameZip, dateTime, isInitialUpload, fileType, dispensingName, token] {
                watcher->deleteLater();
                if (watcher->isCanceled())
                    return;
                if (watcher->result() != 0) {
                    logLine(QStringLiteral("IntegrationHandler::zipFile    Unable to compress ") + fileName);
                    Q_EMIT fileTransferStatusUpdate(ExtractionError, dispensingName, fileType);
                    fileDone(dispensingName);
                    return;
                }
                Q_EMIT zipCompleted(fileNameZip, dateTime, isInitialUpload, fileType, dispensingName, token);
            });
    connect(watcher, &QFutureWatcher<int>::canceled, this, [this, watcher, fileType, dispensingName] {
        watcher->deleteLater();
        qDebug() << "IntegrationHandler::zipFile::<lambda_2>::operator ()" << ": Failed";
        Q_EMIT fileTransferStatusUpdate(ExtractionError, dispensingName, fileType);
        fileDone(dispensingName);
    });
    watcher->setFuture(QtConcurrent::run(&m_compressionThread, &compressFile, fileName, fileNameZip, 9, 1));
}

void IntegrationHandler::onZipCompleted(const QString &fileName, const QDateTime &dateTime, bool isInitialUpload,
                                        const QString &fileType, const QString &dispensingName, const QString &token)
{
    Q_EMIT fileTransferStatusUpdate(ExtractionComplete, dispensingName, fileType);
    uploadAnalyticsData(fileName, dateTime, isInitialUpload, fileType, dispensingName, token);
}

void IntegrationHandler::uploadAnalyticsData(QString fileName, QDateTime dateTime, bool isInitialUpload,
                                             QString fileType, QString dispensingName, QString token)
{
    const QString name = QStringLiteral("IntegrationHandler::uploadAnalyticsData");
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        logLine(name + QStringLiteral("    Unable to open file for uploading: ") + fileName);
        Q_EMIT fileTransferStatusUpdate(UploadError, dispensingName, fileType);
        fileDone(dispensingName);
        return;
    }
    file.close();
    const std::shared_ptr<PyxoraCloud::General> general = PyxoraCloud::sharedGeneral;
    if (!general) {
        logLine(name + QStringLiteral("    Unable to upload, the cloud analytics link is not set up: ") + fileName);
        Q_EMIT fileTransferStatusUpdate(UploadError, dispensingName, fileType);
        fileDone(dispensingName);
        return;
    }
    logLine(name + QStringLiteral("    Uploading ") + dateTime.toString(Qt::TextDate) + QStringLiteral(" ") + fileType);

    // The uploader reports to the handler while there is one, and goes
    // after its final signal in any case. The file is read from disk while
    // it goes out, so it stays this integration's until the upload ends: a
    // new extraction would otherwise replace it under the upload or before
    // its repeat.
    auto *uploader = new PyxoraCloud::ApiUpload(general);
    const QPointer<IntegrationHandler> self(this);
    connect(uploader, &PyxoraCloud::ApiUpload::uploadCompletedOK, uploader,
            [self, uploader, dispensingName, fileType] {
                if (self) {
                    Q_EMIT self->fileTransferStatusUpdate(UploadComplete, dispensingName, fileType);
                    self->fileDone(dispensingName);
                }
                uploader->deleteLater();
            });
    connect(uploader, &PyxoraCloud::ApiUpload::uploadCompletedE, uploader,
            [self, uploader, dispensingName, fileType] {
                if (self) {
                    Q_EMIT self->fileTransferStatusUpdate(UploadError, dispensingName, fileType);
                    self->fileDone(dispensingName);
                }
                uploader->deleteLater();
            });
    Q_EMIT fileTransferStatusUpdate(UploadProcessing, dispensingName, fileType);
    uploader->upload(dateTime, dispensingName, fileType, isInitialUpload, token,
                     PyxoraCloud::PYXC_HttpFileElement{QString(), fileName, QString(), QString()}, 1);
}

void IntegrationHandler::fileDone(const QString &dispensingName)
{
    const auto found = m_extractions.find(dispensingName);
    if (found == m_extractions.end())
        return;
    found->filesInFlight = std::max(0, found->filesInFlight - 1);
    if (!found->busy())
        m_extractions.erase(found);
}
