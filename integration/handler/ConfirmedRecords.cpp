/*
 * Remembers by source id which copies of a record were confirmed, so has can tell an unchanged
 * record from a new or altered one. keepFor empties the memory when the register changes, and sent
 * drops one record until confirm stores it again.
 */
#include "integration/handler/ConfirmedRecords.h"

#include <utility>

namespace {

QDateTime later(const QDateTime &a, const QDateTime &b)
{
    return !a.isValid() || (b.isValid() && b > a) ? b : a;
}

} // namespace

void ConfirmedRecords::keepFor(const db::Db::RegisterId &id)
{
    if (m_register == id)
        return;
    m_records.clear();
    m_register = id;
}

bool ConfirmedRecords::has(const QString &sourceId, const QList<QByteArray> &copies, const Window &window)
{
    const auto found = m_records.find(sourceId);
    if (found == m_records.end() || found->copies != copies)
        return false;
    // A match also extends the record's time, which keeps it from forgetBefore while reads still
    // find it.
    found->readUntil = later(found->readUntil, window.to);
    return true;
}

void ConfirmedRecords::sent(const QString &sourceId)
{
    m_records.remove(sourceId);
}

void ConfirmedRecords::confirm(const QString &sourceId, QList<QByteArray> copies, const Window &window)
{
    Confirmed &confirmed = m_records[sourceId];
    confirmed.copies = std::move(copies);
    confirmed.readUntil = later(confirmed.readUntil, window.to);
}

void ConfirmedRecords::forgetBefore(const QDateTime &readsFrom)
{
    if (!readsFrom.isValid())
        return;
    // With readsFrom 10:00, a record read until 09:59 goes and one read until 10:00 stays.
    m_records.removeIf([&readsFrom](const auto &record) { return record.value().readUntil < readsFrom; });
}
