#include "tests/support/LedgerDeliveries.h"

#include <QHash>
#include <QJsonArray>
#include <QSet>

#include <algorithm>

namespace tvtest {

QList<LedgerDeliveries::Delivery> LedgerDeliveries::ofPosting(const QJsonObject &body, bool invoices, qsizetype taken)
{
    const QJsonArray entries = body.value(invoices ? QStringLiteral("invoices") : QStringLiteral("prescriptions")).toArray();
    const qsizetype reached = taken < 0 ? entries.size() : std::min(taken, entries.size());
    // One record per source id of a posting: of copies that differ under
    // one, the register keeps the last.
    QHash<QString, QJsonObject> kept;
    for (qsizetype index = 0; index < reached; ++index) {
        const QJsonObject entry = entries.at(index).toObject();
        kept.insert(entry.value(QStringLiteral("source_id")).toString(), entry);
    }
    QList<Delivery> deliveries;
    QSet<QString> answered;
    for (qsizetype index = 0; index < reached; ++index) {
        const QString source = entries.at(index).toObject().value(QStringLiteral("source_id")).toString();
        if (answered.contains(source))
            continue;
        answered.insert(source);
        deliveries.append({source, kept.value(source)});
    }
    return deliveries;
}

LedgerDeliveries::Delivery LedgerDeliveries::ofCall(const QJsonObject &arguments, bool invoices)
{
    QJsonObject record = arguments;
    record.remove(QStringLiteral("IgnoreRemoved"));
    return {arguments.value(invoices ? QStringLiteral("InvoiceSourceID") : QStringLiteral("IntegrationQueueSourceID"))
                .toString(),
            record};
}

void LedgerDeliveries::add(const Delivery &delivery)
{
    if (m_count++ == 0)
        m_first = delivery.record;
    else if (delivery.record != m_last)
        ++m_changes;
    m_last = delivery.record;
}

void LedgerDeliveries::fill(LedgerJudge::Record &record) const
{
    record.deliveries = m_count;
    record.contentChanges = m_changes;
    record.first = m_first;
    record.held = m_last;
}

} // namespace tvtest
