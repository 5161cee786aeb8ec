#include "integration/handler/ConfirmedRecords.h"

#include <algorithm>
#include <utility>

namespace {

QDateTime later(const QDateTime &a, const QDateTime &b)
{
    return !a.isValid() || (b.isValid() && b > a) ? b : a;
}

} // namespace

bool ConfirmedRecords::has(const QString &sourceId, const QByteArray &digest, const Window &window)
{
    const auto found = m_records.find(sourceId);
    if (found == m_records.end() || !found->digests.contains(digest))
        return false;
    found->readUntil = later(found->readUntil, window.to);
    return true;
}

void ConfirmedRecords::confirm(const QString &sourceId, QList<QByteArray> digests, const Window &window)
{
    Confirmed &confirmed = m_records[sourceId];
    confirmed.digests = std::move(digests);
    confirmed.readUntil = later(confirmed.readUntil, window.to);
}

void ConfirmedRecords::forgetBefore(const QDateTime &readsFrom)
{
    if (!readsFrom.isValid())
        return;
    m_records.removeIf([&readsFrom](const auto &record) { return record.value().readUntil < readsFrom; });
}
