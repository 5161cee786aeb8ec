/*
 * Serves an upload request by reading statistics, products and drug register entries from
 * db::currentDb into three JSON buffer files. processUploadRequest starts three coroutines on the
 * main thread, which interleave at their awaits; each writes its own file and ends in
 * finaliseBufferFile or extractionFailed. They share m_running, which is raised before they start
 * and lowered by a scope guard in each, so isExtracting covers the whole request. The object may
 * be destroyed during an await, so members are used afterwards only behind a check of the QPointer
 * self.
 */
#include "partners/pyxora/PyxoraApi.h"

#include "backend/db/Db.h"
#include "backend/settings/SettingsStore.h"

#include <QDebug>
#include <QPointer>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>

#include <algorithm>
#include <exception>

namespace {
const QString enabledKey = QStringLiteral("Integration/PyxoraEnabled");
const QString statsType = QStringLiteral("stats");
const QString productListType = QStringLiteral("productlist");
const QString drugRegisterType = QStringLiteral("drugregister");

// After a whole array the write position stands just behind its ","; the
// "," and the array's own "]" become blanks so that finaliseBufferFile
// closes the file's array there.
bool blankArrayTail(QFile *file)
{
    // A closed file or a failed seek returns false before anything is written, and a short write
    // counts as failure too.
    return file->isOpen() && file->seek(file->pos() - 1) && file->write("  ", 2) == 2;
}

QString exceptionText(const std::exception_ptr &error)
{
    // Rethrowing is the way to reach the exception's type from the pointer, which must not be
    // null. An exception not derived from std::exception falls through to the general text.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
    }
    return QStringLiteral("unknown error");
}
} // namespace

PyxoraApi::PyxoraApi(QObject *parent)
    : IntegrationApi(parent)
    , m_settings(tv::settings::open(this).release())
{
    // identifier() is virtual, but during construction the call resolves to this class's own
    // version, so the names start with "pyxora", as in "pyxora_initialBufferStats.json".
    const QString base = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + u'/' + identifier();
    m_statsFile.setFileName(base + QStringLiteral("_initialBufferStats.json"));
    m_statsGzipFile.setFileName(base + QStringLiteral("_initialBufferStats.gzip"));
    m_productListFile.setFileName(base + QStringLiteral("_initialBufferProductList.json"));
    m_productListGzipFile.setFileName(base + QStringLiteral("_initialBufferProductList.gzip"));
    m_drugRegisterFile.setFileName(base + QStringLiteral("_initialBufferDrugRegister.json"));
    m_drugRegisterGzipFile.setFileName(base + QStringLiteral("_initialBufferDrugRegister.gzip"));
}

bool PyxoraApi::testConnection()
{
    m_error.clear();
    Q_EMIT errorChanged();
    return true;
}

bool PyxoraApi::tryActivate()
{
    // testConnection has no failing path here, so this activates even when the integration is
    // switched off.
    setActive(testConnection());
    return isActive();
}

void PyxoraApi::setActive(bool active)
{
    if (active && !isActive())
        qInfo().noquote() << QStringLiteral("Pyxora api activated");
    else if (!active && isActive())
        qInfo().noquote() << QStringLiteral("Pyxora api deactivated");
    IntegrationApi::setActive(active);
}

void PyxoraApi::setEnabled(bool enabled)
{
    if (enabled == isEnabled())
        return;
    m_settings->setValue(enabledKey, enabled);
    IntegrationApi::setEnabled(enabled);
    // Switching on leaves the integration inactive until tryActivate or setActive is called.
    if (!enabled)
        setActive(false);
}

QString PyxoraApi::identifier() const
{
    return QStringLiteral("pyxora");
}

void PyxoraApi::processUploadRequest(QDateTime from, QDateTime to, bool isInitialUpload, QString token)
{
    // The upload token stays out of the log.
    qInfo() << "Recieved request to upload: From-" << from << " To-" << to << "token: ";
    if (!db::currentDb) {
        // Before the first backend has been chosen there is nothing to read.
        const QString name = QStringLiteral("PyxoraApi::processUploadRequest");
        const QString reason = QStringLiteral("No register backend");
        // The request promises three files, so three failures are reported. m_running is untouched
        // because no coroutine has started to lower it again.
        extractionFailed(name, reason, &m_statsFile, statsType);
        extractionFailed(name, reason, &m_productListFile, productListType);
        extractionFailed(name, reason, &m_drugRegisterFile, drugRegisterType);
        return;
    }
    // Raised by three at once, before the first start. A coroutine runs on the caller's stack
    // until it first suspends and may even finish there; counted one by one, m_running could fall
    // to 0 with extractions still to start.
    m_running += 3;
    extractStatsCo(to, token);
    extractProductListCo(to, token);
    // The register arrives in pages that are appended one after another, so its file is emptied
    // once before the first page. The other two extractions reset their files themselves when
    // their data has arrived.
    resetBufferFile(&m_drugRegisterFile);
    extractDrugRegisterCo(from, to, isInitialUpload, token);
}

