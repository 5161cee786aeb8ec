/*
 * Answers drug look-ups from four hashes that are filled from Fred's tables when first needed. A
 * public look-up goes through lookUp(), which copies the published hash and, if that is empty,
 * runs the matching build method; buildTable() then reads the rows into a local hash and publishes
 * it. Where both mutexes are held, the partner mutex is taken first, and the state mutex is not
 * held while rows are read. setPath() empties the hashes and raises a generation number, by which
 * a running build notices that its folder was left.
 */
#include "partners/fred/FredDrugTables.h"

#include "partners/fred/FredConnection.h"

#include <QDebug>
#include <QMutexLocker>
#include <QScopeGuard>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <chrono>
#include <utility>

namespace {

// A table's value as Fred's column holds it.
template <typename Value>
Value valueOf(const QVariant &value);

// Fred pads its text with blanks.
template <>
QString valueOf<QString>(const QVariant &value)
{
    // Keys and values are both trimmed, so a code stored as "123  " is found by "123", but not by
    // a key passed in with its blanks.
    return value.toString().trimmed();
}

// Fred's numbers may arrive as text: " 20 " is 20, "x" is 0.
template <>
int valueOf<int>(const QVariant &value)
{
    // Only whole-number text converts: "20.0" as text gives 0, while a numeric 20.0 takes the
    // other branch and gives 20. NULL gives 0 on either way.
    if (value.typeId() == QMetaType::QString)
        return value.toString().trimmed().toInt();
    return value.toInt();
}

} // namespace

FredDrugTables::FredDrugTables(std::shared_ptr<QMutex> partnerMutex)
    : m_partnerMutex(std::move(partnerMutex))
{
}

// Only composes the settings; the connection is made later, by the FredConnection that receives
// them.
tip::SqlDatabaseConfig FredDrugTables::setupDB(const QString &folder)
{
    qDebug().noquote() << QStringLiteral("FredApi::setupDB: Attempting connection...");
    return {QStringLiteral("FRED DRIVER"), FredConnection::connectionString(folder), QString()};
}

QString FredDrugTables::path() const
{
    const QMutexLocker lock(&m_stateMutex);
    return m_path;
}

bool FredDrugTables::setPath(const QString &path)
{
    const QMutexLocker lock(&m_stateMutex);
    // The same path again keeps the filled tables; the result tells the caller whether the folder
    // changed.
    if (path == m_path)
        return false;
    // Look-ups must never answer from the folder that was left.
    m_fredDrugCodeTPP.clear();
    m_barcodeToFredDrugCode.clear();
    m_fredDrugCodeToPackSize.clear();
    m_fredDrugCodeToDrugSchedule.clear();
    // A counter catches what comparing paths would miss. If the folder goes from A to B and back
    // to A during a build, the path looks unchanged, but a generation of 4 has become 6 and the
    // build is dropped.
    ++m_pathGeneration;
    m_path = path;
    return true;
}

template <typename Value>
QHash<QString, Value> FredDrugTables::published(QHash<QString, Value> FredDrugTables::*table) const
{
    // QHash shares its data until one side writes, so the copy made under the lock is cheap and
    // later changes to the member do not reach it.
    const QMutexLocker lock(&m_stateMutex);
    return this->*table;
}

template <typename Value>
bool FredDrugTables::buildTable(QHash<QString, Value> FredDrugTables::*table, const QString &name, const QString &statement,
                                const QString &prepareFailed, int keyColumn, int valueColumn)
{
    // On a timeout the answer still depends on the table, as the thread that held the mutex may
    // have published it in the meantime.
    if (!m_partnerMutex->tryLock(std::chrono::milliseconds(1000))) {
        qInfo().noquote() << (name + QStringLiteral(" TIMED OUT"));
        return !published(table).isEmpty();
    }
    // Releases the mutex on every return below. The connection lives in an inner scope and is gone
    // by then, so two builds never use the process-wide name "FRED DRIVER" at once.
    const auto unlock = qScopeGuard([this] { m_partnerMutex->unlock(); });
    QString folder;
    quint64 generation = 0;
    {
        const QMutexLocker lock(&m_stateMutex);
        // Another lookup may have filled it while this one waited.
        if (!(this->*table).isEmpty())
            return true;
        folder = m_path;
        generation = m_pathGeneration;
    }
    // Rows collect here without the state mutex, so other look-ups and setPath() are not held up
    // by a slow read.
    QHash<QString, Value> filled;
    {
        FredConnection connection(setupDB(folder));
        if (!connection.open()) {
            qDebug().noquote() << QStringLiteral("Database failed to open, error: ") + connection.errorText();
            return false;
        }
        // Declared after the connection so that it is destroyed before it; the connection may only
        // be removed once no query uses it.
        QSqlQuery query(connection.database());
        // The rows are read once from first to last, so the driver need not keep earlier ones.
        query.setForwardOnly(true);
        const bool prepared = connection.prepare(query, statement);
        if (!prepared)
            qInfo().noquote() << prepareFailed;
        // Rows that stop coming early would leave a table that never fills
        // again; it is kept only when every row was read.
        const auto failed = [&] {
            // When prepare() fails before it reaches the query, as for a missing table file, the
            // query has no error of its own and the connection's text is logged instead.
            const QString error = query.lastError().text();
            qDebug().noquote() << QStringLiteral("Failed to execute statement, error: ")
                                      + (error.isEmpty() && !prepared ? connection.errorText() : error);
            return false;
        };
        if (!prepared || !query.exec())
            return failed();
        // insert() replaces an existing key, so of two rows with the same key the later one
        // counts: "A" with 10, then "A" with 20, leaves 20.
        while (query.next())
            filled.insert(valueOf<QString>(query.value(keyColumn)), valueOf<Value>(query.value(valueColumn)));
        if (query.lastError().isValid())
            return failed();
    }
    // The check and the assignment share one lock; otherwise setPath() could clear the tables
    // between them and the old folder's rows would come back.
    const QMutexLocker lock(&m_stateMutex);
    // The rows are of a folder that was left meanwhile.
    if (generation != m_pathGeneration)
        return false;
    this->*table = std::move(filled);
    // A table without rows stays empty and answers false, so the next look-up reads it again.
    return !(this->*table).isEmpty();
}

