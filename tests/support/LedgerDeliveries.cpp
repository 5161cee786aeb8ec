/*
 * Splits what a register was handed into one delivery per record, and folds a record's deliveries
 * into running figures. ofPosting() and ofCall() part the record's own fields from those of its
 * hand-off; add() takes one record's deliveries in the order they came, and fill() copies the
 * result out for the judge. add() does not compare source ids, so the caller must keep one object
 * per record.
 */
#include "tests/support/LedgerDeliveries.h"

#include <QJsonArray>

#include <algorithm>

namespace tvtest {

QList<LedgerDeliveries::Delivery> LedgerDeliveries::ofPosting(const QJsonObject &body, bool invoices, qsizetype taken)
{
    const QString list = invoices ? QStringLiteral("invoices") : QStringLiteral("prescriptions");
    const QJsonArray entries = body.value(list).toArray();
    QJsonObject handOff = body;
    handOff.remove(list);
    // A count past the end is cut to the list's size: of 5 entries, 2 gives 2, 9 gives 5 and -1
    // gives 5.
    const qsizetype reached = taken < 0 ? entries.size() : std::min(taken, entries.size());
    QList<Delivery> deliveries;
    deliveries.reserve(reached);
    for (qsizetype index = 0; index < reached; ++index) {
        const QJsonObject entry = entries.at(index).toObject();
        deliveries.append({entry.value(QStringLiteral("source_id")).toString(), entry, handOff});
    }
    return deliveries;
}

LedgerDeliveries::Delivery LedgerDeliveries::ofCall(const QJsonObject &arguments, bool invoices)
{
    const QString flag = QStringLiteral("IgnoreRemoved");
    QJsonObject record = arguments;
    record.remove(flag);
    QJsonObject handOff;
    if (arguments.contains(flag))
        handOff.insert(flag, arguments.value(flag));
    return {arguments.value(invoices ? QStringLiteral("InvoiceSourceID") : QStringLiteral("IntegrationQueueSourceID"))
                .toString(),
            record, handOff};
}

void LedgerDeliveries::add(const Delivery &delivery)
{
    // Other content is a change of the record; a hand-off's own fields are
    // judged apart, value by value.
    if (m_count++ == 0) {
        m_first = delivery.record;
        m_firstHandOff = delivery.handOff;
    } else if (delivery.record != m_last) {
        // Compared with the delivery just before, not with the first: contents A, B, B, A make 4
        // deliveries and 2 changes.
        ++m_changes;
    }
    m_last = delivery.record;
    m_lastHandOff = delivery.handOff;
    for (auto it = delivery.handOff.begin(); it != delivery.handOff.end(); ++it) {
        QJsonArray values = m_handOffValues.value(it.key()).toArray();
        if (!values.contains(it.value())) {
            values.append(it.value());
            m_handOffValues.insert(it.key(), values);
        }
    }
}

void LedgerDeliveries::fill(LedgerJudge::Record &record) const
{
    // Works on a copy, so the stored record stays without these fields; on a shared name the
    // hand-off's value wins.
    const auto withHandOff = [](QJsonObject fields, const QJsonObject &handOff) {
        for (auto it = handOff.begin(); it != handOff.end(); ++it)
            fields.insert(it.key(), it.value());
        return fields;
    };
    record.deliveries = m_count;
    record.contentChanges = m_changes;
    record.first = withHandOff(m_first, m_firstHandOff);
    record.held = withHandOff(m_last, m_lastHandOff);
    record.handOff = m_handOffValues;
}

} // namespace tvtest