QCoro::Task<> PyxoraApi::extractStatsCo(QDateTime to, QString token)
{
    const QPointer<PyxoraApi> self(this);
    // Runs on each way out, including the early co_return statements. Without it one failed
    // extraction would leave isExtracting true for good.
    const auto done = qScopeGuard([self] {
        if (self)
            --self->m_running;
    });
    QJsonObject stats;
    try {
        stats = co_await db::currentDb->extractStats(db::Cancel::fresh());
    } catch (...) {
        if (self)
            extractionFailed(QStringLiteral("PyxoraApi::extractStats"), exceptionText(std::current_exception()),
                             &m_statsFile, statsType);
        co_return;
    }
    // The await may have outlived the object; touching a member file then would be a use after
    // free.
    if (!self)
        co_return;
    // Reset only now that the data is here: a failed extraction leaves the file's previous content
    // in place.
    resetBufferFile(&m_statsFile);
    appendObjectToBufferFile(stats, &m_statsFile);
    // The statistics are passed on with the initial-upload flag false whatever the request said;
    // only the drug register carries the request's flag.
    finaliseBufferFile(statsType, to, false, &m_statsFile, &m_statsGzipFile, token);
}

QCoro::Task<> PyxoraApi::extractProductListCo(QDateTime to, QString token)
{
    const QPointer<PyxoraApi> self(this);
    const auto done = qScopeGuard([self] {
        if (self)
            --self->m_running;
    });
    QJsonArray products;
    try {
        products = co_await db::currentDb->extractProducts(db::Cancel::fresh());
    } catch (...) {
        if (self)
            extractionFailed(QStringLiteral("PyxoraApi::extractProducts"), exceptionText(std::current_exception()),
                             &m_productListFile, productListType);
        co_return;
    }
    if (!self)
        co_return;
    resetBufferFile(&m_productListFile);
    appendArrayToBufferFile(products, &m_productListFile);
    blankArrayTail(&m_productListFile);
    finaliseBufferFile(productListType, to, false, &m_productListFile, &m_productListGzipFile, token);
}

// The parameters are taken by value because they are read after suspensions, when a caller's own
// variables may be gone.
QCoro::Task<> PyxoraApi::extractDrugRegisterCo(QDateTime from, QDateTime to, bool isInitialUpload, QString token)
{
    const QPointer<PyxoraApi> self(this);
    const auto done = qScopeGuard([self] {
        if (self)
            --self->m_running;
    });
    const QString name = QStringLiteral("PyxoraApi::extractDrugRegisterEntries");
    // Without both ends the months would never reach the end.
    if (!from.isValid() || !to.isValid()) {
        extractionFailed(name, QStringLiteral("Invalid window"), &m_drugRegisterFile, drugRegisterType);
        co_return;
    }
    bool appended = false;
    // From 15 January to 20 March the pages are 15 January to 15 February, 15 February to 15
    // March, and 15 March to 21 March, the last cut at one day after to. The next start is
    // computed exactly as the previous page end was, so the pages meet without a gap even when a
    // month is shorter: 31 January steps to 28 February (in a common year), then 28 March.
    for (QDateTime start = from;; start = start.addMonths(1)) {
        const QDateTime pageEnd = std::min(to.addDays(1), start.addMonths(1));
        // The backend may have been replaced, or dropped, between two pages.
        if (!db::currentDb) {
            extractionFailed(name, QStringLiteral("No register backend"), &m_drugRegisterFile, drugRegisterType);
            co_return;
        }
        QJsonArray entries;
        try {
            entries = co_await db::currentDb->extractDrugRegisterEntries(start, pageEnd, db::Cancel::fresh());
        } catch (...) {
            // Pages appended earlier stay in the file, but it is not finalised; the next request
            // that finds a backend resets it.
            if (self)
                extractionFailed(name, exceptionText(std::current_exception()), &m_drugRegisterFile, drugRegisterType);
            co_return;
        }
        if (!self)
            co_return;
        // A month without entries adds nothing, and appended records whether there is an array
        // tail to blank at the end.
        if (!entries.isEmpty()) {
            appendArrayToBufferFile(entries, &m_drugRegisterFile);
            appended = true;
        }
        if (!(pageEnd < to))
            break;
    }
    if (appended)
        blankArrayTail(&m_drugRegisterFile);
    // A window without a single entry is still finalised, so it counts as an empty result and not
    // as a failure.
    finaliseBufferFile(drugRegisterType, to, isInitialUpload, &m_drugRegisterFile, &m_drugRegisterGzipFile, token);
}

void PyxoraApi::extractionFailed(const QString &name, const QString &reason, QFile *jsonFile,
                                 const QString &fileType)
{
    // Uses the file's name alone and leaves content and m_running as they are; the count is
    // lowered by the calling coroutine's guard.
    qInfo().noquote() << name + QStringLiteral("    FAILED: ") + reason;
    Q_EMIT writeToFileFailed(jsonFile->fileName(), fileType, identifier());
}