template <typename Value>
Value FredDrugTables::lookUp(QHash<QString, Value> FredDrugTables::*table, bool (FredDrugTables::*build)(), const QString &key,
                      const Value &notFound, const char *buildFailed, const char *missing)
{
    // Works on a snapshot, so the search needs no lock. An empty snapshot means the table has yet
    // to be filled.
    QHash<QString, Value> entries = published(table);
    if (entries.isEmpty()) {
        if (!(this->*build)()) {
            qDebug().noquote() << buildFailed;
            return notFound;
        }
        // The build answers only yes or no, so the new table has to be fetched. If setPath()
        // cleared it in between, the key is simply not found.
        entries = published(table);
    }
    const auto found = entries.constFind(key);
    if (found != entries.cend())
        return *found;
    qDebug().noquote() << missing << key;
    return notFound;
}

// A drug with several barcodes gets one entry for each of them; a barcode on several rows keeps
// the drug code of the last row read.
bool FredDrugTables::buildBarcodeFredDrugCodeHash()
{
    const QString name = QStringLiteral("FredApi::buildBarcodeFredDrugCodeHash");
    const QString statement = QStringLiteral("SELECT dadcode, daapn FROM drugapn");
    // By the barcode, the second column.
    return buildTable(&FredDrugTables::m_barcodeToFredDrugCode, name, statement,
                      name + QStringLiteral(" Unable to prepare query: ") + statement, 1, 0);
}

bool FredDrugTables::buildFredDrugCodeTPPHash()
{
    const QString name = QStringLiteral("FredApi::buildFredDrugCodeTPPHash");
    return buildTable(&FredDrugTables::m_fredDrugCodeTPP, name, QStringLiteral("SELECT amtdcode, tpp FROM drugAMT"),
                      name + QStringLiteral(" Unable to prepare query"), 0, 1);
}

bool FredDrugTables::buildFredDrugCodeToDrugScheduleHash()
{
    const QString name = QStringLiteral("FredApi::buildFredDrugCodeToDrugScheduleHash");
    const QString statement = QStringLiteral("SELECT dcode, dschedule FROM drug");
    return buildTable(&FredDrugTables::m_fredDrugCodeToDrugSchedule, name, statement,
                      name + QStringLiteral(" Unable to prepare query: ") + statement, 0, 1);
}

// Reads the same Fred table as the schedule build, but in a pass of its own, so either hash can be
// filled without the other.
bool FredDrugTables::buildFredDrugCodeToPackSizeHash()
{
    const QString name = QStringLiteral("FredApi::buildFredDrugCodeToPackSizeHash");
    const QString statement = QStringLiteral("SELECT dcode, dpacksize FROM drug");
    return buildTable(&FredDrugTables::m_fredDrugCodeToPackSize, name, statement,
                      name + QStringLiteral(" Unable to prepare query: ") + statement, 0, 1);
}

QString FredDrugTables::fredDrugCodeForBarcode(const QString &barcode)
{
    return lookUp(&FredDrugTables::m_barcodeToFredDrugCode, &FredDrugTables::buildBarcodeFredDrugCodeHash, barcode, QString(),
                  "Failed to build the barcodeToFredDrugCode hash", "Unable to find Fred Drug Code for Barcode:");
}

QString FredDrugTables::tppForFredDrugCode(const QString &fredDrugCode)
{
    return lookUp(&FredDrugTables::m_fredDrugCodeTPP, &FredDrugTables::buildFredDrugCodeTPPHash, fredDrugCode, QString(),
                  "Failed to build the fredDrugCodeTPP hash", "Unable to find TPP for Fred Drug Code:");
}

QString FredDrugTables::drugScheduleForFredDrugCode(const QString &fredDrugCode)
{
    return lookUp(&FredDrugTables::m_fredDrugCodeToDrugSchedule, &FredDrugTables::buildFredDrugCodeToDrugScheduleHash,
                  fredDrugCode, QString(), "Failed to build the fredDrugCodeToDrugSchedule hash",
                  "Unable to find a drugSchedule for Fred Drug Code:");
}

// The 1 is returned when the build fails or the code has no row. A row whose pack size does not
// convert yields 0, so callers can receive 0 too.
int FredDrugTables::packSizeForFredDrugCode(const QString &fredDrugCode)
{
    return lookUp(&FredDrugTables::m_fredDrugCodeToPackSize, &FredDrugTables::buildFredDrugCodeToPackSizeHash, fredDrugCode, 1,
                  "Failed to build the fredDrugCodeToPackSize hash", "Unable to find a pack size for Fred Drug Code:");
}
