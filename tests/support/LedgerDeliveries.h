#pragma once

#include "tests/support/LedgerJudge.h"

#include <QJsonObject>
#include <QList>
#include <QString>

namespace tvtest {

// What a register received of one record of a ledger run, delivery by
// delivery, folded as the deliveries come, so that a long run keeps no more
// of a record than this: how many deliveries, how many gave the register
// other content of the record than the one before, and the first and the
// last content it was given.
class LedgerDeliveries
{
public:
    // One record as a register received it, in the register's own names.
    struct Delivery {
        QString source;
        QJsonObject record;
    };

    // The records one posting to the cloud register gave it, in the order
    // it took them: of the posting's records, the first `taken` (all when
    // negative) reached the register.
    static QList<Delivery> ofPosting(const QJsonObject &body, bool invoices, qsizetype taken = -1);
    // One call of the SQL register's routine, from its arguments.
    static Delivery ofCall(const QJsonObject &arguments, bool invoices);

    // The next delivery of the record.
    void add(const Delivery &delivery);

    int count() const { return m_count; }
    const QJsonObject &first() const { return m_first; }
    const QJsonObject &last() const { return m_last; }

    // The record's deliveries, as the judge takes them.
    void fill(LedgerJudge::Record &record) const;

private:
    int m_count = 0;
    int m_changes = 0;
    QJsonObject m_first;
    QJsonObject m_last;
};

} // namespace tvtest
