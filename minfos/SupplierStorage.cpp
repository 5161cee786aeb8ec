/*
 * Looks suppliers up in a cache that fills itself from the Minfos server. Only contains starts a
 * fetch, through _insert; supplier just reads, so a caller runs contains first.
 */
#include "minfos/SupplierStorage.h"

#include "minfos/LegacyRecords.h"
#include "minfos/ServiceProvider.h"

#include <QDebug>
#include <QMutexLocker>
#include <QSettings>

namespace Minfos {

namespace {
const QString pharmacyCodeKey = QStringLiteral("Integration/minfosPharmacyCode");
} // namespace

SupplierStorage::SupplierStorage(ServiceProvider *owner)
    : m_owner(owner)
{
}

bool SupplierStorage::contains(const QString &code, bool *fetchFailed)
{
    const QMutexLocker lock(&m_mutex);
    bool failed = false;
    if (!m_codeToSupplier.contains(code))
        failed = !_insert(code);
    if (fetchFailed)
        *fetchFailed = failed;
    // Looked up again because a call can succeed yet bring no record: both the result and
    // fetchFailed are then false.
    return m_codeToSupplier.contains(code);
}

SupplierRecord SupplierStorage::supplier(const QString &code) const
{
    const QMutexLocker lock(&m_mutex);
    return m_codeToSupplier.value(code);
}

bool SupplierStorage::_insert(const QString &code)
{
    const QString prefix = QStringLiteral("Minfos::SupplierStorage::_insert(%1)    ").arg(code);
    qInfo().noquote() << prefix + QStringLiteral("START");
    // Read at each fetch, so a changed code affects later fetches but not suppliers already
    // cached.
    const QString pharmacyCode = m_owner->setting(pharmacyCodeKey, QStringLiteral("001")).toString();
    const KeyFields key{{QStringLiteral("phcode"), pharmacyCode}, {QStringLiteral("supcode"), code}};
    const auto client = m_owner->createLegacyDataAccessService();
    const auto response = client->legacyFindRecords(findRecordsRequest(QStringLiteral("SUPPLIER"), 1, key, key, 1));
    const auto records = response.legacyFindRecordsResult().records().record();
    // Locked only once the reply is in, so a direct call does not block readers while it waits.
    // Under contains this thread already holds the mutex, hence a recursive one.
    const QMutexLocker lock(&m_mutex);
    for (const auto &record : records) {
        if (record && record->hasValueForFields())
            m_codeToSupplier.insert(code, SupplierRecord::fromRecord(*record));
    }
    qInfo().noquote() << prefix + QStringLiteral("COMPLETE");
    return client->lastError().isEmpty();
}

} // namespace Minfos
